// Shared helpers for the internal tests: instances built from the default blocks with a few
// fields changed, and short register sequences that bring the chip into a known state.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "phonemix/engine.h"
#include "phonemix/phonemix.h"
#include "phonemix/run.h"

namespace pmxtest {

struct Deleter {
    void operator()(Phonemix *p) const { phonemix_free(p); }
};
using Instance = std::unique_ptr<Phonemix, Deleter>;

inline PhonemixParams defaults() {
    PhonemixParams k;
    phonemix_default_params(&k);
    return k;
}

inline Instance make(const std::function<void(PhonemixParams &)> &tune = {},
                     double sample_rate = 44100.0) {
    PhonemixParams k = defaults();
    if (tune) tune(k);
    return Instance(phonemix_new(&k, phonemix_default_rom(), sample_rate));
}

// Leaves standby with register 0 holding `dr` in its duration bits (so mode = dr), register 2
// (RATE and inflection bits) and FF as given, amplitude 15; no phoneme is started yet.
inline void activate(Phonemix &p, int dr, int reg2 = 0, int ff = 0xE8, int artic = 7) {
    phonemix_write(&p, SSI263_FILTER_FREQUENCY, ff);
    phonemix_write(&p, SSI263_RATE_INFLECTION, reg2);
    phonemix_write(&p, SSI263_DURATION_PHONEME, dr << SSI263_DR_SHIFT);
    phonemix_write(&p, SSI263_CONTROL, (artic << SSI263_ARTIC_SHIFT) | 15);
}

// Writes a phoneme with duration bits dr.
inline void say(Phonemix &p, int code, int dr) {
    phonemix_write(&p, SSI263_DURATION_PHONEME, (dr << SSI263_DR_SHIFT) | code);
}

// Runs active or standby ticks directly, without the output path.
inline void ticks(Phonemix &p, int n) {
    for (int i = 0; i < n; ++i) {
        if (p.replay_pending) phonemix::replay(p);
        const double o = phonemix::tick_period(p);
        if (phonemix::in_standby(p)) {
            phonemix::standby_tick(p);
        } else {
            phonemix::active_tick(p, o);
        }
        p.total_time += o;
    }
}

inline std::vector<double> render(Phonemix &p, int n) {
    std::vector<double> out(static_cast<size_t>(n));
    phonemix_run(&p, n, out.data());
    return out;
}

}  // namespace pmxtest
