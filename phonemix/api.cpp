// The exported C interface. Every entry point tolerates a null instance (it then does nothing
// and answers a neutral value), and creation refuses blocks that could not be run.
#include <cmath>
#include <cstring>
#include <new>

#include "phonemix/engine.h"
#include "phonemix/phonemix.h"
#include "phonemix/run.h"

#include "kvdevice/version.h"

using namespace phonemix;

extern "C" {

PHONEMIX_API const char *phonemix_version(void) { return KVDEVICE_VERSION; }

PHONEMIX_API int phonemix_params_size(void) { return static_cast<int>(sizeof(PhonemixParams)); }

PHONEMIX_API void *phonemix_default_params(void *dst) {
    if (dst) std::memcpy(dst, &kDefaultParams, sizeof kDefaultParams);
    return dst;
}

PHONEMIX_API const uint8_t *phonemix_default_rom(void) {
    return reinterpret_cast<const uint8_t *>(&kDefaultRom);
}

PHONEMIX_API Phonemix *phonemix_new(const void *params, const uint8_t *rom, double sample_rate) {
    if (!params || !rom) return nullptr;
    PhonemixParams k;
    // The copy lets the caller's block have any alignment and be changed or freed afterwards.
    std::memcpy(&k, params, sizeof k);
    // A run counts simulated time up to each output value; these are the blocks for which that
    // count could not finish (or would overflow the decimator's size).
    if (!(k.oversample >= 1.0 && k.oversample < kMaxOversample + 1.0)) return nullptr;
    if (!(sample_rate >= kMinSampleRate) || !std::isfinite(sample_rate)) return nullptr;
    if (!std::isfinite(std::trunc(k.oversample) * sample_rate)) return nullptr;  // grid rate
    if (!clock_usable(k.xck_hz)) return nullptr;

    Phonemix *p = new (std::nothrow) Phonemix();
    if (!p) return nullptr;
    p->params = k;
    std::memcpy(&p->rom, rom, sizeof p->rom);
    p->sample_rate = sample_rate;
    // setup receives only the instance, so params, rom and sample_rate must be filled in before it
    // runs.
    if (!setup(*p)) {
        delete p;
        return nullptr;
    }
    return p;
}

PHONEMIX_API void phonemix_free(Phonemix *p) { delete p; }

PHONEMIX_API void phonemix_write(Phonemix *p, int reg, int value) {
    if (p) write_register(*p, reg, value);
}

PHONEMIX_API int phonemix_reg(Phonemix *p, int index) {
    if (!p || index < 0 || index >= SSI263_REGISTERS) return 0;
    return p->regs[index];
}

PHONEMIX_API int phonemix_request(Phonemix *p) { return p && request(*p) ? 1 : 0; }

PHONEMIX_API double phonemix_time(Phonemix *p) { return p ? p->total_time - p->carry_time : 0.0; }

PHONEMIX_API int phonemix_mode(Phonemix *p) { return p ? p->mode : -1; }

PHONEMIX_API void phonemix_set_snap_pitch(Phonemix *p, int on) {
    if (p) p->snap_pitch = on != 0;
}

PHONEMIX_API int phonemix_get_snap_pitch(Phonemix *p) { return p ? p->snap_pitch : 0; }

PHONEMIX_API void phonemix_set_xck(Phonemix *p, double hz) {
    // An unusable clock is ignored and the current one stays in force.
    if (p && clock_usable(hz)) set_clock(*p, hz);
}

PHONEMIX_API int phonemix_run(Phonemix *p, int n, double *out) {
    // A null out is accepted only when no output is asked for.
    if (!p || (!out && n > 0)) return 0;
    return run(*p, n, out, false);
}

PHONEMIX_API int phonemix_run_until_request(Phonemix *p, int n, double *out) {
    if (!p || (!out && n > 0)) return 0;
    return run(*p, n, out, true);
}

PHONEMIX_API void phonemix_skip(Phonemix *p, double seconds) {
    if (p) skip(*p, seconds);
}

PHONEMIX_API int phonemix_state(Phonemix *p, double *dst, int n) {
    // Without an instance the answer is the number of state values, so a caller can size its
    // buffer first.
    if (!p) return PHONEMIX_STATE_COUNT;
    return state(*p, dst, n);
}

PHONEMIX_API int pmx_fir_decimate(const double *in, int n, const double *taps, int ntaps,
                                  double *hist, int *phase, int factor, double *out) {
    // The history holds ntaps - 1 values, so hist may be null only for a single tap.
    if (!taps || !phase || !out || (!hist && ntaps > 1) || (!in && n > 0)) return 0;
    return fir_decimate(in, n, taps, ntaps, hist, phase, factor, out);
}

PHONEMIX_API void pmx_onepole(double *buf, int n, double b0, double b1, double a1, double *state) {
    if (n <= 0 || !buf || !state) return;
    // state carries the last input and output between calls, so a signal cut into blocks filters
    // as if it were whole. With b0 = 0.5, b1 = 0, a1 = -0.5 and zero state, inputs 1, 1 give 0.5,
    // 0.75 and leave state at 1, 0.75.
    double x1 = state[0], y1 = state[1];
    for (int i = 0; i < n; ++i) {
        // The input is saved before buf[i] is overwritten, because the next step needs it as x1.
        const double x = buf[i];
        const double y = b0 * x + b1 * x1 - a1 * y1;
        buf[i] = y;
        x1 = x;
        y1 = y;
    }
    state[0] = x1;
    state[1] = y1;
}

PHONEMIX_API void pmx_pcm16(const double *in, int n, double gain, int16_t *out) {
    if (!in || !out) return;
    for (int i = 0; i < n; ++i) {
        const double v = in[i] * gain;
        // NaN fails all three comparisons and reaches the last branch, so it is never cast to an
        // integer. The range is symmetric: full scale is 32767 or -32767, and -32768 is not
        // produced. A v of -0.5 scales to -16383.5 and is stored as -16383.
        if (v > 1.0) {
            out[i] = 32767;
        } else if (v >= -1.0) {
            out[i] = static_cast<int16_t>(v * 32767.0);  // truncates toward zero
        } else if (v < -1.0) {
            out[i] = -32767;
        } else {
            out[i] = 0;  // NaN
        }
    }
}

}  // extern "C"
