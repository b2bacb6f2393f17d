// Asynchronous serial channels, driven directly with a fake board behind a bare handle.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "z180/asci.h"
#include "z180/handle.h"

namespace {

// The board side of both channels: scripted receive bytes, recorded transmissions, a carrier
// answer, and the clock at which each callback came (the fixture's current time).
struct Board {
    uint64_t now = 0;
    std::vector<int> rx_script[2];
    size_t rx_next[2] = {0, 0};
    std::vector<uint64_t> rx_poll_times[2];
    struct Sent {
        int channel;
        uint8_t value;
        uint64_t at;
    };
    std::vector<Sent> sent;
    int dcd = 1;
    int dcd_calls = 0;

    static Board &of(void *user) { return *static_cast<Board *>(user); }
    static int rx(void *user, int ch) {
        Board &b = of(user);
        b.rx_poll_times[ch].push_back(b.now);
        if (b.rx_next[ch] < b.rx_script[ch].size()) return b.rx_script[ch][b.rx_next[ch]++];
        return -1;
    }
    static void tx(void *user, int ch, uint8_t v) {
        of(user).sent.push_back({ch, v, of(user).now});
    }
    static int dcd_cb(void *user, int ch) {
        EXPECT_EQ(ch, 0);
        ++of(user).dcd_calls;
        return of(user).dcd;
    }
};

class Asci : public testing::Test {
protected:
    Board board;
    Z180Handle handle{};
    AsciChannel ch[2];

    void SetUp() override {
        handle.config.user = &board;
        handle.config.serial_rx = Board::rx;
        handle.config.serial_tx = Board::tx;
        handle.config.serial_dcd = Board::dcd_cb;
        reset();
    }
    void reset() {
        for (int i = 0; i < 2; ++i) {
            ch[i].index = i;
            ch[i].handle = &handle;
            ch[i].reset();
        }
    }
    // Steps both channels to `until`, `step` clocks at a time, as the processor's step does.
    void run_to(uint64_t until, uint64_t step = 1) {
        while (board.now + step <= until) {
            board.now += step;
            ch[0].advance(board.now);
            ch[1].advance(board.now);
        }
    }
    void start() {  // the first step, at clock 0
        ch[0].advance(0);
        ch[1].advance(0);
    }
    // Runs until `count` bytes have been sent or `limit` clocks have passed.
    void run_until_sent(size_t count, uint64_t limit) {
        while (board.sent.size() < count && board.now < limit) run_to(board.now + 1);
    }
};

TEST_F(Asci, ResetValues) {
    board.dcd = 0;
    board.dcd_calls = 0;
    ch[0].cntla = ch[1].cntla = 0xFF;
    ch[0].stat = ch[1].stat = 0xFF;
    ch[1].asext = 0xFF;
    reset();
    EXPECT_EQ(ch[0].read(AsciReg::CNTLA), 0x10);
    EXPECT_EQ(ch[1].read(AsciReg::CNTLA), 0x00);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(ch[i].read(AsciReg::CNTLB), 0x07);
        EXPECT_EQ(ch[i].read(AsciReg::ASEXT), 0x00);
        EXPECT_EQ(ch[i].read(AsciReg::RDR), 0x00);
        EXPECT_EQ(ch[i].frame_bits, 9);
        EXPECT_EQ(ch[i].divisor, 16);
        EXPECT_EQ(ch[i].period, 0);
    }
    // Channel 0 samples the carrier at reset: here it is absent.
    EXPECT_EQ(board.dcd_calls, 1);
    EXPECT_EQ(ch[0].carrier, 0);
    EXPECT_EQ(ch[0].read(AsciReg::STAT), 0x02 | STAT_DCD0);
    EXPECT_EQ(ch[1].read(AsciReg::STAT), 0x02);
    EXPECT_EQ(ch[1].carrier, 1);
}

// Clocks per character for a range of formats and clock settings, measured as the interval
// between two back-to-back transmissions on channel 1.
TEST_F(Asci, CharacterTimeFollowsFormatAndClockSettings) {
    struct Case {
        uint8_t cntla, cntlb, asext;
        uint16_t astc;
        uint64_t clocks;
        const char *what;
    };
    const Case cases[] = {
        {0x64, 0x00, 0x00, 0, 1600, "8N1, /10, /16"},
        {0x60, 0x00, 0x00, 0, 1440, "7N1"},
        {0x66, 0x00, 0x00, 0, 1760, "8 bits, parity"},
        {0x67, 0x00, 0x00, 0, 1920, "8 bits, parity, 2 stop"},
        {0x64, 0x40, 0x00, 0, 1760, "multiprocessor bit"},
        {0x66, 0x40, 0x00, 0, 1760, "multiprocessor bit replaces parity"},
        {0x64, 0x20, 0x00, 0, 4800, "prescale 30"},
        {0x64, 0x08, 0x00, 0, 6400, "divide by 64"},
        {0x64, 0x01, 0x00, 0, 3200, "SS = 1"},
        {0x64, 0x26, 0x00, 0, 30 * 64 * 16 * 10, "prescale 30, SS = 6"},
        {0x64, 0x00, 0x10, 0, 100, "X1"},
        {0x64, 0x00, 0x18, 3, 50, "X1 with BRG, ASTC = 3"},
        {0x64, 0x08, 0x08, 0x0100, 258 * 64 * 10, "BRG, ASTC = 0x100, divide by 64"},
        {0x64, 0x05, 0x08, 0, 2 * 16 * 10, "BRG overrides SS"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        board = Board{};
        reset();
        AsciChannel &c1 = ch[1];
        c1.write(AsciReg::ASTCL, static_cast<uint8_t>(c.astc));
        c1.write(AsciReg::ASTCH, static_cast<uint8_t>(c.astc >> 8));
        c1.write(AsciReg::ASEXT, c.asext);
        c1.write(AsciReg::CNTLB, c.cntlb);
        c1.write(AsciReg::CNTLA, c.cntla);
        start();
        c1.write(AsciReg::TDR, 0x11);
        c1.write(AsciReg::TDR, 0x22);
        run_until_sent(2, 3 * c.clocks + 1000);
        ASSERT_EQ(board.sent.size(), 2u);
        EXPECT_EQ(board.sent[0].value, 0x11);
        EXPECT_EQ(board.sent[1].value, 0x22);
        EXPECT_EQ(board.sent[1].at - board.sent[0].at, c.clocks);
    }
}

// A byte written to an idle transmitter reaches the board between nine and ten bit times later
// (1440-1600 clocks for 8N1 at 160 clocks per bit), depending on where in the bit time the
// write fell.
TEST_F(Asci, TransmitLatencyWindow) {
    uint64_t shortest = ~0ull, longest = 0;
    for (uint64_t phase = 0; phase < 160; ++phase) {
        board = Board{};
        reset();
        ch[1].write(AsciReg::CNTLB, 0x00);
        ch[1].write(AsciReg::CNTLA, 0x64);
        start();
        run_to(1000 + phase);
        const uint64_t written = board.now;
        ch[1].write(AsciReg::TDR, 0x5A);
        run_until_sent(1, written + 5000);
        ASSERT_EQ(board.sent.size(), 1u);
        const uint64_t latency = board.sent[0].at - written;
        EXPECT_GE(latency, 1440u);
        EXPECT_LE(latency, 1600u);
        shortest = std::min(shortest, latency);
        longest = std::max(longest, latency);
    }
    // Every phase of the bit time gives a different latency.
    EXPECT_EQ(longest - shortest, 159u);
}

// With coarse steps the byte goes out at the start of the first step at or past the point where
// it would have gone out with single-clock steps.
TEST_F(Asci, TransmitHappensAtFirstStepPastTheBoundary) {
    auto sent_at = [&](uint64_t step) {
        board = Board{};
        reset();
        ch[1].write(AsciReg::CNTLB, 0x00);
        ch[1].write(AsciReg::CNTLA, 0x64);
        start();
        run_to(1003);
        ch[1].write(AsciReg::TDR, 0x77);
        while (board.sent.empty() && board.now < 10000) run_to(board.now + step, step);
        return board.sent.empty() ? 0 : board.sent[0].at;
    };
    const uint64_t exact = sent_at(1);
    ASSERT_NE(exact, 0u);
    for (uint64_t step : {7u, 50u, 333u, 2000u}) {
        SCOPED_TRACE(step);
        const uint64_t expected = 1003 + (exact - 1003 + step - 1) / step * step;
        EXPECT_EQ(sent_at(step), expected);
    }
}

// A second and third write while a character is shifting out: TDR keeps only the last value,
// which goes out after the current character; TDRE stays clear until it moves to the shifter.
TEST_F(Asci, TdrOverwrittenWhileSending) {
    ch[1].write(AsciReg::CNTLB, 0x00);
    ch[1].write(AsciReg::CNTLA, 0x64);
    start();
    ch[1].write(AsciReg::TDR, 0x01);
    EXPECT_TRUE(ch[1].read(AsciReg::STAT) & STAT_TDRE);
    ch[1].write(AsciReg::TDR, 0x02);
    ch[1].write(AsciReg::TDR, 0x03);
    EXPECT_FALSE(ch[1].read(AsciReg::STAT) & STAT_TDRE);
    EXPECT_EQ(ch[1].read(AsciReg::TDR), 0x03);
    run_until_sent(1, 5000);
    EXPECT_TRUE(ch[1].read(AsciReg::STAT) & STAT_TDRE);
    run_to(board.now + 5000);
    ASSERT_EQ(board.sent.size(), 2u);
    EXPECT_EQ(board.sent[0].value, 0x01);
    EXPECT_EQ(board.sent[1].value, 0x03);
}

// A byte written with the transmitter disabled waits in TDR and goes out once TE is set.
TEST_F(Asci, TdrWaitsForTransmitEnable) {
    ch[0].write(AsciReg::CNTLB, 0x00);
    ch[0].write(AsciReg::CNTLA, 0x04);
    start();
    ch[0].write(AsciReg::TDR, 0x42);
    run_to(5000);
    EXPECT_TRUE(board.sent.empty());
    EXPECT_FALSE(ch[0].read(AsciReg::STAT) & STAT_TDRE);
    ch[0].write(AsciReg::CNTLA, 0x24);
    run_to(10000);
    ASSERT_EQ(board.sent.size(), 1u);
    EXPECT_EQ(board.sent[0].channel, 0);
    EXPECT_EQ(board.sent[0].value, 0x42);
}

// A polled byte arrives one character time after the poll, and the line is polled again in the
// bit time of the delivery.
TEST_F(Asci, ReceiveTiming) {
    board.rx_script[1] = {0xA5, 0x5A};
    ch[1].write(AsciReg::CNTLB, 0x00);
    ch[1].write(AsciReg::CNTLA, 0x44);
    start();
    uint64_t first_rdrf = 0;
    while (board.now < 10000 && !first_rdrf) {
        run_to(board.now + 1);
        if (ch[1].read(AsciReg::STAT) & STAT_RDRF) first_rdrf = board.now;
    }
    const auto &polls = board.rx_poll_times[1];
    ASSERT_GE(polls.size(), 2u);
    EXPECT_EQ(first_rdrf - polls[0], 1600u);
    EXPECT_EQ(polls[1], first_rdrf);
    EXPECT_EQ(ch[1].read(AsciReg::RDR), 0xA5);
    EXPECT_FALSE(ch[1].read(AsciReg::STAT) & STAT_RDRF);
    run_to(board.now + 1600);
    EXPECT_EQ(ch[1].read(AsciReg::RDR), 0x5A);
    // Idle line: polled once per bit time.
    const size_t before = polls.size();
    run_to(board.now + 1600);
    EXPECT_EQ(polls.size() - before, 10u);
}

// Five characters arrive before the firmware reads: four are queued, the fourth marked with
// OVRN, the fifth lost. The reads return them in order; OVRN shows in STAT with the fourth.
TEST_F(Asci, FiveCharactersOverrunTheQueue) {
    board.rx_script[1] = {0x10, 0x20, 0x30, 0x40, 0x50};
    ch[1].write(AsciReg::CNTLB, 0x00);
    ch[1].write(AsciReg::CNTLA, 0x4C);  // RE, EFR, 8 bits
    start();
    run_to(6 * 1600 + 1000);
    EXPECT_EQ(ch[1].queue_count, 4);
    for (uint8_t want : {0x10, 0x20, 0x30}) {
        EXPECT_EQ(ch[1].read(AsciReg::RDR), want);
        EXPECT_EQ(ch[1].read(AsciReg::STAT) & (STAT_RDRF | STAT_OVRN), STAT_RDRF);
    }
    EXPECT_EQ(ch[1].read(AsciReg::RDR), 0x40);
    EXPECT_EQ(ch[1].read(AsciReg::STAT) & (STAT_RDRF | STAT_OVRN), STAT_OVRN);
    // Nothing left: RDR repeats the last byte and STAT stays.
    EXPECT_EQ(ch[1].read(AsciReg::RDR), 0x40);
    EXPECT_EQ(ch[1].read(AsciReg::STAT) & (STAT_RDRF | STAT_OVRN), STAT_OVRN);
    // OVRN raises a receive interrupt until CNTLA is written with EFR clear.
    ch[1].write(AsciReg::STAT, STAT_RIE);
    EXPECT_TRUE(ch[1].request());
    ch[1].write(AsciReg::CNTLA, 0x4C);
    EXPECT_TRUE(ch[1].read(AsciReg::STAT) & STAT_OVRN);
    ch[1].write(AsciReg::CNTLA, 0x44);
    EXPECT_FALSE(ch[1].read(AsciReg::STAT) & STAT_OVRN);
    EXPECT_FALSE(ch[1].request());
}

// Writing RDR injects a byte while nothing is waiting, and is ignored while RDRF is set.
TEST_F(Asci, RdrWriteInjectsByte) {
    ch[0].write(AsciReg::RDR, 0x61);
    EXPECT_TRUE(ch[0].read(AsciReg::STAT) & STAT_RDRF);
    ch[0].write(AsciReg::RDR, 0x62);
    EXPECT_EQ(ch[0].read(AsciReg::RDR), 0x61);
    EXPECT_FALSE(ch[0].read(AsciReg::STAT) & STAT_RDRF);
    EXPECT_EQ(ch[0].read(AsciReg::RDR), 0x61);
}

// Without carrier, channel 0 neither polls nor receives; STAT shows the missing carrier and, with
// RIE, it requests an interrupt. ASEXT bit 6 makes it receive regardless and drops the carrier
// request.
TEST_F(Asci, Channel0WithoutCarrier) {
    board.dcd = 0;
    board.rx_script[0] = {0x33};
    ch[0].write(AsciReg::CNTLB, 0x00);
    ch[0].write(AsciReg::CNTLA, 0x44);
    start();
    run_to(10000);
    EXPECT_TRUE(board.rx_poll_times[0].empty());
    EXPECT_EQ(ch[0].read(AsciReg::STAT) & (STAT_RDRF | STAT_DCD0), STAT_DCD0);
    EXPECT_FALSE(ch[0].request());
    ch[0].write(AsciReg::STAT, STAT_RIE);
    EXPECT_TRUE(ch[0].request());

    ch[0].write(AsciReg::ASEXT, 0x40);
    EXPECT_FALSE(ch[0].request());
    run_to(board.now + 2000);
    EXPECT_EQ(ch[0].read(AsciReg::STAT) & (STAT_RDRF | STAT_DCD0), STAT_RDRF | STAT_DCD0);
    EXPECT_TRUE(ch[0].request());
    EXPECT_EQ(ch[0].read(AsciReg::RDR), 0x33);

    // The carrier returns: the status bit follows at the next step.
    ch[0].write(AsciReg::ASEXT, 0x00);
    board.dcd = 1;
    run_to(board.now + 1);
    EXPECT_FALSE(ch[0].read(AsciReg::STAT) & STAT_DCD0);
    EXPECT_FALSE(ch[0].request());
}

// SS = 7 leaves a channel without a clock: no receive poll and no transmission whatever RE and
// TE say. Channel 0 still samples the carrier at every step.
TEST_F(Asci, NoClockMeansNoCallbacks) {
    board.rx_script[0] = {1, 2, 3};
    board.rx_script[1] = {1, 2, 3};
    for (AsciChannel &c : ch) {
        c.write(AsciReg::CNTLB, 0x07);
        c.write(AsciReg::CNTLA, 0x74);
        c.write(AsciReg::TDR, 0x99);
    }
    const int dcd_before = board.dcd_calls;
    start();
    run_to(50000, 10);
    EXPECT_TRUE(board.rx_poll_times[0].empty());
    EXPECT_TRUE(board.rx_poll_times[1].empty());
    EXPECT_TRUE(board.sent.empty());
    EXPECT_EQ(board.dcd_calls - dcd_before, 5001);
}

// Rewriting the clock settings mid-character. With X1 a tick is one clock and SS = 0 makes a bit
// time 10 clocks, so an undisturbed 10-bit character written at clock 0 goes out at clock 99.
// Writes that leave the bit time alone keep that; a new bit time restarts the bit phase.
TEST_F(Asci, ClockRewriteMidCharacter) {
    struct Case {
        const char *what;
        std::vector<std::pair<AsciReg, uint8_t>> writes_at_45;
        uint64_t sent_at;
    };
    const Case cases[] = {
        {"undisturbed", {}, 99},
        {"same CNTLB", {{AsciReg::CNTLB, 0x00}}, 99},
        {"same ASEXT", {{AsciReg::ASEXT, 0x10}}, 99},
        {"format change only", {{AsciReg::CNTLA, 0x65}}, 99},
        {"ASTC while BRG is off", {{AsciReg::ASTCL, 0x40}}, 99},
        {"period changed and back", {{AsciReg::CNTLB, 0x01}, {AsciReg::CNTLB, 0x00}}, 105},
        {"period doubled", {{AsciReg::CNTLB, 0x01}}, 165},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        board = Board{};
        reset();
        ch[1].write(AsciReg::ASEXT, 0x10);
        ch[1].write(AsciReg::CNTLB, 0x00);
        ch[1].write(AsciReg::CNTLA, 0x64);
        ch[1].write(AsciReg::TDR, 0xC3);
        start();
        run_to(45);
        for (auto [reg, v] : c.writes_at_45) ch[1].write(reg, v);
        run_until_sent(1, 1000);
        ASSERT_EQ(board.sent.size(), 1u);
        EXPECT_EQ(board.sent[0].at, c.sent_at);
    }
}

// While IOSTP holds the channel, its time base only moves along: no bit times are owed when it
// resumes and the carrier is not sampled.
TEST_F(Asci, CatchUpSkipsTimeWithoutBitTimes) {
    ch[1].write(AsciReg::CNTLB, 0x00);
    ch[1].write(AsciReg::CNTLA, 0x64);
    start();
    ch[1].write(AsciReg::TDR, 0x7E);
    run_to(800);  // five bit times of ten
    const int dcd_before = board.dcd_calls;
    const int32_t left = ch[1].tx_left;
    for (uint64_t t = 801; t <= 100000; t += 7) {
        board.now = t;
        ch[0].catch_up(t);
        ch[1].catch_up(t);
    }
    EXPECT_EQ(board.dcd_calls, dcd_before);
    EXPECT_EQ(ch[1].tx_left, left);
    EXPECT_TRUE(board.sent.empty());
    run_to(board.now + 1);
    EXPECT_TRUE(board.sent.empty());
    run_until_sent(1, board.now + 2000);
    ASSERT_EQ(board.sent.size(), 1u);
    EXPECT_LE(board.sent[0].at - 100000, 5u * 160);
}

TEST_F(Asci, RegisterReadAndWriteMasks) {
    // CNTLB bit 5 reads as 0; the rest of CNTLB and all of CNTLA, ASEXT and ASTC read back.
    ch[0].write(AsciReg::CNTLB, 0xFF);
    EXPECT_EQ(ch[0].read(AsciReg::CNTLB), 0xDF);
    ch[0].write(AsciReg::CNTLA, 0xFF);
    EXPECT_EQ(ch[0].read(AsciReg::CNTLA), 0xFF);
    ch[1].write(AsciReg::ASEXT, 0xA5);
    EXPECT_EQ(ch[1].read(AsciReg::ASEXT), 0xA5);
    ch[1].write(AsciReg::ASTCL, 0x34);
    ch[1].write(AsciReg::ASTCH, 0x12);
    EXPECT_EQ(ch[1].astc, 0x1234);
    EXPECT_EQ(ch[1].read(AsciReg::ASTCL), 0x34);
    EXPECT_EQ(ch[1].read(AsciReg::ASTCH), 0x12);

    // STAT: channel 0 takes RIE and TIE, channel 1 also CTS1E; nothing else changes.
    struct Case {
        int channel;
        uint8_t write;
        uint8_t read;
    };
    const Case cases[] = {
        {0, 0xFF, STAT_RIE | STAT_TIE | STAT_TDRE},
        {0, 0x00, STAT_TDRE},
        {1, 0xFF, STAT_RIE | STAT_DCD0 | STAT_TIE | STAT_TDRE},
        {1, 0xF0, STAT_TDRE},
    };
    for (const Case &c : cases) {
        reset();
        ch[c.channel].write(AsciReg::STAT, c.write);
        EXPECT_EQ(ch[c.channel].read(AsciReg::STAT), c.read) << "channel " << c.channel;
    }
}

TEST_F(Asci, InterruptRequest) {
    struct Case {
        int channel;
        uint8_t stat;
        int carrier;
        uint8_t asext;
        bool request;
    };
    const Case cases[] = {
        {1, STAT_TIE | STAT_TDRE, 1, 0, true},
        {1, STAT_TIE, 1, 0, false},
        {1, STAT_TDRE, 1, 0, false},
        {1, STAT_RIE | STAT_RDRF, 1, 0, true},
        {1, STAT_RDRF, 1, 0, false},
        {1, STAT_RIE | 0x40, 1, 0, true},
        {1, STAT_RIE | 0x20, 1, 0, true},
        {1, STAT_RIE | 0x10, 1, 0, true},
        {1, STAT_RIE, 1, 0, false},
        {0, STAT_RIE, 0, 0, true},
        {0, STAT_RIE, 0, 0x40, false},
        {0, 0, 0, 0, false},
        {1, STAT_RIE, 0, 0, false},
    };
    for (const Case &c : cases) {
        AsciChannel a;
        a.index = c.channel;
        a.stat = c.stat;
        a.carrier = c.carrier;
        a.asext = c.asext;
        EXPECT_EQ(a.request(), c.request)
            << "channel " << c.channel << " stat " << int(c.stat) << " carrier " << c.carrier;
    }
}

// A board without serial callbacks: characters still time through and TDRE cycles.
TEST_F(Asci, NullCallbacks) {
    handle.config = Z180Config{};
    reset();
    ch[0].write(AsciReg::CNTLB, 0x00);
    ch[0].write(AsciReg::CNTLA, 0x64);
    start();
    ch[0].write(AsciReg::TDR, 1);
    ch[0].write(AsciReg::TDR, 2);
    run_to(2000);
    EXPECT_TRUE(ch[0].read(AsciReg::STAT) & STAT_TDRE);
    EXPECT_EQ(ch[0].read(AsciReg::STAT) & STAT_RDRF, 0);
}

}  // namespace

// next_bit_time() is the clock at which count() runs the next bit time, whatever the bit rate:
// counting up to one clock before it polls nothing, counting up to it polls once. Without an
// internal clock there is no next bit time.
TEST_F(Asci, NextBitTimeIsWhereTheNextBitTimeRuns) {
    struct Case {
        uint8_t cntlb, asext;
        uint16_t astc;
        const char *what;
    };
    const Case cases[] = {
        {0x00, 0x00, 0, "/10, /16"},      {0x08, 0x00, 0, "/10, /64"},
        {0x25, 0x00, 0, "/30 << 5, /16"}, {0x00, 0x10, 0, "/10, X1"},
        {0x00, 0x18, 7, "BRG 7, X1"},     {0x08, 0x08, 300, "BRG 300, /64"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        board = Board{};
        reset();
        ch[1].write(AsciReg::CNTLB, c.cntlb);
        ch[1].write(AsciReg::ASEXT, c.asext);
        ch[1].write(AsciReg::ASTCL, static_cast<uint8_t>(c.astc));
        ch[1].write(AsciReg::ASTCH, static_cast<uint8_t>(c.astc >> 8));
        ch[1].write(AsciReg::CNTLA, 0x40);  // RE: every bit time polls serial_rx
        uint64_t now = 13;
        ch[1].count(now);
        for (int k = 0; k < 12; ++k) {
            const uint64_t t = ch[1].next_bit_time();
            ASSERT_GT(t, now);
            const size_t polls = board.rx_poll_times[1].size();
            ch[1].count(t - 1);
            EXPECT_EQ(board.rx_poll_times[1].size(), polls);
            ch[1].count(t);
            EXPECT_EQ(board.rx_poll_times[1].size(), polls + 1);
            now = t;
        }
    }
    reset();
    ch[1].write(AsciReg::CNTLA, 0x60);
    EXPECT_EQ(ch[1].next_bit_time(), ~uint64_t{0});  // SS = 7 after reset
}
