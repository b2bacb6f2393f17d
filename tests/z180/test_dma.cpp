// DMA controller and clocked serial port, driven directly with a fake memory in place of the
// processor. The service calls follow the processor's step: budget 6 once after each instruction in
// cycle-steal mode, budget 0 for each of up to 16 transfers of a burst step.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "z180/csio.h"
#include "z180/dma.h"
#include "z180/handle.h"

namespace {

struct Memory {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(1u << 20);
    struct Access {
        char kind;
        uint32_t addr;
        uint8_t value;
    };
    std::vector<Access> log;

    static Memory &of(void *user) { return *static_cast<Memory *>(user); }
    static uint8_t read(void *user, uint32_t a) {
        Memory &m = of(user);
        EXPECT_LT(a, m.bytes.size());
        const uint8_t v = m.bytes.at(a);
        m.log.push_back({'r', a, v});
        return v;
    }
    static void write(void *user, uint32_t a, uint8_t v) {
        Memory &m = of(user);
        EXPECT_LT(a, m.bytes.size());
        m.bytes.at(a) = v;
        m.log.push_back({'w', a, v});
    }
};

class Dma : public testing::Test {
protected:
    Memory mem;
    DmaMemory memory{&mem, Memory::read, Memory::write};
    DmaController dma;
    uint8_t irq = 0;

    void SetUp() override { dma.reset(); }
    void write_reg(uint8_t low_reg, uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            dma.write(static_cast<uint8_t>(low_reg + i), static_cast<uint8_t>(v >> (8 * i)));
    }
    void setup_channel0(uint32_t sar, uint32_t dar, uint16_t bcr, uint8_t dmode) {
        write_reg(SAR0L, sar, 3);
        write_reg(DAR0L, dar, 3);
        write_reg(BCR0L, bcr, 2);
        dma.write(DMODE, dmode);
    }
    int32_t after_instruction(int mwi = 0) {
        if (!dma.channel0_on() || dma.burst()) return 0;
        return dma.service0(6, memory, mwi, irq);
    }
    // One burst step: the processor runs no instruction and gives the DMA up to 16 transfers.
    int32_t burst_step(int mwi = 0) {
        int32_t d = 0;
        for (int i = 0; i < 16 && dma.burst(); ++i) d += dma.service0(0, memory, mwi, irq);
        return d;
    }
};

// Three bytes from 0x01000 to 0x02000, one per call in either mode; the count runs out on the
// third and DE0 drops. In cycle-steal mode that is one byte after each of three instructions;
// in burst mode all three go in one step.
TEST_F(Dma, ThreeByteCopy) {
    struct Case {
        uint8_t dmode;
        int32_t budget;
    };
    for (const Case c : {Case{0x00, 6}, Case{0x02, 0}}) {
        SCOPED_TRACE(int(c.dmode));
        mem = Memory{};
        irq = 0;
        dma.reset();
        for (int i = 0; i < 3; ++i) mem.bytes[0x01000 + i] = static_cast<uint8_t>(0xA0 + i);
        setup_channel0(0x01000, 0x02000, 3, c.dmode);
        dma.write(DSTAT, DSTAT_DE0 | DSTAT_DWE1);
        ASSERT_TRUE(dma.channel0_on());
        EXPECT_EQ(dma.burst(), c.dmode == 0x02);
        for (int i = 0; i < 3; ++i) {
            EXPECT_TRUE(dma.dstat & DSTAT_DE0);
            EXPECT_EQ(dma.service0(c.budget, memory, 0, irq), 6);
            EXPECT_EQ(mem.bytes[0x02000 + i], 0xA0 + i);
        }
        EXPECT_FALSE(dma.dstat & DSTAT_DE0);
        EXPECT_FALSE(dma.burst());
        EXPECT_EQ(dma.sar0, 0x01003u);
        EXPECT_EQ(dma.dar0, 0x02003u);
        EXPECT_EQ(dma.bcr0, 0);
        EXPECT_EQ(irq, 0);
        EXPECT_EQ(mem.log.size(), 6u);
        // Finished: further calls do nothing.
        EXPECT_EQ(dma.service0(c.budget, memory, 0, irq), 0);
        EXPECT_EQ(mem.log.size(), 6u);
    }
}

// With DIE0 the end of the count sets the DMA0 latch, and only then.
TEST_F(Dma, EndOfCountInterrupt) {
    setup_channel0(0x100, 0x200, 2, 0x00);
    dma.write(DSTAT, DSTAT_DE0 | DSTAT_DWE1 | DSTAT_DIE0);
    after_instruction();
    EXPECT_EQ(irq, 0);
    after_instruction();
    EXPECT_EQ(irq, 1);
    EXPECT_EQ(dma.read(DSTAT), 0x27);  // DE0 off; /DWE1, DIE0, DME and the unused bit remain
}

// BCR0 = 0 is a count of 65536: a burst moves all of it, 16 bytes a step, before instructions
// resume.
TEST_F(Dma, ZeroCountMeans65536) {
    for (uint32_t i = 0; i < 0x10000; ++i) mem.bytes[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
    setup_channel0(0x00000, 0x10000, 0, 0x02);
    dma.write(DSTAT, DSTAT_DE0 | DSTAT_DWE1);
    int steps = 0;
    while (dma.burst() && steps < 5000) {
        EXPECT_EQ(burst_step(), 96);
        ++steps;
    }
    EXPECT_EQ(steps, 4096);
    EXPECT_EQ(dma.sar0, 0x10000u);
    EXPECT_EQ(dma.dar0, 0x20000u);
    EXPECT_EQ(dma.bcr0, 0);
    for (uint32_t i = 0; i < 0x10000; ++i)
        ASSERT_EQ(mem.bytes[0x10000 + i], mem.bytes[i]) << "offset " << i;
}

// Source and destination modes, including the wrap at 1 MB in both directions.
TEST_F(Dma, AddressModes) {
    struct Case {
        uint8_t dmode;
        uint32_t sar, dar;
        uint32_t sar_after, dar_after;
        std::vector<uint32_t> reads, writes;
    };
    const Case cases[] = {
        {0x00,
         0x01000,
         0x02000,
         0x01003,
         0x02003,
         {0x01000, 0x01001, 0x01002},
         {0x02000, 0x02001, 0x02002}},
        {0x14,
         0x01002,
         0x02002,
         0x00FFF,
         0x01FFF,
         {0x01002, 0x01001, 0x01000},
         {0x02002, 0x02001, 0x02000}},
        {0x08,
         0x03000,
         0x04000,
         0x03000,
         0x04003,
         {0x03000, 0x03000, 0x03000},
         {0x04000, 0x04001, 0x04002}},
        {0x20,
         0x03000,
         0x04000,
         0x03003,
         0x04000,
         {0x03000, 0x03001, 0x03002},
         {0x04000, 0x04000, 0x04000}},
        {0x10,
         0xFFFFE,
         0x00001,
         0x00001,
         0xFFFFE,
         {0xFFFFE, 0xFFFFF, 0x00000},
         {0x00001, 0x00000, 0xFFFFF}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.dmode));
        mem = Memory{};
        dma.reset();
        setup_channel0(c.sar, c.dar, 3, c.dmode);
        dma.write(DSTAT, DSTAT_DE0 | DSTAT_DWE1);
        for (int i = 0; i < 3; ++i) after_instruction();
        EXPECT_EQ(dma.sar0, c.sar_after);
        EXPECT_EQ(dma.dar0, c.dar_after);
        ASSERT_EQ(mem.log.size(), 6u);
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(mem.log[2 * i].kind, 'r');
            EXPECT_EQ(mem.log[2 * i].addr, c.reads[i]);
            EXPECT_EQ(mem.log[2 * i + 1].kind, 'w');
            EXPECT_EQ(mem.log[2 * i + 1].addr, c.writes[i]);
        }
    }
}

// Every transfer costs 6 clocks plus two memory wait times.
TEST_F(Dma, TransferCostFollowsMemoryWaits) {
    for (int mwi = 0; mwi < 4; ++mwi) {
        setup_channel0(0x100, 0x200, 10, 0x00);
        dma.write(DSTAT, DSTAT_DE0 | DSTAT_DWE1);
        EXPECT_EQ(after_instruction(mwi), 6 + 2 * mwi);
        dma.write(DMODE, DMODE_MMOD);
        EXPECT_EQ(burst_step(mwi), 9 * (6 + 2 * mwi));
    }
}

// Modes with an I/O side wait for a request that never comes, and the reserved modes do
// nothing: every attempt costs 6 clocks, nothing moves, the channel stays enabled.
TEST_F(Dma, ModesThatNeverMove) {
    const uint8_t modes[] = {0x0C, 0x1C, 0x30, 0x34, 0x28, 0x2C, 0x38, 0x3C};
    for (uint8_t m : modes) {
        SCOPED_TRACE(int(m));
        mem = Memory{};
        dma.reset();
        setup_channel0(0x100, 0x200, 5, m);
        dma.write(DSTAT, DSTAT_DE0 | DSTAT_DWE1 | DSTAT_DIE0);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(after_instruction(3), 6);
        dma.write(DMODE, static_cast<uint8_t>(m | 0x02));
        for (int i = 0; i < 3; ++i) EXPECT_EQ(burst_step(3), 96);
        EXPECT_TRUE(dma.burst());
        EXPECT_TRUE(mem.log.empty());
        EXPECT_EQ(dma.bcr0, 5);
        EXPECT_EQ(dma.sar0, 0x100u);
        EXPECT_EQ(dma.dar0, 0x200u);
        EXPECT_EQ(irq, 0);
    }
}

TEST_F(Dma, DisabledChannelDoesNothing) {
    setup_channel0(0x100, 0x200, 5, 0x00);
    EXPECT_EQ(dma.service0(6, memory, 0, irq), 0);
    EXPECT_TRUE(mem.log.empty());
    EXPECT_EQ(dma.bcr0, 5);
}

// DSTAT writes: DME rises when a channel is enabled with its write-enable bit low and never
// falls by a write; the two low bits are not writable and bit 1 reads 1.
TEST_F(Dma, DstatWrites) {
    struct Case {
        std::vector<uint8_t> writes;
        uint8_t read;
    };
    const Case cases[] = {
        {{}, 0x32},     {{0x40}, 0x43}, {{0x40, 0x00}, 0x03}, {{0x80}, 0x83},       {{0x70}, 0x72},
        {{0xA0}, 0xA2}, {{0xFF}, 0xFE}, {{0x03}, 0x02},       {{0x40, 0x70}, 0x73}, {{0xCC}, 0xCF},
    };
    for (const Case &c : cases) {
        dma.reset();
        for (uint8_t v : c.writes) dma.write(DSTAT, v);
        testing::Message what;
        for (uint8_t v : c.writes) what << std::hex << int(v) << ' ';
        EXPECT_EQ(dma.read(DSTAT), c.read) << "writes " << what;
    }
    // Only an NMI clears DME.
    dma.reset();
    dma.write(DSTAT, 0x40);
    dma.nmi();
    EXPECT_EQ(dma.read(DSTAT), 0x42);
    EXPECT_FALSE(dma.channel0_on());
}

TEST_F(Dma, RegisterMasks) {
    dma.write(DMODE, 0xFF);
    EXPECT_EQ(dma.dmode, 0x3E);
    EXPECT_EQ(dma.read(DMODE), 0xFF);
    dma.write(DMODE, 0x00);
    EXPECT_EQ(dma.read(DMODE), 0xC1);

    // The bank byte of each address register keeps A19-A16 only.
    struct Case {
        uint8_t low;
        int bytes;
        uint32_t write;
        uint32_t read;
    };
    const Case cases[] = {
        {SAR0L, 3, 0xFFABCD, 0x0FABCD}, {DAR0L, 3, 0x123456, 0x023456},
        {MAR1L, 3, 0xF0F0F0, 0x00F0F0}, {BCR0L, 2, 0xBEEF, 0xBEEF},
        {IAR1L, 2, 0x1234, 0x1234},     {BCR1L, 2, 0xFEDC, 0xFEDC},
        {IAR1B, 1, 0xFF, 0xCF},
    };
    for (const Case &c : cases) {
        write_reg(c.low, c.write, c.bytes);
        uint32_t got = 0;
        for (int i = 0; i < c.bytes; ++i)
            got |= static_cast<uint32_t>(dma.read(static_cast<uint8_t>(c.low + i))) << (8 * i);
        EXPECT_EQ(got, c.read) << "register " << std::hex << int(c.low);
    }
    EXPECT_EQ(dma.sar0, 0x0FABCDu);
    EXPECT_EQ(dma.read(0x32), 0xFF);
}

TEST_F(Dma, ResetKeepsAddressesAndCounts) {
    setup_channel0(0x12345, 0x6789A, 0x4321, 0x3E);
    write_reg(MAR1L, 0x0ABCDE, 3);
    write_reg(IAR1B, 0xC5, 1);
    dma.write(DSTAT, 0xCC);
    dma.reset();
    EXPECT_EQ(dma.sar0, 0x12345u);
    EXPECT_EQ(dma.dar0, 0x6789Au);
    EXPECT_EQ(dma.bcr0, 0x4321);
    EXPECT_EQ(dma.mar1, 0x0ABCDEu);
    EXPECT_EQ(dma.dstat, 0x30);
    EXPECT_EQ(dma.dmode, 0x00);
    EXPECT_EQ(dma.iar1b, 0x00);
}

// The clocked serial port never shifts: whatever the firmware writes, the end flag stays low and
// CNTR reads back what was written. EF, if it were set, survives CNTR writes and is cleared by
// any TRDR access.
TEST(CsioPort, RegistersOnly) {
    CsioPort p;
    p.reset();
    EXPECT_EQ(p.read_cntr(), 0x07);
    p.write_cntr(0x67);
    p.write_trdr(0x5A);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(p.read_cntr(), 0x67);
    EXPECT_EQ(p.read_trdr(), 0x5A);
    EXPECT_FALSE(p.request());

    p.cntr = 0xC7;
    EXPECT_TRUE(p.request());
    p.write_cntr(0x00);
    EXPECT_EQ(p.read_cntr(), 0x80);
    p.write_cntr(0x47);
    p.read_trdr();
    EXPECT_EQ(p.read_cntr(), 0x47);
    p.cntr = 0xC7;
    p.write_trdr(1);
    EXPECT_EQ(p.read_cntr(), 0x47);
}

}  // namespace
