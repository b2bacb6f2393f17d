// Prescaler, FRC and reload timers, driven directly through their registers.
#include <cstdint>
#include <random>

#include <gtest/gtest.h>

#include "z180/timers.h"

namespace {

// The timers as the hardware runs them, one clock at a time.
struct ClockByClock {
    PrtTimers s;
    void tick() {
        for (int t = 0; t < 2; ++t) {
            if (!(s.tcr & (1 << t))) continue;
            if (s.tmdr[t] != 0) {
                --s.tmdr[t];
            } else {
                s.tmdr[t] = s.rldr[t];
                s.tcr |= static_cast<uint8_t>(0x40 << t);
            }
        }
    }
    void advance(uint64_t n) {
        for (uint64_t i = 0; i < n; ++i) {
            if (++s.prescale10 > 9) {
                s.prescale10 = 0;
                --s.frc;
                if ((s.frc & 1) == 0) tick();
            }
        }
    }
};

void expect_same(const PrtTimers &a, const PrtTimers &b) {
    EXPECT_EQ(a.prescale10, b.prescale10);
    EXPECT_EQ(a.frc, b.frc);
    EXPECT_EQ(a.tcr, b.tcr);
    EXPECT_EQ(a.tmdr[0], b.tmdr[0]);
    EXPECT_EQ(a.tmdr[1], b.tmdr[1]);
    EXPECT_EQ(a.rldr[0], b.rldr[0]);
    EXPECT_EQ(a.rldr[1], b.rldr[1]);
}

PrtTimers after_reset() {
    PrtTimers t;
    t.reset();
    return t;
}

void write16(PrtTimers &t, uint8_t low_reg, uint16_t v) {
    t.write(low_reg, static_cast<uint8_t>(v));
    t.write(static_cast<uint8_t>(low_reg + 1), static_cast<uint8_t>(v >> 8));
}

}  // namespace

// advance(n) must land exactly where n single clocks land, from any register state: counters
// near zero, reload 0 (a flag every tick), large reloads, either FRC parity, every prescaler
// phase, and amounts from one clock to many wraps of both counters.
TEST(PrtTimers, AdvanceMatchesClockByClock) {
    std::mt19937 rng(12345);
    auto pick = [&](uint32_t lo, uint32_t hi) {
        return std::uniform_int_distribution<uint32_t>(lo, hi)(rng);
    };
    auto counter_value = [&]() -> uint16_t {
        switch (pick(0, 3)) {
        case 0: return static_cast<uint16_t>(pick(0, 3));
        case 1: return static_cast<uint16_t>(pick(0, 40));
        case 2: return static_cast<uint16_t>(pick(0xFFF0, 0xFFFF));
        default: return static_cast<uint16_t>(pick(0, 0xFFFF));
        }
    };
    for (int iter = 0; iter < 2000; ++iter) {
        PrtTimers start;
        start.prescale10 = static_cast<uint8_t>(pick(0, 9));
        start.frc = static_cast<uint8_t>(pick(0, 255));
        start.tcr = static_cast<uint8_t>(pick(0, 255));
        for (int t = 0; t < 2; ++t) {
            start.tmdr[t] = counter_value();
            start.rldr[t] = counter_value();
        }
        // Mostly short runs; now and then one long enough to wrap a full 16-bit count.
        const uint32_t size = pick(0, 9);
        const uint32_t n = size < 3   ? pick(1, 30)
                           : size < 6 ? pick(1, 2000)
                           : size < 9 ? pick(1, 200000)
                                      : pick(1, 1500000);
        PrtTimers fast = start;
        fast.advance(n);
        ClockByClock ref{start};
        ref.advance(n);
        SCOPED_TRACE(testing::Message() << "iteration " << iter << " n=" << n);
        expect_same(fast, ref.s);
        if (HasFailure()) break;
    }
}

// The same equivalence when the clocks arrive in uneven pieces, as the step accounts them.
TEST(PrtTimers, AdvanceInPiecesMatchesClockByClock) {
    std::mt19937 rng(777);
    PrtTimers fast = after_reset();
    write16(fast, RLDR0L, 3);
    write16(fast, RLDR1L, 0);
    fast.write(TCR, TCR_TDE1 | TCR_TDE0);
    ClockByClock ref{fast};
    for (int i = 0; i < 20000; ++i) {
        const uint32_t n = std::uniform_int_distribution<uint32_t>(1, 40)(rng);
        fast.advance(n);
        ref.advance(n);
        SCOPED_TRACE(testing::Message() << "piece " << i << " n=" << n);
        expect_same(fast, ref.s);
        if (HasFailure()) break;
    }
}

TEST(PrtTimers, ResetKeepsReloadRegisters) {
    PrtTimers t;
    t.tcr = 0xFF;
    t.frc = 3;
    t.prescale10 = 7;
    t.tmdr[0] = t.tmdr[1] = 5;
    t.tmdr_latched = 3;
    t.tif_armed[0] = t.tif_armed[1] = 1;
    t.rldr[0] = 0x1234;
    t.rldr[1] = 0xBEEF;
    t.reset();
    EXPECT_EQ(t.tcr, 0);
    EXPECT_EQ(t.frc, 0xFF);
    EXPECT_EQ(t.prescale10, 0);
    EXPECT_EQ(t.tmdr[0], 0xFFFF);
    EXPECT_EQ(t.tmdr[1], 0xFFFF);
    EXPECT_EQ(t.tmdr_latched, 0);
    EXPECT_EQ(t.tif_armed[0] | t.tif_armed[1], 0);
    EXPECT_EQ(t.rldr[0], 0x1234);
    EXPECT_EQ(t.rldr[1], 0xBEEF);
}

// FRC first moves 10 clocks after reset, reaching 0xFE (even: a tick); at 20 clocks it is 0xFD
// (odd: no tick). Timers tick every 20 clocks from then on.
TEST(PrtTimers, FirstTickTenClocksAfterReset) {
    PrtTimers t = after_reset();
    write16(t, RLDR0L, 100);
    t.write(TCR, TCR_TDE0);
    ASSERT_EQ(t.tmdr[0], 100);
    t.advance(9);
    EXPECT_EQ(t.read(FRC), 0xFF);
    EXPECT_EQ(t.tmdr[0], 100);
    t.advance(10);  // 19 clocks
    EXPECT_EQ(t.read(FRC), 0xFE);
    EXPECT_EQ(t.tmdr[0], 99);
    t.advance(1);  // 20 clocks
    EXPECT_EQ(t.read(FRC), 0xFD);
    EXPECT_EQ(t.tmdr[0], 99);
    t.advance(10);  // 30 clocks: second tick
    EXPECT_EQ(t.tmdr[0], 98);
}

// RLDR0 = 2, then TCR = 0x11: the counter runs 2, 1, 0 and the tick after that reloads 2 and
// raises TIF0, which with TIE0 makes a PRT0 request.
TEST(PrtTimers, ReloadSetsFlagAtTheTickThatFindsZero) {
    PrtTimers t = after_reset();
    write16(t, RLDR0L, 2);
    t.write(TCR, TCR_TIE0 | TCR_TDE0);
    EXPECT_EQ(t.tmdr[0], 2);
    const uint16_t expected[] = {1, 0, 2};
    for (uint16_t want : expected) {
        EXPECT_FALSE(t.request(0));
        t.tick();
        EXPECT_EQ(t.tmdr[0], want);
    }
    EXPECT_EQ(t.tcr & TCR_TIF0, TCR_TIF0);
    EXPECT_TRUE(t.request(0));
    EXPECT_FALSE(t.request(1));
    // The flag stays through further reloads until software clears it.
    for (int i = 0; i < 3; ++i) t.tick();
    EXPECT_EQ(t.tmdr[0], 2);
    EXPECT_TRUE(t.request(0));
}

TEST(PrtTimers, StoppedTimerDoesNotCount) {
    PrtTimers t = after_reset();
    write16(t, RLDR1L, 5);
    t.write(TCR, TCR_TDE1);  // timer 1 only
    t.advance(20 * 3 - 10);
    EXPECT_EQ(t.tmdr[0], 0xFFFF);
    EXPECT_EQ(t.tmdr[1], 2);
}

TEST(PrtTimers, TcrWriteRules) {
    PrtTimers t = after_reset();
    // Flags cannot be written.
    t.write(TCR, TCR_TIF1 | TCR_TIF0);
    EXPECT_EQ(t.tcr, 0x00);
    // A set flag survives a write of 0.
    t.tcr = 0x40;
    t.write(TCR, 0x00);
    EXPECT_EQ(t.tcr, 0x40);
    t.write(TCR, 0x3C);
    EXPECT_EQ(t.tcr, 0x7C);

    // TDE 0 -> 1 loads the counter from the reload register; writing TDE while it is already
    // set leaves the running count alone.
    t = after_reset();
    write16(t, RLDR0L, 0x1234);
    write16(t, RLDR1L, 0x0042);
    t.write(TCR, TCR_TDE0);
    EXPECT_EQ(t.tmdr[0], 0x1234);
    EXPECT_EQ(t.tmdr[1], 0xFFFF);
    t.tick();
    t.write(TCR, TCR_TDE1 | TCR_TDE0);
    EXPECT_EQ(t.tmdr[0], 0x1233);
    EXPECT_EQ(t.tmdr[1], 0x0042);
    t.write(TCR, 0x00);
    t.write(TCR, TCR_TDE0);
    EXPECT_EQ(t.tmdr[0], 0x1234);
}

// The first read after reset arms both handshakes and still shows the flags; the second clears
// them.
TEST(PrtTimers, ReadingTcrTwiceClearsBothFlags) {
    PrtTimers t = after_reset();
    t.tcr = 0xF3;
    EXPECT_EQ(t.read(TCR), 0xF3);
    EXPECT_EQ(t.read(TCR), 0xF3);
    EXPECT_EQ(t.read(TCR), 0x33);
}

// Reads of one timer's TMDR take part in that timer's handshake only.
TEST(PrtTimers, TmdrReadsHandshakeTheirOwnTimer) {
    PrtTimers t = after_reset();
    t.tcr = 0xC0;
    t.read(TMDR1L);
    t.read(TMDR1H);
    EXPECT_EQ(t.tcr, 0x40);
    // Mixed: TCR arms timer 0, TMDR0L completes it.
    t.tcr = 0xC0;
    t.read(TCR);     // arms both
    t.read(TMDR0L);  // clears TIF0
    EXPECT_EQ(t.tcr, 0x80);
    t.read(TMDR1H);  // clears TIF1
    EXPECT_EQ(t.tcr, 0x00);
}

// With the timer stopped, reading TMDR0L latches the high byte: a write to TMDR0H in between
// does not show in the following TMDR0H read, which also completes the TIF0 handshake.
TEST(PrtTimers, StoppedTimerLatchesHighByte) {
    PrtTimers t = after_reset();
    write16(t, TMDR0L, 0xAB12);
    t.tcr = 0x40;
    EXPECT_EQ(t.read(TMDR0L), 0x12);
    t.write(TMDR0H, 0x77);
    EXPECT_EQ(t.read(TMDR0H), 0xAB);
    EXPECT_EQ(t.tcr & TCR_TIF0, 0);
    EXPECT_EQ(t.tmdr[0], 0x7712);
    // The latch is used once.
    EXPECT_EQ(t.read(TMDR0H), 0x77);
}

TEST(PrtTimers, RunningTimerReadsLiveHighByte) {
    PrtTimers t = after_reset();
    write16(t, RLDR0L, 0x0100);
    t.write(TCR, TCR_TDE0);
    EXPECT_EQ(t.read(TMDR0L), 0x00);
    t.tick();  // 0x0100 -> 0x00FF
    EXPECT_EQ(t.read(TMDR0H), 0x00);
}

TEST(PrtTimers, PlainRegisters) {
    PrtTimers t = after_reset();
    write16(t, RLDR0L, 0xA1B2);
    write16(t, RLDR1L, 0xC3D4);
    EXPECT_EQ(t.read(RLDR0L), 0xB2);
    EXPECT_EQ(t.read(RLDR0H), 0xA1);
    EXPECT_EQ(t.read(RLDR1L), 0xD4);
    EXPECT_EQ(t.read(RLDR1H), 0xC3);
    write16(t, TMDR1L, 0x5566);
    EXPECT_EQ(t.tmdr[1], 0x5566);
    t.write(FRC, 0x12);
    EXPECT_EQ(t.read(FRC), 0xFF);
    EXPECT_EQ(t.read(0x11), 0xFF);
}

// clocks_to_request() is the first clock count that raises the flag of a timer that counts,
// has its interrupt enabled and its flag still clear: one clock fewer raises none of those.
// From random states, as in AdvanceMatchesClockByClock; the run goes through advance(), which
// that test holds to the clock-by-clock count.
TEST(PrtTimers, ClocksToRequestIsTheFirstClockThatRaisesAWatchedFlag) {
    std::mt19937 rng(4242);
    auto pick = [&](uint32_t lo, uint32_t hi) {
        return std::uniform_int_distribution<uint32_t>(lo, hi)(rng);
    };
    int never = 0;
    for (int iter = 0; iter < 3000; ++iter) {
        PrtTimers t;
        t.prescale10 = static_cast<uint8_t>(pick(0, 9));
        t.frc = static_cast<uint8_t>(pick(0, 255));
        t.tcr = static_cast<uint8_t>(pick(0, 255));
        for (int k = 0; k < 2; ++k) {
            t.tmdr[k] = static_cast<uint16_t>(pick(0, 3) == 0 ? pick(0, 0xFFFF) : pick(0, 50));
            t.rldr[k] = static_cast<uint16_t>(pick(0, 0xFFFF));
        }
        // Timer n is watched when TDEn, TIEn are set and TIFn is clear.
        uint8_t watched = 0;
        for (int k = 0; k < 2; ++k)
            if ((t.tcr & (0x01 << k)) && (t.tcr & (0x10 << k)) && !(t.tcr & (0x40 << k)))
                watched |= static_cast<uint8_t>(0x40 << k);
        SCOPED_TRACE(testing::Message() << "iteration " << iter << " tcr=" << int(t.tcr));
        const uint64_t wait = t.clocks_to_request();
        if (watched == 0) {
            EXPECT_EQ(wait, ~uint64_t{0});
            ++never;
            continue;
        }
        ASSERT_GE(wait, 1u);
        PrtTimers before = t;
        if (wait > 1) before.advance(wait - 1);
        EXPECT_EQ(before.tcr & watched, 0);
        PrtTimers at = before;
        at.advance(1);
        EXPECT_NE(at.tcr & watched, 0);
        if (HasFailure()) break;
    }
    EXPECT_GT(never, 0);
    EXPECT_LT(never, 3000);
}
