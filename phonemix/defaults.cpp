// The built-in tuning block and phoneme table, and the byte layout hosts rely on.
#include <cstddef>

#include "phonemix/params.h"

namespace phonemix {

// Hosts read and write the block by byte offset, so the field order is part of the interface.
#define PMX_AT(field, offset) static_assert(offsetof(PhonemixParams, field) == (offset), #field)
// Every field, flags and counts included, fills whole 8-byte slots, so an array moves the next
// offset by 8 times its length. Inserting, removing or resizing a field stops the build at the
// first field that shifted, before a host can read the wrong slot.
PMX_AT(xck_hz, 0);
// A frame lasts frame_clocks * (16 - RATE) / XCK: with 4096 clocks at 1 MHz and RATE 0 that is
// 65.536 ms.
PMX_AT(frame_clocks, 8);
PMX_AT(pitch_clocks, 16);
PMX_AT(glide_divisor, 24);
PMX_AT(glide_rate, 32);
PMX_AT(artic_rate, 96);
// Multiplies the slide step of parameters 4 and 5 only, on top of their param_rate, so the two
// amplitudes move faster than the formant codes.
PMX_AT(amp_artic_factor, 160);
// When set, codes round to nearest with ties going to the even code (2.5 gives 2, 3.5 gives 4);
// otherwise they round down.
PMX_AT(quant_round, 168);
PMX_AT(amp_slew, 176);
PMX_AT(res_scale, 184);
PMX_AT(res_offset, 208);
// Twelve weights, four per section: bit b of a section's code adds entry 4 * section + b.
PMX_AT(res_weight, 232);
// A fraction of the tick rate, not Hz: at 10,000 ticks per second 0.163 puts F4 at 1630 Hz. Setup
// fixes this angle once; no phoneme code changes it.
PMX_AT(f4_freq, 328);
PMX_AT(f5_freq, 336);
PMX_AT(lowpass_zeros, 344);
PMX_AT(res_bw, 352);
PMX_AT(f4_bw, 376);
PMX_AT(f5_bw, 384);
// Widens F2 alone, by 1 + f2_bw_widen * code: widening code 3 turns 0.004 into 0.004 * 2.5 = 0.01.
PMX_AT(f2_bw_widen, 392);
PMX_AT(closure_enable, 400);
PMX_AT(release_env_at, 408);
PMX_AT(release_lead, 416);
PMX_AT(release_by_row, 424);
PMX_AT(closure_env_at, 432);
PMX_AT(release_atten_enable, 440);
PMX_AT(release_atten_span, 448);
// Factor on both noise gains of a released closure once the attenuation point has passed; it
// applies only while release_atten_enable is set.
PMX_AT(release_atten, 456);
PMX_AT(closure_noise_gate, 464);
// Stretches thresholds given in frames by duration / (4 * frame): a phoneme of eight frames
// doubles them. When off, the scale is 1.
PMX_AT(scale_by_duration, 472);
PMX_AT(env_floor_enable, 480);
// Read only when env_floor_enable is set; otherwise the floor is 0. Note that 0 dB means a floor
// of 1, at which a closure could no longer lower the envelope.
PMX_AT(env_floor_db, 488);
PMX_AT(env_on_voice, 496);
PMX_AT(env_ramp_ms, 504);
PMX_AT(closure_ramp_early, 512);
PMX_AT(pulse_interp, 520);
PMX_AT(lfsr_bits, 528);
PMX_AT(noise_clock_step, 536);
// 1 designs a resonance and 2 a bandpass with unit peak; another value that still switches the
// filter on leaves A = 1 and B = C = 0.
PMX_AT(noise_filter_mode, 544);
PMX_AT(noise_filter_freq, 552);
PMX_AT(noise_filter_bw, 560);
PMX_AT(noise_gain_u0, 568);
PMX_AT(noise_gain_v0, 576);
// When set, a row's noise_sel picks the pair, zero for noise_gain_a and nonzero for noise_gain_b,
// with u first and v second. When off, the instance's current gains serve.
PMX_AT(noise_gain_by_row, 584);
PMX_AT(noise_gain_a, 592);
PMX_AT(noise_gain_b, 608);
PMX_AT(noise_v_parallel, 624);
PMX_AT(noise_gain_slew, 632);
// The step for amplitude code c is noise_level * c / 15, so code 5 gives 0.004 by default.
PMX_AT(noise_level, 640);
PMX_AT(dc_corner, 648);
PMX_AT(leak_db, 656);
// Relative to the first leak tone, so changing leak_db moves both: -60 gives amplitude 0.0001, and
// -10 below that gives about 0.0000316.
PMX_AT(leak2_db, 664);
PMX_AT(leak_in_standby, 672);
// Cut to an integer and used as the decimation factor D; the default 4 means 193 taps. It also
// sets the grid step, 1 / (D * sample rate).
PMX_AT(oversample, 680);
// A host at 32 kHz has its Nyquist limit at 16 kHz, so the default 20000 is replaced there by
// 14400.
PMX_AT(cutoff_hz, 688);
PMX_AT(out_gain, 696);
PMX_AT(lookahead_enable, 704);
PMX_AT(request_lead, 712);
PMX_AT(carry_enable, 720);
PMX_AT(lookahead_scan, 728);
PMX_AT(silence_reset, 736);
// One rate per parameter, in table column order. For an articulation step of 0.1, F1 slides 0.225,
// F2 0.1 and voicing 0.1 * 6 = 0.6.
PMX_AT(param_rate, 744);
PMX_AT(glottal_taps, 792);
// Room for 64 taps, of which glottal_taps says how many count; the default lists 36 and the
// language zeroes the rest.
PMX_AT(glottal_fir, 800);
// Negative turns the window rule for silent closures off; zero already turns it on.
PMX_AT(lookahead_time, 1312);
// Besides enabling the modulation, a depth m divides the normalised noise steps by sqrt(1 + m * m
// / 2), about 1.225 for m = 1.
PMX_AT(pitch_noise_mod, 1320);
PMX_AT(burst_enable, 1328);
PMX_AT(burst_lead, 1336);
PMX_AT(burst_ramp_ms, 1344);
// Four slots of table row numbers; the defaults fill spare ones with -1, which is no row.
PMX_AT(burst_codes, 1352);
PMX_AT(burst_after, 1384);
PMX_AT(burst_min_mult, 1416);
#undef PMX_AT
// Catches what the offsets cannot, a field added at the end: 1416 + 8 = 1424 bytes, or 178
// doubles.
static_assert(sizeof(PhonemixParams) == 178 * sizeof(double));
// Nine one-byte columns without padding, so consecutive rows lie exactly 9 bytes apart.
static_assert(sizeof(PhonemeRow) == 9);

// The tables keep their layout: a row per line, related values side by side.
// clang-format off
// The glottal FIR shapes each unit pulse into a sharp opening spike followed by a slow, slightly
// negative-then-positive return: a short pre-emphasised pulse that sums to exactly 1.
const PhonemixParams kDefaultParams = {
    .xck_hz = 1000000,
    .frame_clocks = 4096,
    .pitch_clocks = 8,
    .glide_divisor = 128,
    .glide_rate = {1, 0.962, 1.226, 2.462, 2.092, 2.462, 2.462, 2.462},
    .artic_rate = {1.4, 1.8, 2.3, 2.9, 3.4, 4, 4.6, 5.1},
    .amp_artic_factor = 6,
    .quant_round = 1,
    .amp_slew = 1,
    .res_scale = {0.00255, 0.02837, 0.03795},
    .res_offset = {3.38, 1.75, 4.07},
    .res_weight = {1, 2, 4, 8, 1, 2, 4, 8, 1, 2, 4, 8},
    .f4_freq = 0.163,
    .f5_freq = 0.24,
    .lowpass_zeros = 1,
    .res_bw = {0.0025, 0.004, 0.006},
    .f4_bw = 0.03,
    .f5_bw = 0.06,
    .f2_bw_widen = 0.5,
    .closure_enable = 1,
    .release_env_at = 1,
    .release_lead = 1.25,
    .release_by_row = 1,
    .closure_env_at = 0,
    .release_atten_enable = 1,
    .release_atten_span = 0.3,
    .release_atten = 0.3,
    .closure_noise_gate = 1,
    .scale_by_duration = 1,
    .env_floor_enable = 0,
    .env_floor_db = 0,
    .env_on_voice = 0,
    .env_ramp_ms = 4,
    .closure_ramp_early = 0,
    .pulse_interp = 1,
    .lfsr_bits = 15,
    .noise_clock_step = 1,
    .noise_filter_mode = 2,
    .noise_filter_freq = 0.28,
    .noise_filter_bw = 0.15,
    .noise_gain_u0 = 0.5,
    .noise_gain_v0 = 0.5,
    .noise_gain_by_row = 1,
    .noise_gain_a = {0, 1},
    .noise_gain_b = {1, 0.25},
    .noise_v_parallel = 0,
    .noise_gain_slew = 1,
    .noise_level = 0.012,
    .dc_corner = 0.004,
    .leak_db = -60,
    .leak2_db = -10,
    .leak_in_standby = 0,
    .oversample = 4,
    .cutoff_hz = 20000,
    .out_gain = 3,
    .lookahead_enable = 1,
    .request_lead = 0.5,
    .carry_enable = 1,
    .lookahead_scan = 0,
    .silence_reset = 1,
    .param_rate = {2.25, 1, 1, 1, 1, 1},
    .glottal_taps = 36,
    .glottal_fir = {0.8, 0, 0, 0,
                    -0.008333333333333333, -0.008333333333333333, -0.008333333333333333,
                    -0.008333333333333333,
                    0.014583333333333335, 0.014583333333333335, 0.014583333333333335,
                    0.014583333333333335,
                    0.0125, 0.0125, 0.0125, 0.0125,
                    0.01041666666666667, 0.01041666666666667, 0.01041666666666667,
                    0.01041666666666667,
                    0.008333333333333333, 0.008333333333333333, 0.008333333333333333,
                    0.008333333333333333,
                    0.00625, 0.00625, 0.00625, 0.00625,
                    0.004166666666666667, 0.004166666666666667, 0.004166666666666667,
                    0.004166666666666667,
                    0.0020833333333333333, 0.0020833333333333333, 0.0020833333333333333,
                    0.0020833333333333333},
    .lookahead_time = -1,
    .pitch_noise_mod = 1,
    .burst_enable = 1,
    .burst_lead = 0.5,
    .burst_ramp_ms = 2,
    .burst_codes = {43, -1, -1, -1},
    .burst_after = {41, 38, -1, -1},
    .burst_min_mult = 2,
};

// Rows: F1, F2, F3 codes, F2 widening, voicing, frication, open, release, noise pair.
const PhonemeRom kDefaultRom = {{
    {7, 9, 12, 0, 0, 0, 1, 0, 1},     // 0  pause
    {2, 14, 14, 0, 12, 0, 1, 1, 1},   // 1
    {5, 14, 13, 0, 10, 0, 1, 1, 1},   // 2
    {1, 13, 14, 0, 11, 0, 1, 1, 1},   // 3
    {2, 12, 11, 0, 6, 0, 1, 1, 1},    // 4
    {3, 14, 14, 0, 12, 0, 1, 1, 1},   // 5
    {1, 15, 15, 0, 9, 0, 1, 1, 1},    // 6
    {5, 10, 12, 0, 8, 0, 1, 1, 1},    // 7
    {6, 11, 11, 0, 8, 0, 1, 1, 1},    // 8
    {6, 9, 10, 0, 8, 0, 1, 1, 1},     // 9
    {9, 8, 11, 0, 8, 0, 1, 1, 1},     // 10
    {10, 9, 11, 0, 8, 0, 1, 1, 1},    // 11
    {13, 9, 11, 0, 6, 0, 1, 1, 1},    // 12
    {15, 7, 11, 0, 6, 0, 1, 1, 1},    // 13
    {15, 3, 11, 0, 6, 0, 1, 1, 1},    // 14
    {15, 4, 11, 0, 7, 0, 1, 1, 1},    // 15
    {13, 2, 10, 0, 6, 0, 1, 1, 1},    // 16
    {7, 1, 11, 0, 8, 0, 1, 1, 1},     // 17
    {5, 1, 11, 0, 9, 0, 1, 1, 1},     // 18
    {8, 2, 10, 0, 8, 0, 1, 1, 1},     // 19
    {3, 6, 10, 0, 10, 0, 1, 1, 1},    // 20
    {4, 4, 10, 0, 9, 0, 1, 1, 1},     // 21
    {3, 1, 8, 0, 10, 0, 1, 1, 1},     // 22
    {1, 0, 7, 0, 10, 0, 1, 1, 1},     // 23
    {8, 4, 11, 0, 10, 0, 1, 1, 1},    // 24
    {10, 3, 11, 0, 8, 0, 1, 1, 1},    // 25
    {12, 3, 11, 0, 6, 0, 1, 1, 1},    // 26
    {12, 5, 11, 0, 7, 0, 1, 1, 1},    // 27
    {6, 4, 3, 0, 8, 0, 1, 1, 1},      // 28
    {3, 1, 1, 0, 8, 0, 1, 1, 1},      // 29
    {2, 3, 4, 0, 8, 0, 1, 1, 1},      // 30
    {7, 6, 9, 0, 6, 0, 1, 1, 1},      // 31
    {3, 3, 14, 0, 7, 0, 1, 1, 1},     // 32
    {1, 5, 15, 0, 8, 0, 1, 1, 1},     // 33
    {5, 1, 14, 0, 9, 0, 1, 1, 1},     // 34
    {3, 0, 9, 0, 8, 0, 1, 1, 1},      // 35
    {1, 3, 12, 0, 8, 0, 0, 1, 1},     // 36 voiced closure with release
    {1, 9, 14, 0, 8, 0, 0, 1, 1},     // 37 voiced closure with release
    {3, 10, 8, 0, 10, 0, 1, 1, 1},    // 38
    {4, 2, 8, 0, 0, 15, 0, 1, 1},     // 39 unvoiced closure with release
    {4, 9, 14, 0, 0, 15, 0, 1, 0},    // 40 unvoiced closure with release
    {3, 10, 8, 0, 0, 4, 0, 1, 1},     // 41 unvoiced closure with release
    {7, 9, 12, 0, 6, 0, 1, 0, 1},     // 42
    {7, 9, 12, 0, 15, 0, 0, 0, 1},    // 43 closure that can carry a burst
    {7, 9, 12, 0, 0, 8, 1, 0, 1},     // 44
    {7, 9, 12, 0, 0, 8, 0, 0, 1},     // 45 closure without release
    {7, 9, 12, 3, 4, 0, 1, 0, 1},     // 46
    {3, 2, 13, 0, 1, 10, 1, 1, 0},    // 47 fricative
    {0, 7, 12, 0, 0, 15, 1, 1, 0},    // 48 fricative
    {2, 11, 14, 0, 1, 10, 1, 1, 1},   // 49 fricative
    {2, 11, 14, 0, 0, 6, 1, 1, 1},    // 50 fricative
    {2, 3, 9, 0, 3, 4, 1, 1, 1},      // 51
    {2, 3, 9, 0, 0, 4, 1, 1, 1},      // 52
    {3, 7, 14, 0, 1, 2, 1, 1, 0},     // 53
    {5, 8, 10, 0, 0, 2, 1, 1, 0},     // 54
    {0, 3, 9, 3, 10, 0, 1, 1, 1},     // 55
    {0, 8, 13, 3, 8, 0, 1, 1, 1},     // 56
    {2, 12, 14, 3, 4, 0, 1, 1, 1},    // 57
    {7, 9, 10, 0, 8, 0, 1, 1, 1},     // 58
    {2, 8, 9, 0, 6, 0, 1, 1, 1},      // 59
    {1, 7, 9, 0, 10, 0, 1, 1, 1},     // 60
    {0, 9, 10, 0, 10, 0, 1, 1, 1},    // 61
    {6, 7, 10, 0, 7, 0, 1, 1, 1},     // 62
    {1, 1, 14, 0, 8, 0, 1, 1, 1},     // 63
}};
// clang-format on

}  // namespace phonemix
