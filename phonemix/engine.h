// The chip's behaviour over time, as operations on one instance.
//
// Sequencer (sequencer.cpp): register writes with address folding, the held-write queue,
// phoneme starts, the request line, the timer, the amplitude and inflection slides and the
// controller that shapes closures, releases and bursts through an envelope.
//
// Synthesis (engine.cpp; the tick itself in tick.h, its filters in cascade.h): one sample of
// the chip's analogue output per internal tick. Six phoneme parameters slide toward the
// current row of the phoneme table and are quantized to the chip's 4-bit codes; three codes
// set the variable resonators through the capacitor law
// theta = 2 asin(0.5 sqrt(k (offset + weighted code))), so a formant's frequency is a fraction
// of the tick rate and moves with the filter-frequency register. Glottal pulses and coloured
// LFSR noise drive the cascade F1..F5, followed by a DC blocker, amplitude and envelope, and a
// small tone at 1/8 and 1/4 of the tick rate that stands for the clock leaking into the output.
//
// Run loop (run.cpp): ticks integrated onto the oversampled grid (in batches away from a run's
// end), the carried partial tick, skipping in closed form, and the state record.
//
// Leaves out: the chip's exact internal word lengths and its analogue noise floor.
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>

#include "phonemix/instance.h"

namespace phonemix {

// Derived timing, from the registers and clock current now.
// One internal tick: 2 (256 - FF) / XCK.
inline double tick_period(const Phonemix &p) {
    return 2.0 * (256 - p.regs[SSI263_FILTER_FREQUENCY]) / p.xck;
}
// The same, kept from one tick to the next until a register or the clock changes.
inline double cached_tick_period(Phonemix &p) {
    if (p.period_settings != p.settings) {
        p.period = tick_period(p);
        p.period_settings = p.settings;
    }
    return p.period;
}
// One frame, the unit of phoneme durations: frame_clocks (16 - RATE) / XCK.
inline double frame_time(const Phonemix &p) {
    return p.params.frame_clocks * (16 - rate(p.regs[SSI263_RATE_INFLECTION])) / p.xck;
}
// How much longer than four frames the phoneme is; thresholds given in frames scale with it.
inline double duration_scale(const Phonemix &p, double frame) {
    if (flag(p.params.scale_by_duration) && frame > 0) return p.duration / (4.0 * frame);
    return 1.0;
}
inline double duration_scale(const Phonemix &p) { return duration_scale(p, frame_time(p)); }

// Timing for a tick of period o from the registers and clock now.
TickTiming compute_timing(const Phonemix &p, double o);
// The instance's cached timing for a tick of period o, recomputed when an input changed.
inline const TickTiming &tick_timing(Phonemix &p, double o) {
    TickTiming &t = p.timing;
    if (o != t.o || p.duration != t.duration || p.settings != t.settings) {
        t = compute_timing(p, o);
        p.pitch_key_value = std::numeric_limits<double>::quiet_NaN();
        p.slide_run = 0;
    }
    return t;
}
// Sets the clock (counted as a change of settings).
inline void set_clock(Phonemix &p, double hz) {
    p.xck = hz;
    ++p.settings;
}

// Whether the chip is in standby (CTL set): its ticks then only count time.
inline bool in_standby(const Phonemix &p) { return standby(p.regs[SSI263_CONTROL]); }

// Sequencer.
void write_register(Phonemix &p, int reg, int value);
void replay(Phonemix &p);
bool request(const Phonemix &p);
bool lookahead_test(const Phonemix &p);
// The phoneme timer: each active tick counts o into the phoneme; at its end the phoneme is
// done (it keeps sounding) and held writes become due.
inline void timer_step(Phonemix &p, double o) {
    if (p.mode < 0) return;
    p.elapsed += o;
    if (!p.done && p.elapsed >= p.duration) {
        p.done = 1;
        if (p.cur_code == 0) p.last_code = -1;
        if (!p.queue.empty()) p.replay_pending = 1;
    }
}
void amplitude_slide(Phonemix &p, double dt);
void inflection_glide(Phonemix &p, double dt);
// Glide rate of the inflection, per second.
double glide_rate(const Phonemix &p);
// What a controller step does to the envelope: nothing, a rise toward 1 or a fall toward the
// floor, by `ramp`.
struct EnvStep {
    enum Kind { kHold, kRise, kFall } kind;
    double ramp;
};
inline double env_after(double env, EnvStep s, double floor) {
    if (s.kind == EnvStep::kRise) return env < 1.0 ? std::min(env + s.ramp, 1.0) : env;
    if (s.kind == EnvStep::kFall) return std::max(env - s.ramp, floor);
    return env;
}
// The controller for closures, releases and bursts (everything but an open phoneme): the
// release, request and burst decisions, and what they do to the envelope.
EnvStep closure_decision(Phonemix &p, const TickTiming &t);
inline void closure_controller(Phonemix &p, const TickTiming &t) {
    p.env = env_after(p.env, closure_decision(p, t), p.env_floor);
}
// The sequencing controller: an open phoneme has nothing to time, its envelope only rises.
inline void controller_step(Phonemix &p, const TickTiming &t) {
    if (p.closure || p.release || p.burst_armed) return closure_controller(p, t);
    if (p.env < 1.0) p.env = std::min(p.env + t.ramp, 1.0);
}
// Whether the controller's decisions now would leave its flags (the early request, the
// look-ahead and burst flags) as they are, and what it would do to the envelope. The decisions
// depend on those flags and on where the phoneme's time lies among the thresholds of the
// timing, not on the envelope: decisions that keep the flags therefore repeat, with the same
// envelope step, until the time passes a threshold.
bool controller_steady(Phonemix &p, const TickTiming &t, EnvStep &step);
// The earliest of the phoneme's thresholds (its end, the release, burst, attenuation and
// look-ahead points, the envelope holds) that lies beyond the time el; infinity when none does.
// Until elapsed reaches it, every comparison of the timer, the controller and the noise targets
// with the phoneme's time answers as it does at el.
double next_threshold(const Phonemix &p, const TickTiming &t, double el);

// Synthesis.
// Angle in radians per tick of variable resonator `section` (0..2) at 4-bit `code`.
double formant_angle(const PhonemixParams &params, int section, int code);
// Requantizes the parameters in the bit mask `which` (all six when forced) and redesigns the
// sections whose codes changed.
void quantize(Phonemix &p, bool forced, unsigned which = kAllParameters);
// Slides the six parameters by one articulation step j; returns the mask of those that left
// the interval where their code is known, which are the only ones quantize needs to look at.
unsigned slide_parameters(Phonemix &p, double j);
// The same with each parameter's step given.
unsigned slide_parameters(Phonemix &p, const double (&step)[6]);
// After a tick that slid the parameters one by one: how many ticks from now on need nothing but
// the additions (sets Phonemix::slide_run and slide_add). Inline, so that the ticks' copies for
// AVX2 round down in one instruction.
[[gnu::always_inline]] inline void plan_slides(Phonemix &p, const TickTiming &t) {
    // Each sliding parameter allows as many whole steps as fit before the value it starts a
    // tick from would pass its landing range, or the value it ends a tick with would leave its
    // code's interval (one step less), less one step: the rounding of the additions on the way
    // drifts by less than a quarter step (at most 2^20 additions of a step of at least 2^-28,
    // each off by at most 2^-50 for a value below 16), and the rounded count of steps can be
    // one too many.
    constexpr double kMaxRun = 1 << 20;
    double run = kMaxRun;
    for (int k = 0; k < 6; ++k) {
        p.slide_add[k] = 0.0;
        if (!(p.sliding & (1u << k))) continue;
        const double s = t.slide_step[k], cur = p.cur[k];
        const WholeStepRange &w = t.whole_step[k];
        double room = -1.0;
        if (cur <= w.below) {
            room = std::min(w.below - cur, p.quant_hi[k] - s - cur);
            p.slide_add[k] = s;
        } else if (cur >= w.above) {
            room = std::min(cur - w.above, cur - s - p.quant_lo[k]);
            p.slide_add[k] = -s;
        }
        if (!(room >= 0.0 && s >= 0x1p-28 && std::fabs(cur) < 16.0)) {
            run = 0.0;
            break;
        }
        run = std::min(run, std::floor(room * t.slide_per[k]) - 1.0);
    }
    p.slide_run = run > 0.0 ? static_cast<int>(run) : 0;
}
// Where the two noise gains are heading this tick.
struct NoiseGains {
    double u, v;
};
// Closures decide by their release and by the queue; an open phoneme takes its own frication.
NoiseGains closure_noise_targets(const Phonemix &p, const TickTiming &t);
inline NoiseGains noise_targets(const Phonemix &p, const TickTiming &t) {
    if (p.closure) return closure_noise_targets(p, t);
    return {p.target[5] * p.gain_u, p.target[5] * p.gain_v};
}
inline NoiseGains noise_targets(const Phonemix &p) {
    return noise_targets(p, compute_timing(p, tick_period(p)));
}
double active_tick(Phonemix &p, double o);
double standby_tick(Phonemix &p);

// Builds the instance's tables and filters after the blocks have been copied in.
bool setup(Phonemix &p);

}  // namespace phonemix
