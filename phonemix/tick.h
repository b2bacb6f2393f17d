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

// What the first half of an active tick hands to the second: the sources, the noise gains and
// the output scale.
struct TickInput {
    double s;       // voiced source, into F1
    double w;       // noise sample, into the noise filter
    double gu, gv;  // the noise's gains into F2 and F5
    double scale;   // output scale: out_gain round(amp) / 15, times the envelope
};

// The first half of an active tick: the timer, the slides, the controller, the quantizer, the
// sources and the gains, with the timing for its period (tick_timing(p, o), which only register
// writes and phoneme starts change). Returns true when F1..F3 were redesigned, which the filter
// lanes must take before this tick's second half.
[[gnu::always_inline]] inline bool tick_control(Phonemix &p, double o, const TickTiming &tt,
                                                TickInput &in) {
    const PhonemixParams &k = p.params;
    timer_step(p, o);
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
    if (tt.amp_slides && p.amp_cur != tt.amp_goal)
        p.amp_cur = approach(p.amp_cur, tt.amp_goal, tt.amp_step);
    if (p.infl_cur != tt.infl_goal) p.infl_cur = approach(p.infl_cur, tt.infl_goal, tt.glide_step);
    controller_step(p, tt);
    const bool redesigned = moved != 0;
    if (moved) quantize(p, false, moved);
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
    in.s = g * p.code_scale[p.quant[4]];
    if (p.env_on_voice) in.s *= p.env;

    // Noise source and its two injection gains. The sample is +-noise_level (times the
    // frication code) / 15; with a +-1 source the sign goes onto the precomputed magnitude
    // exactly. Voiced frication is louder while the glottis is open: the modulation keeps the
    // power of unmodulated noise, its normalisation being part of the magnitude (the quotient
    // of the magnitude is that of the signed sample, up to the sign).
    const double nv = p.noise.step();
    const bool modulated = p.quant[4] > 0 && p.pitch_noise_mod;
    double magnitude;
    if (!p.noise_gain_slew) {
        in.gu = p.gain_u;
        in.gv = p.gain_v;
        magnitude = modulated ? p.noise_step_norm[p.quant[5]] : p.noise_step[p.quant[5]];
    } else {
        magnitude = modulated ? p.noise_unit_norm : p.noise_unit;
        const NoiseGains t = noise_targets(p, tt);
        if (p.noise_u != t.u) p.noise_u = approach(p.noise_u, t.u, tt.noise_slide);
        if (p.noise_v != t.v) p.noise_v = approach(p.noise_v, t.v, tt.noise_slide);
        in.gu = p.noise_u;
        in.gv = p.noise_v;
    }
    in.w = magnitude * nv;  // exact: nv is +-1
    if (modulated) in.w *= 1.0 + k.pitch_noise_mod * p.turn_cos(p.pitch.phase);

    if (p.amp_cur != p.level_key) {
        p.level_key = p.amp_cur;
        p.level = round_even(p.amp_cur);
        p.out_scale = k.out_gain * p.level / 15.0;
    }
    in.scale = p.out_scale;
    if (!p.env_on_voice) in.scale *= p.env;
    return redesigned;
}

// The second half: the noise filter, F1..F5 in series (F2 takes the U noise, F5 the V noise,
// before or after it), the DC blocker, the output scale and the leakage tone. It reads nothing
// that the first half of a later tick changes, so a run can do the first halves of several
// ticks before their second halves.
[[gnu::always_inline]] inline double tick_signal(Phonemix &p, FilterLanes &f, const TickInput &in) {
    const double wn = f.out(FilterLanes::kNoise, in.w);
    const double wf = p.noise_filter_on ? wn : in.w;
    const double un = in.gu * wf, vn = in.gv * wf;
    const double a = f.out(kF1, in.s);
    const double bx = a + un;
    const double b = f.out(kF2, bx);
    const double c = f.out(kF3, b);
    const double d = f.out(kF4, c);
    const double ex = p.noise_v_parallel ? d : d + vn;
    const double e = f.out(kF5, ex);
    const double x = p.noise_v_parallel ? e + vn : e;
    f.advance({in.s, bx, b, c, ex, in.w}, {a, b, c, d, e, wn});

    const double y = p.dc_r * p.dc_y1 + (x - p.dc_x1);
    p.dc_x1 = x;
    p.dc_y1 = y;
    const double t = y * in.scale + p.leak[p.tick_count % 8];
    ++p.tick_count;
    return t;
}

// The active tick, with the filter sections in `f` (loaded from and stored back to the
// instance's sections by the caller).
[[gnu::always_inline]] inline double tick_active(Phonemix &p, double o, FilterLanes &f) {
    TickInput in;
    if (tick_control(p, o, tick_timing(p, o), in)) f.reload_variable(p.formant);
    return tick_signal(p, f, in);
}

}  // namespace phonemix
