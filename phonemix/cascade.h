// The six filter sections of a tick (F1..F5 and the noise filter) side by side, for the tick.
//
// A section's next output is A x + ahead, where ahead = A past + B y1 - C y2 (past being
// 2 x1 + x2, -x2 or 0 by the section's numerator) needs nothing of the next input. The lanes
// compute it at the end of each tick, two sections at a time, with the operations that
// Resonator::step_as performs at the start of the next one and in the same order: the results
// are those of the sections themselves, while the chain of a tick through the cascade shrinks
// to one multiply and one add per section.
//
// The sections (Phonemix::formant and noise_filter) remain the instance's record of the
// filters: a run loads the lanes from them and stores the lanes back before it returns, and a
// redesign of F1..F3 in the middle of a run is reloaded at once (reload_variable).
#pragma once

#include <cstring>

#include "phonemix/resonator.h"

namespace phonemix {

struct FilterLanes {
    static constexpr int kLanes = 6;
    static constexpr int kNoise = 5;  // F1..F5 in lanes 0..4, then the noise filter

    alignas(16) double A[kLanes], B[kLanes], C[kLanes];
    // past = kx1 x1 + kx2 x2: (2, 1) for the double zero, (0, -1) for the band-pass pair,
    // (0, 0) without zeros.
    alignas(16) double kx1[kLanes], kx2[kLanes];
    alignas(16) double x1[kLanes], x2[kLanes], y1[kLanes], y2[kLanes];
    alignas(16) double ahead[kLanes];
    bool noise_on = false;  // the noise filter is in use; otherwise its lane is not stored

    void load(const Resonator *formant, const Resonator &noise, bool noise_filter_on) {
        for (int k = 0; k < kLanes; ++k) take(k, k == kNoise ? noise : formant[k]);
        noise_on = noise_filter_on;
    }

    void store(Resonator *formant, Resonator &noise) const {
        for (int k = 0; k < kNoise; ++k) give(k, formant[k]);
        if (noise_on) give(kNoise, noise);
    }

    // F1..F3 were redesigned: their coefficients, and the part of their next outputs that
    // depends on them.
    void reload_variable(const Resonator *formant) {
        for (int k = 0; k < 3; ++k) {
            A[k] = formant[k].A;
            B[k] = formant[k].B;
            C[k] = formant[k].C;
            ahead[k] = next_ahead(k);
        }
    }

    // Output of lane k for input v.
    double out(int k, double v) const { return A[k] * v + ahead[k]; }

    // The end of a tick: x[k] went into lane k and y[k] came out.
    void advance(const double (&x)[kLanes], const double (&y)[kLanes]) {
        typedef double v2 __attribute__((vector_size(16)));
        auto load2 = [](const double *from) {
            v2 v;
            std::memcpy(&v, from, sizeof v);
            return v;
        };
        auto store2 = [](double *to, v2 v) { std::memcpy(to, &v, sizeof v); };
        for (int k = 0; k < kLanes; k += 2) {
            const v2 xn = {x[k], x[k + 1]}, yn = {y[k], y[k + 1]};
            const v2 xo = load2(x1 + k), yo = load2(y1 + k);
            const v2 past = load2(kx1 + k) * xn + load2(kx2 + k) * xo;
            store2(ahead + k, (load2(A + k) * past + load2(B + k) * yn) - load2(C + k) * yo);
            store2(x2 + k, xo);
            store2(x1 + k, xn);
            store2(y2 + k, yo);
            store2(y1 + k, yn);
        }
    }

private:
    double next_ahead(int k) const {
        const double past = kx1[k] * x1[k] + kx2[k] * x2[k];
        return A[k] * past + B[k] * y1[k] - C[k] * y2[k];
    }

    void take(int k, const Resonator &r) {
        A[k] = r.A;
        B[k] = r.B;
        C[k] = r.C;
        kx1[k] = r.bandpass ? 0.0 : r.lowpass ? 2.0 : 0.0;
        kx2[k] = r.bandpass ? -1.0 : r.lowpass ? 1.0 : 0.0;
        x1[k] = r.x1;
        x2[k] = r.x2;
        y1[k] = r.y1;
        y2[k] = r.y2;
        ahead[k] = next_ahead(k);
    }

    void give(int k, Resonator &r) const {
        r.y1 = y1[k];
        r.y2 = y2[k];
        if (r.bandpass || r.lowpass) {  // a section without zeros keeps no inputs
            r.x1 = x1[k];
            r.x2 = x2[k];
        }
    }
};

}  // namespace phonemix
