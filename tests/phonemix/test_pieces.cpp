// The synthesizer's building blocks driven on their own: resonator sections, the pitch source,
// the glottal filter and the noise generator.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

#include "phonemix/cascade.h"
#include "phonemix/resonator.h"
#include "phonemix/sources.h"

using phonemix::GlottalFilter;
using phonemix::NoiseSource;
using phonemix::PitchSource;
using phonemix::Resonator;

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

// Steady-state amplitude of a section's response to a unit sine at `freq` (cycles per tick).
double sine_gain(Resonator r, double freq) {
    const int settle = 20000, measure = 40000;
    double sc = 0.0, cc = 0.0;
    for (int i = 0; i < settle + measure; ++i) {
        const double y = r.step(std::sin(kTwoPi * freq * i));
        if (i >= settle) {
            sc += y * std::sin(kTwoPi * freq * i);
            cc += y * std::cos(kTwoPi * freq * i);
        }
    }
    return 2.0 / measure * std::hypot(sc, cc);
}

double dc_gain(Resonator r) {
    double y = 0.0;
    for (int i = 0; i < 100000; ++i) y = r.step(1.0);
    return y;
}

}  // namespace

TEST(Resonator, CoefficientsOfTheFixedSections) {
    struct Case {
        const char *name;
        double freq, bw;
        bool lowpass, unit_peak;
        double A, B, C;
    };
    const Case cases[] = {
        // The noise colouring filter and F4 with the built-in tuning.
        {"noise filter", 0.28, 0.15, true, true, 0.305466, -0.233937, 0.389661},
        {"F4", 0.163, 0.03, true, false, 0.220519, 0.946127, 0.828204},
        {"F4 without zeros", 0.163, 0.03, false, false, 4 * 0.220519, 0.946127, 0.828204},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Resonator r;
        r.lowpass = c.lowpass;
        if (c.unit_peak) {
            r.set_unit_peak_bandpass(kTwoPi * c.freq, c.bw);
        } else {
            r.set_resonance(kTwoPi * c.freq, c.bw);
        }
        EXPECT_NEAR(r.A, c.A, 2e-6);
        EXPECT_NEAR(r.B, c.B, 1e-6);
        EXPECT_NEAR(r.C, c.C, 1e-6);
    }
}

TEST(Resonator, ResonatorsHaveUnitGainAtDc) {
    struct Case {
        double freq, bw;
        bool lowpass;
    };
    const Case cases[] = {
        {0.0148, 0.0025, true}, {0.163, 0.03, true}, {0.24, 0.06, false}, {0.4, 0.01, true}};
    for (const Case &c : cases) {
        Resonator r;
        r.lowpass = c.lowpass;
        r.set_resonance(kTwoPi * c.freq, c.bw);
        EXPECT_NEAR(dc_gain(r), 1.0, 1e-9) << c.freq;
    }
}

TEST(Resonator, UnitPeakBandPassPassesItsCentreAtGainOne) {
    struct Case {
        double freq, bw;
    };
    const Case cases[] = {{0.28, 0.15}, {0.1, 0.05}, {0.4, 0.02}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.freq);
        Resonator r;
        r.lowpass = 1;  // the band-pass numerator takes precedence
        r.set_unit_peak_bandpass(kTwoPi * c.freq, c.bw);
        EXPECT_NEAR(sine_gain(r, c.freq), 1.0, 1e-3);
        EXPECT_LT(sine_gain(r, c.freq * 0.5), 0.9);
        EXPECT_NEAR(dc_gain(r), 0.0, 1e-12);
    }
}

TEST(Resonator, LowpassZerosNullNyquist) {
    Resonator r;
    r.lowpass = 1;
    r.set_resonance(kTwoPi * 0.24, 0.06);
    double y = 0.0;
    for (int i = 0; i < 2000; ++i) y = r.step(i % 2 ? 1.0 : -1.0);
    EXPECT_NEAR(y, 0.0, 1e-12);
}

TEST(Resonator, LanesStepAsTheSections) {
    // The tick runs the six sections as lanes that prepare each next output a tick ahead; they
    // must produce the sections' own outputs and leave the sections' memories as stepping them
    // would, for every numerator, also when F1..F3 are redesigned in the middle.
    struct Case {
        const char *name;
        int lowpass, bandpass_noise;
    };
    const Case cases[] = {
        {"double zeros", 1, 1}, {"no zeros", 0, 1}, {"lowpass noise", 1, 0}, {"plain noise", 0, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Resonator sections[6], lanes_of[6];
        for (int k = 0; k < 6; ++k) {
            sections[k].lowpass = c.lowpass;
            const double theta = kTwoPi * (0.02 + 0.05 * k), bw = 0.003 * (k + 1);
            if (k == 5 && c.bandpass_noise) {
                sections[k].set_unit_peak_bandpass(theta, bw);
            } else {
                sections[k].set_resonance(theta, bw);
            }
        }
        std::mt19937 gen(3);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        for (int i = 0; i < 50; ++i)  // some history to start from
            for (Resonator &r : sections) r.step(u(gen));
        for (int k = 0; k < 6; ++k) lanes_of[k] = sections[k];
        phonemix::FilterLanes lanes;
        lanes.load(lanes_of, lanes_of[5], true);
        for (int i = 0; i < 3000; ++i) {
            if (i == 1000 || i == 2000) {
                for (int k = 0; k < 3; ++k) {
                    sections[k].set_resonance(kTwoPi * (0.03 + 0.01 * i / 1000 + 0.02 * k), 0.004);
                    lanes_of[k].set_resonance(kTwoPi * (0.03 + 0.01 * i / 1000 + 0.02 * k), 0.004);
                }
                lanes.reload_variable(lanes_of);
            }
            double x[6], y[6];
            for (int k = 0; k < 6; ++k) {
                x[k] = u(gen);
                y[k] = lanes.out(k, x[k]);
                ASSERT_EQ(y[k], sections[k].step(x[k])) << i << " lane " << k;
            }
            lanes.advance(x, y);
        }
        lanes.store(lanes_of, lanes_of[5]);
        for (int k = 0; k < 6; ++k) {
            EXPECT_EQ(lanes_of[k].y1, sections[k].y1) << k;
            EXPECT_EQ(lanes_of[k].y2, sections[k].y2) << k;
            EXPECT_EQ(lanes_of[k].x1, sections[k].x1) << k;
            EXPECT_EQ(lanes_of[k].x2, sections[k].x2) << k;
        }
    }
}

TEST(PitchSource, CosineOfThePhase) {
    // Octant edges, both signs, and the wrap near a whole turn.
    for (double x : {0.0, 0.01, 0.125, 0.1250001, 0.25, 0.3, 0.375, 0.4, 0.5, 0.5000001, 0.625,
                     0.75, 0.875, 0.999, -0.001, -0.25, -0.6, -0.999, 0.9999999999})
        EXPECT_NEAR(phonemix::cos_turns(x), std::cos(kTwoPi * x), 1e-15) << x;
    std::mt19937 gen(5);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int i = 0; i < 20000; ++i) {
        const double x = u(gen);
        ASSERT_NEAR(phonemix::cos_turns(x), std::cos(kTwoPi * x), 1e-15) << x;
    }
    EXPECT_DOUBLE_EQ(phonemix::cos_turns(3.25), std::cos(kTwoPi * 3.25));
}

TEST(PitchSource, TabulatedCosineAgreesWithTheSeries) {
    // The per-tick cosine comes from a table of 256 steps and a short series; it must equal
    // cos_turns up to rounding everywhere in a turn: on the steps, halfway between them (the
    // largest distance the series covers), near the zeros, and right below a whole turn.
    // Outside [0, 1) it is cos_turns itself.
    const auto table = std::make_unique<phonemix::TurnCosine>();
    const phonemix::TurnCosine &c = *table;
    struct Case {
        double x, tol;
    };
    const Case cases[] = {
        {0.0, 0.0},         {1.0 / 256, 1e-15},    {0.5 / 256, 1e-15},   {1.5 / 256, 1e-15},
        {0.25, 1e-16},      {0.25 + 1e-9, 1e-15},  {0.75 - 1e-9, 1e-15}, {0.5, 1e-15},
        {0.1234567, 1e-15}, {0.9999999999, 1e-15}, {255.5 / 256, 1e-15}, {-0.3, 0.0},
        {1.25, 0.0},        {-1.0, 0.0},
    };
    for (const Case &k : cases) EXPECT_NEAR(c(k.x), phonemix::cos_turns(k.x), k.tol) << k.x;
    std::mt19937 gen(9);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int i = 0; i < 20000; ++i) {
        const double x = u(gen);
        ASSERT_NEAR(c(x), std::cos(kTwoPi * x), 1e-15) << x;
    }
}

TEST(PitchSource, ModulationOfManyTicksEqualsOneAtATime) {
    // The stretch computes 1 + depth cos(2 pi x) four phases at a time; every lane must give
    // the bits of the scalar cosine, on the table's steps, halfway between them, at both ends
    // of the turn, and for counts that leave a scalar tail.
    const auto table = std::make_unique<phonemix::TurnCosine>();
    const phonemix::TurnCosine &c = *table;
    std::vector<double> x = {0.0,
                             1.0 / 256,
                             0.5 / 256,
                             std::nextafter(0.5 / 256, 0.0),
                             std::nextafter(0.5 / 256, 1.0),
                             0.25,
                             0.5,
                             0.75,
                             std::nextafter(1.0, 0.0),
                             255.5 / 256,
                             0x1p-60};
    std::mt19937 gen(4);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int i = 0; i < 53; ++i) x.push_back(u(gen));
    for (double depth : {1.0, 0.37, -2.0}) {
        for (int n : {0, 1, 3, 4, 7, 64}) {
            std::vector<double> out(static_cast<size_t>(n));
            c.modulation(x.data(), n, depth, out.data());
            for (int k = 0; k < n; ++k)
                ASSERT_EQ(out[k], 1.0 + depth * c(x[k])) << "x " << x[k] << " n " << n;
        }
    }
}

TEST(PitchSource, PulsesSplitAtTheBoundary) {
    struct Case {
        double phase, f;
        int interp;
        double q, carry, next_phase;
    };
    const Case cases[] = {
        // A boundary a quarter into the tick: three quarters now, one quarter next tick.
        {0.75, 1.0, 1, 0.75, 0.25, 0.75},
        {0.75, 1.0, 0, 1.0, 0.0, 0.75},
        {0.1, 0.3, 1, 0.0, 0.0, 0.4},
        // Two boundaries in one tick, at 0.32 and 0.72 of it.
        {0.2, 2.5, 1, 0.68 + 0.28, 0.32 + 0.72, 0.7},
        {0.2, 2.5, 0, 2.0, 0.0, 0.7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.f);
        PitchSource s;
        s.phase = c.phase;
        s.interp = c.interp;
        EXPECT_NEAR(s.step(c.f), c.q, 1e-12);
        EXPECT_NEAR(s.carry, c.carry, 1e-12);
        EXPECT_NEAR(s.phase, c.next_phase, 1e-12);
        // The carried part arrives with the next tick.
        const double carried = s.carry;
        s.phase = 0.0;
        EXPECT_NEAR(s.step(0.5), carried, 1e-15);
    }
}

TEST(PitchSource, EmitsOneUnitPerPeriod) {
    for (double f : {0.013, 0.37, 1.0, 3.7}) {
        PitchSource s;
        const int n = 5003;  // n * f stays clear of an integer, so rounding cannot move a boundary
        double total = 0.0;
        for (int i = 0; i < n; ++i) total += s.step(f);
        // Everything emitted plus what is still carried equals the boundaries crossed.
        EXPECT_NEAR(total + s.carry, std::floor(n * f), 1e-6) << f;
    }
}

TEST(PitchSource, BrokenIncrementEmitsNothingAndKeepsThePhase) {
    for (double f : {std::numeric_limits<double>::infinity(), std::nan(""), 1e12, -1e12}) {
        PitchSource s;
        s.phase = 0.25;
        s.carry = 0.5;
        EXPECT_EQ(s.step(f), 0.5);
        EXPECT_EQ(s.phase, 0.25);
    }
}

TEST(GlottalFilter, TapCountAndNormalisation) {
    struct Case {
        double taps;
        double fir0, fir1;
        int n, active;
        double coef0;
    };
    const Case cases[] =
        {
            {0, 1.0, 0.5, 1, 0, 1.0},  // out of range: one tap, exactly 1.0, so bypassed
            {65, 1.0, 0.5, 1, 0, 1.0},
            {-3, 1.0, 0.5, 1, 0, 1.0},
            {std::nan(""), 1.0, 0.5, 1, 0, 1.0},
            {1, 2.0, 0.5, 1, 1, 1.0},  // normalised by its own sum
            {2, 1.0, 3.0, 2, 1, 0.25},
            {2.9, 0.0, 0.0, 2, 1, 0.0},  // all zero: the sum counts as 1, the source is silent
        };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.taps);
        double fir[64] = {c.fir0, c.fir1};
        GlottalFilter g;
        g.configure(fir, c.taps);
        EXPECT_EQ(g.n, c.n);
        EXPECT_EQ(g.active, c.active);
        EXPECT_DOUBLE_EQ(g.coef[0], c.coef0);
        if (c.active) {
            EXPECT_EQ(g.step(1.0), c.coef0);
        }
    }
}

TEST(GlottalFilter, MatchesDirectConvolutionForSparsePulses) {
    double fir[64] = {};
    for (int k = 0; k < 36; ++k) fir[k] = std::cos(0.3 * k) + 0.1 * k;
    GlottalFilter g;
    g.configure(fir, 36);
    // Pulses closer than, equal to and further apart than the filter length, and a split pulse.
    std::vector<double> in(400, 0.0);
    for (int at : {3, 10, 46, 82, 83, 200, 236, 237}) in[static_cast<size_t>(at)] = 0.6 + 0.01 * at;
    for (size_t i = 0; i < in.size(); ++i) {
        double expect = 0.0;
        for (int k = 0; k < 36 && static_cast<int>(i) - k >= 0; ++k)
            expect += g.coef[k] * in[i - k];
        EXPECT_NEAR(g.step(in[i]), expect, 1e-14) << i;
    }
}

TEST(GlottalFilter, PulseListAndFullHistoryGiveTheDirectSum) {
    // Few pulses in the window go through the list of non-zero inputs, many (a high pitch)
    // through the full history, and the filter moves between the two as trains start and stop;
    // every output must be the direct sum over the window in the same order, to the bit.
    struct Case {
        int taps, period, split_every, burst_start, burst_len;
    };
    const Case cases[] = {
        {36, 200, 0, 0, 0},    // sparse pulses only
        {36, 37, 2, 0, 0},     // split pulses, about one per window
        {36, 3, 0, 100, 150},  // a dense train between quiet stretches
        {36, 1, 0, 50, 40},    // every tick non-zero for a while
        {36, 5, 3, 0, 600},    // dense with split pulses throughout
        {64, 9, 0, 60, 300},   // the longest filter
        {1, 4, 0, 0, 0},       // one tap
        {8, 1, 0, 10, 7},      // a train just shorter than the list
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.taps << " taps, period " << c.period);
        double fir[64] = {};
        for (int k = 0; k < c.taps; ++k) fir[k] = std::cos(0.3 * k) + 0.1 * k + 0.05;
        GlottalFilter g;
        g.configure(fir, c.taps);
        std::vector<double> in(800, 0.0);
        for (int i = 0; i < 800; ++i) {
            const bool in_burst =
                c.burst_len == 0 || (i >= c.burst_start && i < c.burst_start + c.burst_len);
            if (in_burst && i % c.period == 0) {
                in[static_cast<size_t>(i)] += 0.7 + 0.001 * i;
                if (c.split_every && (i / c.period) % c.split_every == 0 && i + 1 < 800)
                    in[static_cast<size_t>(i) + 1] += 0.2;
            }
        }
        for (size_t i = 0; i < in.size(); ++i) {
            double expect = 0.0;
            for (int k = 0; k < g.n && static_cast<int>(i) - k >= 0; ++k)
                expect += g.coef[k] * in[i - k];
            ASSERT_EQ(g.step(in[i]), expect) << i;
        }
    }
}

TEST(NoiseSource, MaximalLengthRegisters) {
    // x^N + x^(N-1) + 1 is primitive for these lengths, so the register visits every non-zero
    // state before it repeats.
    for (int bits : {3, 4, 7, 15}) {
        NoiseSource n;
        n.configure(bits, 1.0);
        const uint64_t period = (uint64_t{1} << bits) - 1;
        uint64_t steps = 0;
        do {
            n.step();
            ++steps;
        } while (n.lfsr != 1 && steps <= period);
        EXPECT_EQ(steps, period) << bits;
    }
}

TEST(NoiseSource, OutputIsTheLastFeedbackBit) {
    NoiseSource n;
    n.configure(15, 1.0);
    for (int i = 0; i < 100; ++i) {
        const double v = n.step();
        EXPECT_EQ(v, (n.lfsr & 1) ? 1.0 : -1.0);
    }
}

TEST(NoiseSource, HalfRateClockShiftsEverySecondTick) {
    NoiseSource full, half;
    full.configure(15, 1.0);
    half.configure(15, 0.5);
    for (int i = 0; i < 50; ++i) {
        const double before = half.value;
        const uint64_t state = half.lfsr;
        half.step();
        EXPECT_EQ(half.lfsr, state);  // odd ticks only accumulate
        EXPECT_EQ(half.value, before);
        half.step();
        EXPECT_EQ(half.value, full.step());
        EXPECT_EQ(half.lfsr, full.lfsr);
    }
}

TEST(NoiseSource, ManyShiftsEqualOneAfterTheOther) {
    // shift_many takes up to bits - 1 steps from one word operation and hands the outputs out
    // four at a time: for short and long registers and for counts on either side of its word
    // and of its groups of four, the outputs, the register and the held value are those of
    // shift() step after step, and nothing is written beyond the three spare places.
    for (int bits : {2, 3, 5, 15, 23, 32, 63}) {
        for (int n : {0, 1, 3, 4, 13, 63, 64, 65, 127, 128, 255, 256}) {
            SCOPED_TRACE(testing::Message() << bits << " bits, " << n << " steps");
            NoiseSource a, b;
            a.configure(bits, 1.0);
            b.configure(bits, 1.0);
            for (int i = 0; i < 3 * bits + 7; ++i) {  // away from the seed
                a.shift();
                b.shift();
            }
            double many[NoiseSource::kManyMax + 5];
            for (double &v : many) v = 9.0;
            a.shift_many(n, many);
            for (int i = 0; i < n; ++i) ASSERT_EQ(many[i], b.shift()) << i;
            EXPECT_EQ(a.lfsr, b.lfsr);
            EXPECT_EQ(a.value, b.value);
            EXPECT_EQ(many[n + 3], 9.0);
        }
    }
}

TEST(NoiseSource, SingleShiftEqualsTheClockedStep) {
    // With a clock step of one, a clock that a step leaves unchanged shifts once per tick:
    // shift() must then be step() to the bit, the clock included. A clock with bits below
    // what adding one keeps is changed by the first step, so it does not qualify until then.
    struct Case {
        double clock;
        bool at_once;  // qualifies before the first step
    };
    const Case cases[] = {{0.0, true},    {0.5, true},  {0.25 + 0x1p-52, true},
                          {1e-20, false}, {0.1, false}, {-0.0, false}};
    for (const Case &k : cases) {
        NoiseSource a, b;
        a.configure(15, 1.0);
        b.configure(15, 1.0);
        a.clock = b.clock = k.clock;
        EXPECT_EQ(a.shifts_once(), k.at_once) << k.clock;
        if (!a.shifts_once()) {
            a.step();
            b.step();
            ASSERT_TRUE(a.shifts_once()) << k.clock;
        }
        for (int i = 0; i < 200; ++i) {
            ASSERT_EQ(a.shift(), b.step()) << k.clock << " tick " << i;
            ASSERT_EQ(a.lfsr, b.lfsr);
            ASSERT_EQ(std::signbit(a.clock), std::signbit(b.clock));
            ASSERT_EQ(a.clock, b.clock);
        }
    }
    NoiseSource slow;
    slow.configure(15, 0.5);
    EXPECT_FALSE(slow.shifts_once());  // it shifts every second tick
}

TEST(NoiseSource, OutOfRangeSettingsStayBounded) {
    struct Case {
        double bits, step;
        int expect_bits;
    };
    const Case cases[] = {{0, 1, 2},      {-4, 1, 2},
                          {100, 1, 63},   {std::nan(""), 1, 15},
                          {15, 1e30, 15}, {15, std::numeric_limits<double>::infinity(), 15}};
    for (const Case &c : cases) {
        NoiseSource n;
        n.configure(c.bits, c.step);
        EXPECT_EQ(n.bits, c.expect_bits);
        for (int i = 0; i < 3; ++i) n.step();  // returns: no endless shifting
        EXPECT_LE(n.lfsr, n.mask);
        EXPECT_FALSE(n.clock >= 1.0);
    }
}
