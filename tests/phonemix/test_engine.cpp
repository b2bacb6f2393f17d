// The per-tick synthesizer of a whole instance: what creation sets up, the formant law and the
// quantizer, the sources as the registers drive them, and the tick's output stage.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "fixture.h"
#include "phonemix/tick.h"

using namespace pmxtest;

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kTwoPi = 2.0 * std::numbers::pi;
}  // namespace

TEST(Creation, FixedTablesFromTheDefaults) {
    Instance p = make();
    ASSERT_TRUE(p);
    EXPECT_DOUBLE_EQ(p->dc_r, 0.9748672587712817);
    const double cycle[8] = {0, 0.00010233345472033856,  0.0001,  0.00003908790151697096,
                             0, -0.00003908790151697096, -0.0001, -0.00010233345472033856};
    for (int i = 0; i < 8; ++i) EXPECT_NEAR(p->leak[i], cycle[i], 1e-19) << i;
    EXPECT_EQ(p->env_floor, 0.0);
    EXPECT_EQ(p->decim.ntaps(), 193);
    for (int k = 0; k < 6; ++k) EXPECT_EQ(p->quant[k], 0);
    EXPECT_EQ(p->noise.lfsr, 1u);
    EXPECT_EQ(p->noise.value, 1.0);
    EXPECT_EQ(p->env, 1.0);
    EXPECT_EQ(p->gain_u, 0.5);
    EXPECT_EQ(p->gain_v, 0.5);
    EXPECT_TRUE(p->noise_filter_on);
    EXPECT_TRUE(p->noise_filter.bandpass);
    EXPECT_EQ(p->xck, 1e6);
    // F1..F3 are already set for code 0.
    const double r = std::exp(-std::numbers::pi * 0.0025);
    EXPECT_DOUBLE_EQ(p->formant[phonemix::kF1].B, 2 * r * std::cos(0.09287194259222491));
}

TEST(Creation, TuningDependentTables) {
    struct Case {
        const char *name;
        void (*tune)(PhonemixParams &);
        double env_floor, leak1, dc_r;
    };
    const Case cases[] = {
        {"floor -6 dB",
         [](PhonemixParams &k) {
             k.env_floor_enable = 1;
             k.env_floor_db = -6;
         },
         0.5011872336272722, 0.00010233345472033856, 0.9748672587712817},
        {"floor set but disabled", [](PhonemixParams &k) { k.env_floor_db = -6; }, 0.0,
         0.00010233345472033856, 0.9748672587712817},
        {"louder leak, no second tone",
         [](PhonemixParams &k) {
             k.leak_db = -40;
             k.leak2_db = -400;
         },
         0.0, 0.001 * std::sqrt(0.5), 0.9748672587712817},
        {"dc corner", [](PhonemixParams &k) { k.dc_corner = 0.01; }, 0.0, 0.00010233345472033856,
         1 - kTwoPi * 0.01},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Instance p = make(c.tune);
        ASSERT_TRUE(p);
        EXPECT_NEAR(p->env_floor, c.env_floor, 1e-15);
        EXPECT_NEAR(p->leak[1], c.leak1, 1e-18);
        EXPECT_DOUBLE_EQ(p->dc_r, c.dc_r);
    }
}

TEST(Creation, NoiseFilterModes) {
    struct Case {
        double mode;
        int on, bandpass;
        double A, B, C;
    };
    const double r = std::exp(-std::numbers::pi * 0.15);
    const double B = 2 * r * std::cos(kTwoPi * 0.28);
    const Case cases[] = {
        {0, 0, 0, 1.0, 0.0, 0.0},      {1, 1, 0, 0.25 * (1 - B + r * r), B, r * r},
        {2, 1, 1, 0.305466, B, r * r}, {3, 1, 0, 1.0, 0.0, 0.0},
        {-1, 1, 0, 1.0, 0.0, 0.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        Instance p = make([&](PhonemixParams &k) { k.noise_filter_mode = c.mode; });
        EXPECT_EQ(p->noise_filter_on, c.on);
        EXPECT_EQ(p->noise_filter.bandpass, c.bandpass);
        EXPECT_NEAR(p->noise_filter.A, c.A, 1e-6);
        EXPECT_DOUBLE_EQ(p->noise_filter.B, c.B);
        EXPECT_DOUBLE_EQ(p->noise_filter.C, c.C);
    }
}

TEST(FormantLaw, AnglesOfTheCapacitorCodes) {
    const PhonemixParams k = defaults();
    struct Case {
        int section, code;
        double theta;
    };
    const Case cases[] = {
        {0, 0, 0.09287194259222491},
        {0, 15, 0.21691752178177734},
        {1, 5, 2 * std::asin(0.5 * std::sqrt(0.02837 * (1.75 + 1 + 4)))},
        {2, 10, 2 * std::asin(0.5 * std::sqrt(0.03795 * (4.07 + 2 + 8)))},
    };
    for (const Case &c : cases)
        EXPECT_DOUBLE_EQ(phonemix::formant_angle(k, c.section, c.code), c.theta)
            << c.section << "/" << c.code;
    EXPECT_NEAR(phonemix::formant_angle(k, 0, 0) / kTwoPi, 0.014781, 1e-6);

    PhonemixParams wide = k;
    wide.res_scale[1] = 10.0;  // beyond the law's range: clamped
    EXPECT_DOUBLE_EQ(phonemix::formant_angle(wide, 1, 15), 2 * std::asin(0.999));
    wide.res_scale[2] = -1.0;  // negative capacitance: no resonance
    EXPECT_EQ(phonemix::formant_angle(wide, 2, 7), 0.0);
}

TEST(Quantizer, RoundsTiesToEvenOrFloors) {
    struct Case {
        double value;
        double round_flag;
        int code;
    };
    const Case cases[] = {
        {7.5, 1, 8},  {6.5, 1, 6},   {6.4999, 1, 6}, {6.51, 1, 7}, {7.5, 0, 7}, {6.5, 0, 6},
        {6.99, 0, 6}, {15.7, 1, 15}, {22, 0, 15},    {-0.4, 1, 0}, {-3, 0, 0},  {kNaN, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << " round " << c.round_flag);
        Instance p = make([&](PhonemixParams &k) { k.quant_round = c.round_flag; });
        for (double &v : p->cur) v = c.value;
        phonemix::quantize(*p, false);
        for (int k = 0; k < 6; ++k) EXPECT_EQ(p->quant[k], c.code);
    }
}

TEST(Quantizer, FormantsFollowTheirCodes) {
    Instance p = make();
    p->cur[0] = 15;
    p->cur[1] = 4;
    p->cur[3] = 3;
    phonemix::quantize(*p, false);
    const double r1 = std::exp(-std::numbers::pi * 0.0025);
    EXPECT_DOUBLE_EQ(p->formant[phonemix::kF1].B, 2 * r1 * std::cos(0.21691752178177734));
    EXPECT_DOUBLE_EQ(p->formant[phonemix::kF1].C, r1 * r1);
    // F2's bandwidth widens with parameter 3: 0.004 * (1 + 0.5 * 3).
    const double r2 = std::exp(-std::numbers::pi * 0.01);
    EXPECT_DOUBLE_EQ(p->formant[phonemix::kF2].C, r2 * r2);
    EXPECT_DOUBLE_EQ(p->formant[phonemix::kF2].B,
                     2 * r2 * std::cos(phonemix::formant_angle(p->params, 1, 4)));
    EXPECT_DOUBLE_EQ(p->formant[phonemix::kF2].A, 0.25 * (1 - p->formant[1].B + p->formant[1].C));
}

TEST(ParameterSlide, StepsAndLandsWithoutOvershoot) {
    struct Case {
        int k;
        double cur, target, j, expect;
    };
    const Case cases[] = {
        {0, 0, 10, 1.0, 2.25},  // F1 slides at 2.25 times the articulation step
        {1, 10, 0, 1.0, 9.0},     {4, 0, 15, 1.0, 6.0},   // amplitudes: times amp_artic_factor
        {5, 15, 0, 0.5, 12.0},    {0, 9, 10, 1.0, 10.0},  // within one step: lands exactly
        {4, 14.5, 15, 0.1, 15.0}, {2, 3, 3, 1.0, 3.0},
    };
    for (const Case &c : cases) {
        Instance p = make();
        p->cur[c.k] = c.cur;
        p->target[c.k] = static_cast<unsigned>(c.target);
        phonemix::slide_parameters(*p, c.j);
        EXPECT_EQ(p->cur[c.k], c.expect) << c.k << " " << c.cur;
    }
}

TEST(ParameterSlide, WholeStepRangeAgreesWithApproach) {
    // Inside the range where a step is known to be whole, the tick adds the step without the
    // landing test; there approach() must give exactly that sum. Each case walks cur from the
    // range's edge outward; steps without a usable range must have none.
    constexpr double kInf = std::numeric_limits<double>::infinity();
    struct Case {
        double target, step;
        bool ranged;
    };
    const Case cases[] = {
        {15, 1.0 / 4096, true},   {0, 1e-4, true},    {7, 0.3, true},
        {15, 15 * 0x1p-52, true}, {3, 2.5, true},     {15, 1e-16, false},
        {0, 0.0, false},          {5, -0.01, false},  {5, kInf, false},
        {5, std::nan(""), false}, {0, 1e-310, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.target << " " << c.step);
        const phonemix::WholeStepRange r = phonemix::whole_step_range(c.target, c.step);
        if (!c.ranged) {
            EXPECT_EQ(r.below, -kInf);
            EXPECT_EQ(r.above, kInf);
            continue;
        }
        ASSERT_LT(r.below, c.target);
        ASSERT_GT(r.above, c.target);
        for (int i = 0; i < 200; ++i) {
            const double up = std::nextafter(r.below, -kInf) - i * c.step * 0.37;
            const double below = i == 0 ? r.below : up;
            EXPECT_EQ(phonemix::approach(below, c.target, c.step), below + c.step) << below;
            const double down =
                i == 0 ? r.above : std::nextafter(r.above, kInf) + i * c.step * 0.37;
            EXPECT_EQ(phonemix::approach(down, c.target, c.step), down - c.step) << down;
        }
    }
}

TEST(PitchDrive, IncrementPerTickFollowsInflectionAndClock) {
    struct Case {
        int ff, reg1, reg2;
        double xck;
        double f;
    };
    // f = o / T with o = 2 (256 - FF) / xck and T = (4096 - P) * 8 / xck.
    const Case cases[] = {
        {0, 0, 0, 1e6, 512.0 / (4096 * 8)},
        {0xE8, 0x80, 0, 1e6, 48.0 / ((4096 - 1024) * 8)},
        {0xE8, 0xFF, 0x0F, 1e6, 48.0 / (1 * 8)},  // P = 4095, the highest pitch
        {0xFF, 0x10, 0x05, 2e6, 2.0 / ((4096 - 133) * 8)},
    };
    for (const Case &c : cases) {
        Instance p = make();
        phonemix_set_xck(p.get(), c.xck);
        phonemix_write(p.get(), SSI263_INFLECTION, c.reg1);
        activate(*p, 1, c.reg2, c.ff);
        p->pitch.phase = 0.0;
        ticks(*p, 1);
        EXPECT_NEAR(p->pitch.phase, std::fmod(c.f, 1.0), 1e-12) << c.ff;
    }
}

TEST(Tick, NoiseGainsGlideToTheirTargets) {
    // Code 48 is open with frication 15 and the pair (0, 1): U heads for 0, V for 15, both by
    // the articulation step times amp_artic_factor per tick.
    Instance p = make();
    activate(*p, 1);
    say(*p, 48, 1);
    p->noise_u = 3.0;
    p->noise_v = 0.0;
    const double step = phonemix::compute_timing(*p, phonemix::tick_period(*p)).artic_step * 6;
    ticks(*p, 1);
    EXPECT_DOUBLE_EQ(p->noise_u, 3.0 - step);
    EXPECT_DOUBLE_EQ(p->noise_v, step);
    ticks(*p, 5000);
    EXPECT_EQ(p->noise_u, 0.0);
    EXPECT_EQ(p->noise_v, 15.0);
}

TEST(Tick, CachedQuantitiesFollowEveryChange) {
    // The tick keeps the codes, its timing and the pitch increment from one tick to the next;
    // whatever the host changes between ticks, they must equal a fresh computation.
    for (double round_flag : {1.0, 0.0}) {
        SCOPED_TRACE(round_flag);
        Instance p = make([&](PhonemixParams &k) { k.quant_round = round_flag; });
        activate(*p, 3);
        // FF first changes while the pitch holds still, later while it glides.
        enum {
            kDP = SSI263_DURATION_PHONEME,
            kI = SSI263_INFLECTION,
            kRI = SSI263_RATE_INFLECTION
        };
        enum { kC = SSI263_CONTROL, kFF = SSI263_FILTER_FREQUENCY };
        const int script[][2] = {{kDP, 0x02}, {kFF, 0xF0}, {kI, 0x80},  {kDP, 0x4D},
                                 {kRI, 0x30}, {kC, 0x25},  {kDP, 0xB0}, {kI, 0xF9},
                                 {kFF, 0x10}, {kRI, 0x0B}, {kDP, 0x27}, {kC, 0x7F}};
        int step = 0;
        for (int i = 0; i < 24000; ++i) {
            if (i % 2000 == 0) {
                phonemix_write(p.get(), script[step][0], script[step][1]);
                if (step == 6) phonemix_set_xck(p.get(), 1.3e6);
                ++step;
            }
            if (i == 1000) {
                // Half the clock and half the FF count: the same tick, another pitch.
                phonemix_set_xck(p.get(), 0.5e6);
                phonemix_write(p.get(), SSI263_FILTER_FREQUENCY, 0xF4);
            }
            ticks(*p, 1);
            const double o = phonemix::tick_period(*p);
            const phonemix::TickTiming fresh = phonemix::compute_timing(*p, o);
            ASSERT_EQ(p->timing.artic_step, fresh.artic_step) << i;
            ASSERT_EQ(p->timing.amp_step, fresh.amp_step) << i;
            ASSERT_EQ(p->timing.glide_step, fresh.glide_step) << i;
            ASSERT_EQ(p->timing.scale, fresh.scale) << i;
            const double period = (4096.0 - (p->infl_fixed + p->infl_cur)) * 8 / p->xck;
            ASSERT_EQ(p->pitch_increment, o / period) << i;
            for (int k = 0; k < 6; ++k) {
                const double v = p->cur[k];
                double code = round_flag != 0 ? std::nearbyint(v) : std::floor(v);
                code = std::clamp(code, 0.0, 15.0);
                ASSERT_EQ(p->quant[k], static_cast<int>(code))
                    << "tick " << i << " k " << k << " v " << v;
            }
        }
    }
}

TEST(Tick, PlannedSlidesEqualSlidingOneByOne) {
    // Far from its target and its code's edges a slide runs a planned stretch of plain
    // additions; an instance that is made to slide one parameter at a time on every tick must
    // give the same samples and the same parameters, bit for bit, through phoneme changes,
    // code changes and register writes.
    struct Case {
        int ff, artic;
        double round_flag;
    };
    const Case cases[] = {{0xE8, 5, 1}, {0xFF, 7, 1}, {0xF0, 0, 0}, {0x80, 3, 1}};
    const int codes[] = {2, 13, 48, 22, 39, 5, 40, 60, 41, 43, 27, 50, 36, 0, 18, 45};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.ff << " artic " << c.artic);
        auto tune = [&](PhonemixParams &k) { k.quant_round = c.round_flag; };
        Instance planned = make(tune), stepped = make(tune);
        for (Phonemix *p : {planned.get(), stepped.get()}) activate(*p, 1, 0x60, c.ff, c.artic);
        int planned_ticks = 0;
        for (int i = 0; i < 60000; ++i) {
            if (i % 3000 == 0) {
                const int code = codes[(i / 3000) % 16];
                for (Phonemix *p : {planned.get(), stepped.get()}) {
                    say(*p, code, 1);
                    if (i == 30000)
                        phonemix_write(p, SSI263_CONTROL,
                                       (((c.artic + 2) & 7) << SSI263_ARTIC_SHIFT) | 12);
                }
            }
            stepped->slide_run = 0;
            planned_ticks += planned->slide_run > 0;
            const double a = phonemix::active_tick(*planned, phonemix::tick_period(*planned));
            const double b = phonemix::active_tick(*stepped, phonemix::tick_period(*stepped));
            ASSERT_EQ(a, b) << i;
            for (int k = 0; k < 6; ++k)
                ASSERT_EQ(planned->cur[k], stepped->cur[k]) << i << " " << k;
        }
        EXPECT_GT(planned_ticks, 1000);  // the stretches did happen
    }
}

TEST(Tick, WavefrontSecondHalvesEqualTheReference) {
    // The second halves of a batch run as a wavefront with the lanes in registers; they must
    // give the bits of tick_signal applied tick after tick, outputs and the state left behind
    // (the sections' memories and next outputs, the DC blocker, the tick count), for each way
    // the noise joins the cascade, for the shortest stretches and long ones, and with a
    // redesign of F1..F3 taken in stride at either end of the room it needs.
    struct Case {
        const char *name;
        double v_parallel, filter_mode, lowpass;
    };
    const Case cases[] = {{"defaults", 0, 2, 1},
                          {"V noise after F5", 1, 2, 1},
                          {"noise unfiltered", 0, 0, 1},
                          {"resonator noise filter, no zeros", 1, 1, 0}};
    struct Span {
        int n, at;
    };
    const Span spans[] = {{1, -1}, {4, -1},  {5, -1},    {9, -1},  {phonemix::kBatchTicks, -1},
                          {9, 5},  {128, 5}, {128, 124}, {40, 17}, {phonemix::kBatchTicks, 200}};
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (const Case &c : cases) {
        auto tune = [&](PhonemixParams &k) {
            k.noise_v_parallel = c.v_parallel;
            k.noise_filter_mode = c.filter_mode;
            k.lowpass_zeros = c.lowpass;
        };
        for (const Span &sp : spans) {
            SCOPED_TRACE(testing::Message() << c.name << " n " << sp.n << " at " << sp.at);
            Instance a = make(tune), b = make(tune);
            for (Phonemix *p : {a.get(), b.get()}) {
                activate(*p, 1);
                say(*p, 39, 1);
                ticks(*p, 300);  // the sections ring
            }
            std::vector<phonemix::TickInput> in(static_cast<size_t>(sp.n));
            for (phonemix::TickInput &t : in) t = {u(gen), u(gen), u(gen), u(gen), u(gen)};
            phonemix::Resonator next[3];
            for (int k = 0; k < 3; ++k) {
                next[k] = a->formant[k];
                next[k].set_resonance(0.1 + 0.2 * k, 0.01);
            }
            phonemix::FilterLanes fa, fb;
            fa.load(a->formant, a->noise_filter, a->noise_filter_on);
            fb.load(b->formant, b->noise_filter, b->noise_filter_on);
            std::vector<double> out_a(static_cast<size_t>(sp.n)), out_b(static_cast<size_t>(sp.n));
            phonemix::tick_signals(*a, fa, in.data(), sp.n, out_a.data(), sp.at, next);
            phonemix::tick_signals_reference(*b, fb, in.data(), sp.n, out_b.data(), sp.at, next);
            for (int i = 0; i < sp.n; ++i)
                ASSERT_EQ(out_a[static_cast<size_t>(i)], out_b[static_cast<size_t>(i)]) << i;
            for (int k = 0; k < phonemix::FilterLanes::kLanes; ++k) {
                if (k == phonemix::FilterLanes::kNoise && !a->noise_filter_on) continue;
                EXPECT_EQ(fa.x1[k], fb.x1[k]) << k;
                EXPECT_EQ(fa.x2[k], fb.x2[k]) << k;
                EXPECT_EQ(fa.y1[k], fb.y1[k]) << k;
                EXPECT_EQ(fa.y2[k], fb.y2[k]) << k;
                EXPECT_EQ(fa.ahead[k], fb.ahead[k]) << k;
                EXPECT_EQ(fa.A[k], fb.A[k]) << k;
            }
            EXPECT_EQ(a->dc_x1, b->dc_x1);
            EXPECT_EQ(a->dc_y1, b->dc_y1);
            EXPECT_EQ(a->tick_count, b->tick_count);
        }
    }
}

TEST(Tick, StandbyIsSilentOrLeaks) {
    Instance quiet = make();
    Instance leaky = make([](PhonemixParams &k) { k.leak_in_standby = 1; });
    for (int i = 0; i < 24; ++i) {
        EXPECT_EQ(phonemix::standby_tick(*quiet), 0.0);
        EXPECT_EQ(phonemix::standby_tick(*leaky), leaky->leak[i % 8]);
    }
    EXPECT_EQ(quiet->tick_count, 24u);
}

TEST(Tick, SilentPhonemeLeavesOnlyTheLeakage) {
    // Code 0 has no voicing and no frication: once its parameters are at 0 the output is the
    // decay of the filters plus the leakage tone.
    Instance p = make();
    activate(*p, 1);
    say(*p, 5, 1);
    ticks(*p, 2000);
    say(*p, 0, 1);
    double worst = 0.0;
    for (int i = 0; i < 40000; ++i) {
        const uint64_t n = p->tick_count;
        const double t = phonemix::active_tick(*p, phonemix::tick_period(*p));
        if (i > 30000) worst = std::max(worst, std::fabs(t - p->leak[n % 8]));
    }
    EXPECT_EQ(p->quant[4], 0);
    EXPECT_EQ(p->quant[5], 0);
    EXPECT_LT(worst, 1e-9);
}

TEST(Tick, VoicedPhonemeSoundsAtItsPitch) {
    // FF 0 gives 1953.125 ticks/s; P = 2048 + 1024 gives 1e6 / (8 * 1024) = 122.07 Hz.
    Instance p = make([](PhonemixParams &k) { k.leak_db = -400; });
    phonemix_write(p.get(), SSI263_INFLECTION, 0x80);
    activate(*p, 1, 0x08, 0x80);  // o = 256 us
    say(*p, 2, 1);
    ticks(*p, 4000);
    // Autocorrelation peak of the output over lags around the pitch period (32 ticks).
    std::vector<double> y(8000);
    for (double &v : y) v = phonemix::active_tick(*p, phonemix::tick_period(*p));
    int best = 0;
    double best_r = -1e300;
    for (int lag = 20; lag < 45; ++lag) {
        double r = 0.0;
        for (size_t i = 0; i + static_cast<size_t>(lag) < y.size(); ++i)
            r += y[i] * y[i + static_cast<size_t>(lag)];
        if (r > best_r) best_r = r, best = lag;
    }
    EXPECT_EQ(best, 32);
}

TEST(Tick, OutputScalesWithRoundedAmplitudeAndEnvelope) {
    // Two identical instances but for the amplitude register: the outputs scale as
    // round(amp) / 15 when nothing else differs (no leakage to mask it).
    auto run_with = [](int amp, double env) {
        Instance p = make([](PhonemixParams &k) {
            k.leak_db = -400;
            k.env_ramp_ms = 1e300;  // the envelope stays where the test puts it
        });
        phonemix_write(p.get(), SSI263_INFLECTION, 0xF1);  // P = 3976: a pulse every 20 ticks
        activate(*p, 1, 0x08);
        phonemix_write(p.get(), SSI263_CONTROL, 0x70 | amp);
        say(*p, 2, 1);
        p->amp_cur = amp;
        p->cur[4] = 10;
        phonemix::quantize(*p, false);
        std::vector<double> y;
        for (int i = 0; i < 500; ++i) {
            p->env = env;
            y.push_back(phonemix::active_tick(*p, phonemix::tick_period(*p)));
        }
        return y;
    };
    const std::vector<double> full = run_with(15, 1.0), half = run_with(7, 0.5);
    double energy = 0.0;
    for (size_t i = 0; i < full.size(); ++i) {
        EXPECT_NEAR(half[i], full[i] * 7.0 / 15.0 * 0.5, 1e-12) << i;
        energy += full[i] * full[i];
    }
    EXPECT_GT(energy, 1e-6);
}
