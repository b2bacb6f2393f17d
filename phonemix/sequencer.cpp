// Registers, the phoneme timer, the request line and the closure/release/burst controller.
#include <algorithm>
#include <cmath>
#include <limits>

#include "phonemix/engine.h"

namespace phonemix {

namespace {

const PhonemeRow &row_of(const Phonemix &p, int code) { return p.rom.row[phoneme_code(code)]; }

bool is_code_in(const double (&list)[4], int code) {
    for (double c : list)
        if (c == static_cast<double>(code)) return true;
    return false;
}

// Loads the phoneme's noise gain pair from its row, when the tuning asks for it.
void load_noise_gains(Phonemix &p, const PhonemeRow &row) {
    if (!flag(p.params.noise_gain_by_row)) return;
    const double *pair = row.noise_sel ? p.params.noise_gain_b : p.params.noise_gain_a;
    p.gain_u = pair[0];
    p.gain_v = pair[1];
}

// Runs on writes to registers 1 and 2, and again on leaving standby, because the mode latched
// there decides how register 1 is read.
void inflection_update(Phonemix &p) {
    const int reg2 = p.regs[SSI263_RATE_INFLECTION];
    // I11 and I2..I0 in their places of the 12-bit inflection value.
    p.infl_fixed = ((reg2 & SSI263_I11) << 8) + (reg2 & SSI263_I2_I0);
    if (p.mode == 3) {
        // Mode 3 keeps five inflection bits and glides toward them; the low bits of register 1
        // select the glide rate instead.
        const int v = (p.regs[SSI263_INFLECTION] >> SSI263_I10_I6_SHIFT) << 6;
        // A pending snap takes the first differing target at once instead of gliding to it. The
        // comparison has to come before infl_target is overwritten, or v would never differ.
        if (p.snap_pitch && v != p.infl_target) {
            p.snap_pitch = 0;
            p.infl_cur = v;
        }
        p.infl_target = v;
    } else {
        // A register value of 0x80 gives 128 << 3 = 1024. The current value jumps along with the
        // target, so inflection_glide has nothing to do outside mode 3.
        p.infl_target = p.regs[SSI263_INFLECTION] << 3;  // I10..I3 in place
        p.infl_cur = p.infl_target;
    }
}

void start_phoneme(Phonemix &p) {
    const PhonemixParams &k = p.params;
    // A release that was not followed by an open voiced phoneme leaves its noise level to the
    // next phoneme, so a stop's burst does not vanish when the envelope had already fallen.
    bool carry = false;
    if (flag(k.lookahead_enable) && flag(k.carry_enable) && p.release == 1 && p.lookahead == 0)
        carry = p.env <= 0.5;
    // Saved before the new row replaces the targets and load_noise_gains replaces the gains; the
    // carry below needs the outgoing phoneme's values.
    const double prev_noise = p.target[5];
    const double old_gain_u = p.gain_u, old_gain_v = p.gain_v;

    // Records whether the outgoing phoneme was silent, which closure_decision uses to choose its
    // hold time. With both amplitude codes at zero, noise gains still gliding down can count as
    // sound.
    if (p.amp_cur < 0.5) {
        p.prev_silent = 1;
    } else if (p.quant[4] != 0 || p.quant[5] != 0) {
        p.prev_silent = 0;
    } else {
        p.prev_silent = (p.noise_u + p.noise_v) < 0.5;
    }

    const int dr = duration_bits(p.regs[SSI263_DURATION_PHONEME]);
    const int code = phoneme_code(p.regs[SSI263_DURATION_PHONEME]);
    const PhonemeRow &row = row_of(p, code);
    p.cur_code = code;
    p.target[0] = row.f1_code;
    p.target[1] = row.f2_code;
    p.target[2] = row.f3_code;
    p.target[3] = row.f2_wide;
    p.target[4] = row.voice_amp;
    p.target[5] = row.noise_amp;
    p.sliding = kAllParameters;
    p.slide_run = 0;
    // Length in frames: dr = 0 gives 4 and dr = 3 gives 1, while mode 1 takes a single frame
    // whatever dr is.
    const int m = p.mode == 1 ? 1 : 4 - dr;

    if (!flag(k.closure_enable) || row.is_open != 0) {
        p.closure = p.release = p.burst_armed = p.burst_active = 0;
        if (code != 0) p.last_code = code;
        load_noise_gains(p, row);
        if (carry) {
            // The maximum lets the carried burst raise the gliding gains but never lower them;
            // they then glide on toward the new phoneme's targets.
            p.noise_u = std::max(p.noise_u, old_gain_u * prev_noise);
            p.noise_v = std::max(p.noise_v, old_gain_v * prev_noise);
        }
    } else if (row.has_release == 1 || !flag(k.release_by_row)) {
        p.closure = 1;
        p.release = 1;
        p.burst_armed = p.burst_active = 0;
        if (code != 0) p.last_code = code;
        load_noise_gains(p, row);
    } else {
        p.closure = 1;
        p.release = 0;
        p.burst_active = 0;
        // Tests last_code while it still names the preceding phoneme, so the assignment must stay
        // below. Code 0 never replaces last_code, so the test looks past it to the code before;
        // after standby it is -1 and no burst is armed.
        p.burst_armed = flag(k.burst_enable) && flag(k.lookahead_enable) &&
                        is_code_in(k.burst_codes, code) && p.last_code >= 0 &&
                        is_code_in(k.burst_after, p.last_code) && m >= k.burst_min_mult;
        if (code != 0) p.last_code = code;
        load_noise_gains(p, row);
    }

    p.lookahead = 0;
    p.early_request = 0;
    p.replay_pending = 0;
    // Dropping queued writes here does not cut a replay short, since replay iterates over its own
    // copy.
    p.queue.count = 0;
    p.elapsed = 0.0;
    p.done = 0;
    // The length is fixed at the start: write_direct leaves it alone for the other registers, so a
    // rate change in mid-phoneme does not move the phoneme end.
    p.duration = frame_time(p) * m;
}

void control_update(Phonemix &p, int old3, int v) {
    p.amp_target = amplitude(v);
    if (standby(old3) && !standby(v)) {
        // Leaving standby latches the duration mode; the phoneme itself waits for register 0.
        p.mode = duration_bits(p.regs[SSI263_DURATION_PHONEME]);
        inflection_update(p);
    }
    // Forgetting the last code means the first phoneme after standby cannot count as following one
    // that allows a burst.
    if (standby(v)) {
        p.last_code = -1;
        p.burst_armed = 0;
        p.burst_active = 0;
    }
}

void write_direct(Phonemix &p, int reg, int value) {
    // The old value is read before the store because control_update has to see the standby bit
    // change, not just its new state.
    const int old = p.regs[reg];
    p.regs[reg] = value;
    // compute_timing copies this count into its result, which ties a TickTiming to the register
    // contents it was derived from.
    ++p.settings;
    switch (reg) {
    case SSI263_DURATION_PHONEME:
        // In standby, or before a mode has been latched, the value is only stored; leaving standby
        // later reads its duration bits as the mode.
        if (!in_standby(p) && p.mode >= 0) start_phoneme(p);
        break;
    case SSI263_INFLECTION:
    case SSI263_RATE_INFLECTION: inflection_update(p); break;
    case SSI263_CONTROL: control_update(p, old, value); break;
    default: break;
    }
}

// The early-request check: raise the request once el reaches `at` (a release or burst point
// less the request lead).
void request_check(Phonemix &p, double el, double at) {
    if (p.mode > 0 && !p.early_request && !p.done && el >= at) p.early_request = 1;
}

}  // namespace

void write_register(Phonemix &p, int reg, int value) {
    // Held writes must land before this newer one, or an old value could overwrite it.
    if (p.replay_pending) replay(p);
    // Any address with bit 2 set folds onto the filter register, so 6 selects it, while 1 stays 1.
    reg = (reg & 4) ? SSI263_FILTER_FREQUENCY : (reg & 3);
    value &= 0xFF;
    if (!p.early_request || p.done) {
        write_direct(p, reg, value);
        return;
    }
    // An early request is out and the phoneme still runs: hold the write for the phoneme end,
    // except that entering standby (or a full queue) flushes everything at once.
    if (p.queue.full() || (reg == SSI263_CONTROL && standby(value))) {
        replay(p);
        write_direct(p, reg, value);
        return;
    }
    p.queue.push(reg, value);
}

// Applies the held writes in order. The copy and the cleared flags come first because each entry
// goes back through write_register, which would otherwise call replay again or queue the entry
// once more.
void replay(Phonemix &p) {
    WriteQueue held = p.queue;
    p.queue.count = 0;
    p.early_request = 0;
    p.replay_pending = 0;
    for (int i = 0; i < held.count; ++i) write_register(p, held.entry[i].reg, held.entry[i].value);
}

// The line drops as soon as a phoneme write is queued, even though the current phoneme is still
// running, so the host is asked for only one successor.
bool request(const Phonemix &p) {
    if (!(p.done || p.early_request)) return false;  // the usual answer while a phoneme runs
    if (in_standby(p) || p.mode <= 0 || p.replay_pending) return false;
    if (p.queue.newest_phoneme() >= 0) return false;
    return true;
}

// Judges the queued successor by its row: open, voiced and without noise. With no phoneme queued
// yet the answer is false, and closure_decision asks again on later ticks.
bool lookahead_test(const Phonemix &p) {
    const int code = p.queue.newest_phoneme();
    if (code < 0) return false;
    const PhonemeRow &row = row_of(p, code);
    return row.is_open != 0 && row.voice_amp != 0 && row.noise_amp == 0;
}

// With amp_slew = 1 the full range of 15 takes one phoneme duration: dt = 0.01 in a 0.1 s phoneme
// allows a step of 1.5. compute_timing's amp_step uses the same formula, so the two must change
// together.
void amplitude_slide(Phonemix &p, double dt) {
    if (p.duration > 0 && p.amp_cur != p.amp_target)
        p.amp_cur = approach(p.amp_cur, p.amp_target, p.params.amp_slew * 15.0 * dt / p.duration);
}

// Rate 0 divides by 16 and rate 15 by 1, so the glide is 16 times faster at the top rate.
double glide_rate(const Phonemix &p) {
    return p.params.glide_rate[p.regs[SSI263_INFLECTION] & SSI263_GLIDE] * p.xck /
           ((16 - rate(p.regs[SSI263_RATE_INFLECTION])) * p.params.glide_divisor);
}

void inflection_glide(Phonemix &p, double dt) {
    if (p.infl_cur != p.infl_target)
        p.infl_cur = approach(p.infl_cur, p.infl_target, glide_rate(p) * dt);
}

// Works out once what stays constant between register writes and phoneme starts, for a tick of
// length o. Goals and thresholds are snapshots, so a result used after either of those would steer
// toward old values.
TickTiming compute_timing(const Phonemix &p, double o) {
    const PhonemixParams &k = p.params;
    TickTiming t;
    t.o = o;
    t.frame = frame_time(p);
    t.scale = duration_scale(p, t.frame);
    t.artic_step = o * k.artic_rate[articulation(p.regs[SSI263_CONTROL])] / t.frame;
    t.amp_step = p.duration > 0 ? k.amp_slew * 15.0 * o / p.duration : 0.0;
    t.amp_slides = p.duration > 0;
    t.amp_goal = p.amp_target;
    t.infl_goal = p.infl_target;
    t.glide_step = glide_rate(p) * o;
    t.ramp = 1000.0 * o / k.env_ramp_ms;
    t.burst_ramp = 1000.0 * o / k.burst_ramp_ms;
    for (int i = 0; i < 6; ++i) {
        t.slide_step[i] = t.artic_step * k.param_rate[i];
        if (i >= 4) t.slide_step[i] *= k.amp_artic_factor;
        t.slide_per[i] = 1.0 / t.slide_step[i];
        t.whole_step[i] = whole_step_range(p.target[i], t.slide_step[i]);
    }
    t.noise_slide = t.artic_step * k.amp_artic_factor;
    const double frame = t.frame, scale = t.scale, dur = p.duration;
    // Leads count back from the phoneme end. With dur = 0.1, frame = 0.025, scale = 1,
    // release_lead = 1 and request_lead = 0.5, release_at is 0.075 and release_request is 0.0625.
    const double request_lead = k.request_lead * frame * scale;
    t.release_lead = frame * k.release_lead * scale;
    t.release_at = dur - t.release_lead;
    t.release_request = t.release_at - request_lead;
    const double burst_lead = frame * k.burst_lead * scale;
    t.burst_at = dur - burst_lead;
    t.burst_request = t.burst_at - request_lead;
    t.atten_at = dur - scale * (k.release_lead - k.release_atten_span) * frame;
    t.window_at = t.release_at - k.lookahead_time;
    // A zero hold means el < hold fails from the first tick, so after silence a closure's envelope
    // falls without waiting.
    t.hold_silent = 0.0 * frame * scale;
    t.hold_release = k.release_env_at * frame * scale;
    t.hold_closure = k.closure_env_at * frame * scale;
    t.duration = p.duration;
    t.settings = p.settings;
    return t;
}

// Tries closure_decision and then restores the three flags it may set. A changed flag means this
// moment needs a full tick, so the caller must not start a steady stretch; otherwise step holds
// until next_threshold.
bool controller_steady(Phonemix &p, const TickTiming &t, EnvStep &step) {
    if (!(p.closure || p.release || p.burst_armed)) {
        step = {EnvStep::kRise, t.ramp};
        return true;
    }
    const int early = p.early_request, ahead = p.lookahead, burst = p.burst_active;
    step = closure_decision(p, t);
    const bool steady = p.early_request == early && p.lookahead == ahead && p.burst_active == burst;
    p.early_request = early;
    p.lookahead = ahead;
    p.burst_active = burst;
    return steady;
}

// Finds the nearest point strictly after el; points already reached no longer alter the decision.
// With el = 0.06 and points at 0.0625 and 0.075 it returns 0.0625, and infinity when none is left.
double next_threshold(const Phonemix &p, const TickTiming &t, double el) {
    double next = std::numeric_limits<double>::infinity();
    auto consider = [&](double at) {
        if (at > el && at < next) next = at;
    };
    if (!p.done) consider(p.duration);
    if (p.closure || p.release || p.burst_armed) {
        for (double at : {t.release_at, t.release_request, t.burst_at, t.burst_request, t.atten_at,
                          t.window_at, t.hold_silent, t.hold_release, t.hold_closure})
            consider(at);
    }
    return next;
}

// Picks the envelope's step for this tick: rise when there is no closure or a release or burst is
// under way, hold early in a closure, fall after that. It also raises the early request and
// latches lookahead and burst_active, so later ticks keep the choice.
EnvStep closure_decision(Phonemix &p, const TickTiming &t) {
    const double el = p.elapsed;
    double ramp = t.ramp;
    bool burst = false;

    double hold;  // the envelope threshold
    if (p.prev_silent && p.silence_reset) {
        hold = t.hold_silent;
    } else {
        hold = p.release == 1 ? t.hold_release : t.hold_closure;
    }

    if (p.release == 1) {
        if (t.release_lead > 0 && el >= t.release_at) {
            // At the release point the closure opens, unless the next phoneme is known to be
            // open and voiced, which then carries the release itself.
            burst = true;
            // With lookahead_on the rise waits until lookahead_test passes, and is retried each
            // tick; without it, time alone decides. The request is checked here too, since one
            // long tick can pass both points.
            if (p.lookahead_on) {
                request_check(p, el, t.release_request);
                if (p.lookahead == 0) p.lookahead = lookahead_test(p);
                burst = p.lookahead != 0;
            }
        } else if (p.lookahead_on) {
            request_check(p, el, t.release_request);
        }
    }

    if (p.burst_armed) {
        request_check(p, el, t.burst_request);
        if (!p.burst_active && el >= t.burst_at && lookahead_test(p)) p.burst_active = 1;
        if (p.burst_active) {
            ramp = t.burst_ramp;
            burst = true;
        }
    }

    bool rise;
    if (!p.closure) {
        rise = true;
    } else if (el < hold) {
        rise = p.ramp_early || burst;
        if (!rise) return {EnvStep::kHold, ramp};
    } else {
        rise = burst;
    }
    return {rise ? EnvStep::kRise : EnvStep::kFall, ramp};
}

}  // namespace phonemix
