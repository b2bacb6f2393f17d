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
// The sum is kept in eight interleaved partial sums (tap i goes to lane i mod 8) so that it
// pipelines; both the instance's decimator and pmx_fir_decimate use this one summation, so they
// agree bit for bit, and differ from a plain left-to-right sum only by double rounding.
// Leaves out: any post-filtering (de-emphasis, PCM conversion): pmx_onepole and pmx_pcm16 are
// there for hosts that want it.
#pragma once

#include <memory>

namespace phonemix {

// The cutoff actually used: the requested one, or 0.45 of the output rate when the request is
// at or above Nyquist.
double effective_cutoff(double cutoff_hz, double sample_rate);

// Fills taps[0..48*factor] (taps[0] weighs the newest input).
void design_lowpass(double *taps, int factor, double cutoff_hz, double sample_rate);

// sum_{i=0..count-1} taps[i] * newest[-i] accumulated into lanes, starting at lane `lane`.
struct LaneSum {
    double a[8] = {};
    double total() const {
        return ((a[0] + a[4]) + (a[1] + a[5])) + ((a[2] + a[6]) + (a[3] + a[7]));
    }
};
void add_products(LaneSum &s, const double *taps, const double *newest, int count, int lane);

// The algorithm behind pmx_fir_decimate, with guards against arguments that would read or write
// outside the buffers (n < 0 counts as 0; ntaps < 1 or factor < 1 does nothing; output
// positions before the first input are skipped).
int fir_decimate(const double *in, int n, const double *taps, int ntaps, double *hist, int *phase,
                 int factor, double *out);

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
    const double *taps() const { return taps_.get(); }
    // The last ntaps - 1 inputs, oldest first (valid between blocks).
    const double *history() const { return line_.get(); }

    // Appends one oversampled value; when the block is full it is decimated into out, which
    // must have room for `room` values. Returns the number of outputs written.
    int push(double v, double *out, int room) {
        line_[hist_len_ + fill_++] = v;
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
    std::unique_ptr<double[]> taps_;
    std::unique_ptr<double[]> line_;  // hist_len_ history values, then up to kBlock inputs
};

}  // namespace phonemix
