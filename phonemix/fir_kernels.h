// The decimator's kernels: every way the model has of summing the output FIR's windows over a
// contiguous line of inputs, behind one signature, in one table.
//
// A kernel computes the outputs at positions pos, pos + factor, ... below end (at most room of
// them) and returns their count. The window at position pos is line[pos .. pos + L], L = ntaps
// - 1, oldest first. Each kernel sums a window as LaneSum does (element k into lane k mod 16,
// each lane oldest first, the lanes totalled in LaneSum::total's order), so all of them give the
// same bits; they differ only in how many windows they take at once and the vector unit they
// use. The reference kernels do it one window and one element at a time and are what the fast
// ones are tested against.
//
// Plain kernels weigh line[pos + k] with taps[k] (the designed kernel reversed); the designed
// kernel is symmetric to the last bit, so the plain form has only its reference. Folded kernels,
// for a symmetric kernel, add the two inputs that share a tap first: pair k is line[pos + k] +
// mirror[k - pos], where the mirror holds the line reversed (mirror[k - pos] is line[pos + L -
// k]), so both halves of a window are read forward; when L is even the middle input follows
// the pairs.
//
// Leaves out: the history and the blocks (Decimator), the taps' design (design_lowpass).
#pragma once

#include <span>

namespace phonemix {

struct FirWindows {
    const double *line;
    const double *mirror;  // folded kernels only
    const double *taps;
    int ntaps;
    int factor;
};

struct FirKernel {
    const char *name;
    bool folded;
    // Whether the kernel handles this tap count and factor on this processor.
    bool (*usable)(int ntaps, int factor);
    int (*run)(const FirWindows &w, int pos, int end, double *out, int room);
};

// Every kernel, the reference ones last; within each form the first usable one is the fastest.
std::span<const FirKernel> fir_kernels();
// The first usable kernel of the form.
const FirKernel &best_fir_kernel(bool folded, int ntaps, int factor);
// The reference kernel of the form.
const FirKernel &reference_fir_kernel(bool folded);

}  // namespace phonemix
