// The three ways a host advances an instance, and the state record.
//
// Time is counted in two grids at once: ticks, whose length follows the chip's registers, and
// oversampled output positions at D times the host rate. A run asks for n * D oversampled
// values; when the last one completes inside a tick, the rest of that tick (its value and the
// time not yet emitted) is carried into the next run, so any split of the same run into calls
// produces the same samples. Skipping jumps straight to the next sequencing event (an early
// request or the phoneme end) with the slides applied in one step, and restarts the audio path
// from silence.
//
// Leaves out: any real-time pacing; a host decides how much to run and when.
#pragma once

#include "phonemix/instance.h"

namespace phonemix {

// Returns the number of output samples written (at most n).
int run(Phonemix &p, int n, double *out, bool until_request);
void skip(Phonemix &p, double seconds);
int state(const Phonemix &p, double *dst, int n);

}  // namespace phonemix
