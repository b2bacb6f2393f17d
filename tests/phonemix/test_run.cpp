// Advancing an instance: the run loops with their carried partial tick, skipping in closed form,
// and the state record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "fixture.h"

using namespace pmxtest;

namespace {

std::vector<double> snapshot(Phonemix &p) {
    std::vector<double> s(35);
    phonemix_state(&p, s.data(), 35);
    return s;
}

// Speech with voicing, frication and a closure, so every part of the tick contributes.
void speak(Phonemix &p) {
    phonemix_write(&p, SSI263_INFLECTION, 0x70);
    activate(p, 1, 0x40);
    say(p, 48, 1);
}

}  // namespace

TEST(Run, SplitRunsContinueTheSameSignal) {
    struct Case {
        int ff;
        double rate;
        double oversample;
        std::vector<int> parts;
    };
    const Case cases[] = {
        {0xE8, 44100, 4, {100, 156}},
        {0xFF, 44100, 4, {1, 2, 3, 250}},
        {0x10, 22050, 3, {7, 249}},  // ticks longer than samples
        {0xE8, 48000, 1, {128, 128}},
        // Every tick is exactly two samples: half of each run ends by draining a carried tick
        // to its very end, with nothing carried on.
        {0x00, 3906.25, 1, {1, 1, 1, 2, 3, 248}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.ff << " " << c.rate);
        auto tune = [&](PhonemixParams &k) { k.oversample = c.oversample; };
        Instance a = make(tune, c.rate), b = make(tune, c.rate);
        for (Phonemix *p : {a.get(), b.get()}) {
            speak(*p);
            phonemix_write(p, SSI263_FILTER_FREQUENCY, c.ff);
        }
        const std::vector<double> whole = render(*a, 256);
        std::vector<double> parts;
        for (int n : c.parts) {
            const std::vector<double> part = render(*b, n);
            parts.insert(parts.end(), part.begin(), part.end());
            EXPECT_NEAR(phonemix_time(b.get()) * c.rate, static_cast<double>(parts.size()), 1e-6);
        }
        EXPECT_EQ(parts, whole);
        EXPECT_EQ(phonemix_time(a.get()), phonemix_time(b.get()));
    }
}

TEST(Run, BatchedTicksEqualOneTickAtATime) {
    // Away from a run's end the loop computes active ticks in batches (first halves, second
    // halves, output). Runs of one sample never batch, so long runs must give the samples of
    // the same speech rendered one sample per run, bit for bit, with requests answered,
    // closures, bursts and redesigns of the formants on the way (and, fed at fixed sample
    // counts, the same time and state).
    struct Case {
        int ff, mode, artic;
        double rate;
        bool until_request;
    };
    const Case cases[] = {
        {0xE8, 1, 5, 44100, true},  {0xFF, 1, 7, 44100, true},  {0xE8, 3, 2, 22050, true},
        {0x40, 1, 6, 8000, true},   {0xC0, 2, 4, 48000, false}, {0xE8, 1, 5, 44100, false},
        {0xFF, 3, 7, 44100, false}, {0x40, 1, 6, 8000, false},
    };
    const int codes[] = {2, 13, 48, 22, 39, 5, 40, 60, 41, 43, 27, 50, 36, 0, 18, 45};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.ff << std::dec << " mode " << c.mode);
        Instance a = make({}, c.rate), b = make({}, c.rate);
        size_t next_a = 0, next_b = 0;
        auto feed = [&](Phonemix &p, size_t &next) {
            const int code = codes[next++ % 16];
            phonemix_write(&p, SSI263_INFLECTION, 0x50 + 8 * static_cast<int>(next % 7));
            phonemix_write(&p, SSI263_DURATION_PHONEME, (c.mode << SSI263_DR_SHIFT) | code);
        };
        for (auto [p, next] : {std::pair{a.get(), &next_a}, std::pair{b.get(), &next_b}}) {
            phonemix_write(p, SSI263_FILTER_FREQUENCY, c.ff);
            phonemix_write(p, SSI263_RATE_INFLECTION, 0x60);
            phonemix_write(p, SSI263_DURATION_PHONEME, c.mode << SSI263_DR_SHIFT);
            phonemix_write(p, SSI263_CONTROL, (c.artic << SSI263_ARTIC_SHIFT) | 12);
            feed(*p, *next);
        }
        const int total = static_cast<int>(c.rate * 0.6);
        auto render_in = [&](Phonemix &p, size_t &next, int chunk) {
            std::vector<double> out(static_cast<size_t>(total));
            int done = 0, phonemes = 0;
            while (done < total) {
                // Without the request line the host feeds at fixed sample counts.
                const int boundary = std::min(total, (phonemes + 1) * total / 12);
                const int n = std::min(chunk, (c.until_request ? total : boundary) - done);
                done += c.until_request ? phonemix_run_until_request(&p, n, out.data() + done)
                                        : phonemix_run(&p, n, out.data() + done);
                if (c.until_request ? phonemix_request(&p) != 0 : done == boundary) {
                    feed(p, next);
                    ++phonemes;
                }
            }
            return out;
        };
        const std::vector<double> batched = render_in(*a, next_a, 4096);
        const std::vector<double> single = render_in(*b, next_b, 1);
        ASSERT_EQ(batched.size(), single.size());
        for (size_t i = 0; i < batched.size(); ++i) ASSERT_EQ(batched[i], single[i]) << i;
        // Then both run on without the host, to the same end.
        std::vector<double> tail_a(1000), tail_b(1000);
        phonemix_run(a.get(), 1000, tail_a.data());
        for (int i = 0; i < 1000; ++i) phonemix_run(b.get(), 1, &tail_b[static_cast<size_t>(i)]);
        EXPECT_EQ(tail_a, tail_b);
        if (!c.until_request) {
            // (A run that stops at a request keeps its open grid value, one that ends on its
            // count a partly emitted tick: at the same sample the two need not have computed
            // the same ticks.)
            EXPECT_EQ(phonemix_time(a.get()), phonemix_time(b.get()));
            EXPECT_EQ(snapshot(*a), snapshot(*b));
        }
        EXPECT_GT(next_a, 4u);  // the speech went on through several phonemes
    }
}

TEST(Run, SteadyStretchesEqualOneTickAtATimeUnderEveryTuning) {
    // Once a phoneme has settled, batched ticks skip the controller, the goals and the caches
    // and carry the envelope's step and the noise glides themselves. Under tunings that change
    // what such a tick does (where the envelope acts, fixed gains, no modulation, a bypassed
    // glottal filter, a slower noise clock, a look-ahead window that reads the envelope, the
    // queue rule, an envelope floor and early ramps, releases everywhere, a negative pitch
    // increment, the other noise paths), long runs must give the samples, the time and the
    // state of one sample per run, which never batches.
    struct Case {
        const char *name;
        void (*tune)(PhonemixParams &);
        int ff, mode;
        bool until_request = false;  // the host answers requests (else feeds at fixed counts)
    };
    const Case cases[] = {
        {"envelope on voice", [](PhonemixParams &k) { k.env_on_voice = 1; }, 0xE8, 1},
        {"fixed noise gains", [](PhonemixParams &k) { k.noise_gain_slew = 0; }, 0xF8, 1},
        {"no modulation", [](PhonemixParams &k) { k.pitch_noise_mod = 0; }, 0xE8, 3},
        {"bypassed glottal filter",
         [](PhonemixParams &k) {
             k.glottal_taps = 1;
             k.glottal_fir[0] = 1.0;
         },
         0xE8, 1},
        {"slow noise clock", [](PhonemixParams &k) { k.noise_clock_step = 0.37; }, 0xFF, 1},
        // The envelope of a closure reaches zero inside the window, after the next phoneme
        // was queued on the early request.
        {"look-ahead window",
         [](PhonemixParams &k) {
             k.lookahead_time = 0.016;
             k.env_ramp_ms = 15;
         },
         0xE8, 1, true},
        {"queue rule", [](PhonemixParams &k) { k.lookahead_scan = 1; }, 0xE8, 2},
        {"floor and early ramps",
         [](PhonemixParams &k) {
             k.env_floor_enable = 1;
             k.env_floor_db = -20;
             k.closure_ramp_early = 1;
         },
         0xE8, 1},
        {"releases everywhere", [](PhonemixParams &k) { k.release_by_row = 0; }, 0xF0, 1},
        {"negative pitch increment", [](PhonemixParams &k) { k.pitch_clocks = -8; }, 0xE8, 1},
        {"parallel noise, resonator",
         [](PhonemixParams &k) {
             k.noise_v_parallel = 1;
             k.noise_filter_mode = 1;
         },
         0xFF, 3},
    };
    const int codes[] = {2, 13, 48, 22, 39, 5, 40, 60, 41, 43, 27, 50, 36, 0, 18, 45};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Instance a = make(c.tune), b = make(c.tune);
        for (Phonemix *p : {a.get(), b.get()}) {
            phonemix_write(p, SSI263_FILTER_FREQUENCY, c.ff);
            phonemix_write(p, SSI263_RATE_INFLECTION, 0x60);
            phonemix_write(p, SSI263_DURATION_PHONEME, c.mode << SSI263_DR_SHIFT);
            phonemix_write(p, SSI263_CONTROL, 0x5C);
        }
        const int total = 44100 / 3, phonemes = 10;
        auto render_in = [&](Phonemix &p, int chunk) {
            std::vector<double> out(static_cast<size_t>(total));
            int done = 0, k = 0;
            auto feed = [&] {
                phonemix_write(&p, SSI263_INFLECTION, 0x50 + 8 * (k % 7));
                phonemix_write(&p, SSI263_DURATION_PHONEME,
                               (c.mode << SSI263_DR_SHIFT) | codes[k % 16]);
                ++k;
            };
            feed();
            while (done < total) {
                if (c.until_request) {
                    done += phonemix_run_until_request(&p, std::min(chunk, total - done),
                                                       out.data() + done);
                    if (phonemix_request(&p)) feed();
                    continue;
                }
                const int boundary = k * total / phonemes;
                done += phonemix_run(&p, std::min(chunk, boundary - done), out.data() + done);
                if (done == boundary && done < total) feed();
            }
            return out;
        };
        const std::vector<double> batched = render_in(*a, 4096);
        const std::vector<double> single = render_in(*b, 1);
        for (size_t i = 0; i < batched.size(); ++i) ASSERT_EQ(batched[i], single[i]) << i;
        if (!c.until_request) {  // (see BatchedTicksEqualOneTickAtATime)
            EXPECT_EQ(phonemix_time(a.get()), phonemix_time(b.get()));
            EXPECT_EQ(snapshot(*a), snapshot(*b));
        }
    }
}

TEST(Run, TimeCoversTheDeliveredSamples) {
    Instance p = make();
    speak(*p);
    render(*p, 1000);
    EXPECT_NEAR(phonemix_time(p.get()), 1000 / 44100.0, 1e-12);
    EXPECT_GT(p->carry_time, 0.0);  // 44100 Hz is no multiple of the tick rate
    EXPECT_NEAR(p->total_time - p->carry_time, 1000 / 44100.0, 1e-12);
}

TEST(Run, AGridValueCompleteUpToRoundingClosesInItsTick) {
    // One tick short of its end by less than the closing tolerance, the open grid value is
    // complete: a run of one sample needs only this tick.
    Instance p = make([](PhonemixParams &k) { k.oversample = 1; }, 1000.0);
    const double o = phonemix::tick_period(*p);  // 512 us, about half a grid interval
    p->acc_time = p->e - o - 5e-16;
    std::vector<double> out(1);
    EXPECT_EQ(phonemix_run(p.get(), 1, out.data()), 1);
    EXPECT_EQ(p->tick_count, 1u);
    EXPECT_EQ(p->acc_time, 0.0);
}

TEST(Run, NothingAskedNothingChanged) {
    Instance p = make();
    speak(*p);
    render(*p, 10);
    const std::vector<double> before = snapshot(*p);
    double sentinel = 42.0;
    EXPECT_EQ(phonemix_run(p.get(), 0, &sentinel), 0);
    EXPECT_EQ(phonemix_run(p.get(), -5, &sentinel), 0);
    EXPECT_EQ(phonemix_run_until_request(p.get(), 0, &sentinel), 0);
    EXPECT_EQ(sentinel, 42.0);
    EXPECT_EQ(snapshot(*p), before);
}

TEST(Run, UntilRequestStopsBeforeTheRequestingTick) {
    Instance p = make();
    activate(*p, 1);
    say(*p, 5, 1);
    std::vector<double> out(44100, 0.0);
    const int got = phonemix_run_until_request(p.get(), 44100, out.data());
    // One frame at RATE 0: 65.536 ms.
    EXPECT_NEAR(got, 0.065536 * 44100, 4);
    EXPECT_EQ(phonemix_request(p.get()), 1);
    EXPECT_NEAR(p->elapsed, p->duration, phonemix::tick_period(*p));
    // With the request up it returns at once, with no more than a carried tick's worth.
    const double t = phonemix_time(p.get());
    const int again = phonemix_run_until_request(p.get(), 100, out.data());
    EXPECT_LE(again, 3);
    EXPECT_EQ(phonemix_request(p.get()), 1);
    EXPECT_LE(phonemix_time(p.get()) - t, phonemix::tick_period(*p));
}

TEST(Run, OutputCountStaysExactAfterPartialRuns) {
    // Stops at odd oversampled positions must not make a later run write past its n.
    Instance p = make([](PhonemixParams &k) { k.oversample = 3; });
    activate(*p, 1);
    for (int round = 0; round < 12; ++round) {
        say(*p, 2 + round, 1);
        std::vector<double> out(5000, 7.0);
        const int got = phonemix_run_until_request(p.get(), 4000, out.data());
        ASSERT_LT(got, 4000);
        EXPECT_EQ(out[static_cast<size_t>(got)], 7.0);
        say(*p, 40, 1);
        const int n = 37 + round;
        std::vector<double> fixed(static_cast<size_t>(n) + 1, 7.0);
        EXPECT_EQ(phonemix_run(p.get(), n, fixed.data()), n);
        EXPECT_EQ(fixed.back(), 7.0);
    }
}

TEST(Run, ReplayHappensAtTheTickAfterThePhonemeEnd) {
    Instance p = make();
    activate(*p, 1);
    say(*p, 39, 1);
    std::vector<double> out(44100);
    phonemix_run_until_request(p.get(), 44100, out.data());
    ASSERT_EQ(p->early_request, 1);
    ASSERT_EQ(p->done, 0);
    say(*p, 2, 1);  // held
    EXPECT_EQ(phonemix_request(p.get()), 0);
    phonemix_run(p.get(), 2000, out.data());
    EXPECT_EQ(p->cur_code, 2);
    EXPECT_EQ(p->queue.count, 0);
}

TEST(Skip, StandbySkipOnlyMovesTime) {
    // FF 0 at 1 MHz is a 512 us tick, exactly one sample at 1953.125 Hz: runs end on tick
    // boundaries, so nothing is carried.
    Instance p = make([](PhonemixParams &k) { k.oversample = 1; }, 1953.125);
    render(*p, 10);
    ASSERT_EQ(p->carry_time, 0.0);
    const std::vector<double> before = snapshot(*p);
    const double t = phonemix_time(p.get());
    phonemix_skip(p.get(), 0.5);
    EXPECT_DOUBLE_EQ(phonemix_time(p.get()), t + 0.5);
    std::vector<double> after = snapshot(*p);
    after[14] = before[14];
    EXPECT_EQ(after, before);
}

TEST(Skip, DropsTheCarriedPartOfATick) {
    Instance p = make();
    speak(*p);
    render(*p, 1000);
    const double carried = p->carry_time;
    ASSERT_GT(carried, 0.0);
    const double t = phonemix_time(p.get());
    phonemix_skip(p.get(), 0.001);
    EXPECT_NEAR(phonemix_time(p.get()) - t, 0.001 + carried, 1e-15);
}

TEST(Skip, StopsAtThePhonemeEnd) {
    Instance p = make();
    phonemix_set_xck(p.get(), 655360);  // one frame at RATE 0 is then 0.1 s
    activate(*p, 1);
    say(*p, 5, 1);
    ASSERT_DOUBLE_EQ(p->duration, 0.1);
    const double t = phonemix_time(p.get());
    phonemix_skip(p.get(), 1.0);
    EXPECT_EQ(p->elapsed, p->duration);
    EXPECT_EQ(p->done, 1);
    EXPECT_DOUBLE_EQ(phonemix_time(p.get()) - t, 0.1);
    EXPECT_EQ(phonemix_request(p.get()), 1);
    // The slides happen in one step of the whole duration: F1 (3) arrives, F2 moves 5.1 of 14.
    EXPECT_EQ(p->cur[0], 3.0);
    EXPECT_DOUBLE_EQ(p->cur[1], 5.1);
    EXPECT_EQ(p->amp_cur, 15.0);
    EXPECT_EQ(p->env, 1.0);
    // Once done, a skip just moves time.
    phonemix_skip(p.get(), 0.25);
    EXPECT_DOUBLE_EQ(p->elapsed, 0.35);
}

TEST(Skip, StopsAtTheEarlyRequestThenStartsTheHeldPhoneme) {
    struct Case {
        int mode, first, dr;
        double lead;  // release or burst lead, frames
    };
    const Case cases[] = {
        {1, 39, 1, 1.25},  // closure with release
        {3, 43, 0, 0.5},   // armed burst (43 after 41)
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.first);
        Instance p = make();
        activate(*p, c.mode);
        say(*p, 41, c.dr);
        phonemix_skip(p.get(), 10.0);
        phonemix_skip(p.get(), 10.0);  // ...past the early request and the end of 41
        say(*p, c.first, c.dr);
        const double frame = phonemix::frame_time(*p);
        const double scale = phonemix::duration_scale(*p);
        const double t = phonemix_time(p.get());
        phonemix_skip(p.get(), 10.0);
        EXPECT_EQ(p->early_request, 1);
        EXPECT_EQ(p->done, 0);
        EXPECT_NEAR(p->elapsed, p->duration - (c.lead + 0.5) * frame * scale, 1e-15);
        EXPECT_NEAR(phonemix_time(p.get()) - t, p->elapsed, 1e-15);
        EXPECT_EQ(p->env, 0.0);  // a closure, skipped

        say(*p, 2, c.dr);  // held
        EXPECT_EQ(p->queue.count, 1);
        const double end = p->duration;
        phonemix_skip(p.get(), 10.0);
        EXPECT_EQ(p->cur_code, 2);
        EXPECT_EQ(p->elapsed, 0.0);
        EXPECT_NEAR(phonemix_time(p.get()) - t, end, 1e-15);
    }
}

TEST(Skip, ClearsTheAudioPathButNotTheSources) {
    Instance p = make();
    speak(*p);
    render(*p, 500);
    const uint64_t lfsr = p->noise.lfsr;
    const double phase = p->pitch.phase;
    const int decim_phase = p->decim.phase();
    phonemix_skip(p.get(), 1e-3);
    for (const phonemix::Resonator &r : p->formant) {
        EXPECT_EQ(r.y1, 0.0);
        EXPECT_EQ(r.x1, 0.0);
    }
    EXPECT_EQ(p->dc_y1, 0.0);
    EXPECT_EQ(p->pitch.carry, 0.0);
    for (int i = 0; i < p->decim.ntaps() - 1; ++i) ASSERT_EQ(p->decim.history()[i], 0.0);
    EXPECT_EQ(p->noise.lfsr, lfsr);
    EXPECT_EQ(p->pitch.phase, phase);
    EXPECT_EQ(p->decim.phase(), decim_phase);
}

TEST(Skip, IgnoresNonPositiveAndUnboundedAmounts) {
    const double inf = std::numeric_limits<double>::infinity();
    for (double x : {0.0, -1.0, std::nan(""), inf}) {
        Instance p = make();
        render(*p, 10);
        const std::vector<double> before = snapshot(*p);
        phonemix_skip(p.get(), x);
        EXPECT_EQ(snapshot(*p), before) << x;
    }
    // An infinite skip is still bounded by the next event.
    Instance p = make();
    activate(*p, 1);
    say(*p, 5, 1);
    phonemix_skip(p.get(), inf);
    EXPECT_EQ(p->done, 1);
    EXPECT_DOUBLE_EQ(phonemix_time(p.get()), p->duration);
}

TEST(State, RecordLayout) {
    Instance p = make();
    std::vector<double> s(100, 99.0);
    EXPECT_EQ(phonemix_state(p.get(), s.data(), 100), 35);
    EXPECT_EQ(s[13], -1.0);
    EXPECT_EQ(s[34], -1.0);
    EXPECT_EQ(s[11], 1.0);
    EXPECT_EQ(s[5], 1.0);
    for (int i = 21; i <= 26; ++i) EXPECT_EQ(s[static_cast<size_t>(i)], 0.0);
    EXPECT_EQ(s[35], 99.0);
    std::vector<double> few(3, 99.0);
    EXPECT_EQ(phonemix_state(p.get(), few.data(), 2), 35);
    EXPECT_EQ(few[2], 99.0);
    EXPECT_EQ(phonemix_state(p.get(), nullptr, 0), 35);

    activate(*p, 1);
    say(*p, 39, 1);
    ticks(*p, 1000);
    say(*p, 2, 1);
    phonemix_state(p.get(), s.data(), 35);
    EXPECT_EQ(s[PHONEMIX_STATE_ELAPSED], p->elapsed);
    EXPECT_EQ(s[PHONEMIX_STATE_DURATION], p->duration);
    EXPECT_EQ(s[PHONEMIX_STATE_EARLY_REQUEST], 1.0);
    EXPECT_EQ(s[PHONEMIX_STATE_HELD_WRITES], 1.0);
    EXPECT_EQ(s[PHONEMIX_STATE_LAST_CODE], 39.0);
    EXPECT_EQ(s[PHONEMIX_STATE_CUR + 4], p->cur[4]);
    EXPECT_EQ(s[PHONEMIX_STATE_LFSR], static_cast<double>(p->noise.lfsr));
    EXPECT_EQ(s[PHONEMIX_STATE_TOTAL_TIME], p->total_time);
    EXPECT_EQ(s[PHONEMIX_STATE_MODE], 1.0);
}
