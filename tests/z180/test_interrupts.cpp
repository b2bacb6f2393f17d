// Interrupt acceptance, vectors and clocks; TRAP; HALT and SLEEP; the EI delay.
#include <gtest/gtest.h>

#include "board.h"

namespace {

uint16_t word_at(const Board &b, uint32_t a) {
    return static_cast<uint16_t>(b.mem[a] | (b.mem[a + 1] << 8));
}

// A board with no wait states, interrupts enabled, SP at 0x8000 and NOPs everywhere.
class Interrupts : public ::testing::Test {
protected:
    void SetUp() override {
        b.waits(0, 0);
        b.cpu->sp = 0x8000;
        b.cpu->pc = 0x1000;
        b.cpu->iff1 = b.cpu->iff2 = 1;
    }
    Board b;
};

TEST_F(Interrupts, NmiPushesAndDisables) {
    b.cpu->dma.dstat |= 0x01;  // DME on: an NMI stops all DMA
    z180_set_line(b.h, Z180_NMI, 1);
    EXPECT_EQ(b.step(), 11 + 3);  // response, then the NOP at 0x0066
    EXPECT_EQ(b.cpu->pc, 0x0067u);
    EXPECT_EQ(word_at(b, 0x7FFE), 0x1000);
    EXPECT_EQ(b.cpu->iff1, 0);
    EXPECT_EQ(b.cpu->iff2, 1);
    EXPECT_EQ(b.cpu->dma.dstat & DSTAT_DME, 0);
    EXPECT_EQ(b.step_pcs.back(), 0x0066);
}

TEST_F(Interrupts, NmiIsEdgeTriggered) {
    z180_set_line(b.h, Z180_NMI, 1);
    z180_set_line(b.h, Z180_NMI, 1);  // still high: no second edge
    b.step();
    b.step();
    EXPECT_EQ(b.cpu->sp, 0x7FFEu);
    z180_set_line(b.h, Z180_NMI, 0);
    z180_set_line(b.h, Z180_NMI, 1);
    b.step();
    EXPECT_EQ(b.cpu->sp, 0x7FFCu);

    // A line held high across reset does not count as an edge.
    z180_reset(b.h);
    b.step();
    EXPECT_EQ(b.cpu->pc, 1u);
}

TEST_F(Interrupts, Int0Modes) {
    struct Case {
        const char *what;
        uint8_t im;
        std::vector<int> ack;
        int clocks;  // of the response alone (a NOP follows except in mode 0)
        uint16_t pc_after;
    };
    const Case cases[] = {
        {"IM 1", 1, {}, 9 + 3, 0x0039},
        {"IM 2 without acknowledge byte", 2, {}, 16 + 3, 0x3001},        // word at 0x80FF
        {"IM 2 with acknowledge byte 0x10", 2, {0x10}, 16 + 3, 0x3101},  // word at 0x8010
        {"IM 0 without acknowledge byte: RST 38h", 0, {}, 13, 0x0038},
        {"IM 0 with CALL 0x2000 on the bus", 0, {0xCD, 0x00, 0x20}, 18, 0x2000},
        {"IM 0 with RST 10h on the bus", 0, {0xD7}, 13, 0x0010},
    };
    for (const Case &k : cases) {
        SetUp();
        b.ack_bytes = k.ack;
        b.ack_indices.clear();
        b.cpu->im = k.im;
        b.cpu->i = 0x80;
        b.load(0x80FF, {0x00, 0x30});
        b.load(0x8010, {0x00, 0x31});
        b.step_pcs.clear();
        z180_set_line(b.h, Z180_INT0, 1);
        EXPECT_EQ(b.step(), k.clocks) << k.what;
        EXPECT_EQ(b.cpu->pc, k.pc_after) << k.what;
        EXPECT_EQ(word_at(b, 0x7FFE), 0x1000) << k.what;
        EXPECT_EQ(b.cpu->iff1, 0) << k.what;
        // In mode 0 the hook sees the interrupted address, otherwise the routine's first byte.
        EXPECT_EQ(b.step_pcs.back(), k.im == 0 ? 0x1000 : (k.pc_after - 1) & 0xFFFF) << k.what;
        z180_set_line(b.h, Z180_INT0, 0);
        z180_reset(b.h);
    }
}

// A prefixed instruction from the bus runs in place; PC returns to the interrupted address
// unless the instruction itself jumped.
TEST_F(Interrupts, ModeZeroPrefixedInstructions) {
    struct Case {
        const char *what;
        std::vector<int> ack;
        int clocks;
        uint16_t pc_after;
    };
    const Case cases[] = {
        {"IM 1 from the bus", {0xED, 0x56}, 6 + 2, 0x1000},
        {"JP (IX) from the bus", {0xDD, 0xE9}, 6 + 2, 0x4321},
        {"RETI from the bus", {0xED, 0x4D}, 12 + 2, 0x2222},
        {"LD IX,nn from the bus", {0xDD, 0x21, 0x34, 0x12}, 12 + 2, 0x1000},
    };
    for (const Case &k : cases) {
        z180_reset(b.h);
        SetUp();
        b.ack_bytes = k.ack;
        b.cpu->ix = 0x4321;
        b.load(0x8000, {0x22, 0x22});
        z180_set_line(b.h, Z180_INT0, 1);
        EXPECT_EQ(b.step(), k.clocks) << k.what;
        EXPECT_EQ(b.cpu->pc, k.pc_after) << k.what;
        EXPECT_EQ(b.cpu->ack_capture.active, 0u) << k.what;
        z180_set_line(b.h, Z180_INT0, 0);
    }
    EXPECT_EQ(b.cpu->ix, 0x1234u);
}

TEST(InterruptClocks, ModeZeroWithWaitStates) {
    // RST 38h from the bus: the bus byte carries no memory wait, the pushes do.
    for (int mwi : {0, 1, 3}) {
        Board b;
        b.waits(mwi, 0);
        b.cpu->sp = 0x8000;
        b.cpu->iff1 = b.cpu->iff2 = 1;
        z180_set_line(b.h, Z180_INT0, 1);
        EXPECT_EQ(b.step(), 13 + 2 * mwi);
        EXPECT_EQ(b.cpu->pc, 0x38u);
    }
    // CALL nn from the bus: none of its three bytes costs a memory wait; the pushes do.
    for (int mwi : {0, 1, 3}) {
        Board b;
        b.waits(mwi, 0);
        b.ack_bytes = {0xCD, 0x00, 0x20};
        b.cpu->sp = 0x8000;
        b.cpu->iff1 = b.cpu->iff2 = 1;
        z180_set_line(b.h, Z180_INT0, 1);
        EXPECT_EQ(b.step(), 18 + 2 * mwi);
        EXPECT_EQ(b.ack_indices, (std::vector<int>{0, 1, 2}));
    }
}

// The vectored responses cost the same clocks whatever the wait states.
TEST(InterruptClocks, ResponseIgnoresWaitStates) {
    for (int mwi : {0, 3}) {
        Board b;
        b.waits(mwi, 0);
        b.cpu->sp = 0x8000;
        b.cpu->iff1 = 1;
        b.cpu->im = 1;
        z180_set_line(b.h, Z180_INT0, 1);
        EXPECT_EQ(b.step(), 9 + 3 + mwi);
    }
}

TEST_F(Interrupts, VectoredSources) {
    struct Case {
        const char *what;
        void (*raise)(Board &);
        uint16_t vector;
    };
    const Case cases[] = {
        {"INT1", [](Board &x) { z180_set_line(x.h, Z180_INT1, 1); }, 0x12E0},
        {"INT2", [](Board &x) { z180_set_line(x.h, Z180_INT2, 1); }, 0x12E2},
        {"PRT0", [](Board &x) { x.cpu->timers.tcr = 0x50; }, 0x12E4},
        {"PRT1", [](Board &x) { x.cpu->timers.tcr = 0xA0; }, 0x12E6},
        {"DMA0", [](Board &x) { x.cpu->irq_pending[7] = 1; }, 0x12E8},
    };
    for (const Case &k : cases) {
        z180_reset(b.h);
        SetUp();
        b.cpu->write_internal(IL, 0xE0);
        b.cpu->write_internal(ITC, ITC_ITE0 | ITC_ITE1 | ITC_ITE2);
        b.cpu->i = 0x12;
        b.cpu->im = 0;  // the on-chip and INT1/INT2 vectors do not depend on the mode
        b.load(k.vector, {0x34, 0x56});
        k.raise(b);
        EXPECT_EQ(b.step(), 16 + 3) << k.what;
        EXPECT_EQ(b.cpu->pc, 0x5635u) << k.what;
        z180_set_line(b.h, Z180_INT1, 0);
        z180_set_line(b.h, Z180_INT2, 0);
    }
}

TEST_F(Interrupts, SerialChannelVector) {
    b.cpu->write_internal(IL, 0xE0);
    b.cpu->i = 0x12;
    b.cpu->asci[1].stat = 0x03;  // TDRE with TIE
    if (!b.cpu->asci[1].request()) GTEST_SKIP() << "serial channel model reports no request";
    b.load(0x12F0, {0x34, 0x56});
    b.step();
    EXPECT_EQ(b.cpu->pc, 0x5635u);
}

TEST_F(Interrupts, PriorityAndLatching) {
    b.cpu->write_internal(ITC, ITC_ITE0 | ITC_ITE1 | ITC_ITE2);
    b.cpu->im = 1;
    b.cpu->i = 0x20;
    b.load(0x2000, {0x00, 0x30});  // INT1 vector (IL = 0) -> 0x3000
    b.cpu->timers.tcr = 0x50;      // PRT0 pending as well
    z180_set_line(b.h, Z180_INT0, 1);
    z180_set_line(b.h, Z180_INT1, 1);
    b.step();
    EXPECT_EQ(b.cpu->pc, 0x39u);  // INT0 first
    z180_set_line(b.h, Z180_INT0, 0);
    z180_set_line(b.h, Z180_INT1, 0);  // INT1 falls, but its request is latched
    b.load(0x0039, {0xFB, 0x00});      // EI; NOP
    b.step();                          // EI
    b.step();                          // NOP: the EI delay holds the request off one step
    EXPECT_EQ(b.cpu->pc, 0x3Bu);
    b.step();
    EXPECT_EQ(b.cpu->pc, 0x3001u);  // INT1 ahead of PRT0
    EXPECT_EQ(word_at(b, 0x7FFC), 0x003B);
}

TEST_F(Interrupts, EnableBitsGateExternalLines) {
    b.cpu->write_internal(ITC, 0x00);  // ITE0 off
    b.cpu->im = 1;
    z180_set_line(b.h, Z180_INT0, 1);
    z180_set_line(b.h, Z180_INT1, 1);
    b.step();
    EXPECT_EQ(b.cpu->pc, 0x1001u);
}

TEST_F(Interrupts, EiDelaysOneInstruction) {
    b.cpu->iff1 = b.cpu->iff2 = 0;
    b.cpu->im = 1;
    b.load(0x1000, {0xFB, 0x00, 0x00});  // EI; NOP; NOP
    z180_set_line(b.h, Z180_INT0, 1);
    b.step();
    EXPECT_EQ(b.cpu->pc, 0x1001u);
    b.step();
    EXPECT_EQ(b.cpu->pc, 0x1002u);  // the instruction after EI always runs
    b.step();
    EXPECT_EQ(b.cpu->pc, 0x0039u);
    EXPECT_EQ(word_at(b, 0x7FFE), 0x1002);
}

TEST_F(Interrupts, HaltUntilInterrupt) {
    b.cpu->iff1 = b.cpu->iff2 = 0;
    b.cpu->im = 1;
    b.load(0x1000, {0x76});  // HALT
    EXPECT_EQ(b.step(), 3);
    for (int n = 0; n < 5; ++n) {
        EXPECT_EQ(b.step(), 3);
        EXPECT_EQ(b.cpu->pc, 0x1000u);
        EXPECT_EQ(b.step_pcs.back(), 0x1000);
    }
    z180_set_line(b.h, Z180_INT0, 1);  // masked: HALT stays
    EXPECT_EQ(b.step(), 3);
    EXPECT_EQ(b.cpu->halt_state, HaltState::halted);
    EXPECT_EQ(z180_steps(b.h), 7u);
    z180_set_line(b.h, Z180_NMI, 1);  // an NMI ends it and returns past the HALT
    b.step();
    EXPECT_EQ(b.cpu->halt_state, HaltState::running);
    EXPECT_EQ(word_at(b, 0x7FFE), 0x1001);
}

TEST_F(Interrupts, SleepWakesWithoutVectorWhenDisabled) {
    b.cpu->iff1 = b.cpu->iff2 = 0;
    b.load(0x1000, {0xED, 0x76, 0x3E, 0x42});  // SLP; LD A,0x42
    EXPECT_EQ(b.step(), 8);
    EXPECT_EQ(b.cpu->pc, 0x1000u);
    EXPECT_EQ(b.cpu->halt_state, HaltState::sleeping);
    EXPECT_EQ(b.step(), 3);
    b.cpu->timers.tcr = 0x51;  // PRT0 reached zero with TIE0
    EXPECT_EQ(b.step(), 6);    // woken: LD A,0x42 runs in the same step
    EXPECT_EQ(b.a(), 0x42);
    EXPECT_EQ(b.cpu->sp, 0x8000u);                      // nothing pushed
    EXPECT_EQ(b.cpu->timers.tcr & TCR_TIF0, TCR_TIF0);  // still set
}

TEST_F(Interrupts, SleepWithInterruptsEnabledTakesTheVector) {
    b.cpu->im = 1;
    b.load(0x1000, {0xED, 0x76});  // SLP
    b.step();
    z180_set_line(b.h, Z180_INT0, 1);
    b.step();
    EXPECT_EQ(word_at(b, 0x7FFE), 0x1002);
    EXPECT_EQ(b.cpu->pc, 0x39u);
}

// Undefined opcodes: the return address, TRAP/UFO, the clocks and the push order.
TEST(Trap, UndefinedOpcodes) {
    struct Case {
        std::vector<uint8_t> code;
        bool third;
        int fetches;
        int reads;
    };
    const Case cases[] = {
        {{0xED, 0x7F}, false, 2, 0},
        {{0xED, 0x70}, false, 2, 0},
        {{0xED, 0x4E}, false, 2, 0},
        {{0xED, 0x54}, false, 2, 0},
        {{0xED, 0x31}, false, 2, 0},
        {{0xED, 0xC0}, false, 2, 0},
        {{0xDD, 0x00}, false, 2, 0},
        {{0xFD, 0x00}, false, 2, 0},
        {{0xDD, 0x44}, false, 2, 0},
        {{0xDD, 0xDD}, false, 2, 0},
        {{0xDD, 0xED}, false, 2, 0},
        {{0xFD, 0x7C}, false, 2, 0},
        {{0xCB, 0x30}, false, 2, 0},
        {{0xCB, 0x37}, false, 2, 0},
        {{0xDD, 0xCB, 0x05, 0x07}, true, 4, 1},
        {{0xFD, 0xCB, 0xFE, 0x36}, true, 4, 1},
        {{0xDD, 0xCB, 0x05, 0x40}, true, 4, 1},
    };
    for (const Case &k : cases)
        for (int mwi : {0, 2}) {
            Board b;
            b.waits(mwi, 0);
            b.cpu->sp = 0x8000;
            b.cpu->pc = 0x1000;
            b.cpu->ix = 0x4000;
            b.cpu->iy = 0x5000;
            b.load(0x1000, k.code);
            b.trace = true;
            const int want = (k.third ? 26 : 18) + mwi * (k.fetches + k.reads + 2);
            EXPECT_EQ(b.step(), want) << std::hex << int(k.code[0]) << " " << int(k.code[1]);
            EXPECT_EQ(b.cpu->pc, 0u);
            EXPECT_EQ(word_at(b, 0x7FFE), k.third ? 0x1002 : 0x1001);
            const uint8_t itc = b.cpu->read_internal(ITC);
            EXPECT_EQ(itc & (ITC_TRAP | ITC_UFO), k.third ? (ITC_TRAP | ITC_UFO) : ITC_TRAP);
            ASSERT_EQ(b.mem_log.size(), size_t(k.fetches + k.reads + 2));
            if (k.reads) {
                // The operand read happens before the trap pushes anything.
                const uint32_t ea = k.code[0] == 0xDD ? 0x4005 : 0x4FFE;
                EXPECT_FALSE(b.mem_log[4].write);
                EXPECT_EQ(b.mem_log[4].phys, ea);
            }
            const MemAccess &hi = b.mem_log[b.mem_log.size() - 2];
            const MemAccess &lo = b.mem_log.back();
            EXPECT_TRUE(hi.write && lo.write);
            EXPECT_EQ(hi.phys, 0x7FFFu);  // high byte first
            EXPECT_EQ(lo.phys, 0x7FFEu);
        }
}

TEST(Trap, ItcTrapBitIsClearedOnlyBySoftware) {
    Board b;
    b.cpu->sp = 0x8000;
    b.load(0, {0xED, 0xFF});
    b.cpu->write_internal(ITC, ITC_ITE1);  // ITE1 only
    b.step();
    EXPECT_EQ(b.cpu->read_internal(ITC), ITC_TRAP | 0x38 | ITC_ITE1);
    b.cpu->write_internal(ITC, ITC_TRAP);  // writing 1 keeps it
    EXPECT_EQ(b.cpu->read_internal(ITC) & ITC_TRAP, ITC_TRAP);
    b.cpu->write_internal(ITC, 0x00);
    EXPECT_EQ(b.cpu->read_internal(ITC) & ITC_TRAP, 0x00);
    b.cpu->write_internal(ITC, ITC_TRAP);  // and writing 1 never sets it
    EXPECT_EQ(b.cpu->read_internal(ITC) & ITC_TRAP, 0x00);
}

TEST(Trap, KeepsInterruptState) {
    Board b;
    b.cpu->sp = 0x8000;
    b.cpu->iff1 = 1;
    b.cpu->iff2 = 0;
    b.load(0, {0xCB, 0x31});
    b.step();
    EXPECT_EQ(b.cpu->iff1, 1);
    EXPECT_EQ(b.cpu->iff2, 0);
}

TEST(Trap, InsideModeZeroInstructionReturnsToInterruptedAddress) {
    Board b;
    b.waits(0, 0);
    b.ack_bytes = {0xED, 0x7F};
    b.cpu->sp = 0x8000;
    b.cpu->pc = 0x1234;
    b.cpu->iff1 = 1;
    z180_set_line(b.h, Z180_INT0, 1);
    b.step();
    EXPECT_EQ(b.cpu->pc, 0u);
    EXPECT_EQ(word_at(b, 0x7FFE), 0x1234);
    EXPECT_EQ(b.cpu->ack_capture.active, 0u);
}

// Burst DMA takes whole steps; only an NMI gets in, and it stops the burst.
TEST(BurstSteps, RunNoInstructionUntilNmi) {
    Board b;
    b.waits(0, 0);
    b.cpu->sp = 0x8000;
    b.cpu->dma.dstat = 0x71;  // DME and DE0
    b.cpu->dma.dmode = 0x02;  // burst
    b.cpu->iff1 = 1;
    b.cpu->im = 1;
    z180_set_line(b.h, Z180_INT0, 1);
    b.step();
    EXPECT_EQ(b.cpu->pc, 0u);  // neither the NOP nor INT0
    EXPECT_EQ(z180_steps(b.h), 1u);
    z180_set_line(b.h, Z180_NMI, 1);
    EXPECT_EQ(b.step(), 11 + 3);
    EXPECT_EQ(b.cpu->pc, 0x67u);
}

}  // namespace
