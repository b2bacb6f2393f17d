// The exported interface, through the shared library only: the built-in blocks, creation and
// its refusals, the tolerant entry points, the signal functions, and instance independence.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "phonemix/phonemix.h"
#include "phonemix/registers.h"

namespace {

// Drives the synthesizer through its exported functions alone, comparing whole buffers bit for bit
// wherever two runs must agree. Most tests build an instance from a parameter block and a phoneme
// table, may start a phoneme with register writes, then run it and check the samples, their count
// and the elapsed time. Buffers are prefilled with sentinel values, so a missing or stray write
// shows up. The helpers below share no state, and an instance lives only as long as the holder
// that owns it.
constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::nan("");

// Sole owner of an instance, so it is freed even when an ASSERT leaves the test early. Copying is
// deleted because two holders would free the same pointer twice. The pointer may be null after a
// refused creation, since phonemix_free accepts null.
struct Owned {
    Phonemix *p;
    explicit Owned(Phonemix *q) : p(q) {}
    ~Owned() { phonemix_free(p); }
    Owned(const Owned &) = delete;
    Owned &operator=(const Owned &) = delete;
};

std::vector<double> default_block() {
    std::vector<double> k(178);
    phonemix_default_params(k.data());
    return k;
}

// Pairs the given block with the built-in phoneme table. The block only has to live through the
// call, as CopiesTheHostBuffers checks, so passing a temporary is fine.
Phonemix *make(const std::vector<double> &k, double rate = 44100.0) {
    return phonemix_new(k.data(), phonemix_default_rom(), rate);
}

// Starts phoneme `code`, which must stay below 64 so that it does not disturb the 01 that 0x40
// puts in the top two bits. The order matters: a fresh instance has CTL set and no mode, so the
// duration bits must be in place before the control write clears CTL. The phoneme is then written
// once more with the chip out of standby.
void speak(Phonemix *p, int code) {
    phonemix_write(p, SSI263_FILTER_FREQUENCY, 0xE8);
    phonemix_write(p, SSI263_INFLECTION, 0x60);
    phonemix_write(p, SSI263_RATE_INFLECTION, 0x50);
    phonemix_write(p, SSI263_DURATION_PHONEME, 0x40 | code);
    phonemix_write(p, SSI263_CONTROL, 0x7C);
    phonemix_write(p, SSI263_DURATION_PHONEME, 0x40 | code);
}

}  // namespace

TEST(Version, IsTheProjects) { EXPECT_STREQ(phonemix_version(), KV_EXPECTED_VERSION); }

TEST(DefaultBlocks, ParametersInOffsetOrder) {
    // The 178 doubles as a host reads them, offset by offset.
    // clang-format off
    const double expect[178] = {
        1000000, 4096, 8, 128,
        1, 0.962, 1.226, 2.462, 2.092, 2.462, 2.462, 2.462,
        1.4, 1.8, 2.3, 2.9, 3.4, 4, 4.6, 5.1,
        6, 1, 1,
        0.00255, 0.02837, 0.03795, 3.38, 1.75, 4.07,
        1, 2, 4, 8, 1, 2, 4, 8, 1, 2, 4, 8,
        0.163, 0.24, 1, 0.0025, 0.004, 0.006, 0.03, 0.06, 0.5,
        1, 1, 1.25, 1, 0, 1, 0.3, 0.3, 1, 1,
        0, 0, 0, 4, 0, 1, 15, 1, 2, 0.28, 0.15, 0.5, 0.5, 1,
        0, 1, 1, 0.25, 0, 1, 0.012, 0.004, -60, -10, 0, 4, 20000, 3,
        1, 0.5, 1, 0, 1,
        2.25, 1, 1, 1, 1, 1,
        36,
        0.8, 0, 0, 0,
        -0.008333333333333333, -0.008333333333333333, -0.008333333333333333, -0.008333333333333333,
        0.014583333333333335, 0.014583333333333335, 0.014583333333333335, 0.014583333333333335,
        0.0125, 0.0125, 0.0125, 0.0125,
        0.01041666666666667, 0.01041666666666667, 0.01041666666666667, 0.01041666666666667,
        0.008333333333333333, 0.008333333333333333, 0.008333333333333333, 0.008333333333333333,
        0.00625, 0.00625, 0.00625, 0.00625,
        0.004166666666666667, 0.004166666666666667, 0.004166666666666667, 0.004166666666666667,
        0.0020833333333333333, 0.0020833333333333333, 0.0020833333333333333, 0.0020833333333333333,
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        -1, 1, 1, 0.5, 2, 43, -1, -1, -1, 41, 38, -1, -1, 2,
    };
    // clang-format on
    EXPECT_EQ(phonemix_params_size(), 1424);
    // Sixteen guard bytes follow the 1424 (178 doubles of 8 bytes) and must keep their 0xAB fill.
    unsigned char buf[1424 + 16];
    std::memset(buf, 0xAB, sizeof buf);
    EXPECT_EQ(phonemix_default_params(buf), buf);
    for (size_t i = 1424; i < sizeof buf; ++i) ASSERT_EQ(buf[i], 0xAB) << "wrote past 1424 bytes";
    for (int i = 0; i < 178; ++i) {
        double v;
        // The byte buffer has no alignment guarantee for double, so each value is copied out
        // instead of being read through a cast pointer.
        std::memcpy(&v, buf + 8 * i, 8);
        EXPECT_EQ(v, expect[i]) << "offset " << 8 * i;
    }
    // The named fields sit at those offsets.
    PhonemixParams k;
    phonemix_default_params(&k);
    EXPECT_EQ(k.burst_min_mult, 2);
    EXPECT_EQ(k.glottal_fir[4], -0.008333333333333333);
    EXPECT_EQ(k.lookahead_time, -1);
}

TEST(DefaultBlocks, PhonemeTable) {
    const uint8_t *rom = phonemix_default_rom();
    // This compares addresses, not contents: repeated calls must hand out the same table.
    EXPECT_EQ(rom, phonemix_default_rom());
    struct Row {
        int code;
        uint8_t bytes[9];
    };
    const Row rows[] = {
        {0, {7, 9, 12, 0, 0, 0, 1, 0, 1}},   {1, {2, 14, 14, 0, 12, 0, 1, 1, 1}},
        {36, {1, 3, 12, 0, 8, 0, 0, 1, 1}},  {40, {4, 9, 14, 0, 0, 15, 0, 1, 0}},
        {43, {7, 9, 12, 0, 15, 0, 0, 0, 1}}, {48, {0, 7, 12, 0, 0, 15, 1, 1, 0}},
        {55, {0, 3, 9, 3, 10, 0, 1, 1, 1}},  {63, {1, 1, 14, 0, 8, 0, 1, 1, 1}},
    };
    // Rows are nine bytes apart and indexed by phoneme code, so row 43 starts at byte 387 and the
    // 64 rows fill 576 bytes.
    for (const Row &r : rows)
        EXPECT_EQ(std::memcmp(rom + 9 * r.code, r.bytes, 9), 0) << "row " << r.code;
    // Beyond the sampled rows, every row must keep its ranges: six values that fit four bits, then
    // three flags of 0 or 1.
    for (int code = 0; code < 64; ++code) {
        const uint8_t *row = rom + 9 * code;
        for (int i = 0; i < 6; ++i) EXPECT_LE(row[i], 15) << code;
        EXPECT_LE(row[6], 1);
        EXPECT_LE(row[7], 1);
        EXPECT_LE(row[8], 1);
    }
}

TEST(Creation, RefusesBlocksThatCannotRun) {
    struct Case {
        const char *name;
        int field;  // index of the double to change
        double value;
        double rate;
    };
    // Fields are addressed as doubles, so byte offset 680 becomes index 85, where the default
    // block holds 4.
    const int xck = 0, oversample = 680 / 8;
    // Each case spoils one thing only. The rate rows write 4 to oversample, which is already its
    // default, so the rate alone is the reason for refusal. An oversample of 0.5 is refused
    // because it truncates to 0.
    const Case cases[] = {
        {"oversample 0", oversample, 0, 44100},
        {"oversample 0.5", oversample, 0.5, 44100},
        {"oversample -1", oversample, -1, 44100},
        {"oversample NaN", oversample, kNaN, 44100},
        {"oversample huge", oversample, 1e9, 44100},
        {"rate 0", oversample, 4, 0},
        {"rate negative", oversample, 4, -44100},
        {"rate NaN", oversample, 4, kNaN},
        {"rate infinite", oversample, 4, kInf},
        {"rate below 1 Hz", oversample, 4, 0.5},
        {"clock 0", xck, 0, 44100},
        {"clock negative", xck, -5, 44100},
        {"clock NaN", xck, kNaN, 44100},
        {"clock infinite", xck, kInf, 44100},
        {"clock above 1 GHz", xck, 2e9, 44100},
    };
    for (const Case &c : cases) {
        std::vector<double> k = default_block();
        k[static_cast<size_t>(c.field)] = c.value;
        EXPECT_EQ(make(k, c.rate), nullptr) << c.name;
    }
    EXPECT_EQ(phonemix_new(nullptr, phonemix_default_rom(), 44100), nullptr);
    // The temporary vector lives until the end of the full expression, so its data pointer is
    // valid throughout the call.
    EXPECT_EQ(phonemix_new(default_block().data(), nullptr, 44100), nullptr);
    // The limits themselves are accepted.
    std::vector<double> edge = default_block();
    edge[oversample] = 1.9;  // truncated to 1
    edge[xck] = 1e9;
    // The lowest accepted rate, 1 Hz, meets the highest accepted clock, 1 GHz, in one instance.
    Owned a(make(edge, 1.0));
    EXPECT_NE(a.p, nullptr);
}

TEST(Creation, FreshInstance) {
    Owned o(make(default_block()));
    ASSERT_NE(o.p, nullptr);
    EXPECT_EQ(phonemix_reg(o.p, SSI263_CONTROL), SSI263_CTL);
    for (int r : {SSI263_DURATION_PHONEME, SSI263_INFLECTION, SSI263_RATE_INFLECTION,
                  SSI263_FILTER_FREQUENCY})
        EXPECT_EQ(phonemix_reg(o.p, r), 0);
    // SSI263_REGISTERS is one past the last register, so this and -1 check that reads on either
    // side of the range give 0.
    EXPECT_EQ(phonemix_reg(o.p, SSI263_REGISTERS), 0);
    EXPECT_EQ(phonemix_reg(o.p, -1), 0);
    EXPECT_EQ(phonemix_mode(o.p), -1);
    EXPECT_EQ(phonemix_request(o.p), 0);
    EXPECT_EQ(phonemix_time(o.p), 0.0);
    EXPECT_EQ(phonemix_get_snap_pitch(o.p), 0);
    // Any non-zero setting is stored as a flag, so 7 reads back as 1.
    phonemix_set_snap_pitch(o.p, 7);
    EXPECT_EQ(phonemix_get_snap_pitch(o.p), 1);
}

TEST(Creation, CopiesTheHostBuffers) {
    std::vector<double> k = default_block();
    std::vector<uint8_t> rom(phonemix_default_rom(), phonemix_default_rom() + 576);
    Owned a(phonemix_new(k.data(), rom.data(), 44100));
    Owned b(phonemix_new(k.data(), rom.data(), 44100));
    // Scribble over the host's copies after creating a; b is created before too.
    std::fill(k.begin(), k.end(), kNaN);
    std::fill(rom.begin(), rom.end(), 0xFF);
    speak(a.p, 2);
    speak(b.p, 2);
    std::vector<double> ya(2000), yb(2000);
    phonemix_run(a.p, 2000, ya.data());
    phonemix_run(b.p, 2000, yb.data());
    EXPECT_EQ(ya, yb);
    // Two silent instances would also compare equal. The energy floor demands actual sound, and
    // the finite check catches NaN leaking in from the overwritten block.
    double energy = 0.0;
    for (double v : ya) {
        ASSERT_TRUE(std::isfinite(v));
        energy += v * v;
    }
    EXPECT_GT(energy, 1e-3);
}

TEST(Instances, AreIndependent) {
    // The same script on two instances, interleaved with a third doing something else, gives
    // what one instance alone gives.
    const std::vector<double> k = default_block();
    // The third instance runs at another output rate, so anything derived from the rate and shared
    // between instances would disturb the other two.
    Owned alone(make(k)), a(make(k)), other(make(k, 22050));
    speak(alone.p, 48);
    speak(a.p, 48);
    speak(other.p, 2);
    phonemix_write(other.p, SSI263_FILTER_FREQUENCY, 0x10);
    std::vector<double> y1(300), y2(300), junk(300);
    // The intruder runs, restarts its phoneme and skips between the two runs being compared.
    // Comparing after every block of 300 samples, with filter and source state carried on for 6000
    // samples in all, shows the round in which a leak first appears.
    for (int round = 0; round < 20; ++round) {
        phonemix_run(alone.p, 300, y1.data());
        phonemix_run(other.p, 300, junk.data());
        phonemix_write(other.p, SSI263_DURATION_PHONEME, 0x45);
        phonemix_skip(other.p, 0.01);
        phonemix_run(a.p, 300, y2.data());
        ASSERT_EQ(y1, y2) << round;
    }
}

TEST(Interface, ToleratesANullInstance) {
    double out[4] = {1, 2, 3, 4};
    phonemix_free(nullptr);
    phonemix_write(nullptr, SSI263_DURATION_PHONEME, 1);
    phonemix_set_xck(nullptr, 1e6);
    phonemix_set_snap_pitch(nullptr, 1);
    phonemix_skip(nullptr, 1.0);
    EXPECT_EQ(phonemix_reg(nullptr, SSI263_DURATION_PHONEME), 0);
    EXPECT_EQ(phonemix_request(nullptr), 0);
    EXPECT_EQ(phonemix_mode(nullptr), -1);
    EXPECT_EQ(phonemix_time(nullptr), 0.0);
    EXPECT_EQ(phonemix_get_snap_pitch(nullptr), 0);
    EXPECT_EQ(phonemix_run(nullptr, 4, out), 0);
    EXPECT_EQ(phonemix_run_until_request(nullptr, 4, out), 0);
    // The state call reports its full count of 35 even without an instance and with room for only
    // 4. The check on out[0] comes after both runs and this call, so it covers all three leaving
    // the buffer alone.
    EXPECT_EQ(phonemix_state(nullptr, out, 4), 35);
    EXPECT_EQ(out[0], 1.0);
    EXPECT_EQ(phonemix_default_params(nullptr), nullptr);
}

TEST(Interface, ClockChangesOnlyToUsableRates) {
    Owned o(make(default_block()));
    // The duration bits go in before control clears CTL, because that is what selects mode 1 for
    // the durations measured below.
    phonemix_write(o.p, SSI263_DURATION_PHONEME, 0x45);
    phonemix_write(o.p, SSI263_CONTROL, 0x00);  // mode 1: a phoneme lasts one frame
    // The clock shows in the phoneme duration: one frame is 4096 * 16 / xck at RATE 0.
    auto duration_at = [&](double hz) {
        phonemix_set_xck(o.p, hz);
        phonemix_write(o.p, SSI263_DURATION_PHONEME, 0x45);
        double s[35];
        phonemix_state(o.p, s, 35);
        return s[PHONEMIX_STATE_DURATION];
    };
    EXPECT_DOUBLE_EQ(duration_at(1e6), 0.065536);
    // A rejected clock leaves the previous one running, so the duration stays at its 1 MHz value.
    // The later change to 2 MHz shows that good values are still taken after the refusals.
    for (double bad : {0.0, -5.0, kNaN, kInf, -kInf, 2e9, 0.5})
        EXPECT_DOUBLE_EQ(duration_at(bad), 0.065536) << bad;
    EXPECT_DOUBLE_EQ(duration_at(2e6), 0.032768);
}

TEST(Interface, StandbyIsExactlySilent) {
    Owned o(make(default_block()));
    // Prefilled with 1.0, so a sample that standby skipped instead of writing as zero would fail.
    // Time must still advance while silent.
    std::vector<double> y(3000, 1.0);
    EXPECT_EQ(phonemix_run(o.p, 3000, y.data()), 3000);
    for (double v : y) ASSERT_EQ(v, 0.0);
    EXPECT_NEAR(phonemix_time(o.p), 3000 / 44100.0, 1e-12);
}

TEST(Interface, RunsStayBoundedAtTheExtremes) {
    struct Case {
        const char *name;
        double xck;
        int ff;
        int n;
    };
    // The counts are small because the first case is heavy: with ticks of 2 ns, one sample at
    // 44100 Hz spans about 11000 ticks. In the second, a tick lasts 512 s, so all 50 samples take
    // up only about a millisecond of it.
    const Case cases[] = {
        {"fastest clock, shortest tick", 1e9, 255, 20},
        {"slowest clock, longest tick", 1.0, 0, 50},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Owned o(make(default_block()));
        speak(o.p, 48);
        phonemix_set_xck(o.p, c.xck);
        phonemix_write(o.p, SSI263_FILTER_FREQUENCY, c.ff);
        // One element more than requested serves as the sentinel behind the last sample.
        std::vector<double> y(static_cast<size_t>(c.n) + 1, 5.0);
        EXPECT_EQ(phonemix_run(o.p, c.n, y.data()), c.n);
        EXPECT_EQ(y.back(), 5.0);
        EXPECT_NEAR(phonemix_time(o.p), c.n / 44100.0, 1e-9);
    }
}

// At an output rate so high that one tick of the slowest clock spans more grid values than the
// run loop counts in advance: a run that starts with the rest of a short tick and then meets
// such a tick still delivers exactly what was asked, and nothing beyond its buffer.
TEST(Interface, ATickLongerThanAnyRunStaysInItsBuffer) {
    std::vector<double> k = default_block();
    // With oversample 1 the internal grid equals the output samples, so the tick lengths below can
    // be counted directly in samples.
    k[680 / 8] = 1;  // oversample
    Owned o(make(k, 1e13));
    ASSERT_NE(o.p, nullptr);
    speak(o.p, 48);
    phonemix_set_xck(o.p, 1e9);
    phonemix_write(o.p, SSI263_FILTER_FREQUENCY, 255);  // ticks of 2 ns, 20000 samples each
    const int n = 50000;  // two and a half ticks: the run ends inside one
    std::vector<double> y(n + 1, 5.0);
    EXPECT_EQ(phonemix_run(o.p, n, y.data()), n);
    phonemix_set_xck(o.p, 1.0);
    phonemix_write(o.p, SSI263_FILTER_FREQUENCY,
                   0);  // the next tick lasts 512 s, about 5e15 samples
    // The first call uses up the 10000 samples left of the short tick and then enters the long
    // one. The second lies wholly inside the long tick.
    for (int call = 0; call < 2; ++call) {
        std::fill(y.begin(), y.end(), 5.0);
        EXPECT_EQ(phonemix_run(o.p, n, y.data()), n) << call;
        EXPECT_EQ(y[n], 5.0) << call;
    }
}

TEST(Interface, NonsenseTuningStillRunsToCompletion) {
    // Every double NaN except what creation needs: the output may be garbage, but a run ends,
    // writes exactly n values and nothing outside them.
    struct Case {
        const char *name;
        double fill;
    };
    const Case cases[] = {
        {"NaN", kNaN}, {"infinite", kInf}, {"zero", 0.0}, {"negative", -3.0}, {"huge", 1e300}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Fills the whole block with the bad value, then restores the two fields that creation
        // checks, so the instance exists and the rest of the tuning reaches the run loop.
        std::vector<double> k(178, c.fill);
        k[0] = 1e6;      // xck_hz
        k[680 / 8] = 4;  // oversample
        Owned o(make(k));
        ASSERT_NE(o.p, nullptr);
        speak(o.p, 48);
        std::vector<double> y(1001, 5.0);
        EXPECT_EQ(phonemix_run(o.p, 1000, y.data()), 1000);
        EXPECT_EQ(y[1000], 5.0);
        // This run may stop early at a request, so only its upper limit is fixed.
        EXPECT_LE(phonemix_run_until_request(o.p, 500, y.data()), 500);
        phonemix_skip(o.p, 0.1);
        // Cycles through every register with values up to 299, so some writes exceed a byte. The
        // run afterwards must still deliver its full count.
        for (int i = 0; i < 300; ++i) phonemix_write(o.p, i % SSI263_REGISTERS, i);
        EXPECT_EQ(phonemix_run(o.p, 1000, y.data()), 1000);
        EXPECT_EQ(y[1000], 5.0);
    }
}

TEST(SignalFunctions, Pcm16) {
    struct Case {
        double in, gain;
        int16_t out;
    };
    // The product with the gain is limited to -1..1, scaled by 32767 and truncated toward zero:
    // 0.5 gives 16383.5 and so 16383, and -0.5 gives -16383. The scale is symmetric, so -32768
    // does not occur, and NaN becomes 0.
    const Case cases[] = {
        {2.0, 1, 32767},   {1.0, 1, 32767},   {0.99999, 1, 32766}, {-1.0, 1, -32767},
        {-3.0, 1, -32767}, {kNaN, 1, 0},      {0.5, 1, 16383},     {-0.5, 1, -16383},
        {0.25, 2, 16383},  {0.0, 1, 0},       {kInf, 1, 32767},    {-kInf, 1, -32767},
        {1e-9, 1, 0},      {0.6, -1, -19660},
    };
    for (const Case &c : cases) {
        int16_t out = 123;
        pmx_pcm16(&c.in, 1, c.gain, &out);
        EXPECT_EQ(out, c.out) << c.in << " x " << c.gain;
    }
    int16_t untouched = 9;
    pmx_pcm16(&cases[0].in, 0, 1.0, &untouched);
    EXPECT_EQ(untouched, 9);
}

TEST(SignalFunctions, OnePole) {
    struct Case {
        double b0, b1, a1;
        std::vector<double> in, out;
    };
    // The recurrence is y = b0 x + b1 x1 - a1 y1, so a negative a1 feeds back positively: with a1
    // = -0.5 an impulse gives 1, 0.5, 0.25, 0.125. These values are exact in binary, which allows
    // comparison without a tolerance.
    const Case cases[] = {
        {1, 0, 0, {0.5, -2, 3}, {0.5, -2, 3}},
        {0.5, 0.5, 0, {1, 1, 0, 0}, {0.5, 1, 0.5, 0}},      // two-point average
        {1, 0, -0.5, {1, 0, 0, 0}, {1, 0.5, 0.25, 0.125}},  // decaying pole
        {1, -1, 0, {3, 3, 5}, {3, 0, 2}},                   // difference
    };
    for (const Case &c : cases) {
        std::vector<double> buf = c.in;
        double state[2] = {0, 0};
        pmx_onepole(buf.data(), static_cast<int>(buf.size()), c.b0, c.b1, c.a1, state);
        EXPECT_EQ(buf, c.out);
        // The state holds the last input, then the last output. As filtering is done in place, the
        // input has to be taken from the case, not from the buffer.
        EXPECT_EQ(state[0], c.in.back());
        EXPECT_EQ(state[1], c.out.back());
        // The state carries across calls: halves give the same result.
        std::vector<double> split = c.in;
        double s2[2] = {0, 0};
        const int half = static_cast<int>(split.size()) / 2;
        pmx_onepole(split.data(), half, c.b0, c.b1, c.a1, s2);
        pmx_onepole(split.data() + half, static_cast<int>(split.size()) - half, c.b0, c.b1, c.a1,
                    s2);
        EXPECT_EQ(split, c.out);
    }
    double state[2] = {7, 8};
    double x = 1;
    // A count of zero must leave the state as it was, so an empty block between two others does
    // not break the continuity.
    pmx_onepole(&x, 0, 1, 1, 1, state);
    EXPECT_EQ(state[0], 7);
    EXPECT_EQ(state[1], 8);
}

TEST(RunAndSkip, SpeechSplitAndTimed) {
    Owned a(make(default_block())), b(make(default_block()));
    speak(a.p, 2);
    speak(b.p, 2);
    std::vector<double> whole(256), first(100), second(156);
    EXPECT_EQ(phonemix_run(a.p, 256, whole.data()), 256);
    EXPECT_EQ(phonemix_run(b.p, 100, first.data()), 100);
    EXPECT_EQ(phonemix_run(b.p, 156, second.data()), 156);
    first.insert(first.end(), second.begin(), second.end());
    // Splitting 256 samples into 100 and 156 must not change a bit, so whatever is pending at the
    // cut has to carry over in the instance. The elapsed times are compared exactly too, so they
    // may not depend on how the run was divided.
    EXPECT_EQ(first, whole);
    EXPECT_EQ(phonemix_time(a.p), phonemix_time(b.p));
}
