// The chip as the host sees it: registers, the phoneme timer, the request line, the held-write
// queue, and the controller that shapes closures, releases and bursts.
#include <gtest/gtest.h>

#include <cmath>

#include "fixture.h"

using namespace pmxtest;

namespace {

// Ticks until the early request is out (the held-write window opens); false if it never does.
bool run_to_early_request(Phonemix &p, int limit = 100000) {
    // The limit turns a phoneme that gives no early request into a false return, which callers
    // assert on, rather than a loop without end.
    for (int i = 0; i < limit; ++i) {
        // The test comes before the tick, so an open window costs no time and the caller resumes
        // right where it opened. Once done is set the window has closed, and an early request left
        // from that phoneme does not count.
        if (p.early_request && !p.done) return true;
        ticks(p, 1);
    }
    return false;
}

}  // namespace

// The table fits taking the low three bits of the address and then folding 4 to 7 onto register 4:
// 11 gives 3, 12 gives 4, -8 gives 0, and -1 gives 7 and so 4. Values keep their low eight bits,
// so 0x1AB is stored as 0xAB and -1 as 0xFF.
TEST(Registers, AddressesFoldAndValuesTruncate) {
    struct Case {
        int reg, value, index, stored;
    };
    const Case cases[] = {
        {0, 0x1AB, 0, 0xAB}, {1, -1, 1, 0xFF}, {4, 0x42, 4, 0x42},  {5, 1, 4, 1},
        {6, 2, 4, 2},        {7, 3, 4, 3},     {8, 0x11, 0, 0x11},  {11, 0x85, 3, 0x85},
        {12, 9, 4, 9},       {-1, 7, 4, 7},    {-8, 0x22, 0, 0x22}, {2, 256 + 0x37, 2, 0x37},
    };
    for (const Case &c : cases) {
        Instance p = make();
        phonemix_write(p.get(), c.reg, c.value);
        EXPECT_EQ(phonemix_reg(p.get(), c.index), c.stored) << "address " << c.reg;
    }
}

TEST(Registers, StandbyEndLatchesTheModeAndWaitsForAPhoneme) {
    Instance p = make();
    phonemix_write(p.get(), SSI263_DURATION_PHONEME, 0xC5);
    EXPECT_EQ(p->duration, 0.0);  // standby: nothing starts
    EXPECT_EQ(p->cur_code, 0);
    // Clearing CTL ends standby and takes the mode from the top two bits of register 0: 0xC5 >> 6
    // is 3. The phoneme code stored there is not started, so the duration stays 0 until a new
    // write.
    phonemix_write(p.get(), SSI263_CONTROL, 0x00);
    EXPECT_EQ(phonemix_mode(p.get()), 3);
    EXPECT_EQ(p->duration, 0.0);
    phonemix_write(p.get(), SSI263_DURATION_PHONEME, 0x05);
    EXPECT_EQ(p->cur_code, 5);
    // Mode 3 with DR 0 lasts four frames, and at RATE 0 a frame is 4096 * 16 / 1e6 = 0.065536 s.
    EXPECT_DOUBLE_EQ(p->duration, 0.262144);
    // Entering standby again forgets the previous phoneme; the mode stays latched.
    phonemix_write(p.get(), SSI263_CONTROL, SSI263_CTL);
    EXPECT_EQ(p->last_code, -1);
    EXPECT_EQ(phonemix_mode(p.get()), 3);
}

// A frame is 4096 * (16 - RATE) / xck seconds and a phoneme lasts 4 - DR of them, except in mode
// 1, where it is one. For example reg2 0x80 with write 0x45 means RATE 8 and DR 1: three frames of
// 4096 * 8 / 1e6 s.
TEST(Registers, PhonemeDuration) {
    struct Case {
        int latch;  // register 0 when standby ends (its top bits become the mode)
        int reg2;   // RATE in the top nibble
        int write;  // the phoneme write
        double xck;
        double duration;
    };
    const double frame0 = 4096.0 * 16 / 1e6;
    const Case cases[] = {
        {0xC5, 0x00, 0x05, 1e6, frame0 * 4},  // mode 3, DR 0
        {0xC5, 0x00, 0xC5, 1e6, frame0 * 1},  // mode 3, DR 3
        {0x40, 0x00, 0x05, 1e6, frame0},      // mode 1: always one frame
        {0x40, 0x00, 0xC5, 1e6, frame0},           {0x80, 0x80, 0x45, 1e6, 4096.0 * 8 / 1e6 * 3},
        {0x00, 0xF0, 0x05, 1e6, 4096.0 / 1e6 * 4}, {0xC5, 0x00, 0x05, 2e6, frame0 * 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.latch << " " << c.reg2 << " " << c.write);
        Instance p = make();
        // The clock and the rate must be set before the phoneme write, because the duration is
        // worked out when the phoneme starts.
        phonemix_set_xck(p.get(), c.xck);
        phonemix_write(p.get(), SSI263_RATE_INFLECTION, c.reg2);
        phonemix_write(p.get(), SSI263_DURATION_PHONEME, c.latch);
        phonemix_write(p.get(), SSI263_CONTROL, 0x00);
        phonemix_write(p.get(), SSI263_DURATION_PHONEME, c.write);
        EXPECT_DOUBLE_EQ(p->duration, c.duration);
    }
}

// The duration is held in seconds and fixed at the phoneme's start. Doubling the clock in the
// middle therefore leaves 0.262144 s standing, and the next start is the first to get half of it.
TEST(Registers, ClockChangeKeepsTheRunningDuration) {
    Instance p = make();
    activate(*p, 3);
    say(*p, 5, 0);
    phonemix_set_xck(p.get(), 2e6);
    EXPECT_DOUBLE_EQ(p->duration, 0.262144);
    say(*p, 5, 0);
    EXPECT_DOUBLE_EQ(p->duration, 0.131072);
}

// With 0xFF in register 1 and a low nibble of 0x0F in register 2, the fixed part is 2048 + 7 =
// 2055 and modes 0 to 2 take the whole register as 255 * 8 = 2040. Mode 3 uses its top five bits,
// 31 * 64 = 1984, for the target and leaves the current value to glide there.
TEST(Inflection, PitchValueByMode) {
    struct Case {
        int mode;
        int fixed, target;
        double cur;
    };
    const Case cases[] = {
        {0, 2055, 2040, 2040},
        {1, 2055, 2040, 2040},
        {2, 2055, 2040, 2040},
        // Mode 3 glides toward five bits of register 1, from the pitch written in standby.
        {3, 2055, 1984, 2040},
    };
    for (const Case &c : cases) {
        Instance p = make();
        // This write must come before activate: in standby the whole register sets the pitch at
        // once, which is where the starting value 2040 of the mode 3 row comes from.
        phonemix_write(p.get(), SSI263_INFLECTION, 0xFF);
        activate(*p, c.mode, 0x0F);
        EXPECT_EQ(p->infl_fixed, c.fixed) << c.mode;
        EXPECT_EQ(p->infl_target, c.target) << c.mode;
        EXPECT_EQ(p->infl_cur, c.cur) << c.mode;
    }
    Instance top = make();
    phonemix_write(top.get(), SSI263_INFLECTION, 0xFF);
    activate(*top, 1, 0x0F);
    // 2055 + 2040 fills twelve bits exactly, so the highest pitch setting does not overflow them.
    EXPECT_EQ(top->infl_fixed + top->infl_cur, 4095);
}

// The snap flag is used up by the first write that changes the target, not by the first write.
// 0x50 >> 3 is 10, and 10 * 64 = 640 is reached at once. The next write, 0xA0, moves just the
// target to 20 * 64 = 1280; no tick runs here, so the current value stays put.
TEST(Inflection, SnapJumpsOnceThenGlides) {
    Instance p = make();
    activate(*p, 3);
    phonemix_set_snap_pitch(p.get(), 1);
    phonemix_write(p.get(), SSI263_INFLECTION, 0x00);  // same target (0): the snap waits
    EXPECT_EQ(phonemix_get_snap_pitch(p.get()), 1);
    phonemix_write(p.get(), SSI263_INFLECTION, 0x50);  // I10..I6 = 10
    EXPECT_EQ(p->infl_cur, 640);
    EXPECT_EQ(phonemix_get_snap_pitch(p.get()), 0);
    phonemix_write(p.get(), SSI263_INFLECTION, 0xA0);
    EXPECT_EQ(p->infl_target, 1280);
    EXPECT_EQ(p->infl_cur, 640);
}

TEST(Inflection, GlideRate) {
    struct Case {
        int reg1, reg2;
        double dt;
        double expect;
    };
    // rate = glide_rate[reg1 & 7] * xck / ((16 - RATE) * 128), per second.
    const Case cases[] = {
        {0xF8, 0x00, 1e-3, 1e6 / (16 * 128.0) * 1e-3},
        {0xFB, 0x80, 1e-3, 2.462 * 1e6 / (8 * 128.0) * 1e-3},
        {0xF9, 0x00, 10.0, 1984},  // lands on the target
    };
    for (const Case &c : cases) {
        Instance p = make();
        // Nothing was written to register 1 in standby, so the glide starts from 0 and the
        // expected value is simply rate times dt, up to the target 31 * 64 = 1984.
        activate(*p, 3, c.reg2);
        phonemix_write(p.get(), SSI263_INFLECTION, c.reg1);
        // Calling the glide directly allows a dt of any length. Ten seconds at some hundreds of
        // units per second would run far past 1984, which shows that the step is cut off at the
        // target.
        phonemix::inflection_glide(*p, c.dt);
        EXPECT_NEAR(p->infl_cur, c.expect, 1e-9) << std::hex << c.reg1;
    }
}

// The amplitude moves by 15 * slew * dt / duration here: 15 * 0.1 / 0.2 = 7.5 in the first row,
// and the same in half the time with slew 2. The second step would overshoot and must stop at
// exactly 15. A zero duration must give no movement rather than a division by zero.
TEST(Amplitude, SlidesOverOnePhonemeDuration) {
    struct Case {
        double slew, duration, dt1, after1, dt2, after2;
    };
    const Case cases[] = {
        {1, 0.2, 0.1, 7.5, 0.2, 15},
        {2, 0.2, 0.05, 7.5, 0.1, 15},
        {1, 0.0, 0.1, 0, 0.1, 0},  // no duration: no movement
    };
    for (const Case &c : cases) {
        Instance p = make([&](PhonemixParams &k) { k.amp_slew = c.slew; });
        p->amp_target = 15;
        p->duration = c.duration;
        phonemix::amplitude_slide(*p, c.dt1);
        EXPECT_DOUBLE_EQ(p->amp_cur, c.after1);
        phonemix::amplitude_slide(*p, c.dt2);
        EXPECT_EQ(p->amp_cur, c.after2);
    }
}

TEST(Request, LineByModeAndState) {
    for (int mode = 0; mode < 4; ++mode) {
        SCOPED_TRACE(mode);
        Instance p = make();
        EXPECT_EQ(phonemix_request(p.get()), 0);  // standby
        activate(*p, mode);
        say(*p, 5, mode);
        EXPECT_EQ(phonemix_request(p.get()), 0);  // running
        // At 48 us a tick this is 0.288 s, enough for the longest case, mode 0 with DR 0, which
        // lasts 0.262144 s.
        ticks(*p, 6000);
        ASSERT_EQ(p->done, 1);
        // Mode 0 finishes its phoneme like the others but keeps the request line down, so a host
        // in that mode has to look at something other than the line.
        EXPECT_EQ(phonemix_request(p.get()), mode > 0 ? 1 : 0);
        // 0xFF sets CTL. Standby takes the request down even though the finished phoneme has not
        // been answered.
        phonemix_write(p.get(), SSI263_CONTROL, 0xFF);
        EXPECT_EQ(phonemix_request(p.get()), 0);
    }
}

TEST(Timer, RunOutOfTheSilentCodeForgetsTheLastPhoneme) {
    Instance p = make();
    activate(*p, 1);
    say(*p, 41, 1);
    EXPECT_EQ(p->last_code, 41);
    say(*p, 0, 1);
    EXPECT_EQ(p->last_code, 41);  // code 0 does not replace it...
    // Mode 1 lasts one frame, about 1366 ticks of 48 us, so 5000 ticks are well past the end of
    // code 0.
    ticks(*p, 5000);
    EXPECT_EQ(p->last_code, -1);  // ...but running out of it forgets it
}

// The row of the phoneme decides whether it is a closure, whether it releases, and which gain pair
// splits its noise: (0, 1) for a, (1, 0.25) for b. Turning closures off also clears the release of
// code 40, while release_by_row = 0 gives one to code 45, whose row has none. Without gains by row
// both paths get 0.5.
TEST(PhonemeStart, KindAndNoiseGainsByRow) {
    struct Case {
        const char *name;
        void (*tune)(PhonemixParams &);
        int code;
        int closure, release;
        double gain_u, gain_v;
    };
    const Case cases[] = {
        {"open, pair b", nullptr, 2, 0, 0, 1, 0.25},
        {"closure with release, pair a", nullptr, 40, 1, 1, 0, 1},
        {"closure without release", nullptr, 45, 1, 0, 1, 0.25},
        {"closures disabled", [](PhonemixParams &k) { k.closure_enable = 0; }, 40, 0, 0, 0, 1},
        {"every closure releases", [](PhonemixParams &k) { k.release_by_row = 0; }, 45, 1, 1, 1,
         0.25},
        {"gains not by row", [](PhonemixParams &k) { k.noise_gain_by_row = 0; }, 40, 1, 1, 0.5,
         0.5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Instance p = make(c.tune);
        activate(*p, 1);
        say(*p, c.code, 1);
        EXPECT_EQ(p->closure, c.closure);
        EXPECT_EQ(p->release, c.release);
        EXPECT_EQ(p->gain_u, c.gain_u);
        EXPECT_EQ(p->gain_v, c.gain_v);
        // A ROM row has nine values per code, and the first six are the slide targets.
        for (int k = 0; k < 6; ++k)
            EXPECT_EQ(p->target[k], (&phonemix_default_rom()[9 * c.code])[k]);
    }
}

// The rows show two ways to be silent: an amplitude below one half, whatever the noise, or both
// quantised values at 0 with hardly any noise left. Noise of 0.2 + 0.2 still counts as silence,
// 0.3 + 0.2 does not, and one nonzero quantised value is enough to count as sound.
TEST(PhonemeStart, PreviousSoundWasSilent) {
    struct Case {
        double amp;
        int q4, q5;
        double nu, nv;
        int silent;
    };
    const Case cases[] = {
        {0.4, 9, 9, 5, 5, 1},   {0.5, 9, 0, 0, 0, 0},   {8, 0, 3, 0, 0, 0},
        {8, 0, 0, 0.2, 0.2, 1}, {8, 0, 0, 0.3, 0.2, 0},
    };
    for (const Case &c : cases) {
        Instance p = make();
        activate(*p, 1);
        // These fields stand for what the previous sound left behind. They must be set before say,
        // because the verdict is taken once, as the new phoneme starts.
        p->amp_cur = c.amp;
        p->quant[4] = c.q4;
        p->quant[5] = c.q5;
        p->noise_u = c.nu;
        p->noise_v = c.nv;
        say(*p, 2, 1);
        EXPECT_EQ(p->prev_silent, c.silent) << c.amp << " " << c.nu;
    }
}

// The carry needs three things together: carry_enable, an envelope at or below 0.5, and no
// look-ahead in the ending closure. The glides then jump to 15 * 1 = 15 and 15 * 0.25 = 3.75;
// otherwise they keep their 0.2.
TEST(PhonemeStart, ReleaseNoiseCarriesIntoTheNextPhoneme) {
    struct Case {
        double env;
        double carry_enable;
        int lookahead;
        double noise_u, noise_v;
    };
    // The ending closure had noise 15 with gains (1, 0.25); the current glides are 0.2.
    const Case cases[] = {
        {0.3, 1, 0, 15, 3.75},
        {0.5, 1, 0, 15, 3.75},
        {0.6, 1, 0, 0.2, 0.2},  // its envelope had not fallen: nothing to carry
        {0.3, 0, 0, 0.2, 0.2},
        {0.3, 1, 1, 0.2, 0.2},  // the next phoneme was foreseen and takes over itself
    };
    for (const Case &c : cases) {
        Instance p = make([&](PhonemixParams &k) { k.carry_enable = c.carry_enable; });
        activate(*p, 1);
        say(*p, 39, 1);
        ASSERT_EQ(p->release, 1);
        // The state is forced between the two phonemes because the next start reads it. No tick
        // has run, so there is no early request and the following say starts code 2 at once
        // instead of being held.
        p->env = c.env;
        p->lookahead = c.lookahead;
        p->noise_u = p->noise_v = 0.2;
        say(*p, 2, 1);
        EXPECT_EQ(p->noise_u, c.noise_u) << c.env;
        EXPECT_EQ(p->noise_v, c.noise_v) << c.env;
    }
}

// A burst is armed by 43 after 41 or 38 if the phoneme is long enough: two frames (mode 0, DR 2)
// do, one frame (mode 2 with DR 3, or mode 1) does not. Both the burst and the look-ahead switch
// must be on.
TEST(Burst, ArmingNeedsTheRightPredecessorAndLength) {
    struct Case {
        const char *name;
        int mode, prev, dr;
        bool standby_between;
        double burst_enable, lookahead_enable;
        int armed;
    };
    const Case cases[] = {
        {"after 41, long", 3, 41, 0, false, 1, 1, 1},
        {"after 38, double length", 0, 38, 2, false, 1, 1, 1},
        {"too short", 2, 41, 3, false, 1, 1, 0},
        {"mode 1 is always one frame", 1, 41, 0, false, 1, 1, 0},
        {"wrong predecessor", 3, 5, 0, false, 1, 1, 0},
        {"standby forgot the predecessor", 3, 41, 0, true, 1, 1, 0},
        {"bursts off", 3, 41, 0, false, 0, 1, 0},
        {"look-ahead off", 3, 41, 0, false, 1, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Instance p = make([&](PhonemixParams &k) {
            k.burst_enable = c.burst_enable;
            k.lookahead_enable = c.lookahead_enable;
        });
        activate(*p, c.mode);
        say(*p, c.prev, c.dr);
        if (c.standby_between) {
            // 0xFF sets CTL, which forgets the last code, and 0x7F clears it again. The phoneme
            // that follows is still long, so the lost predecessor is what keeps the burst from
            // arming.
            phonemix_write(p.get(), SSI263_CONTROL, 0xFF);
            phonemix_write(p.get(), SSI263_CONTROL, 0x7F);
        }
        say(*p, 43, c.dr);
        EXPECT_EQ(p->burst_armed, c.armed);
        EXPECT_EQ(p->closure, 1);
        EXPECT_EQ(p->release, 0);
    }
}

TEST(Controller, EnvelopeOfOpenPhonemesAndClosures) {
    // o = 48 us at FF 0xE8, so one tick moves the envelope by 1000 * 48e-6 / 4 = 0.012.
    const double step = 0.012;
    struct Case {
        const char *name;
        int code;
        bool silent_before;
        double env0;
        int n;
        double env_after;
    };
    const Case cases[] = {
        {"open rises", 2, false, 0.0, 1, step},
        {"open stops at 1", 2, false, 0.995, 1, 1.0},
        {"closure without release falls at once", 45, false, 1.0, 10, 1.0 - 10 * step},
        {"falling stops at 0", 45, false, 0.01, 1, 0.0},
        // Closures with release hold for one frame (scaled) before they fall...
        {"closure with release holds", 39, false, 0.5, 100, 0.5},
        // ...unless the sound before was silence, which drops the threshold to 0.
        {"after silence it falls at once", 39, true, 1.0, 10, 1.0 - 10 * step},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Instance p = make();
        activate(*p, 1);
        say(*p, 5, 1);
        ticks(*p, 100);
        // Code 5 has run for 4.8 ms to give a previous sound, and the amplitude then decides
        // whether that counts as silent. It must be set before the next say, which judges it,
        // while env is set after, so that the ticks start from a known value.
        p->amp_cur = c.silent_before ? 0.0 : 15.0;
        say(*p, c.code, 1);
        ASSERT_EQ(p->prev_silent, c.silent_before ? 1 : 0);
        p->env = c.env0;
        // A hundred ticks are 4.8 ms and stay inside the hold of code 39. Ten ticks of falling
        // take 10 * 0.012 = 0.12 off the envelope, from 1 to 0.88.
        ticks(*p, c.n);
        EXPECT_NEAR(p->env, c.env_after, 1e-12);
    }
}

// Both passes reach the release point of the same closure, and just the held phoneme differs. With
// it the envelope turns upward there; without it nothing is foreseen and the closure stays shut to
// its end.
TEST(Controller, ReleaseOpensOnlyForAForeseenVoicedPhoneme) {
    for (bool queued : {false, true}) {
        SCOPED_TRACE(queued);
        Instance p = make();
        activate(*p, 1);
        say(*p, 5, 1);
        ticks(*p, 100);
        say(*p, 39, 1);
        // The early request comes half a scaled frame before the release, which leaves the host
        // time to queue the next phoneme before the controller needs to know it.
        ASSERT_TRUE(run_to_early_request(*p));
        if (queued) say(*p, 2, 1);  // held: open, voiced, no frication
        const double frame = phonemix::frame_time(*p);
        const double release_at = p->duration - frame * 1.25 * phonemix::duration_scale(*p);
        while (p->elapsed < release_at) ticks(*p, 1);
        const double env_at_release = p->env;
        ticks(*p, 5);
        EXPECT_EQ(p->lookahead, queued ? 1 : 0);
        if (queued) {
            EXPECT_GT(p->env, env_at_release);
        } else {
            // Not strictly less, since the envelope may already be resting at 0.
            EXPECT_LE(p->env, env_at_release);
        }
    }
}

TEST(Controller, ArmedBurstFiresWithTheNextVoicedPhoneme) {
    Instance p = make();
    activate(*p, 3);
    say(*p, 41, 0);
    ticks(*p, 100);
    say(*p, 43, 0);
    ASSERT_EQ(p->burst_armed, 1);
    ASSERT_TRUE(run_to_early_request(*p));
    // Being armed is not enough: the burst waits for its point half a scaled frame before the end
    // and for a foreseen phoneme.
    EXPECT_EQ(p->burst_active, 0);
    say(*p, 2, 0);  // held
    const double burst_at =
        p->duration - phonemix::frame_time(*p) * 0.5 * phonemix::duration_scale(*p);
    while (p->elapsed < burst_at) ticks(*p, 1);
    // Starting from 0 makes the value after one tick equal to one step of the ramp, 0.024, twice
    // the ordinary 0.012.
    p->env = 0.0;
    ticks(*p, 1);
    EXPECT_EQ(p->burst_active, 1);
    EXPECT_NEAR(p->env, 1000 * 48e-6 / 2, 1e-12);  // the burst's faster ramp
}

TEST(HeldWrites, ApplyWhenThePhonemeRunsOut) {
    Instance p = make();
    activate(*p, 1);
    say(*p, 39, 1);
    ASSERT_TRUE(run_to_early_request(*p));
    EXPECT_EQ(phonemix_request(p.get()), 1);
    phonemix_write(p.get(), SSI263_INFLECTION, 0x33);
    say(*p, 2, 1);
    // The register write and the phoneme write are held alike and keep their order, so the new
    // inflection is in place when code 2 starts.
    EXPECT_EQ(p->queue.count, 2);
    EXPECT_EQ(phonemix_reg(p.get(), SSI263_INFLECTION), 0);  // held, not yet applied
    EXPECT_EQ(p->cur_code, 39);
    EXPECT_EQ(phonemix_request(p.get()), 0);  // the next phoneme is already waiting
    while (!p->done) ticks(*p, 1);
    // The tick that ends the phoneme just marks the replay as due. It happens at the start of the
    // next tick, so that whole tick already belongs to code 2 and elapsed ends at one tick period.
    EXPECT_EQ(p->replay_pending, 1);
    EXPECT_EQ(phonemix_request(p.get()), 0);
    ticks(*p, 1);  // the held writes land at the start of this tick
    EXPECT_EQ(p->cur_code, 2);
    EXPECT_EQ(phonemix_reg(p.get(), SSI263_INFLECTION), 0x33);
    EXPECT_EQ(p->queue.count, 0);
    EXPECT_NEAR(p->elapsed, phonemix::tick_period(*p), 1e-15);
}

// Inside the window even a control write waits its turn, making three with the two before it.
// Setting CTL is the exception: the held writes are replayed first, in order, and then standby is
// applied, so none of them is lost and none can land later.
TEST(HeldWrites, WhatBypassesTheQueue) {
    struct Case {
        const char *name;
        int reg, value;
        int held;
    };
    const Case cases[] = {
        {"amplitude change is held", SSI263_CONTROL, 0x7A, 3},
        {"standby flushes and applies", SSI263_CONTROL, SSI263_CTL | 0x7A, 0},
        {"filter frequency is held", SSI263_FILTER_FREQUENCY, 0x80, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Instance p = make();
        activate(*p, 1);
        say(*p, 39, 1);
        ASSERT_TRUE(run_to_early_request(*p));
        phonemix_write(p.get(), SSI263_INFLECTION, 0x44);
        say(*p, 2, 1);
        phonemix_write(p.get(), c.reg, c.value);
        EXPECT_EQ(p->queue.count, c.held);
        if (c.held == 0) {
            EXPECT_EQ(p->cur_code, 2);  // the held phoneme started before standby
            EXPECT_EQ(phonemix_reg(p.get(), SSI263_INFLECTION), 0x44);
            EXPECT_EQ(phonemix_reg(p.get(), c.reg), c.value);
        }
    }
}

TEST(HeldWrites, AFullQueueIsReplayedNotDropped) {
    Instance p = make();
    activate(*p, 1);
    say(*p, 39, 1);
    ASSERT_TRUE(run_to_early_request(*p));
    say(*p, 2, 1);
    // Together with the held phoneme these 255 writes fill the 256 places exactly.
    for (int i = 1; i < 256; ++i) phonemix_write(p.get(), SSI263_INFLECTION, i);
    ASSERT_EQ(p->queue.count, 256);
    // A write that finds no room has the held ones replayed and is then applied itself. Code 2
    // therefore starts before code 39 has run out, which also takes back the early request.
    phonemix_write(p.get(), SSI263_RATE_INFLECTION, 0x0F);  // the 257th
    EXPECT_EQ(p->queue.count, 0);
    EXPECT_EQ(p->cur_code, 2);
    EXPECT_EQ(phonemix_reg(p.get(), SSI263_INFLECTION), 255);
    EXPECT_EQ(phonemix_reg(p.get(), SSI263_RATE_INFLECTION), 0x0F);
    EXPECT_EQ(p->early_request, 0);
}

TEST(HeldWrites, PendingReplayRunsBeforeTheNextWrite) {
    Instance p = make();
    activate(*p, 1);
    say(*p, 39, 1);
    ASSERT_TRUE(run_to_early_request(*p));
    say(*p, 2, 1);
    while (!p->done) ticks(*p, 1);
    ASSERT_EQ(p->replay_pending, 1);
    // This write comes after the phoneme's end but before the tick that would replay. If it were
    // applied first, held writes to the same register could overwrite it with older values.
    phonemix_write(p.get(), SSI263_INFLECTION, 0x21);
    EXPECT_EQ(p->cur_code, 2);  // replayed first
    EXPECT_EQ(p->replay_pending, 0);
    EXPECT_EQ(phonemix_reg(p.get(), SSI263_INFLECTION), 0x21);
}

TEST(NoiseTargets, ClosureRules) {
    struct Case {
        const char *name;
        void (*tune)(PhonemixParams &);
        int code;
        double at;  // position in the phoneme, as a fraction of its duration
        double u, v;
    };
    // Code 39: noise 15 with pair b (1, 0.25), a closure with release. In mode 3 with DR 0 the
    // scale is 1, so the release point is 1.25 frames (of 4) before the end, and the last
    // 0.95 frames are attenuated by 0.3.
    const Case cases[] = {
        {"gate, before release", nullptr, 39, 0.5, 0, 0},
        {"no gate", [](PhonemixParams &k) { k.closure_noise_gate = 0; }, 39, 0.5, 15, 3.75},
        {"no gate, attenuated end", [](PhonemixParams &k) { k.closure_noise_gate = 0; }, 39, 0.9,
         4.5, 1.125},
        {"no look-ahead, past release", [](PhonemixParams &k) { k.lookahead_enable = 0; }, 39, 0.71,
         15, 3.75},
        {"no look-ahead, attenuated", [](PhonemixParams &k) { k.lookahead_enable = 0; }, 39, 0.9,
         4.5, 1.125},
        {"no look-ahead, no attenuation",
         [](PhonemixParams &k) {
             k.lookahead_enable = 0;
             k.release_atten_enable = 0;
         },
         39, 0.9, 15, 3.75},
        {"look-ahead, nothing foreseen", nullptr, 39, 0.9, 0, 0},
        {"closure without release, gate", nullptr, 45, 0.5, 0, 0},
        {"closure without release, no gate", [](PhonemixParams &k) { k.closure_noise_gate = 0; },
         45, 0.5, 8, 2},
        {"open", nullptr, 48, 0.5, 0, 15},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Instance p = make(c.tune);
        activate(*p, 3);
        say(*p, c.code, 0);
        // Setting elapsed directly puts the phoneme at the wanted point without ticks, which would
        // also move the envelope and raise requests.
        p->elapsed = c.at * p->duration;
        const phonemix::NoiseGains g = phonemix::noise_targets(*p);
        EXPECT_NEAR(g.u, c.u, 1e-12);
        EXPECT_NEAR(g.v, c.v, 1e-12);
    }
}

TEST(NoiseTargets, QueueAndWindowRules) {
    struct Case {
        const char *name;
        double scan, window;
        int queued;  // held phoneme code, -1 for none
        double at, env;
        double u, v;
    };
    const Case cases[] = {
        // Queue rule: past the release, the frication of a queued open phoneme (48: 15 x (0, 1)).
        {"scan, queued fricative", 1, -1, 48, 0.8, 0, 0, 15},
        {"scan, queued voiced vowel", 1, -1, 2, 0.8, 0, 0, 0},
        {"scan, nothing queued", 1, -1, -1, 0.8, 0, 0, 0},
        // Window rule: a silent closure near its release foresees an open voiced phoneme.
        {"window, vowel queued, silent", 0, 0.1, 2, 0.65, 0, 15, 3.75},
        {"window, envelope not down", 0, 0.1, 2, 0.65, 0.5, 0, 0},
        {"window, too early", 0, 0.01, 2, 0.5, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Instance p = make([&](PhonemixParams &k) {
            k.lookahead_scan = c.scan;
            k.lookahead_time = c.window;
        });
        activate(*p, 3);
        say(*p, 39, 0);
        // Without this flag the following say would start its phoneme at once and replace the
        // closure under test.
        p->early_request = 1;  // hold the next write
        if (c.queued >= 0) say(*p, c.queued, 0);
        // Position and envelope are set last, when code 39 is running and the next phoneme is
        // queued, so that noise_targets sees exactly this state.
        p->elapsed = c.at * p->duration;
        p->env = c.env;
        const phonemix::NoiseGains g = phonemix::noise_targets(*p);
        EXPECT_NEAR(g.u, c.u, 1e-12);
        EXPECT_NEAR(g.v, c.v, 1e-12);
    }
}
