// The per-tick synthesizer and the instance's construction.
#include <algorithm>
#include <cmath>
#include <limits>

#include "phonemix/engine.h"
#include "phonemix/tick.h"

namespace phonemix {

namespace {

NoiseGains row_pair(const Phonemix &p, const PhonemeRow &row) {
    if (!flag(p.params.noise_gain_by_row)) return {p.gain_u, p.gain_v};
    const double *pair = row.noise_sel ? p.params.noise_gain_b : p.params.noise_gain_a;
    return {pair[0], pair[1]};
}

}  // namespace

// Open phonemes take their own frication level; closures are silent unless their release has
// come (attenuated in the last stretch before the end) or the next phoneme, already waiting in
// the queue, is known to take over.
NoiseGains closure_noise_targets(const Phonemix &p, const TickTiming &tt) {
    const PhonemixParams &k = p.params;
    const double t5 = p.target[5];
    const NoiseGains base{t5 * p.gain_u, t5 * p.gain_v};
    const NoiseGains zero{0.0, 0.0};
    if (!p.closure) return base;
    const bool gate = p.noise_gate;
    if (!p.release) return gate ? zero : base;

    NoiseGains att = base;
    if (p.elapsed >= tt.atten_at) att = {base.u * k.release_atten, base.v * k.release_atten};
    const NoiseGains att_used = p.atten_on ? att : base;
    if (!gate) return att_used;

    const double rel = tt.release_at;
    if (!p.lookahead_on) return p.elapsed < rel ? zero : att_used;
    if (p.elapsed >= rel && p.lookahead != 0) return att_used;

    // Window rule: close to the release, a silent closure looks at the queued phoneme.
    auto window = [&]() -> NoiseGains {
        if (p.elapsed >= tt.window_at && p.env <= 0) return lookahead_test(p) ? base : zero;
        return zero;
    };
    if (!p.lookahead_scan) return (p.window_on && p.lookahead == 0) ? window() : zero;
    if (p.lookahead != 0) return zero;
    if (p.elapsed < rel) return p.window_on ? window() : zero;
    // Queue rule: past the release, take the frication of the queued phoneme if it is open.
    const int code = p.queue.newest_phoneme();
    if (code < 0) return zero;
    const PhonemeRow &row = p.rom.row[code];
    if (row.is_open == 0 || row.noise_amp == 0) return zero;
    const NoiseGains pair = row_pair(p, row);
    return {pair.u * row.noise_amp, pair.v * row.noise_amp};
}

namespace {

void set_variable_formant(Phonemix &p, int section) {
    double bw = p.params.res_bw[section];
    if (section == kF2) bw *= 1.0 + p.params.f2_bw_widen * p.quant[3];
    p.formant[section].set_resonance(formant_angle(p.params, section, p.quant[section]), bw);
}

}  // namespace

double formant_angle(const PhonemixParams &k, int section, int code) {
    double s = k.res_offset[section];
    for (int b = 0; b < 4; ++b)
        if (code & (1 << b)) s += k.res_weight[4 * section + b];
    const double x = 0.5 * std::sqrt(std::max(k.res_scale[section] * s, 0.0));
    return 2.0 * std::asin(std::min(x, 0.999));
}

namespace {

// The 4-bit code of a sliding value, clamped to 0..15 (NaN gives 0). Below 0 and from 15 up the
// clamp decides, so rounding is only needed in between, on small positives.
int code_of(double v, bool nearest) {
    if (!(v > 0.0)) return 0;
    if (v >= 15.0) return 15;
    int q = static_cast<int>(v);
    const double frac = v - q;
    if (nearest && (frac > 0.5 || (frac == 0.5 && (q & 1)))) ++q;
    return q;
}

}  // namespace

void quantize(Phonemix &p, bool forced, unsigned which) {
    p.slide_run = 0;  // the codes' intervals may move
    const bool nearest = flag(p.params.quant_round);
    constexpr double kInf = std::numeric_limits<double>::infinity();
    unsigned changed = 0;
    for (int k = 0; k < 6; ++k) {
        if (!forced && !(which & (1u << k))) continue;
        const double v = p.cur[k];
        if (!forced && v > p.quant_lo[k] && v < p.quant_hi[k]) continue;  // same code
        const int q = code_of(v, nearest);
        // Where this code holds: within half a step when rounding, up to the next integer when
        // flooring; the end codes reach to infinity.
        p.quant_lo[k] = q == 0 ? -kInf : (nearest ? q - 0.5 : q);
        p.quant_hi[k] = q == 15 ? kInf : (nearest ? q + 0.5 : q + 1.0);
        if (forced || q != p.quant[k]) {
            p.quant[k] = q;
            changed |= 1u << k;
        }
    }
    if (!changed) return;
    // The coefficients depend only on the codes, so a section is redesigned only when one of
    // its own codes moved.
    if (changed & 1u) set_variable_formant(p, kF1);
    if (changed & ((1u << 1) | (1u << 3))) set_variable_formant(p, kF2);
    if (changed & (1u << 2)) set_variable_formant(p, kF3);
}

unsigned slide_parameters(Phonemix &p, const double (&step)[6]) { return slide_steps(p, step); }

unsigned slide_parameters(Phonemix &p, double j) {
    double step[6];
    for (int k = 0; k < 6; ++k) {
        step[k] = j * p.params.param_rate[k];
        if (k >= 4) step[k] *= p.params.amp_artic_factor;
    }
    return slide_parameters(p, step);
}

double active_tick(Phonemix &p, double o) {
    FilterLanes lanes;
    lanes.load(p.formant, p.noise_filter, p.noise_filter_on);
    const double t = tick_active(p, o, lanes);
    lanes.store(p.formant, p.noise_filter);
    return t;
}

double standby_tick(Phonemix &p) {
    const double t = flag(p.params.leak_in_standby) ? p.leak[p.tick_count % 8] : 0.0;
    ++p.tick_count;
    return t;
}

bool setup(Phonemix &p) {
    const PhonemixParams &k = p.params;
    set_clock(p, k.xck_hz);

    p.glottal.configure(k.glottal_fir, k.glottal_taps);
    p.pitch.interp = flag(k.pulse_interp);

    for (int i = 0; i < 6; ++i) p.quant[i] = -1;
    for (int &r : p.regs) r = 0;
    p.regs[SSI263_CONTROL] = SSI263_CTL;
    p.mode = -1;
    p.last_code = -1;

    const int lowpass = flag(k.lowpass_zeros);
    for (Resonator &r : p.formant) r = Resonator{.lowpass = lowpass};
    p.noise_filter = Resonator{.lowpass = lowpass};

    p.noise.configure(k.lfsr_bits, k.noise_clock_step);
    p.env = 1.0;
    p.gain_u = k.noise_gain_u0;
    p.gain_v = k.noise_gain_v0;
    p.noise_filter_on = flag(k.noise_filter_mode);
    const double nf_theta = 2.0 * kPi * k.noise_filter_freq;
    if (k.noise_filter_mode == 1.0) {
        p.noise_filter.set_resonance(nf_theta, k.noise_filter_bw);
    } else if (k.noise_filter_mode == 2.0) {
        p.noise_filter.set_unit_peak_bandpass(nf_theta, k.noise_filter_bw);
    } else if (p.noise_filter_on) {
        p.noise_filter.A = 1.0;
        p.noise_filter.B = p.noise_filter.C = 0.0;
    }
    p.noise_mod_norm = std::sqrt(1.0 + k.pitch_noise_mod * k.pitch_noise_mod / 2.0);
    for (int c = 0; c < 16; ++c) {
        p.code_scale[c] = c / 15.0;
        p.noise_step[c] = k.noise_level * c / 15.0;
        p.noise_step_norm[c] = p.noise_step[c] / p.noise_mod_norm;
    }
    p.noise_unit = k.noise_level / 15.0;
    p.noise_unit_norm = p.noise_unit / p.noise_mod_norm;
    p.env_on_voice = flag(k.env_on_voice);
    p.noise_gain_slew = flag(k.noise_gain_slew);
    p.noise_v_parallel = flag(k.noise_v_parallel);
    p.pitch_noise_mod = k.pitch_noise_mod != 0.0;
    p.lookahead_on = flag(k.lookahead_enable);
    p.silence_reset = flag(k.silence_reset);
    p.ramp_early = flag(k.closure_ramp_early);
    p.noise_gate = flag(k.closure_noise_gate);
    p.atten_on = flag(k.release_atten_enable);
    p.lookahead_scan = flag(k.lookahead_scan);
    p.window_on = k.lookahead_time >= 0;

    const int factor = static_cast<int>(k.oversample);
    if (!p.decim.allocate(factor)) return false;
    p.decim.design(k.cutoff_hz, p.sample_rate);
    p.e = 1.0 / (factor * p.sample_rate);
    p.e_inv = 1.0 / p.e;

    p.dc_r = 1.0 - 2.0 * kPi * k.dc_corner;
    const double a = 0.1 * std::pow(10.0, k.leak_db / 20.0);
    const double b = a * std::pow(10.0, k.leak2_db / 20.0);
    for (int i = 0; i < 8; ++i)
        p.leak[i] = a * std::sin(2.0 * kPi * i / 8.0) + b * std::sin(2.0 * kPi * i / 4.0);
    p.env_floor = flag(k.env_floor_enable) ? std::pow(10.0, k.env_floor_db / 20.0) : 0.0;

    p.formant[kF4].set_resonance(2.0 * kPi * k.f4_freq, k.f4_bw);
    p.formant[kF5].set_resonance(2.0 * kPi * k.f5_freq, k.f5_bw);

    quantize(p, true, kAllParameters);
    return true;
}

}  // namespace phonemix
