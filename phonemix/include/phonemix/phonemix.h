/* phonemix: a software model of the SSI-263 phoneme speech synthesizer chip.
 *
 * What it models: the chip's five 8-bit registers as a host processor writes them, the phoneme
 * timer and its request line (including the early request and the writes held while it is
 * out), the sequencing of closures, releases and bursts, and a formant synthesizer running at
 * the chip's internal tick rate (2 * (256 - FF) / XCK seconds per tick): a glottal pulse train
 * and shift-register noise into a cascade of five resonators whose frequencies are fractions of
 * the tick rate, as on the switched-capacitor original. The tick stream is integrated onto an
 * oversampled grid and decimated to the host's sample rate.
 *
 * What it leaves out: the chip's bus timing, its analogue output stage beyond a DC blocker and a
 * small clock-leakage tone, and any notion of wall-clock time. An instance runs only inside the
 * calls below, keeps no global state, and must be used from one thread at a time.
 *
 * Plain C, usable from C and C++. Every real is a double, every count an int (32 bits).
 */
#ifndef PHONEMIX_PHONEMIX_H
#define PHONEMIX_PHONEMIX_H

#include <stdint.h>

#if defined(_WIN32)
#    if defined(PHONEMIX_BUILDING)
#        define PHONEMIX_API __declspec(dllexport)
#    else
#        define PHONEMIX_API __declspec(dllimport)
#    endif
#elif defined(__GNUC__)
#    define PHONEMIX_API __attribute__((visibility("default")))
#else
#    define PHONEMIX_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The instance; opaque to the host. */
typedef struct Phonemix Phonemix;

/* Tuning block: exactly 178 doubles (1424 bytes), little-endian IEEE-754, no padding. Flags
 * count as set when they differ from 0.0; counts are truncated toward zero. "Frames" are
 * multiples of the phoneme frame time, FRAME_CLOCKS * (16 - RATE) / XCK. Frequencies and
 * bandwidths given as fractions of the tick rate follow the filter-frequency register. */
typedef struct PhonemixParams {
    double xck_hz;           /* default external clock, Hz */
    double frame_clocks;     /* clocks per RATE step of the frame time */
    double pitch_clocks;     /* clocks per inflection count of the pitch period */
    double glide_divisor;    /* divisor of the inflection glide rate */
    double glide_rate[8];    /* inflection glide rates, by register 1 bits 2..0 */
    double artic_rate[8];    /* articulation rates, by register 3 bits 6..4 */
    double amp_artic_factor; /* extra slide factor: amplitudes and noise gains */
    double quant_round;      /* flag: quantizer rounds (else floors) */
    double amp_slew;         /* amplitude slide factor */
    double res_scale[3];     /* F1..F3 frequency law scale */
    double res_offset[3];    /* F1..F3 capacitor offset */
    double res_weight[12];   /* bit weights of the 4-bit codes: F1 bits 0..3, F2, F3 */
    double f4_freq;          /* fixed F4 centre, fraction of tick rate */
    double f5_freq;          /* fixed F5 centre, fraction of tick rate */
    double lowpass_zeros;    /* flag: (1 + z^-1)^2 numerator and gain 1/4 on every section */
    double res_bw[3];        /* F1..F3 bandwidths, fraction of tick rate */
    double f4_bw;
    double f5_bw;
    double f2_bw_widen;          /* F2 bandwidth factor per unit of the widening code */
    double closure_enable;       /* flag: rows that are not open start a closure */
    double release_env_at;       /* frames: envelope threshold of closures with release */
    double release_lead;         /* frames: release point before the phoneme end */
    double release_by_row;       /* flag: only rows marked has_release release */
    double closure_env_at;       /* frames: envelope threshold of closures without release */
    double release_atten_enable; /* flag: attenuate the noise just before the release */
    double release_atten_span;   /* frames: start of the attenuation window */
    double release_atten;        /* attenuation factor */
    double closure_noise_gate;   /* flag: mute the noise during closures */
    double scale_by_duration;    /* flag: timing thresholds scale with the duration */
    double env_floor_enable;     /* flag: enables env_floor_db */
    double env_floor_db;         /* dB: lower bound of a falling envelope */
    double env_on_voice;         /* flag: envelope scales the voiced source (else the output) */
    double env_ramp_ms;          /* ms: envelope ramp time */
    double closure_ramp_early;   /* flag: envelope may rise before the closure threshold */
    double pulse_interp;         /* flag: split each glottal pulse between two ticks */
    double lfsr_bits;            /* noise shift register length */
    double noise_clock_step;     /* noise clock increment per tick */
    double noise_filter_mode;    /* 0 none, 1 resonator, 2 unit-peak band-pass, other: no poles */
    double noise_filter_freq;    /* fraction of tick rate */
    double noise_filter_bw;      /* fraction of tick rate */
    double noise_gain_u0;        /* initial U gain */
    double noise_gain_v0;        /* initial V gain */
    double noise_gain_by_row;    /* flag: each phoneme loads its gain pair */
    double noise_gain_a[2];      /* (U, V) for rows with noise_sel 0 */
    double noise_gain_b[2];      /* (U, V) for rows with noise_sel non-zero */
    double noise_v_parallel;     /* flag: V noise added after F5 (else before) */
    double noise_gain_slew;      /* flag: noise gains glide to per-phoneme targets */
    double noise_level;
    double dc_corner;       /* fraction of tick rate: pole = 1 - 2*pi*dc_corner */
    double leak_db;         /* dB: clock leakage tone */
    double leak2_db;        /* dB: its second component relative to the first */
    double leak_in_standby; /* flag: leakage tone also in standby */
    double oversample;      /* oversampling factor D of the output path */
    double cutoff_hz;       /* output low-pass cutoff */
    double out_gain;
    double lookahead_enable; /* flag: look at the queued next phoneme, early requests */
    double request_lead;     /* frames: early request before the release or burst point */
    double carry_enable;     /* flag: carry the noise level into the next phoneme */
    double lookahead_scan;   /* flag: queue-scan variant of the closure noise rule */
    double silence_reset;    /* flag: after silence the closure threshold drops to 0 */
    double param_rate[6];    /* slide factor of each of the six phoneme parameters */
    double glottal_taps;     /* glottal FIR length, 1..64 */
    double glottal_fir[64];  /* glottal FIR tap slots */
    double lookahead_time;   /* s: look-ahead window before the release; negative: off */
    double pitch_noise_mod;  /* depth of pitch-synchronous noise modulation */
    double burst_enable;     /* flag: enables burst arming */
    double burst_lead;       /* frames: burst point before the phoneme end */
    double burst_ramp_ms;    /* ms: envelope ramp time during a burst */
    double burst_codes[4];   /* phoneme codes that can carry a burst; -1 unused */
    double burst_after[4];   /* preceding codes that arm the burst; -1 unused */
    double burst_min_mult;   /* minimum duration multiplier for burst arming */
} PhonemixParams;

/* One row of the phoneme table, indexed by the 6-bit phoneme code. */
typedef struct PhonemeRow {
    uint8_t f1_code; /* 4-bit capacitor codes of the variable resonators */
    uint8_t f2_code;
    uint8_t f3_code;
    uint8_t f2_wide;     /* F2 bandwidth widening */
    uint8_t voice_amp;   /* voicing amplitude 0..15 */
    uint8_t noise_amp;   /* frication amplitude 0..15 */
    uint8_t is_open;     /* 0: a closure (the vocal tract shut) */
    uint8_t has_release; /* 1: a closure that ends in a release */
    uint8_t noise_sel;   /* 0: noise_gain_a, else noise_gain_b */
} PhonemeRow;

/* The phoneme table: 64 rows of 9 bytes (576 bytes). */
typedef struct PhonemeRom {
    PhonemeRow row[64];
} PhonemeRom;

enum { PHONEMIX_PARAMS_BYTES = 1424, PHONEMIX_ROM_BYTES = 576, PHONEMIX_STATE_COUNT = 35 };

/* Positions in the record filled by phonemix_state. */
enum {
    PHONEMIX_STATE_ELAPSED = 0,
    PHONEMIX_STATE_DURATION = 1,
    PHONEMIX_STATE_INFL_CUR = 2,
    PHONEMIX_STATE_INFL_TARGET = 3,
    PHONEMIX_STATE_AMP_CUR = 4,
    PHONEMIX_STATE_ENV = 5,
    PHONEMIX_STATE_NOISE_U = 6,
    PHONEMIX_STATE_NOISE_V = 7,
    PHONEMIX_STATE_PITCH_PHASE = 8,
    PHONEMIX_STATE_PULSE_CARRY = 9,
    PHONEMIX_STATE_NOISE_CLOCK = 10,
    PHONEMIX_STATE_LFSR = 11,
    PHONEMIX_STATE_DONE = 12,
    PHONEMIX_STATE_MODE = 13,
    PHONEMIX_STATE_TOTAL_TIME = 14,
    PHONEMIX_STATE_CUR = 15,   /* 15..20: sliding parameters */
    PHONEMIX_STATE_QUANT = 21, /* 21..26: their 4-bit codes */
    PHONEMIX_STATE_LOOKAHEAD = 27,
    PHONEMIX_STATE_EARLY_REQUEST = 28,
    PHONEMIX_STATE_REPLAY_PENDING = 29,
    PHONEMIX_STATE_HELD_WRITES = 30,
    PHONEMIX_STATE_PREV_SILENT = 31,
    PHONEMIX_STATE_BURST_ARMED = 32,
    PHONEMIX_STATE_BURST_ACTIVE = 33,
    PHONEMIX_STATE_LAST_CODE = 34
};

/* The library's release, "MAJOR.MINOR.PATCH" (a static string). The major number is the
 * shared library's SONAME version. */
PHONEMIX_API const char *phonemix_version(void);

/* Size of PhonemixParams in bytes: 1424. */
PHONEMIX_API int phonemix_params_size(void);
/* Copies the built-in parameter block to dst (1424 bytes); returns dst. */
PHONEMIX_API void *phonemix_default_params(void *dst);
/* The built-in 576-byte phoneme table; owned by the library. */
PHONEMIX_API const uint8_t *phonemix_default_rom(void);

/* Creates an instance from a parameter block, a phoneme table and the output sample rate.
 * The buffers are copied. Returns null when memory runs out or when the block cannot be run:
 * oversample below 1 (or absurdly large), a sample rate below 1 Hz or not finite, a clock
 * outside 1 Hz .. 1 GHz. The new instance is in standby. */
PHONEMIX_API Phonemix *phonemix_new(const void *params, const uint8_t *rom, double sample_rate);
/* Frees the instance; null is allowed. */
PHONEMIX_API void phonemix_free(Phonemix *p);

/* Register write; reg is folded onto 0..4, value truncated to 8 bits. */
PHONEMIX_API void phonemix_write(Phonemix *p, int reg, int value);
/* Stored value of register 0..4; 0 for any other index. */
PHONEMIX_API int phonemix_reg(Phonemix *p, int index);
/* 1 when the chip requests the next phoneme. */
PHONEMIX_API int phonemix_request(Phonemix *p);
/* Simulated seconds covered by the samples delivered so far. */
PHONEMIX_API double phonemix_time(Phonemix *p);
/* Duration mode latched when standby last ended; -1 before that. */
PHONEMIX_API int phonemix_mode(Phonemix *p);
/* One-shot pitch snap for the next inflection change in mode 3. */
PHONEMIX_API void phonemix_set_snap_pitch(Phonemix *p, int on);
PHONEMIX_API int phonemix_get_snap_pitch(Phonemix *p);
/* Changes the clock; ignored for a null instance and for a rate outside 1 Hz .. 1 GHz (this
 * includes zero, negative and non-finite values). */
PHONEMIX_API void phonemix_set_xck(Phonemix *p, double hz);

/* Produces n samples into out and returns n (0 when n < 1). */
PHONEMIX_API int phonemix_run(Phonemix *p, int n, double *out);
/* As phonemix_run, but stops before a tick at which the chip requests; returns the number of
 * samples written (0..n). out needs room for n samples. */
PHONEMIX_API int phonemix_run_until_request(Phonemix *p, int n, double *out);
/* Advances time by at most seconds without audio, stopping at the next sequencing event. */
PHONEMIX_API void phonemix_skip(Phonemix *p, double seconds);
/* Copies the first min(n, 35) state values to dst; returns 35. */
PHONEMIX_API int phonemix_state(Phonemix *p, double *dst, int n);

/* Decimating FIR with carried history: out[j] = sum taps[i] * x[pos - i] for pos = *phase,
 * *phase + factor, ... < n, where x is hist (ntaps - 1 values, oldest first) followed by in.
 * Updates hist and *phase; returns the number of outputs written. */
PHONEMIX_API int pmx_fir_decimate(const double *in, int n, const double *taps, int ntaps,
                                  double *hist, int *phase, int factor, double *out);
/* First-order section in place: y = b0*x + b1*x1 - a1*y1; state holds (x1, y1). */
PHONEMIX_API void pmx_onepole(double *buf, int n, double b0, double b1, double a1, double *state);
/* Gain, clip to [-1, 1] and truncate to 16-bit PCM (-1 maps to -32767; NaN to 0). */
PHONEMIX_API void pmx_pcm16(const double *in, int n, double gain, int16_t *out);

#ifdef __cplusplus
}
#endif

#if defined(__cplusplus)
static_assert(sizeof(PhonemixParams) == 1424, "PhonemixParams is 178 doubles");
static_assert(sizeof(PhonemeRom) == 576, "PhonemeRom is 64 rows of 9 bytes");
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
_Static_assert(sizeof(PhonemixParams) == 1424, "PhonemixParams is 178 doubles");
_Static_assert(sizeof(PhonemeRom) == 576, "PhonemeRom is 64 rows of 9 bytes");
#endif

#endif /* PHONEMIX_PHONEMIX_H */
