// The per-tick synthesizer and the instance's construction.
#include <algorithm>
#include <cmath>

#include "phonemix/engine.h"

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
NoiseGains noise_targets(const Phonemix &p) {
    const PhonemixParams &k = p.params;
    const double frame = frame_time(p);
    const double scale = duration_scale(p);
    const double t5 = p.target[5];
    const NoiseGains base{t5 * p.gain_u, t5 * p.gain_v};
    const NoiseGains zero{0.0, 0.0};
    if (!p.closure) return base;
    const bool gate = flag(k.closure_noise_gate);
    if (!p.release) return gate ? zero : base;

    NoiseGains att = base;
    if (p.elapsed >= p.duration - scale * (k.release_lead - k.release_atten_span) * frame)
        att = {base.u * k.release_atten, base.v * k.release_atten};
    const NoiseGains att_used = flag(k.release_atten_enable) ? att : base;
    if (!gate) return att_used;

    const double rel = p.duration - frame * k.release_lead * scale;
    if (!flag(k.lookahead_enable)) return p.elapsed < rel ? zero : att_used;
    if (p.elapsed >= rel && p.lookahead != 0) return att_used;

    // Window rule: close to the release, a silent closure looks at the queued phoneme.
    auto window = [&]() -> NoiseGains {
        if (p.elapsed >= rel - k.lookahead_time && p.env <= 0) return lookahead_test(p) ? base : zero;
        return zero;
    };
    if (!flag(k.lookahead_scan)) return (k.lookahead_time >= 0 && p.lookahead == 0) ? window() : zero;
    if (p.lookahead != 0) return zero;
    if (p.elapsed < rel) return k.lookahead_time >= 0 ? window() : zero;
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

void quantize(Phonemix &p, bool forced) {
    bool changed[6];
    bool any = false;
    for (int k = 0; k < 6; ++k) {
        double v = flag(p.params.quant_round) ? round_even(p.cur[k]) : std::floor(p.cur[k]);
        if (!(v >= 0.0)) v = 0.0;  // also NaN
        if (v > 15.0) v = 15.0;
        const int q = static_cast<int>(v);
        changed[k] = forced || q != p.quant[k];
        if (changed[k]) {
            p.quant[k] = q;
            any = true;
        }
    }
    if (!any) return;
    // The coefficients depend only on the codes, so a section is redesigned only when one of
    // its own codes moved.
    if (changed[0]) set_variable_formant(p, kF1);
    if (changed[1] || changed[3]) set_variable_formant(p, kF2);
    if (changed[2]) set_variable_formant(p, kF3);
}

void slide_parameters(Phonemix &p, double j) {
    for (int k = 0; k < 6; ++k) {
        const double target = p.target[k];
        if (p.cur[k] == target) continue;
        double step = j * p.params.param_rate[k];
        if (k >= 4) step *= p.params.amp_artic_factor;
        p.cur[k] = approach(p.cur[k], target, step);
    }
}

double active_tick(Phonemix &p, double o) {
    const PhonemixParams &k = p.params;
    timer_step(p, o);
    const double frame = frame_time(p);
    const double j = o * k.artic_rate[(p.regs[3] >> 4) & 7] / frame;
    slide_parameters(p, j);
    amplitude_slide(p, o);
    inflection_glide(p, o);
    controller_step(p, o);
    quantize(p, false);

    // Voiced source.
    const double pitch_value = p.infl_fixed + p.infl_cur;
    const double period = (4096.0 - pitch_value) * k.pitch_clocks / p.xck;
    const double q = p.pitch.step(o / period);
    const double g = p.glottal.step(q);
    double s = p.quant[4] * g / 15.0;
    if (flag(k.env_on_voice)) s *= p.env;

    // Noise source and its two injection gains.
    const double nv = p.noise.step();
    double w, gu, gv;
    if (!flag(k.noise_gain_slew)) {
        gu = p.gain_u;
        gv = p.gain_v;
        w = k.noise_level * nv * p.quant[5] / 15.0;
    } else {
        w = k.noise_level * nv / 15.0;
        const NoiseGains t = noise_targets(p);
        const double step = j * k.amp_artic_factor;
        p.noise_u = approach(p.noise_u, t.u, step);
        p.noise_v = approach(p.noise_v, t.v, step);
        gu = p.noise_u;
        gv = p.noise_v;
    }
    if (p.quant[4] > 0 && k.pitch_noise_mod != 0.0) {
        // Voiced frication is louder while the glottis is open.
        w = w * (1.0 + k.pitch_noise_mod * std::cos(2.0 * kPi * p.pitch.phase)) / p.noise_mod_norm;
    }
    if (p.noise_filter_on) w = p.noise_filter.step(w);

    // Cascade: F2 takes the U noise (aspiration-like), F5 the V noise.
    const double a = p.formant[kF1].step(s);
    const double b = p.formant[kF2].step(a + gu * w);
    const double c = p.formant[kF3].step(b);
    const double d = p.formant[kF4].step(c);
    double x;
    if (flag(k.noise_v_parallel)) {
        x = p.formant[kF5].step(d) + gv * w;
    } else {
        x = p.formant[kF5].step(d + gv * w);
    }

    const double y = p.dc_r * p.dc_y1 + (x - p.dc_x1);
    p.dc_x1 = x;
    p.dc_y1 = y;

    double t = y * k.out_gain * round_even(p.amp_cur) / 15.0;
    if (!flag(k.env_on_voice)) t *= p.env;
    t += p.leak[p.tick_count % 8];
    ++p.tick_count;
    return t;
}

double standby_tick(Phonemix &p) {
    const double t = flag(p.params.leak_in_standby) ? p.leak[p.tick_count % 8] : 0.0;
    ++p.tick_count;
    return t;
}

bool setup(Phonemix &p) {
    const PhonemixParams &k = p.params;
    p.xck = k.xck_hz;

    p.glottal.configure(k.glottal_fir, k.glottal_taps);
    p.pitch.interp = flag(k.pulse_interp);

    for (int i = 0; i < 6; ++i) p.quant[i] = -1;
    p.regs[0] = p.regs[1] = p.regs[2] = p.regs[4] = 0;
    p.regs[3] = 0x80;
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

    const int factor = static_cast<int>(k.oversample);
    if (!p.decim.allocate(factor)) return false;
    p.decim.design(k.cutoff_hz, p.sample_rate);
    p.e = 1.0 / (factor * p.sample_rate);

    p.dc_r = 1.0 - 2.0 * kPi * k.dc_corner;
    const double a = 0.1 * std::pow(10.0, k.leak_db / 20.0);
    const double b = a * std::pow(10.0, k.leak2_db / 20.0);
    for (int i = 0; i < 8; ++i)
        p.leak[i] = a * std::sin(2.0 * kPi * i / 8.0) + b * std::sin(2.0 * kPi * i / 4.0);
    p.env_floor = flag(k.env_floor_enable) ? std::pow(10.0, k.env_floor_db / 20.0) : 0.0;

    p.formant[kF4].set_resonance(2.0 * kPi * k.f4_freq, k.f4_bw);
    p.formant[kF5].set_resonance(2.0 * kPi * k.f5_freq, k.f5_bw);

    quantize(p, true);
    return true;
}

}  // namespace phonemix
