// What the instructions do to registers, memory and ports: short programs at 0x1000 with no wait
// states, checked for their clocks first and then for their effects.
#include <gtest/gtest.h>

#include <functional>

#include "board.h"

namespace {

// Runs short Z180 programs on a test board and compares their clocks and effects with expected
// figures. The table tests hand their programs to run_programs, which builds a new board for each
// entry, so nothing carries over from one to the next. Control goes from the default registers and
// the loaded code through setup, the counted steps and the clock comparison to check, which may
// step the board further itself. Port traffic is read from io_log, and memory traffic from mem_log
// where setup turns trace on. The wait-state and run-loop tests drive a board directly.
struct Program {
    const char *name;
    std::vector<uint8_t> code;
    // May be null. It runs after the defaults and the code are in place, so it can replace SP or
    // add memory contents.
    std::function<void(Board &)> setup;
    // Calls of Board::step(), not instructions in the program: LDIR with BC = 3 takes three steps,
    // and a halted CPU keeps using them up.
    int steps;
    int clocks;  // all steps together
    // Must be set, since run_programs calls it without a test for null.
    std::function<void(Board &)> check;
};

void run_programs(const std::vector<Program> &programs) {
    for (const Program &p : programs) {
        // Puts the program's name into failure messages, including those raised inside the check
        // lambdas, whose line alone would not tell which run failed.
        SCOPED_TRACE(p.name);
        Board b;
        b.waits(0, 0);
        b.cpu->pc = 0x1000;
        // A push from here lands at 0x7FFE and 0x7FFF, where several checks look for the return
        // address.
        b.cpu->sp = 0x8000;
        b.load(0x1000, p.code);
        if (p.setup) p.setup(b);
        int clocks = 0;
        for (int n = 0; n < p.steps; ++n) clocks += b.step();
        // EXPECT rather than ASSERT, so a wrong clock count still lets check report the effects.
        EXPECT_EQ(clocks, p.clocks);
        p.check(b);
    }
}

// Reads a little-endian word straight from the board's memory, so the CPU takes no step and the
// logs do not grow. The address does not wrap: a + 1 must still lie inside mem.
uint16_t word_at(const Board &b, uint32_t a) {
    return static_cast<uint16_t>(b.mem[a] | (b.mem[a + 1] << 8));
}

// The byte programs keep their table layout: the mnemonic beside each byte, the step count
// and the clocks side by side.
// clang-format off
TEST(Instructions, LoadsExchangesAndStack) {
    // The clock sums follow program order, one term per instruction, so a wrong total can be
    // compared term by term with the mnemonics.
    run_programs({
        {"LD r,r with itself changes nothing",
         {0x40, 0x49, 0x52, 0x5B, 0x64, 0x6D, 0x7F},  // LD B,B .. LD A,A
         [](Board &b) { b.cpu->bc = 0x1234; b.cpu->de = 0x5678; b.cpu->hl = 0x9ABC; b.cpu->af = 0xDEF0; },
         7, 28,
         [](Board &b) {
             EXPECT_EQ(b.cpu->bc, 0x1234u); EXPECT_EQ(b.cpu->de, 0x5678u);
             EXPECT_EQ(b.cpu->hl, 0x9ABCu); EXPECT_EQ(b.cpu->af, 0xDEF0u);
         }},
        {"LD r,r' and LD r,(HL) and LD (HL),r",
         {0x3E, 0x5A,   // LD A,0x5A
          0x47,         // LD B,A
          0x21, 0x00, 0x40,  // LD HL,0x4000
          0x70,         // LD (HL),B
          0x5E,         // LD E,(HL)
          0x36, 0x99},  // LD (HL),0x99
         nullptr, 6, 6 + 4 + 9 + 7 + 6 + 9,
         [](Board &b) {
             // E must hold the 0x5A that B stored through HL; the last instruction then overwrites
             // that byte with 0x99, so the order of load and store shows in the two values.
             EXPECT_EQ(b.cpu->bc >> 8, 0x5Au); EXPECT_EQ(b.cpu->de & 0xFF, 0x5Au);
             EXPECT_EQ(b.mem[0x4000], 0x99);
         }},
        {"memory loads and stores through BC, DE and nn",
         {0x01, 0x00, 0x30,  // LD BC,0x3000
          0x11, 0x01, 0x30,  // LD DE,0x3001
          0x3E, 0x11,        // LD A,0x11
          0x02,              // LD (BC),A
          0x3C,              // INC A
          0x12,              // LD (DE),A
          0x32, 0x02, 0x30,  // LD (0x3002),A
          0x2A, 0x00, 0x30,  // LD HL,(0x3000)
          0x22, 0x10, 0x30,  // LD (0x3010),HL
          0x0A,              // LD A,(BC)
          0x3A, 0x02, 0x30}, // LD A,(0x3002)
         nullptr, 11, 9 + 9 + 6 + 7 + 4 + 7 + 13 + 15 + 16 + 6 + 12,
         [](Board &b) {
             // A stores 0x11 at 0x3000 and, after INC, 0x12 at 0x3001, so HL reads back 0x1211,
             // low byte first. LD A,(BC) puts 0x11 in A just before the end, so the final 0x12 can
             // only come from 0x3002.
             EXPECT_EQ(b.cpu->hl, 0x1211u); EXPECT_EQ(word_at(b, 0x3010), 0x1211);
             EXPECT_EQ(b.a(), 0x12);
         }},
        {"PUSH BC with SP 0 writes C to 0xFFFE, then B to 0xFFFF",
         {0xC5},
         [](Board &b) { b.cpu->sp = 0; b.cpu->bc = 0xB0C0; b.trace = true; },
         1, 11,
         [](Board &b) {
             // Entry 0 is the opcode fetch, entries 1 and 2 are the writes. ASSERT leaves this
             // lambda when the count is wrong, before the indexing below could run past the log.
             ASSERT_EQ(b.mem_log.size(), 3u);
             EXPECT_EQ(b.mem_log[1].phys, 0xFFFEu); EXPECT_EQ(b.mem_log[1].value, 0xC0);
             EXPECT_EQ(b.mem_log[2].phys, 0xFFFFu); EXPECT_EQ(b.mem_log[2].value, 0xB0);
             EXPECT_EQ(b.cpu->sp, 0xFFFEu);
         }},
        {"PUSH and POP through AF, and POP AF loads F",
         {0xC5, 0xF1, 0xF5, 0xD1},  // PUSH BC; POP AF; PUSH AF; POP DE
         [](Board &b) { b.cpu->bc = 0x12D7; },
         4, 11 + 9 + 11 + 9,
         [](Board &b) {
             // 0xD7 is S, Z, H, P/V, N and C together, so POP AF has to load these flags from the
             // stack. Two pushes and two pops bring SP back to 0x8000.
             EXPECT_EQ(b.cpu->af, 0x12D7u); EXPECT_EQ(b.cpu->de, 0x12D7u); EXPECT_EQ(b.cpu->sp, 0x8000u);
         }},
        {"EX (SP),HL, EX DE,HL, EX AF,AF', EXX",
         {0xE3, 0xEB, 0x08, 0xD9},
         [](Board &b) {
             b.load(0x8000, {0x34, 0x12});
             b.cpu->hl = 0xABCD; b.cpu->de = 0x1111; b.cpu->af = 0x2222; b.cpu->af_alt = 0x3333;
             b.cpu->bc = 1; b.cpu->bc_alt = 2; b.cpu->de_alt = 3; b.cpu->hl_alt = 4;
         },
         4, 16 + 3 + 4 + 3,
         [](Board &b) {
             EXPECT_EQ(word_at(b, 0x8000), 0xABCD);
             EXPECT_EQ(b.cpu->af, 0x3333u); EXPECT_EQ(b.cpu->af_alt, 0x2222u);
             // HL takes 0x1234 from the stack, EX DE,HL moves it to DE and brings 0x1111 to HL,
             // and EXX then puts both in the alternate set. That is why the main registers show 2,
             // 3 and 4.
             EXPECT_EQ(b.cpu->bc, 2u); EXPECT_EQ(b.cpu->de, 3u); EXPECT_EQ(b.cpu->hl, 4u);
             EXPECT_EQ(b.cpu->bc_alt, 1u); EXPECT_EQ(b.cpu->de_alt, 0x1234u); EXPECT_EQ(b.cpu->hl_alt, 0x1111u);
         }},
        {"16-bit INC and DEC wrap and leave F", {0x03, 0x1B, 0x33},
         [](Board &b) { b.cpu->bc = 0xFFFF; b.cpu->de = 0; b.cpu->sp = 0xFFFF; b.cpu->af = 0x00AA; },
         3, 12,
         [](Board &b) {
             EXPECT_EQ(b.cpu->bc, 0u); EXPECT_EQ(b.cpu->de, 0xFFFFu); EXPECT_EQ(b.cpu->sp, 0u);
             // BC goes from 0xFFFF to 0 and DE from 0 to 0xFFFF, yet F keeps its preset 0xAA: the
             // 16-bit forms report neither zero nor overflow.
             EXPECT_EQ(b.f(), 0xAA);
         }},
        {"LD SP,HL and LD (nn),SP/LD BC,(nn) through ED",
         {0xF9, 0xED, 0x73, 0x00, 0x30, 0xED, 0x4B, 0x00, 0x30},
         [](Board &b) { b.cpu->hl = 0x4321; },
         3, 4 + 19 + 18,
         [](Board &b) { EXPECT_EQ(b.cpu->bc, 0x4321u); EXPECT_EQ(word_at(b, 0x3000), 0x4321); }},
    });
}

// Covers taken and untaken branches separately, because the two paths differ in clocks and, for
// JP, in the bytes read.
TEST(Instructions, JumpsCallsReturns) {
    // Relative offsets count from the address after the instruction. JR 2 at 0x1000 goes to
    // 0x1004, and the JR there with 0xFA, or -6, goes from 0x1006 back to 0x1000. An untaken JP
    // leaves two log entries, opcode and low byte, but PC still moves past all three bytes. In the
    // last program JP PE lands on 0x1008, and the untaken JP M ends at 0x100B.
    run_programs({
        {"JR forward and back",
         {0x18, 0x02, 0x00, 0x00, 0x18, 0xFA},  // JR +2; NOP; NOP; JR -6
         nullptr, 2, 16, [](Board &b) { EXPECT_EQ(b.cpu->pc, 0x1000u); }},
        {"DJNZ with B = 1 falls through after fetching the offset",
         {0x10, 0x10},
         [](Board &b) { b.cpu->bc = 0x0100; }, 1, 7,
         [](Board &b) { EXPECT_EQ(b.cpu->pc, 0x1002u); EXPECT_EQ(b.cpu->bc, 0u); }},
        {"DJNZ loop runs B times",
         {0x10, 0xFE},  // DJNZ $
         [](Board &b) { b.cpu->bc = 0x0300; }, 3, 9 + 9 + 7,
         [](Board &b) { EXPECT_EQ(b.cpu->pc, 0x1002u); }},
        {"JP NZ,nn not taken reads only the low byte",
         {0xC2, 0x00, 0x20},
         [](Board &b) { b.cpu->af = 0x0040; b.trace = true; }, 1, 6,
         [](Board &b) { EXPECT_EQ(b.mem_log.size(), 2u); EXPECT_EQ(b.cpu->pc, 0x1003u); }},
        {"JP NZ,nn taken", {0xC2, 0x00, 0x20}, [](Board &b) { b.cpu->af = 0; }, 1, 9,
         [](Board &b) { EXPECT_EQ(b.cpu->pc, 0x2000u); }},
        {"CALL, then RET",
         {0xCD, 0x00, 0x20}, [](Board &b) { b.load(0x2000, {0xC9}); }, 2, 16 + 9,
         [](Board &b) { EXPECT_EQ(b.cpu->pc, 0x1003u); EXPECT_EQ(b.cpu->sp, 0x8000u); EXPECT_EQ(word_at(b, 0x7FFE), 0x1003); }},
        {"CALL C taken costs 16, RET NC not taken 5, RET C taken 10",
         {0xDC, 0x00, 0x20}, [](Board &b) { b.cpu->af = 0x01; b.load(0x2000, {0xD0, 0xD8}); }, 3, 16 + 5 + 10,
         [](Board &b) { EXPECT_EQ(b.cpu->pc, 0x1003u); }},
        {"CALL Z not taken", {0xCC, 0x00, 0x20}, [](Board &b) { b.cpu->af = 0; }, 1, 6,
         [](Board &b) { EXPECT_EQ(b.cpu->pc, 0x1003u); EXPECT_EQ(b.cpu->sp, 0x8000u); }},
        {"RST 28h pushes the next address", {0xEF}, nullptr, 1, 11,
         [](Board &b) { EXPECT_EQ(b.cpu->pc, 0x28u); EXPECT_EQ(word_at(b, 0x7FFE), 0x1001); }},
        {"JP (HL)", {0xE9}, [](Board &b) { b.cpu->hl = 0x4567; }, 1, 3,
         [](Board &b) { EXPECT_EQ(b.cpu->pc, 0x4567u); }},
        {"conditions on P/V and S: JP PE taken, JP M not",
         {0xEA, 0x08, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFA, 0x00, 0x30},
         [](Board &b) { b.cpu->af = 0x04; }, 2, 9 + 6,
         [](Board &b) { EXPECT_EQ(b.cpu->pc, 0x100Bu); }},
    });
}

TEST(Instructions, PortsAndTheZ180Additions) {
    // Some results worked out: IN D reads 0x81, which is negative with two bits set, so F becomes
    // S, P/V and the kept carry, 0x85. MLT multiplies the two halves of a pair: 0xFF * 0xFF =
    // 0xFE01 and 0x0C * 0x0D = 0x009C. OTDM takes BC from 0x0300 to 0x02FF: B drops by one, and C
    // wraps from 0 to 0xFF without borrowing from B.
    run_programs({
        {"IN A,(n) with A = 0 reads the on-chip register, with A != 0 the board",
         {0xDB, 0x32, 0x3E, 0x01, 0xDB, 0x32},  // IN A,(0x32); LD A,1; IN A,(0x32)
         [](Board &b) { b.cpu->af = 0x00FF; b.io_value[0x0132] = 0x77; }, 3, 9 + 6 + 9,
         [](Board &b) {
             EXPECT_EQ(b.a(), 0x77); EXPECT_EQ(b.f(), 0xFF);
             // A supplies the upper half of the port address, so the second read goes to 0x0132.
             // The on-chip read appears in io_log too.
             ASSERT_EQ(b.io_log.size(), 2u); EXPECT_EQ(b.io_log[0].port, 0x0032); EXPECT_EQ(b.io_log[1].port, 0x0132);
         }},
        {"IN0 leaves F, IN r,(C) sets S Z P and keeps C",
         {0xED, 0x38, 0x80, 0xED, 0x50},  // IN0 A,(0x80); IN D,(C)
         [](Board &b) { b.cpu->af = 0x00D7; b.cpu->bc = 0x4080; b.io_value[0x0080] = 0x00; b.io_value[0x4080] = 0x81; },
         2, 12 + 9,
         [](Board &b) { EXPECT_EQ(b.a(), 0x00); EXPECT_EQ(b.cpu->de >> 8, 0x81u); EXPECT_EQ(b.f(), 0x80 | 0x04 | 0x01); }},
        {"OUT (n),A, OUT0 (n),r and OUT (C),r put the right port and value on the bus",
         {0xD3, 0x90, 0xED, 0x19, 0x91, 0xED, 0x69},  // OUT (0x90),A; OUT0 (0x91),E; OUT (C),L
         [](Board &b) { b.cpu->af = 0x5500; b.cpu->de = 0x00EE; b.cpu->bc = 0x1234; b.cpu->hl = 0x00AB; },
         3, 10 + 13 + 10,
         [](Board &b) {
             ASSERT_EQ(b.io_log.size(), 3u);
             // The upper port byte differs by form: A for OUT (n),A giving 0x5590, zero for OUT0
             // giving 0x0091, and B for OUT (C),r giving 0x1234.
             EXPECT_EQ(b.io_log[0].port, 0x5590); EXPECT_EQ(b.io_log[0].value, 0x55);
             EXPECT_EQ(b.io_log[1].port, 0x0091); EXPECT_EQ(b.io_log[1].value, 0xEE);
             EXPECT_EQ(b.io_log[2].port, 0x1234); EXPECT_EQ(b.io_log[2].value, 0xAB);
         }},
        {"TSTIO keeps the carry; TST (HL) and TST r set H and clear C",
         {0xED, 0x74, 0x0F, 0xED, 0x34},  // TSTIO 0x0F; TST (HL)
         [](Board &b) { b.cpu->af = 0x0F01; b.cpu->bc = 0x9980; b.io_value[0x0080] = 0x31; b.cpu->hl = 0x4000; b.mem[0x4000] = 0xF0; },
         1, 12,
         [](Board &b) {
             EXPECT_EQ(b.f(), 0x01);  // 0x31 & 0x0F = 0x01: odd parity, C kept
             EXPECT_EQ(b.io_log.at(0).port, 0x0080);
             // The table counts only the TSTIO step, so its flags can be checked before TST (HL)
             // replaces them.
             b.step();
             // 0x54 is Z, H and even parity; the carry that TSTIO kept is now clear.
             EXPECT_EQ(b.f(), 0x54);  // 0x0F & 0xF0 = 0
         }},
        {"MLT BC and MLT SP leave F",
         {0xED, 0x4C, 0xED, 0x7C},
         [](Board &b) { b.cpu->bc = 0xFFFF; b.cpu->sp = 0x0C0D; b.cpu->af = 0x00A5; }, 2, 34,
         [](Board &b) { EXPECT_EQ(b.cpu->bc, 0xFE01u); EXPECT_EQ(b.cpu->sp, 0x009Cu); EXPECT_EQ(b.f(), 0xA5); }},
        {"RRD then RLD",
         {0xED, 0x67, 0xED, 0x6F},
         [](Board &b) { b.cpu->af = 0x8401; b.cpu->hl = 0x4000; b.mem[0x4000] = 0x20; }, 1, 16,
         [](Board &b) {
             // RRD rotates nibbles: A's low 4 becomes the high nibble of memory, the old high 2
             // moves low, and the old low 0 goes to A. So 0x84 and 0x20 give 0x80 and 0x42. F is S
             // plus the kept carry, as 0x80 has odd parity.
             EXPECT_EQ(b.a(), 0x80); EXPECT_EQ(b.mem[0x4000], 0x42); EXPECT_EQ(b.f(), 0x81);
             b.step();
             // RLD undoes the rotation. 0x84 has two bits set, so P/V joins S and carry.
             EXPECT_EQ(b.a(), 0x84); EXPECT_EQ(b.mem[0x4000], 0x20); EXPECT_EQ(b.f(), 0x85);
         }},
        {"OTIMR with B = 1 writes one byte and ends with Z and N",
         {0xED, 0x93},
         [](Board &b) { b.cpu->bc = 0x0180; b.cpu->hl = 0x4000; b.mem[0x4000] = 0x3C; }, 1, 6,
         [](Board &b) {
             EXPECT_EQ(b.f(), 0x42); EXPECT_EQ(b.cpu->bc, 0x0081u); EXPECT_EQ(b.cpu->hl, 0x4001u);
             // The port is C as it was before counting up, with a zero upper byte.
             ASSERT_EQ(b.io_log.size(), 1u); EXPECT_EQ(b.io_log[0].port, 0x0080); EXPECT_EQ(b.io_log[0].value, 0x3C);
         }},
        {"OTIMR with B = 2 repeats with only N set",
         {0xED, 0x93},
         [](Board &b) { b.cpu->bc = 0x0280; b.cpu->hl = 0x4000; b.load(0x4000, {1, 2}); }, 1, 10,
         [](Board &b) {
             // B is still 1, so PC stays on the ED prefix and the next step fetches the
             // instruction again.
             EXPECT_EQ(b.f(), 0x02); EXPECT_EQ(b.cpu->pc, 0x1000u);
             // The final pass costs 6 clocks against 10 for the repeating one.
             EXPECT_EQ(b.step(), 6);
             EXPECT_EQ(b.cpu->pc, 0x1002u);
             ASSERT_EQ(b.io_log.size(), 2u); EXPECT_EQ(b.io_log[1].port, 0x0081); EXPECT_EQ(b.io_log[1].value, 2);
         }},
        {"OTDM counts HL and C down",
         {0xED, 0x8B},
         [](Board &b) { b.cpu->bc = 0x0300; b.cpu->hl = 0x4000; }, 1, 6,
         [](Board &b) { EXPECT_EQ(b.cpu->bc, 0x02FFu); EXPECT_EQ(b.cpu->hl, 0x3FFFu); EXPECT_EQ(b.f(), 0x02); }},
    });
}

TEST(Instructions, InterruptControlAndRefresh) {
    run_programs({
        {"LD A,I copies IFF2 into P/V", {0xED, 0x57},
         [](Board &b) { b.cpu->i = 0x80; b.cpu->iff2 = 1; b.cpu->af = 0x0001; }, 1, 6,
         [](Board &b) { EXPECT_EQ(b.a(), 0x80); EXPECT_EQ(b.f(), 0x85); }},
        {"LD R,A with 0x80 keeps bit 7 through later fetches",
         {0x3E, 0x80, 0xED, 0x4F, 0x00, 0x00, 0xED, 0x5F},
         nullptr, 5, 6 + 6 + 3 + 3 + 6,
         [](Board &b) { EXPECT_EQ(b.a(), 0x80 | 0x04); }},
        {"R advances 1 per plain, 2 per CB/ED/DD/FD, 3 per DD CB instruction",
         {0x00, 0xCB, 0x00, 0xED, 0x44, 0xDD, 0x21, 0x00, 0x00, 0xFD, 0xCB, 0x00, 0x06},
         [](Board &b) { b.cpu->r = 0x7E; b.cpu->r7 = 0; }, 5, 3 + 7 + 6 + 12 + 19,
         [](Board &b) { EXPECT_EQ(b.cpu->r, 0x7Eu + 1 + 2 + 2 + 2 + 3); EXPECT_EQ(b.r_visible(), (0x7E + 10) & 0x7F); }},
        {"RETN restores IFF1 from IFF2", {0xED, 0x45},
         [](Board &b) { b.cpu->iff1 = 0; b.cpu->iff2 = 1; b.load(0x8000, {0x00, 0x20}); }, 1, 12,
         [](Board &b) { EXPECT_EQ(b.cpu->iff1, 1); EXPECT_EQ(b.cpu->pc, 0x2000u); }},
        {"RETI leaves IFF1", {0xED, 0x4D},
         [](Board &b) { b.cpu->iff1 = 0; b.cpu->iff2 = 1; b.load(0x8000, {0x00, 0x20}); }, 1, 12,
         [](Board &b) { EXPECT_EQ(b.cpu->iff1, 0); EXPECT_EQ(b.cpu->pc, 0x2000u); }},
        {"IM 2, IM 1, IM 0, LD I,A, DI, EI", {0xED, 0x5E, 0xED, 0x47, 0xFB},
         [](Board &b) { b.cpu->af = 0x3300; }, 3, 15,
         [](Board &b) {
             EXPECT_EQ(b.cpu->im, 2); EXPECT_EQ(b.cpu->i, 0x33); EXPECT_EQ(b.cpu->iff1, 1); EXPECT_EQ(b.cpu->iff2, 1);
             // 0x1005 is where the five bytes of the first part end. The rest runs one step at a
             // time, because a later IM would hide the mode set by an earlier one.
             b.load(0x1005, {0xED, 0x56, 0xF3, 0xED, 0x46});
             b.step(); EXPECT_EQ(b.cpu->im, 1);
             b.step(); EXPECT_EQ(b.cpu->iff1, 0); EXPECT_EQ(b.cpu->iff2, 0);
             b.step(); EXPECT_EQ(b.cpu->im, 0);
         }},
        {"HALT leaves PC on the opcode", {0x76}, nullptr, 3, 9,
         [](Board &b) { EXPECT_EQ(b.cpu->pc, 0x1000u); EXPECT_EQ(b.cpu->halt_state, HaltState::halted); }},
        {"SLP leaves PC on the ED", {0xED, 0x76}, nullptr, 1, 8,
         [](Board &b) { EXPECT_EQ(b.cpu->pc, 0x1000u); EXPECT_EQ(b.cpu->halt_state, HaltState::sleeping); }},
    });
}

TEST(Instructions, BlockRepeats) {
    // A pass that repeats costs 16 clocks and leaves PC on the instruction; the last costs 12 and
    // moves past it.
    run_programs({
        {"LDIR with BC = 3 moves three bytes, one per step",
         {0xED, 0xB0},
         [](Board &b) { b.cpu->hl = 0x4000; b.cpu->de = 0x5000; b.cpu->bc = 3; b.load(0x4000, {7, 8, 9}); },
         3, 16 + 16 + 12,
         [](Board &b) {
             EXPECT_EQ(b.mem[0x5000], 7); EXPECT_EQ(b.mem[0x5001], 8); EXPECT_EQ(b.mem[0x5002], 9);
             EXPECT_EQ(b.cpu->bc, 0u); EXPECT_EQ(b.cpu->hl, 0x4003u); EXPECT_EQ(b.cpu->de, 0x5003u);
             // P/V clear tells that BC has reached 0.
             EXPECT_EQ(b.cpu->pc, 0x1002u); EXPECT_EQ(b.f() & 0x04, 0);
         }},
        {"LDDR moves downwards",
         {0xED, 0xB8},
         [](Board &b) { b.cpu->hl = 0x4001; b.cpu->de = 0x5001; b.cpu->bc = 2; b.load(0x4000, {7, 8}); },
         2, 16 + 12,
         [](Board &b) { EXPECT_EQ(b.mem[0x5000], 7); EXPECT_EQ(b.mem[0x5001], 8); EXPECT_EQ(b.cpu->hl, 0x3FFFu); }},
        {"CPIR stops on a match with Z, and P/V tells that BC is not 0",
         {0xED, 0xB1},
         [](Board &b) { b.cpu->af = 0x3300; b.cpu->hl = 0x4000; b.cpu->bc = 5; b.load(0x4000, {1, 0x33, 3}); },
         2, 16 + 12,
         [](Board &b) {
             // The second byte matches, so BC has dropped from 5 to 3 and HL points one past the
             // match.
             EXPECT_EQ(b.cpu->pc, 0x1002u); EXPECT_EQ(b.cpu->bc, 3u); EXPECT_EQ(b.cpu->hl, 0x4002u);
             EXPECT_EQ(b.f() & 0x44, 0x44);
         }},
        {"INIR reads B bytes from port (C)",
         {0xED, 0xB2},
         [](Board &b) { b.cpu->bc = 0x0290; b.cpu->hl = 0x4000; b.io_value[0x0290] = 0x61; b.io_value[0x0190] = 0x62; },
         2, 16 + 12,
         [](Board &b) {
             // INIR addresses the port with B before it is decremented: 0x0290 supplies the first
             // byte and 0x0190 the second.
             EXPECT_EQ(b.mem[0x4000], 0x61); EXPECT_EQ(b.mem[0x4001], 0x62);
             EXPECT_EQ(b.cpu->bc, 0x0090u); EXPECT_EQ(b.f() & 0x40, 0x40);
         }},
        {"OTDR writes with the decremented B on the port",
         {0xED, 0xBB},
         [](Board &b) { b.cpu->bc = 0x0290; b.cpu->hl = 0x4001; b.load(0x4000, {0x71, 0x72}); },
         2, 16 + 12,
         [](Board &b) {
             ASSERT_EQ(b.io_log.size(), 2u);
             // OTDR decrements B first, so B = 2 puts 0x0190 on the bus, and the byte at the
             // higher address goes out first.
             EXPECT_EQ(b.io_log[0].port, 0x0190); EXPECT_EQ(b.io_log[0].value, 0x72);
             EXPECT_EQ(b.io_log[1].port, 0x0090); EXPECT_EQ(b.io_log[1].value, 0x71);
         }},
    });
}

TEST(Instructions, IndexRegisters) {
    // The displacement is signed: 0x80 is -128, so 0x4000 becomes 0x3F80. DEC of 0x00 gives 0xFF
    // with F = 0xBA: S, H and N plus bits 5 and 3. For SET and RES, 0xFF means IX - 1 = 0x4000,
    // where 0x01 becomes 0x81 and then 0x80.
    run_programs({
        {"DD 66 loads the plain H from (IX+d)",
         {0xDD, 0x66, 0x03},
         [](Board &b) { b.cpu->ix = 0x4000; b.mem[0x4003] = 0x5C; b.cpu->hl = 0x1111; }, 1, 14,
         [](Board &b) { EXPECT_EQ(b.cpu->hl, 0x5C11u); EXPECT_EQ(b.cpu->ix, 0x4000u); }},
        {"LD (IX+d),n with d = 0x80 writes to IX - 128",
         {0xDD, 0x36, 0x80, 0xAB},
         [](Board &b) { b.cpu->ix = 0x4000; }, 1, 15,
         [](Board &b) { EXPECT_EQ(b.mem[0x3F80], 0xAB); }},
        {"IX + d wraps at 16 bits both ways",
         {0xDD, 0x77, 0xF0, 0xFD, 0x70, 0x01},  // LD (IX-16),A; LD (IY+1),B
         [](Board &b) { b.cpu->ix = 0x0010; b.cpu->iy = 0xFFFF; b.cpu->af = 0x4400; b.cpu->bc = 0x5500; b.trace = true; },
         2, 30,
         [](Board &b) {
             // Each instruction makes four accesses: prefix, opcode, displacement, write. The
             // writes are therefore entries 3 and 7, and both addresses, 0x0010 - 16 and 0xFFFF +
             // 1, come to 0.
             ASSERT_EQ(b.mem_log.size(), 8u);
             EXPECT_EQ(b.mem_log[3].phys, 0u); EXPECT_EQ(b.mem_log[3].value, 0x44);
             EXPECT_EQ(b.mem_log[7].phys, 0u); EXPECT_EQ(b.mem_log[7].value, 0x55);
         }},
        {"FD forms work on IY and leave IX alone",
         {0xFD, 0x21, 0x00, 0x40, 0xFD, 0x23, 0xFD, 0x09, 0xFD, 0x86, 0xFF},
         [](Board &b) { b.cpu->bc = 0x0100; b.mem[0x4100] = 0x05; b.cpu->af = 0x0100; }, 4, 12 + 7 + 10 + 14,
         [](Board &b) {
             // IY goes 0x4000, 0x4001, then 0x4101 after adding BC; displacement 0xFF reads
             // 0x4100, so A = 1 + 5. Setup leaves IX alone, and 0xFFFF is what a new board holds.
             EXPECT_EQ(b.cpu->iy, 0x4101u); EXPECT_EQ(b.cpu->ix, 0xFFFFu); EXPECT_EQ(b.a(), 0x06);
         }},
        {"PUSH IX, POP IY, EX (SP),IX, LD SP,IY, JP (IX)",
         {0xDD, 0xE5, 0xFD, 0xE1, 0xDD, 0xE3, 0xFD, 0xF9, 0xDD, 0xE9},
         [](Board &b) { b.cpu->ix = 0x2345; b.load(0x7FFE, {0x00, 0x00, 0xCD, 0xAB}); }, 5, 14 + 12 + 19 + 7 + 6,
         [](Board &b) {
             // JP (IX) goes to the value of IX itself and reads no memory through it. IX got
             // 0xABCD from the stack word at 0x8000, which received 0x2345 in exchange.
             EXPECT_EQ(b.cpu->iy, 0x2345u); EXPECT_EQ(b.cpu->ix, 0xABCDu);
             EXPECT_EQ(word_at(b, 0x8000), 0x2345); EXPECT_EQ(b.cpu->sp, 0x2345u); EXPECT_EQ(b.cpu->pc, 0xABCDu);
         }},
        {"LD (nn),IX and LD IY,(nn); ADD IX,IX; DEC IY",
         {0xDD, 0x22, 0x00, 0x30, 0xFD, 0x2A, 0x00, 0x30, 0xDD, 0x29, 0xFD, 0x2B},
         [](Board &b) { b.cpu->ix = 0x8001; }, 4, 19 + 18 + 10 + 7,
         [](Board &b) {
             // 0x8001 doubled is 0x10002, leaving 0x0002 and a carry, which the later DEC IY must
             // not disturb.
             EXPECT_EQ(b.cpu->iy, 0x8000u); EXPECT_EQ(b.cpu->ix, 0x0002u); EXPECT_EQ(b.f() & 0x01, 0x01);
         }},
        {"INC and DEC (IX+d) read, then write",
         {0xDD, 0x34, 0x01, 0xDD, 0x35, 0x02},
         [](Board &b) { b.cpu->ix = 0x4000; b.load(0x4001, {0x7F, 0x00}); }, 2, 36,
         [](Board &b) { EXPECT_EQ(b.mem[0x4001], 0x80); EXPECT_EQ(b.mem[0x4002], 0xFF); EXPECT_EQ(b.f(), 0xBA); }},
        {"DD CB d 06 (RLC (IX+d)) rewrites the byte only",
         {0xDD, 0xCB, 0x02, 0x06},
         [](Board &b) { b.cpu->ix = 0x4000; b.mem[0x4002] = 0x81; b.cpu->bc = 0x1234; b.cpu->de = 0x5678; b.cpu->hl = 0x9ABC; b.cpu->af = 0xEE00; },
         1, 19,
         [](Board &b) {
             // 0x81 rotated left is 0x03 with bit 7 in the carry; two set bits add P/V, giving
             // 0x05.
             EXPECT_EQ(b.mem[0x4002], 0x03); EXPECT_EQ(b.f(), 0x05);
             EXPECT_EQ(b.cpu->bc, 0x1234u); EXPECT_EQ(b.cpu->de, 0x5678u); EXPECT_EQ(b.cpu->hl, 0x9ABCu); EXPECT_EQ(b.a(), 0xEE);
         }},
        {"DD CB d SET and RES, FD CB d BIT with address bits 13 and 11",
         {0xDD, 0xCB, 0xFF, 0xFE, 0xDD, 0xCB, 0xFF, 0x86, 0xFD, 0xCB, 0x00, 0x46},
         [](Board &b) { b.cpu->ix = 0x4001; b.cpu->iy = 0x2800; b.mem[0x4000] = 0x01; b.mem[0x2800] = 0xFE; },
         3, 19 + 19 + 15,
         [](Board &b) { EXPECT_EQ(b.mem[0x4000], 0x80); EXPECT_EQ(b.f(), 0x40 | 0x10 | 0x04 | 0x28); }},
    });
}

// Checks that one memory wait is charged per memory access, on top of the base clocks.
TEST(Instructions, IndexClocksWithWaitStates) {
    struct Case {
        std::vector<uint8_t> code;
        int clocks;
    };
    // The first term is the count without waits, the others are waits. SET 0,(IX+5) has four code
    // bytes, one read and one write: 19 + 4 + 2 = 25. For JP NZ the 3 is the extra cost of being
    // taken.
    const Case cases[] = {
        {{0xDD, 0x7E, 0x05}, 14 + 2 + 1 + 1},        // LD A,(IX+5)
        {{0xDD, 0xCB, 0x05, 0xC6}, 19 + 4 + 2},      // SET 0,(IX+5)
        {{0x3A, 0x00, 0x30}, 12 + 1 + 2 + 1},        // LD A,(nn)
        {{0xC2, 0x00, 0x30}, 6 + 3 + 1 + 2},         // JP NZ,nn taken
    };
    for (const Case &k : cases) {
        Board b;
        b.waits(1, 0);
        // Clears Z so that JP NZ is taken; the loads and SET do not depend on F.
        b.cpu->af = 0;
        b.load(0, k.code);
        EXPECT_EQ(b.step(), k.clocks);
    }
}

// clang-format on
TEST(RunLoop, RunAndSteps) {
    Board b;
    b.load(0, {0x00, 0x00, 0x00, 0x00});
    // A budget of 0 runs no step at all.
    EXPECT_EQ(z180_run(b.h, 0), 0u);
    EXPECT_EQ(z180_steps(b.h), 0u);
    // Steps are never split, so a budget of 1 still costs a whole NOP: 6 clocks here, because this
    // test leaves the board's initial wait states in place.
    EXPECT_EQ(z180_run(b.h, 1), 6u);  // one step, overshoot included
    EXPECT_EQ(z180_steps(b.h), 1u);
    // Two NOPs fill 12 clocks exactly, so no third one starts.
    EXPECT_EQ(z180_run(b.h, 12), 12u);
    EXPECT_EQ(z180_cycles(b.h), 18u);
    EXPECT_EQ(z180_steps(b.h), 3u);
    EXPECT_EQ(b.step_pcs, (std::vector<uint16_t>{0, 1, 2}));
    // step_pc keeps the address at which the last step began, not the one that follows it.
    EXPECT_EQ(b.h->step_pc, 2u);
    z180_reset(b.h);
    EXPECT_EQ(z180_cycles(b.h), 0u);
    EXPECT_EQ(z180_steps(b.h), 0u);
    // Freeing a null handle has to be accepted.
    z180_free(nullptr);
}

// Separates what a reset preserves, the input line levels and the timer reload and DMA address
// registers, from what it clears, the interrupt enable and pending requests.
TEST(RunLoop, ResetKeepsLinesAndReloadRegisters) {
    Board b;
    z180_set_line(b.h, Z180_INT1, 1);
    // Line numbers outside the valid range, above or below, have to be ignored.
    z180_set_line(b.h, 7, 1);   // no such line
    z180_set_line(b.h, -1, 1);  // nor this
    b.cpu->timers.rldr[0] = 0x1234;
    b.cpu->dma.sar0 = 0x12345;
    b.cpu->iff1 = 1;
    b.cpu->irq_pending[7] = 1;
    z180_reset(b.h);
    // The level belongs to whatever drives the pin, so INT1 still reads as raised after the reset.
    EXPECT_EQ(b.cpu->int_line[1], 1);
    EXPECT_EQ(b.cpu->timers.rldr[0], 0x1234);
    EXPECT_EQ(b.cpu->dma.sar0, 0x12345u);
    EXPECT_EQ(b.cpu->iff1, 0);
    EXPECT_EQ(b.cpu->irq_pending[7], 0);
}

}  // namespace
