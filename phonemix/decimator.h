// Output path: the windowed-sinc low-pass that takes the oversampled tick signal down to the
// host's sample rate.
//
// The engine's tick rate follows the chip's clock and filter-frequency register, so it is never
// a fixed multiple of the host rate. The run loop therefore integrates the piecewise-constant
// tick signal onto a grid at D times the host rate (each grid value is the exact mean of the
// signal over its interval, a first anti-alias stage) and this FIR finishes the job: 48*D + 1
// Hamming-windowed sinc taps, normalised to a DC gain of exactly 1, evaluated only at every D-th
// position. History carries across blocks and calls, so any split of the input into calls gives
// the same outputs.
//
// The sum runs over the window from its oldest input to its newest, in sixteen interleaved
// partial sums so that it pipelines and vectorizes. A linear-phase kernel (taps[i] equal to
// taps[L - i], as the designed one is) is folded: the two inputs that share a tap are added
// first, which halves the multiplies. pmx_fir_decimate picks the same form for the same taps
// and sums in the same order, so it and the instance's decimator agree bit for bit; either
// form differs from a plain newest-first sum only by double rounding. The instance keeps its
// inputs twice, forward and reversed, so that both halves of a folded window are read forward,
// and sums its windows with the fastest of the kernels in fir_kernels.h that runs here.
// Leaves out: any post-filtering (de-emphasis, PCM conversion): pmx_onepole and pmx_pcm16 are
// there for hosts that want it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "phonemix/fir_kernels.h"

namespace phonemix {

// The cutoff actually used: the requested one, or 0.45 of the output rate when the request is
// at or above Nyquist.
double effective_cutoff(double cutoff_hz, double sample_rate);

// Fills taps[0..48*factor] (taps[0] weighs the newest input). The kernel is symmetric to the
// last bit: each tap and its mirror image come from one evaluation of the formula.
void design_lowpass(double *taps, int factor, double cutoff_hz, double sample_rate);

// True when taps[i] == taps[ntaps - 1 - i] for every i: the kernel can be folded.
bool is_symmetric(const double *taps, int ntaps);

// Partial sums of a tap-weighted window. Element k of a window (k = 0 for the oldest input)
// always goes to lane k mod 16, and each lane adds its elements oldest first; every caller that
// sums a window this way gets the same bits, however the window is split into pieces.
struct LaneSum {
    static constexpr int kLanes = 16;
    double a[kLanes] = {};
    // Sums the lanes pairwise in one fixed order.
    double total() const {
        double h[8];
        for (int i = 0; i < 8; ++i) h[i] = a[i] + a[i + 8];
        return ((h[0] + h[4]) + (h[1] + h[5])) + ((h[2] + h[6]) + (h[3] + h[7]));
    }
};

// Adds t[k * TapStep] * x[k] for k < count to lane (lane + k) mod 16.
template <int TapStep>
inline void add_products(LaneSum &s, const double *t, const double *x, int count, int lane) {
    constexpr int W = LaneSum::kLanes;
    int k = 0;
    for (; k < count && ((lane + k) & (W - 1)) != 0; ++k)
        s.a[(lane + k) & (W - 1)] += t[k * TapStep] * x[k];
    double acc[W];
    for (int i = 0; i < W; ++i) acc[i] = s.a[i];
    for (; k + W <= count; k += W) {
        const double *tk = t + k * TapStep;
        const double *xk = x + k;
        for (int i = 0; i < W; ++i) acc[i] += tk[i * TapStep] * xk[i];
    }
    for (int i = 0; i < W; ++i) s.a[i] = acc[i];
    for (; k < count; ++k) s.a[(lane + k) & (W - 1)] += t[k * TapStep] * x[k];
}

// The folded form: adds t[k] * (x[k] + mirror[k * MirrorStep]) for k < count to lane
// (lane + k) mod 16. The pair is added first, the tap applied to the sum.
template <int MirrorStep>
inline void add_folded(LaneSum &s, const double *t, const double *x, const double *mirror,
                       int count, int lane) {
    constexpr int W = LaneSum::kLanes;
    for (int k = 0; k < count; ++k)
        s.a[(lane + k) & (W - 1)] += t[k] * (x[k] + mirror[k * MirrorStep]);
}

// One folded window w[0..L] (oldest first): the pairs (w[k], w[L - k]) for k < (L + 1) / 2,
// then the middle input when L is even. `at(k)` gives w[k].
template <typename At>
inline double folded_window(const double *taps, int L, At at) {
    LaneSum s;
    const int pairs = (L + 1) / 2;
    for (int k = 0; k < pairs; ++k) s.a[k & (LaneSum::kLanes - 1)] += taps[k] * (at(k) + at(L - k));
    if (L % 2 == 0) s.a[pairs & (LaneSum::kLanes - 1)] += taps[pairs] * at(pairs);
    return s.total();
}

// The algorithm behind pmx_fir_decimate, with guards against arguments that would read or write
// outside the buffers (n < 0 counts as 0; ntaps < 1 or factor < 1 does nothing; output
// positions before the first input are skipped).
int fir_decimate(const double *in, int n, const double *taps, int ntaps, double *hist, int *phase,
                 int factor, double *out);

// Zero-filled doubles placed so that a chosen element lies on a 64-byte boundary: the
// decimator's vector loads of the taps and of the windows then stay within cache lines.
class AlignedDoubles {
public:
    AlignedDoubles() = default;
    AlignedDoubles(const AlignedDoubles &) = delete;
    AlignedDoubles &operator=(const AlignedDoubles &) = delete;
    ~AlignedDoubles() { reset(); }

    // n doubles with element `aligned_at` on the boundary; false when memory runs out.
    bool allocate(size_t n, size_t aligned_at);
    void reset();
    double *get() const { return data_; }
    double &operator[](size_t i) const { return data_[i]; }

private:
    static constexpr size_t kAlign = 64;
    void *block_ = nullptr;
    double *data_ = nullptr;
};

// The instance's decimator: history and the current block share one buffer, so every output
// reads a contiguous stretch and the block is filled in place.
class Decimator {
public:
    static constexpr int kBlock = 2048;

    // Allocates taps and buffer for factor D; false when memory runs out.
    bool allocate(int factor);
    void design(double cutoff_hz, double sample_rate);

    int factor() const { return factor_; }
    int ntaps() const { return ntaps_; }
    int phase() const { return phase_; }
    // In the usual order: taps()[0] weighs the newest input.
    const double *taps() const { return taps_.get(); }
    // The last ntaps - 1 inputs, oldest first (valid between blocks).
    const double *history() const { return line_at_; }

    // Appends one oversampled value; when the block is full it is decimated into out, which
    // must have room for `room` values. Returns the number of outputs written.
    int push(double v, double *out, int room) {
        line_at_[hist_len_ + fill_] = v;
        mirror_at_[kBlock - 1 - fill_] = v;
        ++fill_;
        return fill_ == kBlock ? flush(out, room) : 0;
    }
    // Appending through a cursor, for a caller that writes many values in a row: the block's
    // k-th value goes to fwd[k] and rev[-k], `at` is the number the block holds. The values
    // belong to the block once the cursor is handed back (take), which decimates the block
    // when it is full (a full block is empty again, at the same places); nothing else may
    // append in between.
    struct Cursor {
        double *fwd, *rev;
        int at;
    };
    Cursor cursor() { return {line_at_ + hist_len_, mirror_at_ + (kBlock - 1), fill_}; }
    int take(int at, double *out, int room) {
        fill_ = at;
        return fill_ == kBlock ? flush(out, room) : 0;
    }
    // Decimates whatever the block holds, never writing more than room outputs.
    int flush(double *out, int room);
    // Forgets the history (the phase is kept).
    void clear_history();

private:
    int factor_ = 1;
    int ntaps_ = 1;
    int hist_len_ = 0;
    int phase_ = 0;
    int fill_ = 0;
    AlignedDoubles taps_;
    AlignedDoubles reversed_;            // reversed_[k] weighs the k-th oldest input
    bool folded_ = false;                // the taps are symmetric
    const FirKernel *kernel_ = nullptr;  // the fastest that runs them here
    // hist_len_ history values, then up to kBlock inputs, from line_at_.
    AlignedDoubles line_;
    // The same values in reverse: mirror_at_[kBlock + hist_len_ - 1 - j] holds line_at_[j], so
    // the block fills it downward from kBlock - 1 and the history sits above kBlock.
    AlignedDoubles mirror_;
    // Where the two start in their buffers. With D = 4 they are placed for the phase so that
    // both halves of every window start on a 32-byte boundary, and every other one on a cache
    // line (place()); otherwise at the start, where with the phase at 0 both halves of every
    // window lie on lines.
    double *line_at_ = nullptr, *mirror_at_ = nullptr;
    void place(int phase);
    // The room those places need beyond the values.
    static constexpr size_t kLineSpare = 4, kMirrorSpare = 8;
};

}  // namespace phonemix
