// The active tick, inline: the run loop takes it into its own loop, so that what stays the same
// from one tick to the next (the flags of the tuning, the grid position, the filter lanes) need
// not be reloaded around a call. active_tick() is the same function for everyone else.
#pragma once

#include <cmath>

#include "phonemix/cascade.h"
#include "phonemix/engine.h"

namespace phonemix {

// slide_parameters with each parameter's step given, and optionally the ranges in which a step
// is known to be whole (most ticks of a slide then need only the addition).
[[gnu::always_inline]] inline unsigned slide_steps(Phonemix &p, const double (&step)[6],
                                                   const WholeStepRange *whole = nullptr) {
    if (!p.sliding) return 0;
    unsigned requantize = 0, arrived = 0;
    for (int k = 0; k < 6; ++k) {
        const unsigned bit = 1u << k;
        if (!(p.sliding & bit)) continue;
        const double cur = p.cur[k];
        double v;
        if (whole && cur <= whole[k].below) {
            v = cur + step[k];
        } else if (whole && cur >= whole[k].above) {
            v = cur - step[k];
        } else {
            const double target = p.target[k];
            if (cur == target) {
                arrived |= bit;
                continue;
            }
            v = approach(cur, target, step[k]);
        }
        p.cur[k] = v;
        if (!(v > p.quant_lo[k] && v < p.quant_hi[k])) requantize |= bit;
    }
    p.sliding &= ~arrived;
    return requantize;
}

// The active tick, with the filter sections in `f` (loaded from and stored back to the
// instance's sections by the caller).
[[gnu::always_inline]] inline double tick_active(Phonemix &p, double o, FilterLanes &f) {
    const PhonemixParams &k = p.params;
    timer_step(p, o);
    const TickTiming &tt = tick_timing(p, o);
    // The six-parameter slide: inside a planned stretch only the additions, else one by one
    // (and then the next stretch is planned once the codes are settled).
    unsigned moved = 0;  // those that may have changed code
    const bool planned = p.slide_run > 0;
    if (planned) {
        --p.slide_run;
        for (int i = 0; i < 6; ++i) p.cur[i] += p.slide_add[i];
    } else {
        moved = slide_steps(p, tt.slide_step, tt.whole_step);
    }
    if (p.duration > 0 && p.amp_cur != p.amp_target)
        p.amp_cur = approach(p.amp_cur, p.amp_target, tt.amp_step);
    if (p.infl_cur != p.infl_target) p.infl_cur = approach(p.infl_cur, p.infl_target, tt.glide_step);
    controller_step(p, tt);
    if (moved) {
        quantize(p, false, moved);
        f.reload_variable(p.formant);
    }
    if (!planned) plan_slides(p, tt);

    // Voiced source. The pitch increment changes only with the inflection, the tick or the
    // clock, so its two divisions are redone only then (the timing clears the key when the
    // tick or the clock changes).
    const double pitch_value = p.infl_fixed + p.infl_cur;
    if (pitch_value != p.pitch_key_value) {
        p.pitch_key_value = pitch_value;
        const double period = (4096.0 - pitch_value) * k.pitch_clocks / p.xck;
        p.pitch_increment = o / period;
    }
    const double q = p.pitch.step(p.pitch_increment);
    const double g = p.glottal.step(q);
    double s = g * p.code_scale[p.quant[4]];
    if (p.env_on_voice) s *= p.env;

    // Noise source and its two injection gains. The sample is +-noise_level (times the
    // frication code) / 15; with a +-1 source the sign goes onto the precomputed magnitude
    // exactly. Voiced frication is louder while the glottis is open: the modulation keeps the
    // power of unmodulated noise, its normalisation being part of the magnitude (the quotient
    // of the magnitude is that of the signed sample, up to the sign).
    const double nv = p.noise.step();
    const bool modulated = p.quant[4] > 0 && p.pitch_noise_mod;
    double magnitude, gu, gv;
    if (!p.noise_gain_slew) {
        gu = p.gain_u;
        gv = p.gain_v;
        magnitude = modulated ? p.noise_step_norm[p.quant[5]] : p.noise_step[p.quant[5]];
    } else {
        magnitude = modulated ? p.noise_unit_norm : p.noise_unit;
        const NoiseGains t = noise_targets(p, tt);
        if (p.noise_u != t.u) p.noise_u = approach(p.noise_u, t.u, tt.noise_slide);
        if (p.noise_v != t.v) p.noise_v = approach(p.noise_v, t.v, tt.noise_slide);
        gu = p.noise_u;
        gv = p.noise_v;
    }
    double w = magnitude * nv;  // exact: nv is +-1
    if (modulated) w *= 1.0 + k.pitch_noise_mod * p.turn_cos(p.pitch.phase);

    // The noise filter, then F1..F5 in series: F2 takes the U noise, F5 the V noise (before or
    // after it).
    const double wn = f.out(FilterLanes::kNoise, w);
    const double wf = p.noise_filter_on ? wn : w;
    const double un = gu * wf, vn = gv * wf;
    const double a = f.out(kF1, s);
    const double bx = a + un;
    const double b = f.out(kF2, bx);
    const double c = f.out(kF3, b);
    const double d = f.out(kF4, c);
    const double ex = p.noise_v_parallel ? d : d + vn;
    const double e = f.out(kF5, ex);
    const double x = p.noise_v_parallel ? e + vn : e;
    f.advance({s, bx, b, c, ex, w}, {a, b, c, d, e, wn});

    const double y = p.dc_r * p.dc_y1 + (x - p.dc_x1);
    p.dc_x1 = x;
    p.dc_y1 = y;

    // The output scale does not depend on the signal; forming it apart keeps it off the
    // cascade's dependency chain.
    if (p.amp_cur != p.level_key) {
        p.level_key = p.amp_cur;
        p.level = round_even(p.amp_cur);
        p.out_scale = k.out_gain * p.level / 15.0;
    }
    double scale = p.out_scale;
    if (!p.env_on_voice) scale *= p.env;
    const double t = y * scale + p.leak[p.tick_count % 8];
    ++p.tick_count;
    return t;
}

}  // namespace phonemix
