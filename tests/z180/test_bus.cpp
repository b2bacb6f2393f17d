// The bus side: wait states, MMU translation, on-chip I/O decode and the system registers.
#include <gtest/gtest.h>

#include "board.h"

namespace {

TEST(Bus, WaitStatesAfterReset) {
    Board b;
    b.io_value[0x1280] = 0x5A;
    b.io_value[0x003F] = 0x55;
    b.load(0, {
                  0x00,              // NOP: 3 + 3 waits
                  0x3E, 0x12,        // LD A,0x12
                  0xDB, 0x80,        // IN A,(0x80): port 0x1280, external
                  0xED, 0x38, 0x3F,  // IN0 A,(0x3F): ICR, on-chip
              });
    EXPECT_EQ(b.step(), 6);
    EXPECT_EQ(b.step(), 6 + 6);
    EXPECT_EQ(b.step(), 9 + 2 * 3 + 4);
    EXPECT_EQ(b.a(), 0x5A);
    b.io_log.clear();
    EXPECT_EQ(b.step(), 12 + 3 * 3);  // no I/O wait on-chip
    EXPECT_EQ(b.a(), 0x1F);           // ICR reads with bits 4-0 set; the board's 0x55 is ignored
    ASSERT_EQ(b.io_log.size(), 1u);   // ...but the board saw the read
    EXPECT_FALSE(b.io_log[0].write);
    EXPECT_EQ(b.io_log[0].port, 0x003F);
}

TEST(Bus, OnChipWriteReachesBoardFirst) {
    Board b;
    b.load(0, {
                  0x3E, 0x00,        // LD A,0x00
                  0xED, 0x39, 0x32,  // OUT0 (0x32),A: DCNTL = 0, no wait states from now on
                  0x00,              // NOP
              });
    b.step();
    EXPECT_EQ(b.step(), 13 + 3 * 3);  // the OUT0 itself still fetched with three waits
    ASSERT_EQ(b.io_log.size(), 1u);
    EXPECT_TRUE(b.io_log[0].write);
    EXPECT_EQ(b.io_log[0].port, 0x0032);
    EXPECT_EQ(b.step(), 3);
}

// CBAR = 0x84 (bank area from page 4, common area 1 from page 8), BBR = 0x10, CBR = 0x30; and a
// common area 1 offset that wraps at 1 MB.
TEST(Bus, MmuTranslation) {
    struct Case {
        uint8_t cbar, bbr, cbr;
        uint16_t logical;
        uint32_t physical;
    };
    const Case cases[] = {
        {0x84, 0x10, 0x30, 0x2345, 0x02345},
        {0x84, 0x10, 0x30, 0x4000, 0x14000},
        {0x84, 0x10, 0x30, 0x7FFF, 0x17FFF},
        {0x84, 0x10, 0x30, 0x8000, 0x38000},
        {0x84, 0x10, 0x30, 0xFFFF, 0x3FFFF},
        {0xF0, 0x00, 0xF8, 0xF000, 0x07000},
        {0xF0, 0x00, 0xF8, 0xEFFF, 0x0EFFF},
        {0x48, 0x20, 0x10, 0x5000, 0x05000},  // CA below BA: no bank
        {0x48, 0x20, 0x10, 0x9000, 0x19000},
        {0xF1, 0x55, 0x00, 0x8000, 0x5D000},
    };
    for (const Case &k : cases) {
        Board b;
        b.waits(0, 0);
        b.load(0, {
                      0x3E, k.cbar, 0xED, 0x39, 0x3A,  // LD A,cbar; OUT0 (CBAR),A
                      0x3E, k.bbr, 0xED, 0x39, 0x39,   // LD A,bbr; OUT0 (BBR),A
                      0x3E, k.cbr, 0xED, 0x39, 0x38,   // LD A,cbr; OUT0 (CBR),A
                      0x3A, uint8_t(k.logical), uint8_t(k.logical >> 8),  // LD A,(logical)
                  });
        b.mem[k.physical] = 0xA7;
        for (int n = 0; n < 6; ++n) b.step();
        b.trace = true;
        b.step();
        ASSERT_EQ(b.mem_log.size(), 4u);
        EXPECT_EQ(b.mem_log[3].phys, k.physical) << std::hex << k.logical;
        EXPECT_EQ(b.a(), 0xA7);
    }
}

// ICR bits 7-6 move the on-chip block; port bits 15-8 must be zero for it to decode.
TEST(Bus, IcrMovesOnChipBlock) {
    Board b;
    b.waits(0, 2);  // external I/O costs 3
    b.cpu->write_internal(ICR, 0x40);
    b.io_value[0x0010] = 0x21;
    b.io_value[0x0072] = 0x22;
    b.io_value[0x0140] = 0x23;
    struct Case {
        uint16_t port;
        bool on_chip;
        uint8_t value;
    };
    const Case cases[] = {
        {0x0072, true, 0x20},   // DCNTL as written above
        {0x007F, true, 0x5F},   // ICR
        {0x0050, true, 0xFF},   // TCR: on-chip, so no wait (its value belongs to the timers)
        {0x0010, false, 0x21},  // below the block: the board
        {0x0140, false, 0x23},  // high byte set: always the board
    };
    for (const Case &k : cases) {
        b.cpu->pc = 0x1000;
        b.cpu->bc = k.port;
        b.load(0x1000, {0xED, 0x78});  // IN A,(C)
        b.io_log.clear();
        EXPECT_EQ(b.step(), 9 + (k.on_chip ? 0 : 3)) << std::hex << k.port;
        if (k.port != 0x0050) {
            EXPECT_EQ(b.a(), k.value) << std::hex << k.port;
        }
        ASSERT_EQ(b.io_log.size(), 1u);
        EXPECT_EQ(b.io_log[0].port, k.port);
    }
}

TEST(Bus, SystemRegisterMasksAndResetValues) {
    struct Case {
        uint8_t reg;
        uint8_t reset_read;
        uint8_t write;
        uint8_t read_after;
    };
    const Case cases[] = {
        {0x32, 0xF0, 0x5A, 0x5A},  // DCNTL
        {0x33, 0x00, 0xFF, 0xE0},  // IL
        {0x34, 0x39, 0xFF, 0x3F},  // ITC: TRAP cannot be set, UFO is read-only
        {0x36, 0xFC, 0x00, 0x3C},  // RCR
        {0x38, 0x00, 0x12, 0x12},  // CBR
        {0x39, 0x00, 0x34, 0x34},  // BBR
        {0x3A, 0xF0, 0x56, 0x56},  // CBAR
        {0x3E, 0xFF, 0x00, 0x5F},  // OMCR
        {0x3F, 0x1F, 0x20, 0x3F},  // ICR (IOSTP)
        {0x1E, 0x3F, 0xFF, 0xFF},  // CMR
        {0x1F, 0x00, 0xA5, 0xA5},  // CCR
        {0x11, 0xFF, 0x00, 0xFF},  // unassigned
        {0x19, 0xFF, 0x00, 0xFF}, {0x35, 0xFF, 0x00, 0xFF}, {0x37, 0xFF, 0x00, 0xFF},
        {0x3B, 0xFF, 0x00, 0xFF}, {0x3D, 0xFF, 0x00, 0xFF},
    };
    for (const Case &k : cases) {
        Board b;
        EXPECT_EQ(b.cpu->read_internal(k.reg), k.reset_read) << std::hex << int(k.reg);
        b.cpu->write_internal(k.reg, k.write);
        EXPECT_EQ(b.cpu->read_internal(k.reg), k.read_after) << std::hex << int(k.reg);
        z180_reset(b.h);
        EXPECT_EQ(b.cpu->read_internal(k.reg), k.reset_read) << std::hex << int(k.reg);
    }
}

// The Z80180 leaves the Z8S180's extra addresses unassigned.
TEST(Bus, BaseClassLeavesZ8S180RegistersUnassigned) {
    Board b;
    b.cpu->write_internal(CCR, 0x12);
    EXPECT_EQ(b.cpu->Z180Cpu::read_internal(CCR), 0xFF);
    EXPECT_EQ(b.cpu->Z180Cpu::read_internal(CMR), 0xFF);
    EXPECT_EQ(b.cpu->read_internal(CCR), 0x12);
}

TEST(Bus, MemFetchServesOpcodeFetchesOnly) {
    static uint8_t code[16] = {0x3A, 0x08, 0x00};  // LD A,(0x0008), seen only through mem_fetch
    Board b;
    Z180Config c = b.h->config;
    c.mem_fetch = [](void *, uint32_t a) -> uint8_t { return code[a & 15]; };
    Z180Handle *h = z180_create(&c);
    b.mem[0] = 0x00;
    b.mem[1] = 0x11;
    b.mem[2] = 0x00;
    b.mem[0x11] = 0x77;  // operands come from mem_read: the address is 0x0011
    z180_step(h);
    EXPECT_EQ(h->processor->af >> 8, 0x77u);
    z180_free(h);
}

TEST(Bus, IostpStopsSerialAndTimersButNotTheProcessor) {
    Board b;
    b.waits(0, 0);
    b.cpu->write_internal(ICR, ICR_IOSTP);
    b.cpu->timers.tcr = 0x01;  // timer 0 counting
    const auto before = b.cpu->timers.frc;
    for (int n = 0; n < 100; ++n) b.step();
    EXPECT_EQ(b.cpu->timers.frc, before);
    EXPECT_EQ(z180_cycles(b.h), 300u);
}

}  // namespace
