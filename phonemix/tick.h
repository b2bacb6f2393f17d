// The active tick, inline: the run loop takes it into its own loop, so that what stays the same
// from one tick to the next (the flags of the tuning, the grid position, the filter lanes) need
// not be reloaded around a call. active_tick() is the same function for everyone else.
//
// The full tick, tick_control and then tick_signal, is the plain reference. Two fast paths
// perform its operations on what they compute, sharing its pieces where they can: the steady
// stretch, the ticks of a settled phoneme that need only the sources and the slides for their
// first halves, and the wavefront (tick_signals), the second halves of a batch with the lanes
// held in registers, which is tested against tick_signal applied tick after tick.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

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

// The magnitude of the noise sample: +-noise_level (times the frication code) / 15, or the
// unit of it when the gains glide (they then carry the code). Voiced frication is louder while
// the glottis is open: the modulation keeps the power of unmodulated noise, its normalisation
// being part of the magnitude (the quotient of the magnitude is that of the signed sample, up to
// the sign).
[[gnu::always_inline]] inline double noise_magnitude(const Phonemix &p, bool modulated) {
    if (!p.noise_gain_slew)
        return modulated ? p.noise_step_norm[p.quant[5]] : p.noise_step[p.quant[5]];
    return modulated ? p.noise_unit_norm : p.noise_unit;
}

// Whether the noise of this tick is modulated by the pitch phase.
[[gnu::always_inline]] inline bool noise_modulated(const Phonemix &p) {
    return p.quant[4] > 0 && p.pitch_noise_mod;
}

// The noise gains' glide toward their targets by one tick's step.
[[gnu::always_inline]] inline void glide_gains(double &u, double &v, const NoiseGains &t,
                                               double step) {
    if (u != t.u) u = approach(u, t.u, step);
    if (v != t.v) v = approach(v, t.v, step);
}

// What a first half hands on, from the glottal output g, the voicing code's gain, the noise
// register's +-1 output and its magnitude, the noise gains, the output scale and the envelope
// (on the voiced source, else on the output). The noise sample is exact: the source is +-1.
[[gnu::always_inline]] inline void make_input(TickInput &in, double g, double voice_gain,
                                              double noise, double magnitude, double gu, double gv,
                                              double out_scale, double env, bool on_voice) {
    in.s = g * voice_gain;
    if (on_voice) in.s *= env;
    in.w = magnitude * noise;
    in.gu = gu;
    in.gv = gv;
    in.scale = out_scale;
    if (!on_voice) in.scale *= env;
}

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

    // Noise source and its two injection gains.
    const double nv = p.noise.step();
    const bool modulated = noise_modulated(p);
    double gu = p.gain_u, gv = p.gain_v;
    if (p.noise_gain_slew) {
        glide_gains(p.noise_u, p.noise_v, noise_targets(p, tt), tt.noise_slide);
        gu = p.noise_u;
        gv = p.noise_v;
    }

    if (p.amp_cur != p.level_key) {
        p.level_key = p.amp_cur;
        p.level = round_even(p.amp_cur);
        p.out_scale = k.out_gain * p.level / 15.0;
    }
    make_input(in, g, p.code_scale[p.quant[4]], nv, noise_magnitude(p, modulated), gu, gv,
               p.out_scale, p.env, p.env_on_voice);
    if (modulated) in.w *= 1.0 + k.pitch_noise_mod * p.turn_cos(p.pitch.phase);
    return redesigned;
}

// A stretch of ticks whose first halves need little more than the sources. Once the amplitude
// and the inflection sit at their goals, the controller's flags are at rest and the six
// parameters are inside a planned run of whole steps, a tick changes nothing but the phoneme's
// time, the parameters' planned additions, the envelope (by the one step the controller keeps
// choosing), the noise gains (gliding to targets that stay put) and the sources' own state,
// until the time reaches the next threshold of the phoneme or the run of steps ends. Such ticks
// skip the controller's decisions, the goals and the caches; what they do compute they compute
// with the same operations as tick_control.
struct SteadyStretch {
    double until;        // the phoneme time the stretch stays below
    EnvStep env_step;    // what the controller does to the envelope on each tick
    double voice_gain;   // the voicing code as a gain
    double magnitude;    // the noise sample's magnitude
    bool one_shift;      // the noise register shifts once on every tick (NoiseSource::shift)
    NoiseGains target;   // where the noise gains glide (with noise_gain_slew)
    double noise_slide;  // ... and their step
    bool modulated;      // pitch-synchronous noise modulation
    // The pitch phase stays in [0, 1) (a non-negative increment from a phase there): the
    // modulation of the stretch's ticks is then computed for all of them after the sources.
    bool unit_phase;
};

// The most ticks a batch of the run loop, and so a stretch, takes at once.
inline constexpr int kBatchTicks = 256;
static_assert(kBatchTicks <= NoiseSource::kManyMax);

// After a full first half: whether the ticks that follow can go as a steady stretch, and what
// they keep. Needs the tick period o to tell that at least one more tick fits.
inline bool steady_from(Phonemix &p, double o, const TickTiming &tt, SteadyStretch &st) {
    if (p.mode < 0 || p.slide_run <= 0 || p.replay_pending) return false;
    if (tt.amp_slides && p.amp_cur != tt.amp_goal) return false;
    if (p.infl_cur != tt.infl_goal) return false;
    // The caches hold what the tick would recompute (false for NaN keys, which it recomputes
    // each time).
    if (p.amp_cur != p.level_key || p.infl_fixed + p.infl_cur != p.pitch_key_value) return false;
    if (!controller_steady(p, tt, st.env_step)) return false;
    // The look-ahead window of a closure looks at the envelope; it must then stay put.
    if (p.closure && p.window_on && st.env_step.kind != EnvStep::kHold) return false;
    if (!(std::fabs(p.pitch_increment) < PitchSource::kMaxPeriodsPerTick)) return false;
    st.until = next_threshold(p, tt, p.elapsed);
    if (!(p.elapsed + o < st.until)) return false;
    if (p.noise_gain_slew) st.target = noise_targets(p, tt);
    st.noise_slide = tt.noise_slide;
    st.voice_gain = p.code_scale[p.quant[4]];
    st.one_shift = p.noise.shifts_once();
    st.modulated = noise_modulated(p);
    st.unit_phase = p.pitch_increment >= 0.0 && p.pitch.phase >= 0.0 && p.pitch.phase < 1.0;
    st.magnitude = noise_magnitude(p, st.modulated);
    return true;
}

// The loop of steady_ticks for one variant of the tuning: the envelope on the voiced source
// (else on the output), noise gains still gliding (else fixed for the stretch), a glottal
// filter in use (else bypassed). Compiled for each, so that no tick tests them.
template <bool OnVoice, bool Glide, bool Shaped>
[[gnu::always_inline]] inline void steady_loop(Phonemix &p, const SteadyStretch &st, TickInput *in,
                                               int count, double *phase) {
    double cur[6];
    for (int k = 0; k < 6; ++k) cur[k] = p.cur[k];
    double env = p.env;
    const double floor = p.env_floor;
    double nu = p.noise_u, nv = p.noise_v;
    const double gu = p.noise_gain_slew ? nu : p.gain_u, gv = p.noise_gain_slew ? nv : p.gain_v;
    PitchSource pitch = p.pitch;
    NoiseSource noise = p.noise;
    const double increment = p.pitch_increment, depth = p.params.pitch_noise_mod;
    const double slide = st.noise_slide, out_scale = p.out_scale;
    const bool later = st.modulated && st.unit_phase;
    bool quiet = p.glottal.quiet >= p.glottal.n;  // its window holds only zeros
    // A register that shifts once on every tick gives the stretch's outputs in one go.
    double shifted[NoiseSource::kManyMax + 4];
    if (st.one_shift) noise.shift_many(count, shifted);
    for (int i = 0; i < count; ++i) {
        for (int k = 0; k < 6; ++k) cur[k] += p.slide_add[k];
        env = env_after(env, st.env_step, floor);
        TickInput &t = in[i];
        // The glottal filter's usual tick, a quiet window and no pulse, is decided here.
        const double q = pitch.step_within(increment);
        double g = q;
        if (Shaped) {
            if (q == 0.0 && quiet) {
                g = 0.0;
            } else {
                g = p.glottal.step(q);
                quiet = p.glottal.quiet >= p.glottal.n;
            }
        }
        const double sample = st.one_shift ? shifted[i] : noise.step();
        if (Glide) {
            glide_gains(nu, nv, st.target, slide);
            make_input(t, g, st.voice_gain, sample, st.magnitude, nu, nv, out_scale, env, OnVoice);
        } else {
            make_input(t, g, st.voice_gain, sample, st.magnitude, gu, gv, out_scale, env, OnVoice);
        }
        if (later) {
            phase[i] = pitch.phase;
        } else if (st.modulated) {
            t.w *= 1.0 + depth * p.turn_cos(pitch.phase);
        }
    }
    for (int k = 0; k < 6; ++k) p.cur[k] = cur[k];
    p.env = env;
    p.noise_u = nu;
    p.noise_v = nv;
    p.pitch = pitch;
    p.noise = noise;
}

// Up to `most` ticks of a steady stretch into in[]; returns how many were done (0 when the
// stretch is over: the next tick needs tick_control).
[[gnu::always_inline]] inline int steady_ticks(Phonemix &p, double o, const SteadyStretch &st,
                                               TickInput *in, int most) {
    // First the ticks whose time stays below the threshold, and the time after them.
    const int n = std::min({most, p.slide_run, kBatchTicks});
    // The times only grow (o > 0), so when the fourth of four more ticks stays below, all of
    // them do.
    double el = p.elapsed;
    int count = 0;
    for (; count + 4 <= n; count += 4) {
        const double t1 = el + o;
        const double t2 = t1 + o;
        const double t3 = t2 + o;
        const double t4 = t3 + o;
        if (!(t4 < st.until)) break;
        el = t4;
    }
    for (; count < n; ++count) {
        const double next = el + o;
        if (!(next < st.until)) break;
        el = next;
    }
    if (count == 0) return 0;
    p.elapsed = el;
    p.slide_run -= count;
    // The noise gains stay put once they sit at their targets (or never glide).
    const bool glide = p.noise_gain_slew && !(p.noise_u == st.target.u && p.noise_v == st.target.v);
    double phase[kBatchTicks];
    switch ((p.env_on_voice ? 4 : 0) | (glide ? 2 : 0) | (p.glottal.active ? 1 : 0)) {
    case 0: steady_loop<false, false, false>(p, st, in, count, phase); break;
    case 1: steady_loop<false, false, true>(p, st, in, count, phase); break;
    case 2: steady_loop<false, true, false>(p, st, in, count, phase); break;
    case 3: steady_loop<false, true, true>(p, st, in, count, phase); break;
    case 4: steady_loop<true, false, false>(p, st, in, count, phase); break;
    case 5: steady_loop<true, false, true>(p, st, in, count, phase); break;
    case 6: steady_loop<true, true, false>(p, st, in, count, phase); break;
    default: steady_loop<true, true, true>(p, st, in, count, phase); break;
    }
    if (st.modulated && st.unit_phase) {
        double factor[kBatchTicks];
        p.turn_cos.modulation(phase, count, p.params.pitch_noise_mod, factor);
        for (int k = 0; k < count; ++k) in[k].w *= factor[k];
    }
    return count;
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

// tick_signals one tick after the other through tick_signal, the lanes in memory: the
// reference that the wavefront is tested against, and the path of stretches too short for it.
// From tick `at` on (when at >= 0) F1..F3 have the coefficients of next[0..2].
inline void tick_signals_reference(Phonemix &p, FilterLanes &f, const TickInput *in, int n,
                                   double *out, int at = -1, const Resonator *next = nullptr) {
    for (int i = 0; i < n; ++i) {
        if (i == at) f.reload_variable(next);
        out[i] = tick_signal(p, f, in[i]);
    }
}

// tick_signal for n ticks in a row, out[i] for in[i], with the lanes' memories, the DC blocker
// and the tick count held in locals for the stretch: the same operations in the same order, so
// the same bits, without a round trip through memory for every section's state on every tick.
// Only the lanes' last inputs and outputs and the part of their next outputs that is already
// known carry from one tick to the next (F1..F4 as one vector of four, F5 and the noise filter
// as one of two).
//
// The sections run as a wavefront: step i takes tick i through F1 and the noise filter, tick
// i - 1 through F2, and so on down to tick i - 4 through F5, each section fed what the one
// before it gave in the step before. One tick's path through the cascade is a chain of five
// dependent sections, but the sections of one step depend on each other only through the
// previous step, so the processor overlaps them, and the four sections of a vector are updated
// together without waiting for a whole tick to pass through. Each section still sees its
// inputs in tick order, with the same arithmetic. The first and last four steps, where some
// sections have no tick, keep those sections as they are; they also set aside each section's
// memories of the tick before its last (x2, y2).
//
// A redesign of F1..F3 can be taken in stride: from tick `at` on, the sections have the
// coefficients of next[0..2] (what FilterLanes::reload_variable does between two stretches),
// each switching in the step where it computes the ahead part of its output for that tick. The
// stretch must then have room for it around: 5 <= at <= n - 4 (tick_signals_fit).
inline bool tick_signals_fit(int n, int at) { return at >= 5 && at <= n - 4; }
[[gnu::always_inline]] inline void tick_signals(Phonemix &p, FilterLanes &f, const TickInput *in,
                                                int n, double *out, int at = -1,
                                                const Resonator *next = nullptr) {
    if (n < 5) {
        tick_signals_reference(p, f, in, n, out, at, next);
        return;
    }
    typedef double v2 __attribute__((vector_size(16)));
    typedef double v4 __attribute__((vector_size(32)));
    typedef long long v2i __attribute__((vector_size(16)));
    typedef long long v4i __attribute__((vector_size(32)));
    // Loads by reference: the vectors' by-value ABI differs between the instruction sets the
    // run loop is compiled for.
    auto load2 = [](v2 & v, const double *from) __attribute__((always_inline)) {
        std::memcpy(&v, from, sizeof v);
    };
    auto load4 = [](v4 & v, const double *from) __attribute__((always_inline)) {
        std::memcpy(&v, from, sizeof v);
    };
    v4 x03, y03, h03, kx1_03, kx2_03, a03, b03, c03;
    v2 x45, y45, h45, kx1_45, kx2_45, a45, b45, c45;
    load4(x03, f.x1);
    load4(y03, f.y1);
    load4(h03, f.ahead);
    load4(kx1_03, f.kx1);
    load4(kx2_03, f.kx2);
    load4(a03, f.A);
    load4(b03, f.B);
    load4(c03, f.C);
    load2(x45, f.x1 + 4);
    load2(y45, f.y1 + 4);
    load2(h45, f.ahead + 4);
    load2(kx1_45, f.kx1 + 4);
    load2(kx2_45, f.kx2 + 4);
    load2(a45, f.A + 4);
    load2(b45, f.B + 4);
    load2(c45, f.C + 4);
    v4 x2_03 = x03, y2_03 = y03;
    v2 x2_45 = x45, y2_45 = y45;
    // Each section's multiplier of its input. It follows a redesign one step after the one of
    // the ahead part (a03), see below.
    v4 aout03 = a03;
    const bool filtered = p.noise_filter_on, parallel = p.noise_v_parallel;
    const double r = p.dc_r;
    double dc_x1 = p.dc_x1, dc_y1 = p.dc_y1;
    const uint64_t tc = p.tick_count;
    // What F1..F4 gave in the last step (ticks i - 1 .. i - 4), the U noise of tick i - 1 and
    // the V noise of ticks i - 1 .. i - 4. Before the first tick they feed only sections that
    // are kept as they are.
    v4 yp03 = y03;
    double un_p = y45[1], vn1 = un_p, vn2 = un_p, vn3 = un_p, vn4 = un_p;
    // Adds the U noise to F2's input and leaves the other lanes as they are: x + -0 is x.
    const v4 minus_zero = {-0.0, -0.0, -0.0, -0.0};
    // Step i with the sections of mask M (bit k: section k, the noise filter's bit 5) at work,
    // kAll in the steady part. Track: set aside the memories for x2 and y2.
    constexpr unsigned kAll = 0x3F;
    auto step = [&]<unsigned M, bool Track>(int i) __attribute__((always_inline)) {
        // (Past the last tick, F1 and the noise filter work on a copy of it, and are kept.)
        const TickInput &t = in[(M & 1) ? i : n - 1];
        const double s = t.s, w = t.w, gu = t.gu, gv = t.gv;
        // F1 takes tick i, F2 tick i - 1 (what F1 gave, plus the U noise), F3 tick i - 2 and
        // F4 tick i - 3 (what F2 and F3 gave): the last step's outputs, moved up one section.
        v4 noise_in = minus_zero;
        noise_in[1] = un_p;
        v4 xn03 = __builtin_shufflevector(yp03, yp03, 0, 0, 1, 2) + noise_in;
        xn03[0] = s;
        const v4 yn03 = aout03 * xn03 + h03;
        const double d_p = yp03[3];
        const double ex = parallel ? d_p : d_p + vn4;
        // F5 at tick i - 4 and the noise filter at tick i.
        const v2 xn45 = {ex, w};
        const v2 yn45 = a45 * xn45 + h45;
        const double e = yn45[0], wn = yn45[1];
        // FilterLanes::advance.
        const v4 past03 = kx1_03 * xn03 + kx2_03 * x03;
        const v2 past45 = kx1_45 * xn45 + kx2_45 * x45;
        const v4 hn03 = (a03 * past03 + b03 * yn03) - c03 * y03;
        const v2 hn45 = (a45 * past45 + b45 * yn45) - c45 * y45;
        if constexpr (M == kAll && !Track) {
            h03 = hn03;
            x03 = xn03;
            y03 = yn03;
            h45 = hn45;
            x45 = xn45;
            y45 = yn45;
        } else {
            auto on = [](unsigned bit) { return (M >> bit) & 1 ? -1LL : 0LL; };
            const v4i m03 = {on(0), on(1), on(2), on(3)};
            const v2i m45 = {on(4), on(5)};
            if (Track) {
                x2_03 = m03 ? x03 : x2_03;
                y2_03 = m03 ? y03 : y2_03;
                x2_45 = m45 ? x45 : x2_45;
                y2_45 = m45 ? y45 : y2_45;
            }
            h03 = m03 ? hn03 : h03;
            x03 = m03 ? xn03 : x03;
            y03 = m03 ? yn03 : y03;
            h45 = m45 ? hn45 : h45;
            x45 = m45 ? xn45 : x45;
            y45 = m45 ? yn45 : y45;
        }
        yp03 = yn03;
        const double x = parallel ? e + vn4 : e;
        const double wf = filtered ? wn : w;
        vn4 = vn3;
        vn3 = vn2;
        vn2 = vn1;
        vn1 = gv * wf;
        un_p = gu * wf;
        if (M & 0x10) {
            // Tick i - 4 leaves the cascade: the DC blocker, the scale and the leakage tone.
            const int j = i - 4;
            const double y = r * dc_y1 + (x - dc_x1);
            dc_x1 = x;
            dc_y1 = y;
            out[j] = y * in[j].scale + p.leak[(tc + static_cast<uint64_t>(j)) % 8];
        }
    };
    // F1..F4 and the noise filter come in one by one, F5 last; at the end they leave in
    // the same order.
    step.template operator()<0x21, false>(0);
    step.template operator()<0x23, false>(1);
    step.template operator()<0x27, false>(2);
    step.template operator()<0x2F, false>(3);
    int i = 4;
    if (at >= 0) {
        for (; i < at - 1; ++i) step.template operator()<kAll, false>(i);
        // Section k meets tick at - 1 in step at - 1 + k: its ahead part for tick at is the
        // first under the new design, its output for tick at (one step later) the first
        // with the new A.
        for (int k = 0; k < 3; ++k, ++i) {
            if (k > 0) aout03[k - 1] = next[k - 1].A;
            a03[k] = next[k].A;
            b03[k] = next[k].B;
            c03[k] = next[k].C;
            step.template operator()<kAll, false>(i);
        }
        aout03[2] = next[2].A;
        for (int k = 0; k < 3; ++k) {
            f.A[k] = next[k].A;
            f.B[k] = next[k].B;
            f.C[k] = next[k].C;
        }
    }
    for (; i < n - 1; ++i) step.template operator()<kAll, false>(i);
    step.template operator()<kAll, true>(n - 1);
    step.template operator()<0x1E, true>(n);
    step.template operator()<0x1C, true>(n + 1);
    step.template operator()<0x18, true>(n + 2);
    step.template operator()<0x10, true>(n + 3);
    std::memcpy(f.x2, &x2_03, sizeof x2_03);
    std::memcpy(f.x2 + 4, &x2_45, sizeof x2_45);
    std::memcpy(f.y2, &y2_03, sizeof y2_03);
    std::memcpy(f.y2 + 4, &y2_45, sizeof y2_45);
    std::memcpy(f.x1, &x03, sizeof x03);
    std::memcpy(f.x1 + 4, &x45, sizeof x45);
    std::memcpy(f.y1, &y03, sizeof y03);
    std::memcpy(f.y1 + 4, &y45, sizeof y45);
    std::memcpy(f.ahead, &h03, sizeof h03);
    std::memcpy(f.ahead + 4, &h45, sizeof h45);
    p.dc_x1 = dc_x1;
    p.dc_y1 = dc_y1;
    p.tick_count = tc + static_cast<uint64_t>(n);
}

// The active tick, with the filter sections in `f` (loaded from and stored back to the
// instance's sections by the caller).
[[gnu::always_inline]] inline double tick_active(Phonemix &p, double o, FilterLanes &f) {
    TickInput in;
    if (tick_control(p, o, tick_timing(p, o), in)) f.reload_variable(p.formant);
    return tick_signal(p, f, in);
}

}  // namespace phonemix
