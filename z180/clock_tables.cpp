// Clock tables: the clocks of each instruction without wait states, one table per opcode map,
// indexed by the byte that selects the handler. The prefix positions hold 0, so a prefixed
// instruction costs its own map's entry. cycles_extra holds what a handler adds when its
// condition is met or a block instruction repeats.
//
// From them and the memory cycles of each instruction come the tables the processor uses, one
// set per MWI setting, with the wait states of those cycles included (z180_clocks_with_waits).
#include "z180/cpu.h"

// clang-format off
constexpr uint8_t z180_cycles_base[256] = {
    //  0   1   2   3   4   5   6   7   8   9   A   B   C   D   E   F
        3,  9,  7,  4,  4,  4,  6,  3,  4,  7,  6,  4,  4,  4,  6,  3,  // 0x
        7,  9,  7,  4,  4,  4,  6,  3,  8,  7,  6,  4,  4,  4,  6,  3,  // 1x
        6,  9, 16,  4,  4,  4,  6,  4,  6,  7, 15,  4,  4,  4,  6,  3,  // 2x
        6,  9, 13,  4, 10, 10,  9,  3,  6,  7, 12,  4,  4,  4,  6,  3,  // 3x
        4,  4,  4,  4,  4,  4,  6,  4,  4,  4,  4,  4,  4,  4,  6,  4,  // 4x
        4,  4,  4,  4,  4,  4,  6,  4,  4,  4,  4,  4,  4,  4,  6,  4,  // 5x
        4,  4,  4,  4,  4,  4,  6,  4,  4,  4,  4,  4,  4,  4,  6,  4,  // 6x
        7,  7,  7,  7,  7,  7,  3,  7,  4,  4,  4,  4,  4,  4,  6,  4,  // 7x
        4,  4,  4,  4,  4,  4,  6,  4,  4,  4,  4,  4,  4,  4,  6,  4,  // 8x
        4,  4,  4,  4,  4,  4,  6,  4,  4,  4,  4,  4,  4,  4,  6,  4,  // 9x
        4,  4,  4,  4,  4,  4,  6,  4,  4,  4,  4,  4,  4,  4,  6,  4,  // Ax
        4,  4,  4,  4,  4,  4,  6,  4,  4,  4,  4,  4,  4,  4,  6,  4,  // Bx
        5,  9,  6,  9,  6, 11,  6, 11,  5,  9,  6,  0,  6, 16,  6, 11,  // Cx
        5,  9,  6, 10,  6, 11,  6, 11,  5,  3,  6,  9,  6,  0,  6, 11,  // Dx
        5,  9,  6, 16,  6, 11,  6, 11,  5,  3,  6,  3,  6,  0,  6, 11,  // Ex
        5,  9,  6,  3,  6, 11,  6, 11,  5,  4,  6,  3,  6,  0,  6, 11,  // Fx
};

// Register operands 7 clocks (BIT 6), the (HL) operand 13 (BIT 9).
constexpr uint8_t z180_cycles_cb[256] = {
    //  0   1   2   3   4   5   6   7   8   9   A   B   C   D   E   F
        7,  7,  7,  7,  7,  7, 13,  7,  7,  7,  7,  7,  7,  7, 13,  7,  // 0x RLC RRC
        7,  7,  7,  7,  7,  7, 13,  7,  7,  7,  7,  7,  7,  7, 13,  7,  // 1x RL RR
        7,  7,  7,  7,  7,  7, 13,  7,  7,  7,  7,  7,  7,  7, 13,  7,  // 2x SLA SRA
        7,  7,  7,  7,  7,  7, 13,  7,  7,  7,  7,  7,  7,  7, 13,  7,  // 3x (trap) SRL
        6,  6,  6,  6,  6,  6,  9,  6,  6,  6,  6,  6,  6,  6,  9,  6,  // 4x BIT
        6,  6,  6,  6,  6,  6,  9,  6,  6,  6,  6,  6,  6,  6,  9,  6,  // 5x
        6,  6,  6,  6,  6,  6,  9,  6,  6,  6,  6,  6,  6,  6,  9,  6,  // 6x
        6,  6,  6,  6,  6,  6,  9,  6,  6,  6,  6,  6,  6,  6,  9,  6,  // 7x
        7,  7,  7,  7,  7,  7, 13,  7,  7,  7,  7,  7,  7,  7, 13,  7,  // 8x RES
        7,  7,  7,  7,  7,  7, 13,  7,  7,  7,  7,  7,  7,  7, 13,  7,  // 9x
        7,  7,  7,  7,  7,  7, 13,  7,  7,  7,  7,  7,  7,  7, 13,  7,  // Ax
        7,  7,  7,  7,  7,  7, 13,  7,  7,  7,  7,  7,  7,  7, 13,  7,  // Bx
        7,  7,  7,  7,  7,  7, 13,  7,  7,  7,  7,  7,  7,  7, 13,  7,  // Cx SET
        7,  7,  7,  7,  7,  7, 13,  7,  7,  7,  7,  7,  7,  7, 13,  7,  // Dx
        7,  7,  7,  7,  7,  7, 13,  7,  7,  7,  7,  7,  7,  7, 13,  7,  // Ex
        7,  7,  7,  7,  7,  7, 13,  7,  7,  7,  7,  7,  7,  7, 13,  7,  // Fx
};

// Zero at the second bytes that take the TRAP.
constexpr uint8_t z180_cycles_ed[256] = {
    //  0   1   2   3   4   5   6   7   8   9   A   B   C   D   E   F
       12, 13,  0,  0,  9,  0,  0,  0, 12, 13,  0,  0,  9,  0,  0,  0,  // 0x IN0 OUT0 TST
       12, 13,  0,  0,  9,  0,  0,  0, 12, 13,  0,  0,  9,  0,  0,  0,  // 1x
       12, 13,  0,  0,  9,  0,  0,  0, 12, 13,  0,  0, 10,  0,  0,  0,  // 2x
        0,  0,  0,  0,  9,  0,  0,  0, 12, 13,  0,  0,  9,  0,  0,  0,  // 3x
        9, 10, 10, 19,  6, 12,  6,  6,  9, 10, 10, 18, 17, 12,  0,  6,  // 4x
        9, 10, 10, 19,  0,  0,  6,  6,  9, 10, 10, 18, 17,  0,  6,  6,  // 5x
        9, 10, 10, 19,  6,  0,  0, 16,  9, 10, 10, 18, 17,  0,  0, 16,  // 6x
        0,  0, 10, 19, 12,  0,  8,  0,  9, 10, 10, 18, 17,  0,  0,  0,  // 7x
        0,  0,  0,  6,  0,  0,  0,  0,  0,  0,  0,  6,  0,  0,  0,  0,  // 8x OTIM OTDM
        0,  0,  0,  6,  0,  0,  0,  0,  0,  0,  0,  6,  0,  0,  0,  0,  // 9x OTIMR OTDMR
       12, 12, 12, 12,  0,  0,  0,  0, 12, 12, 12, 12,  0,  0,  0,  0,  // Ax block
       12, 12, 12, 12,  0,  0,  0,  0, 12, 12, 12, 12,  0,  0,  0,  0,  // Bx block repeat
        0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  // Cx
        0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  // Dx
        0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  // Ex
        0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  // Fx
};

// DD and FD second bytes; zero where the byte takes the TRAP.
constexpr uint8_t z180_cycles_index[256] = {
    //  0   1   2   3   4   5   6   7   8   9   A   B   C   D   E   F
        0,  0,  0,  0,  0,  0,  0,  0,  0, 10,  0,  0,  0,  0,  0,  0,  // 0x
        0,  0,  0,  0,  0,  0,  0,  0,  0, 10,  0,  0,  0,  0,  0,  0,  // 1x
        0, 12, 19,  7,  0,  0,  0,  0,  0, 10, 18,  7,  0,  0,  0,  0,  // 2x
        0,  0,  0,  0, 18, 18, 15,  0,  0, 10,  0,  0,  0,  0,  0,  0,  // 3x
        0,  0,  0,  0,  0,  0, 14,  0,  0,  0,  0,  0,  0,  0, 14,  0,  // 4x
        0,  0,  0,  0,  0,  0, 14,  0,  0,  0,  0,  0,  0,  0, 14,  0,  // 5x
        0,  0,  0,  0,  0,  0, 14,  0,  0,  0,  0,  0,  0,  0, 14,  0,  // 6x
       15, 15, 15, 15, 15, 15,  0, 15,  0,  0,  0,  0,  0,  0, 14,  0,  // 7x
        0,  0,  0,  0,  0,  0, 14,  0,  0,  0,  0,  0,  0,  0, 14,  0,  // 8x
        0,  0,  0,  0,  0,  0, 14,  0,  0,  0,  0,  0,  0,  0, 14,  0,  // 9x
        0,  0,  0,  0,  0,  0, 14,  0,  0,  0,  0,  0,  0,  0, 14,  0,  // Ax
        0,  0,  0,  0,  0,  0, 14,  0,  0,  0,  0,  0,  0,  0, 14,  0,  // Bx
        0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  // Cx (CB: map 5)
        0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  // Dx
        0, 12,  0, 19,  0, 14,  0,  0,  0,  6,  0,  0,  0,  0,  0,  0,  // Ex
        0,  0,  0,  0,  0,  0,  0,  0,  0,  7,  0,  0,  0,  0,  0,  0,  // Fx
};

// DD CB d op / FD CB d op: only op with (op & 7) == 6 runs, 0x36 excepted.
constexpr uint8_t z180_cycles_index_cb[256] = {
    //  0   1   2   3   4   5   6   7   8   9   A   B   C   D   E   F
        0,  0,  0,  0,  0,  0, 19,  0,  0,  0,  0,  0,  0,  0, 19,  0,  // 0x
        0,  0,  0,  0,  0,  0, 19,  0,  0,  0,  0,  0,  0,  0, 19,  0,  // 1x
        0,  0,  0,  0,  0,  0, 19,  0,  0,  0,  0,  0,  0,  0, 19,  0,  // 2x
        0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0, 19,  0,  // 3x
        0,  0,  0,  0,  0,  0, 15,  0,  0,  0,  0,  0,  0,  0, 15,  0,  // 4x
        0,  0,  0,  0,  0,  0, 15,  0,  0,  0,  0,  0,  0,  0, 15,  0,  // 5x
        0,  0,  0,  0,  0,  0, 15,  0,  0,  0,  0,  0,  0,  0, 15,  0,  // 6x
        0,  0,  0,  0,  0,  0, 15,  0,  0,  0,  0,  0,  0,  0, 15,  0,  // 7x
        0,  0,  0,  0,  0,  0, 19,  0,  0,  0,  0,  0,  0,  0, 19,  0,  // 8x
        0,  0,  0,  0,  0,  0, 19,  0,  0,  0,  0,  0,  0,  0, 19,  0,  // 9x
        0,  0,  0,  0,  0,  0, 19,  0,  0,  0,  0,  0,  0,  0, 19,  0,  // Ax
        0,  0,  0,  0,  0,  0, 19,  0,  0,  0,  0,  0,  0,  0, 19,  0,  // Bx
        0,  0,  0,  0,  0,  0, 19,  0,  0,  0,  0,  0,  0,  0, 19,  0,  // Cx
        0,  0,  0,  0,  0,  0, 19,  0,  0,  0,  0,  0,  0,  0, 19,  0,  // Dx
        0,  0,  0,  0,  0,  0, 19,  0,  0,  0,  0,  0,  0,  0, 19,  0,  // Ex
        0,  0,  0,  0,  0,  0, 19,  0,  0,  0,  0,  0,  0,  0, 19,  0,  // Fx
};

// Taken branches (DJNZ, JR cc, RET cc, JP cc, CALL cc) and repeating block instructions. The RST
// column and 0x4D/0x5D/0x6D/0x7D have no handler that adds them: the interrupt response takes
// the RST entry off to price an IM 1 acknowledge.
constexpr uint8_t z180_cycles_extra[256] = {
    //  0   1   2   3   4   5   6   7   8   9   A   B   C   D   E   F
        0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  // 0x
        2,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  // 1x
        2,  0,  0,  0,  0,  0,  0,  0,  2,  0,  0,  0,  0,  0,  0,  0,  // 2x
        2,  0,  0,  0,  0,  0,  0,  0,  2,  0,  0,  0,  0,  0,  0,  0,  // 3x
        0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0, 10,  0,  0,  // 4x
        0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0, 10,  0,  0,  // 5x
        0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0, 10,  0,  0,  // 6x
        0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0, 10,  0,  0,  // 7x
        0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  // 8x
        0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  // 9x
        0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  // Ax
        4,  4,  4,  4,  0,  0,  0,  0,  4,  4,  4,  4,  0,  0,  0,  0,  // Bx
        5,  0,  3,  0, 10,  0,  0,  2,  5,  0,  3,  0, 10,  0,  0,  2,  // Cx
        5,  0,  3,  0, 10,  0,  0,  2,  5,  0,  3,  0, 10,  0,  0,  2,  // Dx
        5,  0,  3,  0, 10,  0,  0,  2,  5,  0,  3,  0, 10,  0,  0,  2,  // Ex
        5,  0,  3,  0, 10,  0,  0,  2,  5,  0,  3,  0, 10,  0,  0,  2,  // Fx
};
// clang-format on

namespace {

// Memory cycles of each instruction: opcode and operand fetches and data reads and writes, the
// cycles that take MWI wait states each. A prefixed instruction counts its prefix byte in its
// own map's entry; conditional instructions count the path not taken, and the taken path's
// further cycles (a JP's high byte, a CALL's high byte and push, a RET's pop) are in
// extra_cycles. Entries that take the TRAP are 0: the trap prices itself.

constexpr uint8_t base_cycles(int op) {
    const int y = (op >> 3) & 7, z = op & 7;
    if (op == 0xCB || op == 0xDD || op == 0xED || op == 0xFD) return 0;
    if ((op & 0xCF) == 0x01) return 3;                                   // LD rr,nn
    if (op == 0x02 || op == 0x12 || op == 0x0A || op == 0x1A) return 2;  // through (BC), (DE)
    if (op == 0x34 || op == 0x35 || op == 0x36) return 3;                // INC/DEC (HL), LD (HL),n
    if ((op & 0xC7) == 0x06) return 2;                                   // LD r,n
    if (op == 0x10 || op == 0x18 || (op & 0xE7) == 0x20) return 2;       // DJNZ, JR, JR cc
    if (op == 0x22 || op == 0x2A) return 5;                              // LD (nn),HL / HL,(nn)
    if (op == 0x32 || op == 0x3A) return 4;                              // LD (nn),A / A,(nn)
    if (op >= 0x40 && op < 0xC0) return op != 0x76 && (z == 6 || (op < 0x80 && y == 6)) ? 2 : 1;
    if ((op & 0xC7) == 0xC0) return 1;                              // RET cc
    if (op == 0xC9 || (op & 0xCB) == 0xC1) return 3;                // RET, POP, PUSH
    if (op == 0xC3) return 3;                                       // JP nn
    if ((op & 0xC7) == 0xC2 || (op & 0xC7) == 0xC4) return 2;       // JP cc, CALL cc
    if (op == 0xCD) return 5;                                       // CALL nn
    if ((op & 0xC7) == 0xC7) return 3;                              // RST
    if ((op & 0xC7) == 0xC6 || op == 0xD3 || op == 0xDB) return 2;  // ALU n, OUT/IN (n)
    if (op == 0xE3) return 5;                                       // EX (SP),HL
    return 1;
}

constexpr uint8_t extra_cycles(int op) {
    if ((op & 0xC7) == 0xC0) return 2;  // RET cc: the pop
    if ((op & 0xC7) == 0xC2) return 1;  // JP cc: the high byte
    if ((op & 0xC7) == 0xC4) return 3;  // CALL cc: the high byte and the push
    return 0;
}

constexpr uint8_t cb_cycles(int op) {
    if ((op & 0xF8) == 0x30) return 0;
    if ((op & 7) != 6) return 2;
    return (op & 0xC0) == 0x40 ? 3 : 4;  // BIT reads, the others read and write back
}

constexpr uint8_t ed_cycles(int op) {
    const int y = (op >> 3) & 7;
    if (!z180_ed_defined[op]) return 0;
    if (op < 0x40) {
        if ((op & 7) == 4) return y == 6 ? 3 : 2;  // TST (HL), TST r
        return 3;                                  // IN0, OUT0
    }
    if ((op & 0xC7) == 0x43) return 6;                                   // LD (nn),rr / rr,(nn)
    if (op == 0x45 || op == 0x4D || op == 0x67 || op == 0x6F) return 4;  // RETN, RETI, RRD, RLD
    if (op == 0x64 || op == 0x74) return 3;                              // TST n, TSTIO n
    if ((op & 0xE7) == 0x83) return 3;                                   // OTIM and the like
    if ((op & 0xE4) == 0xA0) return (op & 3) == 0 ? 4 : 3;               // LDI, or CPI INI OUTI
    return 2;
}

constexpr uint8_t index_cycles(int op) {
    if (z180_index_defined[op] != 1) return 0;
    switch (op) {
    case 0x21:
    case 0xE1:
    case 0xE5: return 4;  // LD XY,nn, POP, PUSH
    case 0x22:
    case 0x2A:
    case 0xE3: return 6;  // LD (nn),XY / XY,(nn), EX (SP),XY
    case 0x34:
    case 0x35:
    case 0x36: return 5;  // INC/DEC (XY+d), LD (XY+d),n
    default: break;
    }
    if ((op & 0xC7) == 0x46 || (op & 0xF8) == 0x70 || (op & 0xC7) == 0x86) return 4;  // (XY+d)
    return 2;
}

constexpr uint8_t index_cb_cycles(int op) {
    if ((op & 7) != 6 || op == 0x36) return 0;
    return (op & 0xC0) == 0x40 ? 5 : 6;  // four fetches, the read, and the write back but for BIT
}

constexpr ClockTables with_waits(int mwi) {
    ClockTables t{};
    for (int op = 0; op < 256; ++op) {
        t.base[op] = static_cast<uint8_t>(z180_cycles_base[op] + mwi * base_cycles(op));
        t.cb[op] = static_cast<uint8_t>(z180_cycles_cb[op] + mwi * cb_cycles(op));
        t.ed[op] = static_cast<uint8_t>(z180_cycles_ed[op] + mwi * ed_cycles(op));
        t.index[op] = static_cast<uint8_t>(z180_cycles_index[op] + mwi * index_cycles(op));
        t.index_cb[op] = static_cast<uint8_t>(z180_cycles_index_cb[op] + mwi * index_cb_cycles(op));
        t.extra[op] = static_cast<uint8_t>(z180_cycles_extra[op] + mwi * extra_cycles(op));
    }
    return t;
}

}  // namespace

constinit const ClockTables z180_clocks_with_waits[4] = {with_waits(0), with_waits(1),
                                                         with_waits(2), with_waits(3)};
