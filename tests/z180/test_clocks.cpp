// Instruction clocks of every opcode of all six maps, at three memory wait settings and three
// register contexts (branches taken and not, block instructions repeating and not, on-chip and
// external ports).
//
// The expected clocks are worked out here from the instruction families as the data sheet lists
// them: base clocks per family, plus MWI for every opcode byte, operand byte and data access the
// family makes, plus the I/O wait for an external port, plus the extra clocks of a taken branch
// or a repeating block instruction. The core's clock tables are a separate per-opcode grid, so
// the two transcriptions check each other.
#include <gtest/gtest.h>

#include <string>

#include "board.h"

namespace {

struct Context {
    uint8_t f;
    uint16_t bc;
    uint8_t a;
};

constexpr Context contexts[] = {
    {0x00, 0x0280, 0x12},  // NZ NC PO P hold; B = 2, BC = 0x280: loops go round
    {0xFF, 0x0001, 0x12},  // Z C PE M hold; BC = 1: LDIR/CPIR stop, ports (C) are on-chip
    {0xFF, 0x0180, 0x00},  // B = 1: DJNZ, INIR, OTIR, OTIMR stop
};

constexpr uint16_t HL = 0x4000, DE = 0x5000, SP = 0x8000, IX = 0x6000, IY = 0x7000;
constexpr uint8_t OPERAND = 0x80;  // every immediate, displacement and port byte

struct Cost {
    int base = 0;
    int mem = 0;    // opcode, operand and data bytes on the memory bus
    int port = -1;  // the I/O port touched, if any
    int extra = 0;
};

bool cond(int cc, uint8_t f) {
    static const uint8_t mask[4] = {0x40, 0x01, 0x04, 0x80};
    bool set = (f & mask[cc >> 1]) != 0;
    return (cc & 1) ? set : !set;
}

Cost trap2() { return {18, 4}; }  // two opcode fetches, two pushes

Cost cost_base(uint8_t op, const Context &x) {
    const int y = (op >> 3) & 7, z = op & 7;
    const uint8_t b = x.bc >> 8;
    if (op == 0x00) return {3, 1};
    if ((op & 0xCF) == 0x01) return {9, 3};
    if (op == 0x02 || op == 0x12) return {7, 2};
    if (op == 0x0A || op == 0x1A) return {6, 2};
    if ((op & 0xC7) == 0x03) return {4, 1};  // INC rr, DEC rr
    if (op == 0x34 || op == 0x35) return {10, 3};
    if ((op & 0xC6) == 0x04) return {4, 1};  // INC r, DEC r
    if (op == 0x36) return {9, 3};
    if ((op & 0xC7) == 0x06) return {6, 2};
    if (op == 0x07 || op == 0x0F || op == 0x17 || op == 0x1F) return {3, 1};
    if (op == 0x08) return {4, 1};
    if ((op & 0xCF) == 0x09) return {7, 1};
    if (op == 0x10) return {7, 2, -1, b != 1 ? 2 : 0};
    if (op == 0x18) return {8, 2};
    if ((op & 0xE7) == 0x20) return {6, 2, -1, cond(y - 4, x.f) ? 2 : 0};
    if (op == 0x22) return {16, 5};
    if (op == 0x2A) return {15, 5};
    if (op == 0x32) return {13, 4};
    if (op == 0x3A) return {12, 4};
    if (op == 0x27) return {4, 1};
    if (op == 0x2F || op == 0x37 || op == 0x3F) return {3, 1};
    if (op == 0x76) return {3, 1};
    if (op >= 0x40 && op < 0x80) {
        if (z == 6) return {6, 2};
        if (y == 6) return {7, 2};
        return {4, 1};
    }
    if (op >= 0x80 && op < 0xC0) return z == 6 ? Cost{6, 2} : Cost{4, 1};
    if ((op & 0xC7) == 0xC0) return cond(y, x.f) ? Cost{5, 3, -1, 5} : Cost{5, 1};
    if (op == 0xC9) return {9, 3};
    if ((op & 0xCF) == 0xC1) return {9, 3};
    if ((op & 0xCF) == 0xC5) return {11, 3};
    if (op == 0xC3) return {9, 3};
    if ((op & 0xC7) == 0xC2) return cond(y, x.f) ? Cost{6, 3, -1, 3} : Cost{6, 2};
    if (op == 0xCD) return {16, 5};
    if ((op & 0xC7) == 0xC4) return cond(y, x.f) ? Cost{6, 5, -1, 10} : Cost{6, 2};
    if ((op & 0xC7) == 0xC7) return {11, 3};
    if ((op & 0xC7) == 0xC6) return {6, 2};
    if (op == 0xD3) return {10, 2, (x.a << 8) | OPERAND};
    if (op == 0xDB) return {9, 2, (x.a << 8) | OPERAND};
    if (op == 0xD9 || op == 0xE9 || op == 0xEB || op == 0xF3 || op == 0xFB) return {3, 1};
    if (op == 0xE3) return {16, 5};
    if (op == 0xF9) return {4, 1};
    ADD_FAILURE() << "no family for " << int(op);
    return {};
}

Cost cost_cb(uint8_t op) {
    if ((op & 0xF8) == 0x30) return trap2();
    const bool mem = (op & 7) == 6;
    if ((op & 0xC0) == 0x40) return mem ? Cost{9, 3} : Cost{6, 2};
    return mem ? Cost{13, 4} : Cost{7, 2};
}

Cost cost_ed(uint8_t op, const Context &x, uint8_t at_hl) {
    const int y = (op >> 3) & 7;
    const uint8_t b = x.bc >> 8, c = x.bc & 0xFF;
    if (op < 0x40) {
        if ((op & 7) == 0 && y != 6) return {12, 3, OPERAND};  // IN0 r,(n)
        if ((op & 7) == 1 && y != 6) return {13, 3, OPERAND};  // OUT0 (n),r
        if ((op & 7) == 4) {
            if (y == 6) return {9, 3};    // TST (HL)
            return {y == 5 ? 10 : 9, 2};  // TST r
        }
        return trap2();
    }
    if (op < 0x80) {
        if ((op & 7) == 0 && y != 6) return {9, 2, x.bc};   // IN r,(C)
        if ((op & 7) == 1 && y != 6) return {10, 2, x.bc};  // OUT (C),r
        if ((op & 7) == 2) return {10, 2};                  // SBC/ADC HL,rr
        if ((op & 0xCF) == 0x43) return {19, 6};
        if ((op & 0xCF) == 0x4B) return {18, 6};
        if ((op & 0xCF) == 0x4C) return {17, 2};  // MLT
        switch (op) {
        case 0x44: return {6, 2};
        case 0x45:
        case 0x4D: return {12, 4};
        case 0x46:
        case 0x56:
        case 0x5E: return {6, 2};
        case 0x47:
        case 0x4F:
        case 0x57:
        case 0x5F: return {6, 2};
        case 0x64: return {6, 3};
        case 0x67:
        case 0x6F: return {16, 4};
        case 0x74: return {12, 3, c};
        case 0x76: return {8, 2};
        default: return trap2();
        }
    }
    switch (op) {
    case 0x83:
    case 0x8B: return {6, 3, c};
    case 0x93:
    case 0x9B: return {6, 3, c, b != 1 ? 4 : 0};
    default: break;
    }
    if ((op & 0xE4) == 0xA0) {
        const bool rep = op & 0x10;
        const uint16_t bc1 = static_cast<uint16_t>(x.bc - 1);
        switch (op & 3) {
        case 0: return {12, 4, -1, rep && bc1 != 0 ? 4 : 0};
        case 1: return {12, 3, -1, rep && bc1 != 0 && x.a != at_hl ? 4 : 0};
        case 2: return {12, 3, x.bc, rep && b != 1 ? 4 : 0};
        default: return {12, 3, (static_cast<uint8_t>(b - 1) << 8) | c, rep && b != 1 ? 4 : 0};
        }
    }
    return trap2();
}

Cost cost_index(uint8_t op) {
    switch (op) {
    case 0x09:
    case 0x19:
    case 0x29:
    case 0x39: return {10, 2};
    case 0x21: return {12, 4};
    case 0x22: return {19, 6};
    case 0x2A: return {18, 6};
    case 0x23:
    case 0x2B: return {7, 2};
    case 0x34:
    case 0x35: return {18, 5};
    case 0x36: return {15, 5};
    case 0xE1: return {12, 4};
    case 0xE3: return {19, 6};
    case 0xE5: return {14, 4};
    case 0xE9: return {6, 2};
    case 0xF9: return {7, 2};
    default: break;
    }
    if ((op & 0xC7) == 0x46 && op != 0x76) return {14, 4};  // LD r,(XY+d)
    if ((op & 0xF8) == 0x70 && op != 0x76) return {15, 4};  // LD (XY+d),r
    if ((op & 0xC7) == 0x86) return {14, 4};                // ALU (XY+d)
    return trap2();
}

Cost cost_xycb(uint8_t op) {
    if ((op & 7) != 6 || op == 0x36)
        return {26, 7};  // four fetches, the discarded read, two pushes
    if ((op & 0xC0) == 0x40) return {15, 5};
    return {19, 6};
}

int io_wait(int port, int iwi) {
    if (port < 0) return 0;
    if ((port & 0xFFC0) == 0) return 0;  // on-chip with ICR = 0
    return iwi == 0 ? 0 : iwi + 1;
}

struct Waits {
    int mwi;
    int iwi;
};

class Clocks : public ::testing::TestWithParam<Waits> {
protected:
    void check(int map, int op, const Context &x) {
        const Waits run = GetParam();
        z180_reset(b.h);
        b.waits(run.mwi, run.iwi);
        Z180Cpu *c = b.cpu;
        c->af = static_cast<uint32_t>((x.a << 8) | x.f);
        c->bc = x.bc;
        c->de = DE;
        c->hl = HL;
        c->sp = SP;
        c->ix = IX;
        c->iy = IY;
        c->pc = 0x1000;
        std::vector<uint8_t> code;
        switch (map) {
        case MAP_BASE: code = {uint8_t(op), OPERAND, OPERAND}; break;
        case MAP_CB: code = {0xCB, uint8_t(op)}; break;
        case MAP_ED: code = {0xED, uint8_t(op), OPERAND, OPERAND}; break;
        case MAP_DD: code = {0xDD, uint8_t(op), OPERAND, OPERAND, OPERAND}; break;
        case MAP_FD: code = {0xFD, uint8_t(op), OPERAND, OPERAND, OPERAND}; break;
        default: code = {uint8_t(map == MAP_XYCB ? 0xDD : 0xFD), 0xCB, 0x10, uint8_t(op)}; break;
        }
        b.load(0x1000, code);
        Cost cost;
        switch (map) {
        case MAP_BASE: cost = cost_base(uint8_t(op), x); break;
        case MAP_CB: cost = cost_cb(uint8_t(op)); break;
        case MAP_ED: cost = cost_ed(uint8_t(op), x, b.mem[HL]); break;
        case MAP_DD:
        case MAP_FD: cost = cost_index(uint8_t(op)); break;
        default: cost = cost_xycb(uint8_t(op)); break;
        }
        const int expected =
            cost.base + run.mwi * cost.mem + io_wait(cost.port, run.iwi) + cost.extra;
        EXPECT_EQ(b.step(), expected) << "map " << map << " op 0x" << std::hex << op << " F 0x"
                                      << int(x.f) << " BC 0x" << x.bc;
    }
    Board b;
};

TEST_P(Clocks, Unprefixed) {
    for (const Context &x : contexts)
        for (int op = 0; op < 256; ++op)
            if (op != 0xCB && op != 0xDD && op != 0xED && op != 0xFD) check(MAP_BASE, op, x);
}

TEST_P(Clocks, CB) {
    for (int op = 0; op < 256; ++op) check(MAP_CB, op, contexts[0]);
}

TEST_P(Clocks, ED) {
    for (const Context &x : contexts)
        for (int op = 0; op < 256; ++op) check(MAP_ED, op, x);
}

TEST_P(Clocks, DDandFD) {
    for (int op = 0; op < 256; ++op) {
        if (op == 0xCB) continue;  // DD CB d op has its own sweep
        check(MAP_DD, op, contexts[0]);
        check(MAP_FD, op, contexts[0]);
    }
}

TEST_P(Clocks, DDCBandFDCB) {
    for (int op = 0; op < 256; ++op) {
        check(MAP_XYCB, op, contexts[0]);
        check(MAP_XYCB + 1, op, contexts[0]);  // the FD CB form
    }
}

INSTANTIATE_TEST_SUITE_P(Waits, Clocks,
                         ::testing::Values(Waits{0, 0}, Waits{1, 1}, Waits{3, 3}, Waits{1, 2}),
                         [](const ::testing::TestParamInfo<Waits> &i) {
                             return "MWI" + std::to_string(i.param.mwi) + "_IWI" +
                                    std::to_string(i.param.iwi);
                         });

}  // namespace
