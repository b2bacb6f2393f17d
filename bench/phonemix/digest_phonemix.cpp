// A digest of everything the model outputs over a spread of settings, for changes that must not
// move a single bit (speed work): build it before and after, run both, compare the lines.
//
// Each setting renders speech with the benchmark's phoneme feeding (the host answers requests,
// or feeds at fixed counts in mode 0) at its own filter frequency, sample rate, oversampling,
// duration mode and tuning, in runs of fixed or pseudo-random sizes; some also change registers,
// the clock, standby and skip on the way. The digest covers every output double, the state
// record and the time; the last line combines all settings.
//
// Usage: phonemix_digest [scale]   (scale multiplies the rendered durations, default 1)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "phonemix/phonemix.h"
#include "phonemix/registers.h"

namespace {

// Folds bytes one after another, so feeding a stream in pieces gives the same value as feeding it
// at once. Doubles go in as raw bytes: even 0.0 against -0.0 changes the result.
struct Digest {
    uint64_t h = 1469598103934665603ull;  // FNV-1a
    void add(const void *data, size_t n) {
        const unsigned char *c = static_cast<const unsigned char *>(data);
        for (size_t i = 0; i < n; ++i) h = (h ^ c[i]) * 1099511628211ull;
    }
};

// Deterministic run sizes and events.
struct Lcg {
    uint64_t s = 12345;
    int below(int n) {
        // The product wraps modulo 2^64. The low bits of such a generator repeat with short
        // periods, so the shift drops 33 of them; the 31 left always fit an int. n must be
        // positive.
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<int>((s >> 33) % static_cast<uint64_t>(n));
    }
};

// Same sequence as in speech_host.h. Its 18 codes run against 7 inflection steps, so a pairing of
// code and inflection returns only after 126 feeds.
constexpr int kCodes[] = {2, 13, 48, 22, 39, 5, 40, 60, 41, 43, 27, 50, 36, 0, 18, 45, 31, 47};

// Run sizes: kFixed takes 1024 samples, kLong 1 to 3000, kShortWithEvents 1 to 700 plus the random
// events in render.
enum Chunks { kFixed, kLong, kShortWithEvents };

struct Setting {
    const char *name;
    int ff;
    double rate, oversample;
    int mode, tuning;
    double seconds;
    Chunks chunks;
};

// Overrides fields of an already defaulted k, so it has to run after phonemix_default_params and
// before phonemix_new. Tuning 0 matches no case and keeps the defaults.
void tune(PhonemixParams &k, int tuning) {
    switch (tuning) {
    case 1:
        k.pulse_interp = 0;
        k.noise_gain_slew = 0;
        k.env_on_voice = 1;
        k.noise_v_parallel = 1;
        k.noise_filter_mode = 1;
        k.lookahead_scan = 1;
        k.lookahead_time = 0.003;
        k.quant_round = 0;
        break;
    case 2:
        k.lowpass_zeros = 0;
        k.noise_filter_mode = 0;
        k.glottal_taps = 64;
        k.pitch_clocks = 1;
        // Weights 1, 1/2, 1/3 down to 1/64, one for each of the 64 taps set above.
        for (int i = 0; i < 64; ++i) k.glottal_fir[i] = 1.0 / (1 + i);
        k.env_floor_enable = 1;
        k.env_floor_db = -30;
        k.closure_ramp_early = 1;
        k.noise_clock_step = 0.37;
        break;
    case 3:
        k.noise_filter_mode = 3;
        k.scale_by_duration = 0;
        k.pitch_noise_mod = 0.5;
        k.lfsr_bits = 23;
        k.noise_clock_step = 2.5;
        k.lookahead_scan = 1;
        k.silence_reset = 0;
        k.carry_enable = 0;
        k.cutoff_hz = 30000;
        break;
    case 4:
        k.glottal_taps = 1;
        k.glottal_fir[0] = 1.0;
        k.pitch_noise_mod = 0;
        k.leak_in_standby = 1;
        k.release_by_row = 0;
        k.closure_env_at = 0.5;
        break;
    default: break;
    }
}

// Creates its own chip, generator and feed position, so a setting's digest does not depend on
// which settings ran before it. Returns 0 if the chip cannot be created.
uint64_t render(const Setting &c, double scale) {
    PhonemixParams k;
    phonemix_default_params(&k);
    k.oversample = c.oversample;
    tune(k, c.tuning);
    Phonemix *p = phonemix_new(&k, phonemix_default_rom(), c.rate);
    if (!p) return 0;
    Digest d;
    Lcg lcg;
    size_t next = 0;
    auto feed = [&] {
        const int code = kCodes[next++ % (sizeof kCodes / sizeof kCodes[0])];
        phonemix_write(p, SSI263_INFLECTION, 0x50 + 8 * static_cast<int>(next % 7));
        phonemix_write(p, SSI263_DURATION_PHONEME, (c.mode << SSI263_DR_SHIFT) | code);
    };
    phonemix_write(p, SSI263_FILTER_FREQUENCY, c.ff);
    phonemix_write(p, SSI263_INFLECTION, 0x68);
    phonemix_write(p, SSI263_RATE_INFLECTION, 0x60);
    // The mode bits go in before the control write below takes the chip out of standby.
    phonemix_write(p, SSI263_DURATION_PHONEME, c.mode << SSI263_DR_SHIFT);
    phonemix_write(p, SSI263_CONTROL, 0x5C);
    feed();
    // Must hold the longest run, 3000 samples with kLong.
    std::vector<double> out(4096);
    const long long total = static_cast<long long>(c.seconds * scale * c.rate);
    long long done = 0;
    for (int call = 0; done < total; ++call) {
        int n = c.chunks == kFixed  ? 1024
                : c.chunks == kLong ? 1 + lcg.below(3000)
                                    : 1 + lcg.below(700);
        // Trims the last run so that done ends exactly on total.
        if (n > total - done) n = static_cast<int>(total - done);
        int got;
        if (c.mode == 0) {
            got = phonemix_run(p, n, out.data());
            // Mode 0 does not wait for requests: call 0 and then every 37th call feed as well.
            if (phonemix_request(p) || call % 37 == 0) feed();
        } else {
            // May return fewer than n samples when a request comes first, so only got samples are
            // hashed and counted.
            got = phonemix_run_until_request(p, n, out.data());
            if (phonemix_request(p)) feed();
        }
        d.add(out.data(), sizeof(double) * static_cast<size_t>(got));
        done += got;
        if (c.chunks != kShortWithEvents) continue;
        // Seven of 400 outcomes act, about one run in 57. The draw also advances the generator
        // that sizes the next run, so a request arriving at another sample shifts all later sizes
        // and events.
        switch (lcg.below(400)) {
        // Works from c.ff, not the last value written, so changes do not pile up: 0xF0 gives 0xF0
        // to 0xF3.
        case 0: phonemix_write(p, SSI263_FILTER_FREQUENCY, c.ff ^ lcg.below(4)); break;
        case 1: phonemix_write(p, SSI263_RATE_INFLECTION, 0x60 | lcg.below(16)); break;
        case 2:
            phonemix_write(p, SSI263_CONTROL, 0x5C ^ (lcg.below(8) << SSI263_ARTIC_SHIFT));
            break;
        case 3: phonemix_set_xck(p, 1000000 + lcg.below(20000)); break;
        case 4: phonemix_skip(p, 0.001 * lcg.below(10)); break;
        case 5:
            // 0xDC is 0x5C with the top bit set, which puts the chip in standby. The 100 samples
            // rendered there are hashed but not added to done.
            phonemix_write(p, SSI263_CONTROL, 0xDC);
            phonemix_run(p, 100, out.data());
            d.add(out.data(), sizeof(double) * 100);
            phonemix_write(p, SSI263_CONTROL, 0x5C);
            break;
        // Lasts until the next feed writes the inflection again.
        case 6: phonemix_write(p, SSI263_INFLECTION, lcg.below(256)); break;
        default: break;
        }
    }
    // Catches differences in internal state that have not reached the output samples.
    double state[PHONEMIX_STATE_COUNT];
    phonemix_state(p, state, PHONEMIX_STATE_COUNT);
    d.add(state, sizeof state);
    const double t = phonemix_time(p);
    d.add(&t, sizeof t);
    phonemix_free(p);
    return d.h;
}

}  // namespace

int main(int argc, char **argv) {
    // Compare only runs with equal scale, since it changes the sample counts. Text that is not a
    // number gives 0, and then no speech is rendered.
    const double scale = argc > 1 ? std::atof(argv[1]) : 1.0;
    // Columns follow Setting: e8_48k_o8 is filter frequency 0xE8, 48000 Hz, oversampling 8, mode
    // 1, tuning 0 and 20 seconds, or 960000 samples at scale 1.
    const Setting settings[] = {
        {"e8", 0xE8, 44100, 4, 1, 0, 60, kFixed},
        {"ff", 0xFF, 44100, 4, 1, 0, 20, kFixed},
        {"80", 0x80, 44100, 4, 1, 0, 30, kFixed},
        {"e8_22k_o1", 0xE8, 22050, 1, 1, 0, 20, kLong},
        {"e8_48k_o8", 0xE8, 48000, 8, 1, 0, 20, kLong},
        {"ff_48k_o1", 0xFF, 48000, 1, 1, 0, 10, kLong},
        {"f0_22k_o8", 0xF0, 22050, 8, 1, 0, 10, kShortWithEvents},
        {"c0_44k_o3", 0xC0, 44100, 3, 1, 0, 10, kShortWithEvents},
        {"10_44k", 0x10, 44100, 4, 1, 0, 10, kFixed},
        {"fa_mode3", 0xFA, 44100, 4, 3, 0, 10, kShortWithEvents},
        {"e8_mode0", 0xE8, 44100, 4, 0, 0, 10, kLong},
        {"e8_mode2", 0xE8, 44100, 4, 2, 0, 10, kLong},
        {"e8_t1", 0xE8, 44100, 4, 1, 1, 15, kShortWithEvents},
        {"ff_t1", 0xFF, 44100, 4, 1, 1, 5, kShortWithEvents},
        {"e8_t2", 0xE8, 44100, 4, 1, 2, 15, kShortWithEvents},
        {"ff_t2", 0xFF, 44100, 2, 1, 2, 5, kShortWithEvents},
        {"e8_t3", 0xE8, 44100, 4, 3, 3, 15, kShortWithEvents},
        {"fc_t3", 0xFC, 32000, 5, 1, 3, 5, kShortWithEvents},
        {"e8_t4", 0xE8, 44100, 4, 1, 4, 10, kShortWithEvents},
        {"ff_t4", 0xFF, 44100, 4, 1, 4, 5, kShortWithEvents},
    };
    Digest all;
    for (const Setting &s : settings) {
        const uint64_t h = render(s, scale);
        std::printf("%-12s %016llx\n", s.name, static_cast<unsigned long long>(h));
        // Hashes the digests in table order, so adding or moving a setting changes the last line
        // but no other setting's line.
        all.add(&h, sizeof h);
    }
    std::printf("%-12s %016llx\n", "all", static_cast<unsigned long long>(all.h));
    return 0;
}
