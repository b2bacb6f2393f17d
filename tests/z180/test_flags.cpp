// Flags of the arithmetic, logic, rotate, bit-test and block instructions, swept over all operand
// values and compared with the textbook definitions of each flag written out here.
#include <gtest/gtest.h>

#include <cstdio>

#include "board.h"

namespace {

// Masks for the eight bits of F, in the places the processor keeps them. Y and X are bits 5 and 3,
// which many instructions load with bits of a result; where the tests below write 0x28 they mean Y
// | X.
constexpr uint8_t S = 0x80, Z = 0x40, Y = 0x20, H = 0x10, X = 0x08, P = 0x04, N = 0x02, C = 0x01;

// Counts the ones in the low eight bits and ignores anything higher. Zero has no ones, so its
// parity is even and P is expected set for a zero result.
bool parity_even(unsigned v) {
    int n = 0;
    for (int k = 0; k < 8; ++k) n += (v >> k) & 1;
    return n % 2 == 0;
}

// S, Y and X sit at the same positions in F as the result bits they copy, so one mask takes all
// three. Z looks at the low eight bits alone, so an unmasked sum such as 0xFF + 1 = 0x100 still
// counts as zero.
uint8_t sz53(unsigned r) {
    return static_cast<uint8_t>((r & (S | Y | X)) | ((r & 0xFF) == 0 ? Z : 0));
}
// For instructions where P/V reports parity. Those where it reports signed overflow start from
// sz53 and add P themselves.
uint8_t szp(unsigned r) { return static_cast<uint8_t>(sz53(r) | (parity_even(r & 0xFF) ? P : 0)); }

// Result and flags of an 8-bit operation.
struct Alu {
    uint8_t a;
    uint8_t f;
};

// Works the sum out twice: unsigned for the result and C, sign-extended for overflow. 0x7F + 0x01
// gives 0x80, so S; the low digits reach 0x10, so H; the signed sum 128 is over 127, so P. F is
// 0x94.
Alu ref_add(unsigned a, unsigned b, unsigned c) {
    const unsigned r = a + b + c;
    const int sr = static_cast<int8_t>(a) + static_cast<int8_t>(b) + static_cast<int>(c);
    uint8_t f = sz53(r);
    if ((a & 0xF) + (b & 0xF) + c > 0xF) f |= H;
    if (sr < -128 || sr > 127) f |= P;
    if (r > 0xFF) f |= C;
    return {static_cast<uint8_t>(r), f};
}

// The same double calculation with borrows: a negative low-digit difference sets H and a negative
// full difference sets C. 0x80 - 0x01 gives 0x7F with bits 5 and 3 set, a borrow from the low
// digit and a signed result of -129, so F is 0x28 | N | H | P = 0x3E.
Alu ref_sub(unsigned a, unsigned b, unsigned c) {
    const int r = static_cast<int>(a) - static_cast<int>(b) - static_cast<int>(c);
    const int sr = static_cast<int8_t>(a) - static_cast<int8_t>(b) - static_cast<int>(c);
    uint8_t f = static_cast<uint8_t>(sz53(static_cast<unsigned>(r) & 0xFF) | N);
    if (static_cast<int>(a & 0xF) - static_cast<int>(b & 0xF) - static_cast<int>(c) < 0) f |= H;
    if (sr < -128 || sr > 127) f |= P;
    if (r < 0) f |= C;
    return {static_cast<uint8_t>(r), f};
}

// Each test gets a new Board, but within a test the board is kept from one run to the next. A loop
// therefore has to put back any register or memory byte that the instruction under test changes.
class Flags : public ::testing::Test {
protected:
    void SetUp() override { b.waits(0, 0); }
    // Runs the instruction at 0x1000 once with A and F given.
    void run(uint8_t a, uint8_t f) {
        // Setting PC back lets a test load its code once and execute it for thousands of operands.
        // A is the high byte of AF and F the low one; other registers stay as the caller left
        // them.
        b.cpu->pc = 0x1000;
        b.cpu->af = static_cast<uint32_t>((a << 8) | f);
        b.step();
    }
    Board b;
};

// ADD ADC SUB SBC AND XOR OR CP with a register operand, every A, every operand, both carries.
TEST_F(Flags, AccumulatorOperations) {
    // The order is that of the operation field in bits 5 to 3 of the opcode, so op serves both as
    // index here and as part of the instruction below.
    const char *names[8] = {"ADD", "ADC", "SUB", "SBC", "AND", "XOR", "OR", "CP"};
    for (int op = 0; op < 8; ++op) {
        // Operand field 0 selects B. For op = 3 the byte is 0x98, SBC A,B; for op = 7 it is 0xB8,
        // CP B.
        b.load(0x1000, {static_cast<uint8_t>(0x80 | (op << 3))});  // op A,B
        // Counts mismatches for one operation. The sweep carries on after a failure, unlike the
        // tests that use ASSERT, but just the first five are printed so that a broken operation
        // does not flood the output with up to 131072 messages.
        int bad = 0;
        for (unsigned a = 0; a < 256; ++a)
            for (unsigned v = 0; v < 256; ++v)
                for (unsigned cin = 0; cin < 2; ++cin) {
                    b.cpu->bc = v << 8;
                    // Flags other than C are set to the opposite of the result to catch leftovers.
                    run(static_cast<uint8_t>(a), cin ? 0xFF : 0x00);
                    // ADC and SBC alone take the incoming carry. The other operations still run
                    // with both carries, which shows that it does not leak into their results.
                    const unsigned c = (op == 1 || op == 3) ? cin : 0;
                    Alu want;
                    switch (op) {
                    case 0:
                    case 1: want = ref_add(a, v, c); break;
                    case 2:
                    case 3: want = ref_sub(a, v, c); break;
                    // CP is a subtraction that leaves A alone. Bits 5 and 3 are expected from the
                    // difference, not from the operand: 0x10 - 0x2F is 0xE1, which supplies bit 5
                    // but not bit 3, although 0x2F has both.
                    case 7:
                        want = ref_sub(a, v, 0);
                        want.a = static_cast<uint8_t>(a);
                        break;
                    // AND is the one logic operation that sets H. For all three, N and C must end
                    // up clear even when F was 0xFF before.
                    case 4: want = {uint8_t(a & v), uint8_t(szp(a & v) | H)}; break;
                    case 5: want = {uint8_t(a ^ v), szp(a ^ v)}; break;
                    default: want = {uint8_t(a | v), szp(a | v)}; break;
                    }
                    if ((b.a() != want.a || b.f() != want.f) && bad++ < 5)
                        ADD_FAILURE() << names[op] << " A=" << a << " x=" << v << " c=" << cin
                                      << ": got A=" << int(b.a()) << " F=" << int(b.f())
                                      << ", want A=" << int(want.a) << " F=" << int(want.f);
                }
    }
}

// NEG is checked as 0 - A. C is then set for every A but 0, and P for 0x80 alone, whose negative
// does not fit in a signed byte. F starts as 0xFF to show that the old carry is not subtracted
// too.
TEST_F(Flags, Neg) {
    b.load(0x1000, {0xED, 0x44});  // NEG
    for (unsigned a = 0; a < 256; ++a) {
        run(static_cast<uint8_t>(a), 0xFF);
        Alu want = ref_sub(0, a, 0);
        ASSERT_EQ(b.a(), want.a) << a;
        ASSERT_EQ(b.f(), want.f) << a;
    }
}

// INC and DEC on a register, on (HL) and on (IX+d): the carry survives.
TEST_F(Flags, IncDec) {
    // The memory field tells the loop where the operand goes in and where the result comes out:
    // address 0x4000 if true, otherwise A.
    struct Form {
        std::vector<uint8_t> code;
        bool memory;
    };
    const Form incs[] = {{{0x3C}, false}, {{0x34}, true}, {{0xDD, 0x34, 0x05}, true}};
    const Form decs[] = {{{0x3D}, false}, {{0x35}, true}, {{0xDD, 0x35, 0x05}, true}};
    b.cpu->hl = 0x4000;
    b.cpu->ix = 0x3FFB;  // IX + 5 = HL
    for (int dec = 0; dec < 2; ++dec)
        for (const Form &form : dec ? decs : incs) {
            b.load(0x1000, form.code);
            for (unsigned v = 0; v < 256; ++v)
                for (unsigned cin = 0; cin < 2; ++cin) {
                    b.mem[0x4000] = static_cast<uint8_t>(v);
                    // The memory forms run with A = 0, so the value can reach the instruction
                    // through 0x4000 only.
                    run(form.memory ? 0x00 : static_cast<uint8_t>(v), cin ? 0xFF : 0x00);
                    const unsigned r = (dec ? v - 1 : v + 1) & 0xFF;
                    // Bit 0 is the carry that went in; INC and DEC must hand it on unchanged, even
                    // when the value wraps between 0xFF and 0x00.
                    uint8_t f = static_cast<uint8_t>(sz53(r) | cin);
                    // With a step of one, each condition comes down to the old value: INC carries
                    // out of the low digit when that digit is F and overflows at 0x7F, while DEC
                    // borrows when the digit is 0 and overflows at 0x80.
                    if (!dec)
                        f |= ((v & 0xF) == 0xF ? H : 0) | (v == 0x7F ? P : 0);
                    else
                        f |= N | ((v & 0xF) == 0 ? H : 0) | (v == 0x80 ? P : 0);
                    const unsigned got = form.memory ? b.mem[0x4000] : b.a();
                    ASSERT_EQ(got, r) << "dec " << dec << " v " << v;
                    ASSERT_EQ(b.f(), f) << "dec " << dec << " v " << v << " c " << cin;
                }
        }
}

TEST_F(Flags, Daa) {
    b.load(0x1000, {0x27});  // DAA
    for (unsigned a = 0; a < 256; ++a)
        for (unsigned fin = 0; fin < 8; ++fin) {
            // The three bits of fin run through all combinations of N, H and C, the flags DAA
            // depends on. The rest of F starts clear.
            const bool n = fin & 1, h = fin & 2, c = fin & 4;
            const uint8_t f0 = static_cast<uint8_t>((n ? N : 0) | (h ? H : 0) | (c ? C : 0));
            run(static_cast<uint8_t>(a), f0);
            // Decimal adjust as the data sheet tabulates it.
            unsigned adjust = 0;
            bool carry = c;
            if (h || (a & 0x0F) > 9) adjust |= 0x06;
            // This tests A as it was before the low correction, hence 0x99 and not 0x9F. For 0x9A
            // with no flags both corrections apply: 0x9A + 0x66 = 0x100, leaving A = 0 with carry,
            // and F = 0x55.
            if (c || a > 0x99) {
                adjust |= 0x60;
                carry = true;
            }
            const unsigned r = (n ? a - adjust : a + adjust) & 0xFF;
            bool half;
            // After a subtraction H stays set only if taking 6 away borrows again. After an
            // addition it depends on the low digit alone, so an incoming H is dropped when that
            // digit is 9 or less. For 0x0F with N and H set, the result is 0x09 with H clear.
            if (n)
                half = h && (a & 0x0F) < 6;
            else
                half = (a & 0x0F) > 9;
            const uint8_t f =
                static_cast<uint8_t>(szp(r) | (half ? H : 0) | (n ? N : 0) | (carry ? C : 0));
            ASSERT_EQ(b.a(), r) << "A " << a << " F " << int(f0);
            ASSERT_EQ(b.f(), f) << "A " << a << " F " << int(f0);
        }
}

// The accumulator rotates and CPL, SCF, CCF keep S, Z and P/V and take bits 5 and 3 from A.
TEST_F(Flags, AccumulatorRotatesAndCarryOps) {
    struct Case {
        uint8_t op;
        const char *name;
    };
    const Case cases[] = {{0x07, "RLCA"}, {0x0F, "RRCA"}, {0x17, "RLA"}, {0x1F, "RRA"},
                          {0x2F, "CPL"},  {0x37, "SCF"},  {0x3F, "CCF"}};
    for (const Case &k : cases) {
        b.load(0x1000, {k.op});
        for (unsigned a = 0; a < 256; ++a)
            for (unsigned f0 : {0x00u, 0xFFu, 0xC5u, 0x3Au, 0x01u}) {
                run(static_cast<uint8_t>(a), static_cast<uint8_t>(f0));
                const unsigned cin = f0 & 1;
                const unsigned keep = f0 & (S | Z | P);
                unsigned r = a, f = 0;
                switch (k.op) {
                case 0x07:
                    r = ((a << 1) | (a >> 7)) & 0xFF;
                    f = keep | (r & 0x28) | (a >> 7);
                    break;
                // RRCA is the odd one among the four rotates: bits 5 and 3 are expected from A
                // before the rotate, where the others take them from the result. A = 0x28 becomes
                // 0x14, which has neither bit, yet F is 0x28.
                case 0x0F:
                    r = ((a >> 1) | (a << 7)) & 0xFF;
                    f = keep | (a & 0x28) | (a & 1);
                    break;
                case 0x17:
                    r = ((a << 1) | cin) & 0xFF;
                    f = keep | (r & 0x28) | (a >> 7);
                    break;
                case 0x1F:
                    r = (a >> 1) | (cin << 7);
                    f = keep | (r & 0x28) | (a & 1);
                    break;
                case 0x2F:
                    r = a ^ 0xFF;
                    f = keep | cin | (r & 0x28) | H | N;
                    break;
                case 0x37: f = keep | (a & 0x28) | C; break;
                // CCF moves the old carry into H and inverts C, so exactly one of the two is set
                // afterwards.
                default: f = keep | (a & 0x28) | (cin ? H : 0) | (cin ? 0 : C); break;
                }
                ASSERT_EQ(b.a(), r) << k.name << " A " << a;
                ASSERT_EQ(b.f(), f) << k.name << " A " << a << " F " << f0;
            }
    }
}

// The CB rotates and shifts on every operand encoding, every value, both carries.
TEST_F(Flags, CbRotatesAndShifts) {
    b.cpu->hl = 0x4000;
    for (int op = 0; op < 8; ++op) {
        if (op == 6) continue;  // undefined on this part
        for (int reg = 0; reg < 8; ++reg) {
            // The second byte holds the operation in bits 5 to 3 and the operand in bits 2 to 0,
            // in the order B, C, D, E, H, L, (HL), A. For op = 4 and reg = 0 it is 0x20, SLA B.
            b.load(0x1000, {0xCB, static_cast<uint8_t>((op << 3) | reg)});
            for (unsigned v = 0; v < 256; ++v)
                for (unsigned cin = 0; cin < 2; ++cin) {
                    // Put v in the operand; H is 0x40 so the (HL) operand lives at 0x4000.
                    b.cpu->bc = b.cpu->de = 0;
                    // HL has to be set again for each value, because the H and L cases below
                    // overwrite it and the instruction then changes it.
                    b.cpu->hl = 0x4000;
                    uint8_t a0 = 0;
                    switch (reg) {
                    case 0: b.cpu->bc = v << 8; break;
                    case 1: b.cpu->bc = v; break;
                    case 2: b.cpu->de = v << 8; break;
                    case 3: b.cpu->de = v; break;
                    case 4: b.cpu->hl = (v << 8) | 0x00; break;
                    case 5: b.cpu->hl = 0x4000 | v; break;
                    case 6: b.mem[0x4000] = static_cast<uint8_t>(v); break;
                    default: a0 = static_cast<uint8_t>(v); break;
                    }
                    run(a0, cin ? 0xFF : 0x00);
                    unsigned r = 0, c = 0;
                    // Results may carry bits above bit 7 here; they are masked off after the
                    // switch. The incoming carry enters in cases 2 and 3 alone. Case 5 repeats the
                    // sign bit, so 0x81 becomes 0xC0 with carry, while the last case shifts in a
                    // zero.
                    switch (op) {
                    case 0:
                        r = (v << 1) | (v >> 7);
                        c = v >> 7;
                        break;
                    case 1:
                        r = (v >> 1) | (v << 7);
                        c = v & 1;
                        break;
                    case 2:
                        r = (v << 1) | cin;
                        c = v >> 7;
                        break;
                    case 3:
                        r = (v >> 1) | (cin << 7);
                        c = v & 1;
                        break;
                    case 4:
                        r = v << 1;
                        c = v >> 7;
                        break;
                    case 5:
                        r = (v >> 1) | (v & 0x80);
                        c = v & 1;
                        break;
                    default:
                        r = v >> 1;
                        c = v & 1;
                        break;
                    }
                    r &= 0xFF;
                    unsigned got;
                    switch (reg) {
                    case 0: got = b.cpu->bc >> 8; break;
                    case 1: got = b.cpu->bc & 0xFF; break;
                    case 2: got = b.cpu->de >> 8; break;
                    case 3: got = b.cpu->de & 0xFF; break;
                    case 4: got = b.cpu->hl >> 8; break;
                    case 5: got = b.cpu->hl & 0xFF; break;
                    case 6: got = b.mem[0x4000]; break;
                    default: got = b.a(); break;
                    }
                    ASSERT_EQ(got, r) << "op " << op << " reg " << reg << " v " << v;
                    // All of F is compared, so this also requires H and N to be clear, including
                    // when they were set before the shift.
                    ASSERT_EQ(b.f(), szp(r) | c) << "op " << op << " reg " << reg << " v " << v;
                }
        }
    }
}

// BIT b on a register, on (HL) and on (IX+d), where bits 5 and 3 come from the address.
TEST_F(Flags, BitTests) {
    for (int bit = 0; bit < 8; ++bit)
        for (unsigned v = 0; v < 256; ++v)
            for (unsigned cin = 0; cin < 2; ++cin) {
                // m is the tested bit left in its own place, or 0. S can therefore appear for bit
                // 7 only, and Z and P are set together when the bit is clear.
                const unsigned m = v & (1u << bit);
                const uint8_t common = static_cast<uint8_t>((m & S) | (m ? 0 : Z | P) | H | cin);
                b.cpu->bc = v << 8;
                // Three instructions take turns at address 0x1000 within one pass, so each must be
                // loaded again just before its run.
                b.load(0x1000, {0xCB, static_cast<uint8_t>(0x40 | (bit << 3))});  // BIT b,B
                run(0, cin ? 0xFF : 0x00);
                // With a register operand, bits 5 and 3 of F follow m, not the whole operand:
                // testing bit 0 of 0xFF leaves both clear.
                ASSERT_EQ(b.f(), common | (m & (Y | X))) << "reg bit " << bit << " v " << v;

                b.cpu->hl = 0x4000;
                b.mem[0x4000] = static_cast<uint8_t>(v);
                b.load(0x1000, {0xCB, static_cast<uint8_t>(0x46 | (bit << 3))});  // BIT b,(HL)
                run(0, cin ? 0xFF : 0x00);
                ASSERT_EQ(b.f(), common | (m & (Y | X))) << "(HL) bit " << bit << " v " << v;

                // The effective address 0x2800 + (v & 7) << 8 varies bits 13 and 11 with v.
                const uint32_t ea = 0x2000 + ((v & 0x0A) << 10);
                b.mem[ea] = static_cast<uint8_t>(v);
                b.cpu->iy = ea - 2;
                // In this form the displacement comes before the last opcode byte. It is 2, which
                // is why IY was set two below the operand.
                b.load(0x1000, {0xFD, 0xCB, 0x02, static_cast<uint8_t>(0x46 | (bit << 3))});
                run(0, cin ? 0xFF : 0x00);
                ASSERT_EQ(b.f(), common | ((ea >> 8) & (Y | X)))
                    << "(IY+d) bit " << bit << " v " << v;
            }
}

// 16-bit ADD (HL, IX, IY), ADC HL and SBC HL over corner values and a pseudo-random spread.
TEST_F(Flags, SixteenBitArithmetic) {
    std::vector<uint32_t> values = {0x0000, 0x0001, 0x0FFF, 0x1000, 0x7FFF, 0x8000,
                                    0x8001, 0xFFFF, 0x00FF, 0xF000, 0x7F00, 0x0080};
    // The seed is fixed, so each run tests the same values and a failure can be repeated. The
    // multiplication wraps at 32 bits by design, and bits 8 to 23 are used because the lowest bits
    // of such a generator repeat after short periods.
    uint32_t seed = 12345;
    for (int k = 0; k < 150; ++k) {
        seed = seed * 1103515245u + 12345u;
        values.push_back((seed >> 8) & 0xFFFF);
    }
    struct Form {
        std::vector<uint8_t> code;
        int kind;  // 0 ADD HL,DE  1 ADD IX,DE  2 ADD IY,DE  3 ADC HL,DE  4 SBC HL,DE
    };
    const Form forms[] = {
        {{0x19}, 0}, {{0xDD, 0x19}, 1}, {{0xFD, 0x19}, 2}, {{0xED, 0x5A}, 3}, {{0xED, 0x52}, 4}};
    for (const Form &form : forms) {
        b.load(0x1000, form.code);
        for (uint32_t x : values)
            for (uint32_t y : values)
                for (unsigned cin = 0; cin < 2; ++cin) {
                    // All three possible destinations get x, so the setup need not depend on the
                    // form; the result is read from the right one below.
                    b.cpu->hl = b.cpu->ix = b.cpu->iy = x;
                    b.cpu->de = y;
                    const uint8_t f0 = cin ? 0xFF : 0x00;
                    run(0, f0);
                    uint32_t r;
                    uint8_t f;
                    // Plain ADD keeps S, Z and P/V, and H comes from the carry out of bit 11. As
                    // the whole of F is compared, N and bits 5 and 3 must be clear in the result
                    // even when F was 0xFF.
                    if (form.kind <= 2) {
                        r = (x + y) & 0xFFFF;
                        f = static_cast<uint8_t>((f0 & (S | Z | P)) |
                                                 (((x & 0xFFF) + (y & 0xFFF)) > 0xFFF ? H : 0) |
                                                 (x + y > 0xFFFF ? C : 0));
                    } else if (form.kind == 3) {
                        // Unlike ADD, ADC sets S, Z and P/V from the 16-bit result. 0x7FFF +
                        // 0x0001 without carry gives 0x8000 with S, H and P set, so F is 0x94.
                        // Bits 5 and 3 are again expected clear.
                        r = (x + y + cin) & 0xFFFF;
                        const int sr = static_cast<int16_t>(x) + static_cast<int16_t>(y) +
                                       static_cast<int>(cin);
                        f = static_cast<uint8_t>(
                            ((r >> 8) & S) | (r == 0 ? Z : 0) |
                            (((x & 0xFFF) + (y & 0xFFF) + cin) > 0xFFF ? H : 0) |
                            (sr < -32768 || sr > 32767 ? P : 0) | (x + y + cin > 0xFFFF ? C : 0));
                    } else {
                        // The unsigned difference wraps and is masked, while the borrows are found
                        // with signed arithmetic below. 0x8000 - 0x0001 gives 0x7FFF with H, P and
                        // N, so F is 0x16.
                        r = (x - y - cin) & 0xFFFF;
                        const int sr = static_cast<int16_t>(x) - static_cast<int16_t>(y) -
                                       static_cast<int>(cin);
                        f = static_cast<uint8_t>(
                            ((r >> 8) & S) | (r == 0 ? Z : 0) |
                            (static_cast<int>(x & 0xFFF) - static_cast<int>(y & 0xFFF) -
                                         static_cast<int>(cin) <
                                     0
                                 ? H
                                 : 0) |
                            (sr < -32768 || sr > 32767 ? P : 0) | N |
                            (static_cast<int>(x) - static_cast<int>(y) - static_cast<int>(cin) < 0
                                 ? C
                                 : 0));
                    }
                    const uint32_t got = form.kind == 1   ? b.cpu->ix
                                         : form.kind == 2 ? b.cpu->iy
                                                          : b.cpu->hl;
                    ASSERT_EQ(got, r) << form.kind << " " << x << " " << y << " " << cin;
                    ASSERT_EQ(b.f(), f) << form.kind << " " << x << " " << y << " " << cin;
                }
    }
}

// LDI/LDD: bits 5 and 3 from A + the byte moved, P/V while BC is not 0, S Z C kept.
// CPI/CPD: S Z H from A - byte, bits 5 and 3 from that difference less H, P/V while BC is not 0.
TEST_F(Flags, BlockTransferAndCompare) {
    // LDI, LDD, CPI and CPD in that order. Bit 0 of the second byte selects compare and bit 3
    // selects counting down.
    for (uint8_t second : {uint8_t(0xA0), uint8_t(0xA8), uint8_t(0xA1), uint8_t(0xA9)}) {
        b.load(0x1000, {0xED, second});
        const bool compare = second & 1;
        for (unsigned a : {0x00u, 0x01u, 0x0Fu, 0x10u, 0x7Fu, 0x80u, 0xA5u, 0xFFu})
            for (unsigned v = 0; v < 256; ++v)
                for (unsigned bc : {1u, 2u, 0u})
                    for (unsigned f0 : {0x00u, 0xFFu}) {
                        b.cpu->hl = 0x4000;
                        b.cpu->de = 0x5000;
                        b.cpu->bc = bc;
                        b.mem[0x4000] = static_cast<uint8_t>(v);
                        run(static_cast<uint8_t>(a), static_cast<uint8_t>(f0));
                        const unsigned bc1 = (bc - 1) & 0xFFFF;
                        unsigned f;
                        if (!compare) {
                            // Flag bit 5 comes from bit 1 of this sum, not from bit 5; flag bit 3
                            // does come from bit 3. With A = 1 and a byte of 1 the sum is 2, so Y
                            // is set and X is clear.
                            const unsigned n = (a + v) & 0xFF;
                            f = (f0 & (S | Z | C)) | ((n & 0x02) ? Y : 0) | ((n & 0x08) ? X : 0) |
                                (bc1 ? P : 0);
                            ASSERT_EQ(b.mem[0x5000], v);
                        } else {
                            const unsigned r = (a - v) & 0xFF;
                            const bool half = (a & 0xF) < (v & 0xF);
                            // The half borrow is taken off before bits 1 and 3 are looked at. For
                            // A = 0x10 and a byte of 0x0E the difference is 2 with a half borrow,
                            // so n is 1 and Y stays clear.
                            const unsigned n = (r - (half ? 1 : 0)) & 0xFF;
                            f = (f0 & C) | (r & S) | (r == 0 ? Z : 0) | (half ? H : 0) | N |
                                ((n & 0x02) ? Y : 0) | ((n & 0x08) ? X : 0) | (bc1 ? P : 0);
                            ASSERT_EQ(b.a(), a);
                        }
                        ASSERT_EQ(b.f(), f)
                            << std::hex << int(second) << " A " << a << " v " << v << " BC " << bc;
                        ASSERT_EQ(b.cpu->bc, bc1);
                        ASSERT_EQ(b.cpu->hl, (second & 0x08) ? 0x3FFFu : 0x4001u);
                    }
    }
}

// INI/IND/OUTI/OUTD: k = C + byte +/- 1 as a signed sum; bit 8 of k gives H and C, N is bit 7 of
// the byte, and P/V is the parity of (k & 7) XOR (B - 1), B being the decremented counter.
TEST_F(Flags, BlockIo) {
    // INI, IND, OUTI and OUTD. Bit 0 of the second byte marks output, and bit 3 makes HL count
    // down, which also turns the +1 in k into -1.
    for (uint8_t second : {uint8_t(0xA2), uint8_t(0xAA), uint8_t(0xA3), uint8_t(0xAB)}) {
        b.load(0x1000, {0xED, second});
        const bool out = second & 1;
        const int delta = (second & 0x08) ? -1 : 1;
        for (unsigned c : {0x00u, 0x01u, 0x7Fu, 0x80u, 0xFEu, 0xFFu})
            for (unsigned v = 0; v < 256; ++v)
                for (unsigned bb : {0x01u, 0x02u, 0x00u, 0x81u, 0x45u}) {
                    // The skip is for input alone. OUTI and OUTD with B = 1 put 0 in the high half
                    // of the port and are still expected to show up in the board's log.
                    if (!out && bb == 0 && c < 0x40)
                        continue;  // an on-chip register, not the board
                    b.cpu->bc = (bb << 8) | c;
                    b.cpu->hl = 0x4000;
                    if (out)
                        b.mem[0x4000] = static_cast<uint8_t>(v);
                    else
                        b.io_value[(bb << 8) | c] = static_cast<uint8_t>(v);
                    // Emptied before each run so that entry 0 is this instruction's access and the
                    // size check below means exactly one.
                    b.io_log.clear();
                    run(0x00, 0x00);
                    const unsigned b1 = (bb - 1) & 0xFF;
                    // k must be signed, as it can leave the byte range at either end: 0xFF + 0 + 1
                    // is 256 and 0 + 0 - 1 is -1, and both set H and C.
                    const int k = static_cast<int>(c) + static_cast<int>(v) + delta;
                    const bool carry = k > 255 || k < 0;
                    // The counter is lowered once more here, after b1. With B = 1, C = 0, a byte
                    // of 0 and a step of +1, b1 is 0 and k is 1, so the source is 1 XOR 0xFF =
                    // 0xFE. That has seven ones, so P is clear and F is just Z.
                    const unsigned pv_src = (static_cast<unsigned>(k) & 7) ^ ((b1 - 1) & 0xFF);
                    const unsigned f = sz53(b1) | ((v & 0x80) ? N : 0) | (carry ? H | C : 0) |
                                       (parity_even(pv_src) ? P : 0);
                    ASSERT_EQ(b.f(), f)
                        << std::hex << int(second) << " C " << c << " v " << v << " B " << bb;
                    ASSERT_EQ(b.io_log.size(), 1u);
                    if (out) {
                        // The port carries the decremented B.
                        EXPECT_EQ(b.io_log[0].port, (b1 << 8) | c);
                        EXPECT_EQ(b.io_log[0].value, v);
                    } else {
                        // Input places B on the port before it is decremented, the opposite of
                        // output.
                        EXPECT_EQ(b.io_log[0].port, (bb << 8) | c);
                        EXPECT_EQ(b.mem[0x4000], v);
                    }
                }
    }
}

// Single cases with known answers.
TEST_F(Flags, KnownResults) {
    struct Case {
        const char *what;
        std::vector<uint8_t> code;
        uint8_t a, f, b;  // A, F and B before
        uint8_t want_a, want_f;
    };
    // The expected bytes are literals and do not pass through the reference functions above, so
    // they also guard against an error shared by those and the core. For TST, 0xF0 AND 0x0F is 0:
    // Z, P and H give 0x54, and A keeps 0xF0.
    const Case cases[] = {
        {"ADD A,B 7F+01", {0x80}, 0x7F, 0x00, 0x01, 0x80, 0x94},
        {"SUB B 80-01", {0x90}, 0x80, 0x00, 0x01, 0x7F, 0x3E},
        {"CP 0x2F with A=0x10", {0xFE, 0x2F}, 0x10, 0x00, 0x00, 0x10, 0xB3},
        {"ADC A,0xFF with C", {0xCE, 0xFF}, 0x00, 0x01, 0x00, 0x00, 0x51},
        {"INC A of 0x7F", {0x3C}, 0x7F, 0x01, 0x00, 0x80, 0x95},
        {"DEC A of 0x80", {0x3D}, 0x80, 0x00, 0x00, 0x7F, 0x3E},
        {"INC A of 0xFF", {0x3C}, 0xFF, 0x01, 0x00, 0x00, 0x51},
        {"RRCA of 0x28", {0x0F}, 0x28, 0x00, 0x00, 0x14, 0x28},
        {"RLCA of 0x81", {0x07}, 0x81, 0x00, 0x00, 0x03, 0x01},
        {"DAA of 0x9A", {0x27}, 0x9A, 0x00, 0x00, 0x00, 0x55},
        {"DAA of 0x0F after SUB, H", {0x27}, 0x0F, 0x12, 0x00, 0x09, 0x0E},
        {"SLA B of 0x80", {0xCB, 0x20, 0x78}, 0x00, 0x00, 0x80, 0x00, 0x45},  // then LD A,B
        {"SRA A of 0x81", {0xCB, 0x2F}, 0x81, 0x00, 0x00, 0xC0, 0x85},
        {"NEG of 0x80", {0xED, 0x44}, 0x80, 0x00, 0x00, 0x80, 0x87},
        {"NEG of 0", {0xED, 0x44}, 0x00, 0x00, 0x00, 0x00, 0x42},
        {"TST n clears C, sets H", {0xED, 0x64, 0x0F}, 0xF0, 0x01, 0x00, 0xF0, 0x54},
    };
    for (const Case &k : cases) {
        b.load(0x1000, k.code);
        b.cpu->bc = static_cast<uint32_t>(k.b << 8);
        run(k.a, k.f);
        // The SLA case leaves its result in B, so a second instruction copies it to A for the
        // common check. The first byte is tested as well as the length, because the TST case also
        // has three bytes but is a single instruction.
        if (k.code.size() == 3 && k.code[0] == 0xCB) {
            // Saved before the extra step to show that the load leaves F alone; otherwise the
            // final flag check would not speak for the shift.
            const uint8_t f = b.f();
            b.step();  // LD A,B
            EXPECT_EQ(b.f(), f);
        }
        EXPECT_EQ(b.a(), k.want_a) << k.what;
        EXPECT_EQ(b.f(), k.want_f) << k.what;
    }
}

}  // namespace
