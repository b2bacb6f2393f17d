// The instance: one chip, from its registers to the samples it hands the host.
//
// Everything an instance needs lives here or in the decimator's two buffers, so two instances
// never share mutable data. The fields fall into four groups: the host's tuning and phoneme
// table (private copies), the register file and phoneme sequencer, the per-tick synthesis state,
// and the output path. The sequencer (sequencer.cpp), the tick (engine.cpp) and the run loop
// (run.cpp) all work on this one record.
//
// Leaves out: anything shared between instances (there is nothing), and any notion of the host's
// clock: time advances only inside the run and skip calls.
#pragma once

#include <cstdint>
#include <limits>

#include "phonemix/decimator.h"
#include "phonemix/params.h"
#include "phonemix/registers.h"
#include "phonemix/resonator.h"
#include "phonemix/sources.h"

namespace phonemix {

// Writes that arrive while an early request is out and the phoneme still runs are held here and
// applied, in order, when the phoneme runs out: the host may answer a request before the chip
// has finished the phoneme it is playing.
struct WriteQueue {
    static constexpr int kCapacity = 256;
    struct Entry {
        uint8_t reg;
        uint8_t value;
    };
    Entry entry[kCapacity];
    int count = 0;

    bool full() const { return count == kCapacity; }
    bool empty() const { return count == 0; }
    void push(int reg, int value) {
        entry[count++] = {static_cast<uint8_t>(reg), static_cast<uint8_t>(value)};
    }
    // Code of the newest held Duration/Phoneme write, or -1.
    int newest_phoneme() const {
        for (int i = count - 1; i >= 0; --i)
            if (entry[i].reg == SSI263_DURATION_PHONEME) return phoneme_code(entry[i].value);
        return -1;
    }
};

enum Formant { kF1 = 0, kF2, kF3, kF4, kF5, kFormants };

// The six sliding phoneme parameters (F1, F2, F3, F2 widening, voicing, frication) as a bit
// mask, one bit per parameter.
inline constexpr int kParameters = 6;
inline constexpr unsigned kAllParameters = (1u << kParameters) - 1;

// The per-tick quantities that depend only on the tick period, the clock, the phoneme (its
// duration and targets) and registers 1 to 3 (with the amplitude and inflection targets they
// set). They change only on writes and phoneme starts, so the tick recomputes them (with the
// same formulas) only when one of their inputs differs: the tick period and the duration are
// compared, the registers and the clock through the instance's count of settings changes.
struct TickTiming {
    double o = -1.0;          // tick period
    double frame = 0.0;       // frame time
    double scale = 1.0;       // duration scale
    double artic_step = 0.0;  // articulation step J of one tick
    double amp_step = 0.0;    // amplitude slide of one tick
    bool amp_slides = false;  // the amplitude moves at all (the phoneme has a duration)
    double amp_goal = 0.0, infl_goal = 0.0;  // amplitude and inflection targets
    double glide_step = 0.0;                 // inflection glide of one tick
    double ramp = 0.0;                       // envelope ramp of one tick
    double burst_ramp = 0.0;                 // envelope ramp of one tick during a burst
    double slide_step[6] = {};               // each parameter's slide in one tick
    double slide_per[6] = {};                // 1 / slide_step: steps per unit of the parameter
    // Where each parameter's slide takes a whole step toward its target (a phoneme start, which
    // sets the targets, always follows a register write, so the settings count covers them).
    WholeStepRange whole_step[6] = {};
    double noise_slide = 0.0;  // the noise gains' slide in one tick
    // Points of the phoneme (times into it) where the controller and the noise targets change
    // course; the lead times are in frames of the tuning block times frame and scale.
    double release_lead = 0.0;     // release point before the end
    double release_at = 0.0;       // the release point
    double release_request = 0.0;  // early request before the release
    double burst_at = 0.0, burst_request = 0.0;
    double atten_at = 0.0;   // the noise attenuation before the release starts
    double window_at = 0.0;  // the look-ahead window opens
    // Envelope thresholds of closures: after silence, with release, without.
    double hold_silent = 0.0, hold_release = 0.0, hold_closure = 0.0;
    // What they were computed from.
    double duration = 0.0;
    uint64_t settings = ~uint64_t{0};  // Phonemix::settings at the time
};

}  // namespace phonemix

struct Phonemix {
    PhonemixParams params;
    PhonemeRom rom;
    double sample_rate = 0.0;

    // Registers and sequencing. `settings` counts the changes of the registers and the clock, so
    // that what is derived from them can tell when to be recomputed.
    double xck = 0.0;
    int regs[SSI263_REGISTERS] = {};
    uint64_t settings = 0;
    int mode = -1;
    int cur_code = 0;
    int last_code = -1;
    double elapsed = 0.0;
    double duration = 0.0;
    int done = 0;
    int early_request = 0;
    int replay_pending = 0;
    phonemix::WriteQueue queue;
    double target[6] = {};  // bytes 0..5 of the phoneme's row: what the parameters slide to
    unsigned sliding =
        phonemix::kAllParameters;  // parameters that may still differ from their targets
    int closure = 0;
    int release = 0;
    int burst_armed = 0;
    int burst_active = 0;
    int lookahead = 0;
    int prev_silent = 0;
    double env = 1.0;
    double env_floor = 0.0;
    double gain_u = 0.0, gain_v = 0.0;
    double noise_u = 0.0, noise_v = 0.0;
    int amp_target = 0;
    double amp_cur = 0.0;
    int infl_fixed = 0;
    int infl_target = 0;
    double infl_cur = 0.0;
    int snap_pitch = 0;

    // Synthesis.
    double cur[6] = {};
    int quant[6] = {-1, -1, -1, -1, -1, -1};
    // Open intervals around each parameter's value inside which its code cannot change: the
    // tick requantizes a sliding parameter only when it leaves its interval.
    double quant_lo[6] = {}, quant_hi[6] = {};
    // A stretch of ticks in which every sliding parameter surely takes its whole step and keeps
    // its code: for slide_run more ticks the tick just adds slide_add[k] (the step, its
    // negative, or 0 for a parameter at rest). Cleared whenever the steps, the targets or the
    // codes may have changed under it.
    int slide_run = 0;
    double slide_add[6] = {};
    phonemix::PitchSource pitch;
    // Pitch increment per tick and the inflection it was computed for (NaN: to be recomputed,
    // set whenever the timing is, since it follows the tick period and the clock too).
    double pitch_increment = 0.0;
    double pitch_key_value = std::numeric_limits<double>::quiet_NaN();
    phonemix::GlottalFilter glottal;
    phonemix::NoiseSource noise;
    int noise_filter_on = 0;
    double noise_mod_norm = 1.0;  // sqrt(1 + depth^2 / 2): keeps the modulated noise's power
    double code_scale[16] = {};   // c / 15: a 4-bit amplitude code as a gain
    double noise_step[16] = {};   // noise_level * c / 15
    double noise_unit = 0.0;      // noise_level / 15
    // The same magnitudes divided by noise_mod_norm, for pitch-modulated noise.
    double noise_step_norm[16] = {};
    double noise_unit_norm = 0.0;
    phonemix::TurnCosine turn_cos;  // cosine of the pitch phase
    // Flags of the tuning block read on every tick.
    bool env_on_voice = false, noise_gain_slew = false, noise_v_parallel = false;
    bool pitch_noise_mod = false;
    // ... and on every tick of a closure.
    bool lookahead_on = false, silence_reset = false, ramp_early = false;
    bool noise_gate = false, atten_on = false, lookahead_scan = false, window_on = false;
    double level = 0.0, level_key = std::numeric_limits<double>::quiet_NaN();  // round(amp_cur)
    double out_scale = 0.0;  // out_gain * level / 15
    phonemix::TickTiming timing;
    phonemix::Resonator formant[phonemix::kFormants];
    phonemix::Resonator noise_filter;
    double dc_x1 = 0.0, dc_y1 = 0.0, dc_r = 0.0;
    double leak[8] = {};
    uint64_t tick_count = 0;

    // Output path.
    double e = 0.0;      // oversampled period, 1 / (D * sample_rate)
    double e_inv = 0.0;  // D * sample_rate, as 1 / e
    // The tick period and the settings it was computed for.
    double period = 0.0;
    uint64_t period_settings = ~uint64_t{0};
    double acc_time = 0.0, acc_value = 0.0;
    double held_value = 0.0, carry_time = 0.0;
    double total_time = 0.0;
    phonemix::Decimator decim;
};
