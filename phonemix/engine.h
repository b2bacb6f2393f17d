// The chip's behaviour over time, as operations on one instance.
//
// Sequencer (sequencer.cpp): register writes with address folding, the held-write queue,
// phoneme starts, the request line, the timer, the amplitude and inflection slides and the
// controller that shapes closures, releases and bursts through an envelope.
//
// Synthesis (engine.cpp): one sample of the chip's analogue output per internal tick. Six
// phoneme parameters slide toward the current row of the phoneme table and are quantized to
// the chip's 4-bit codes; three codes set the variable resonators through the capacitor law
// theta = 2 asin(0.5 sqrt(k (offset + weighted code))), so a formant's frequency is a fraction
// of the tick rate and moves with the filter-frequency register. Glottal pulses and coloured
// LFSR noise drive the cascade F1..F5, followed by a DC blocker, amplitude and envelope, and a
// small tone at 1/8 and 1/4 of the tick rate that stands for the clock leaking into the output.
//
// Run loop (run.cpp): ticks integrated onto the oversampled grid, the carried partial tick,
// skipping in closed form, and the state record.
//
// Leaves out: the chip's exact internal word lengths and its analogue noise floor.
#pragma once

#include "phonemix/instance.h"

namespace phonemix {

// Derived timing, from the registers and clock current now.
double tick_period(const Phonemix &p);     // 2 (256 - FF) / XCK
double frame_time(const Phonemix &p);      // frame_clocks (16 - RATE) / XCK
double duration_scale(const Phonemix &p);  // duration / (4 frame_time), or 1

// Sequencer.
void write_register(Phonemix &p, int reg, int value);
void replay(Phonemix &p);
bool request(const Phonemix &p);
bool lookahead_test(const Phonemix &p);
void timer_step(Phonemix &p, double o);
void amplitude_slide(Phonemix &p, double dt);
void inflection_glide(Phonemix &p, double dt);
void controller_step(Phonemix &p, double o);

// Synthesis.
// Angle in radians per tick of variable resonator `section` (0..2) at 4-bit `code`.
double formant_angle(const PhonemixParams &params, int section, int code);
void quantize(Phonemix &p, bool forced);
void slide_parameters(Phonemix &p, double j);
// Where the two noise gains are heading this tick.
struct NoiseGains {
    double u, v;
};
NoiseGains noise_targets(const Phonemix &p);
double active_tick(Phonemix &p, double o);
double standby_tick(Phonemix &p);

// Builds the instance's tables and filters after the blocks have been copied in.
bool setup(Phonemix &p);

}  // namespace phonemix
