#include "phonemix/decimator.h"

#include <cmath>
#include <cstring>
#include <new>

#include "phonemix/params.h"

namespace phonemix {

double effective_cutoff(double cutoff_hz, double sample_rate) {
    return cutoff_hz >= 0.5 * sample_rate ? 0.45 * sample_rate : cutoff_hz;
}

void design_lowpass(double *taps, int factor, double cutoff_hz, double sample_rate) {
    const int span = 48 * factor;
    const double fc = effective_cutoff(cutoff_hz, sample_rate);
    const double wc = 2.0 * fc / (factor * sample_rate);  // cutoff as a fraction of Nyquist
    const double centre = 24.0 * factor;
    double sum = 0.0;
    for (int i = 0; i <= span; ++i) {
        const double x = (i - centre) * wc;
        const double h = x == 0.0 ? 1.0 : std::sin(kPi * x) / (kPi * x);
        const double w = 0.54 - 0.46 * std::cos(2.0 * kPi * i / span);
        taps[i] = w * h;
        sum += taps[i];
    }
    for (int i = 0; i <= span; ++i) taps[i] /= sum;
}

int fir_decimate(const double *in, int n, const double *taps, int ntaps, double *hist, int *phase,
                 int factor, double *out) {
    if (ntaps < 1 || factor < 1) return 0;
    if (n < 0) n = 0;
    const int L = ntaps - 1;
    const long long p0 = *phase;
    long long pos = p0;
    if (pos < 0) pos += ((-pos + factor - 1) / factor) * factor;  // first position inside the input
    int written = 0;
    for (; pos < n; pos += factor) {
        // The window x[pos - L .. pos], oldest first, against the taps from taps[L] down.
        LaneSum s;
        const int at = static_cast<int>(pos);
        if (at >= L) {
            add_products<-1>(s, taps + L, in + (at - L), ntaps, 0);
        } else {
            // Its oldest L - at values are still in the history.
            add_products<-1>(s, taps + L, hist + at, L - at, 0);
            add_products<-1>(s, taps + at, in, at + 1, L - at);
        }
        out[written++] = s.total();
    }
    if (L > 0) {
        if (L > n) {
            std::memmove(hist, hist + n, sizeof(double) * static_cast<size_t>(L - n));
            if (n > 0) std::memcpy(hist + (L - n), in, sizeof(double) * static_cast<size_t>(n));
        } else {
            std::memcpy(hist, in + (n - L), sizeof(double) * static_cast<size_t>(L));
        }
    }
    *phase = static_cast<int>((factor + (p0 - n) % factor) % factor);
    return written;
}

bool Decimator::allocate(int factor) {
    factor_ = factor;
    ntaps_ = 48 * factor + 1;
    hist_len_ = ntaps_ - 1;
    taps_.reset(new (std::nothrow) double[static_cast<size_t>(ntaps_)]());
    reversed_.reset(new (std::nothrow) double[static_cast<size_t>(ntaps_)]());
    line_.reset(new (std::nothrow) double[static_cast<size_t>(hist_len_ + kBlock)]());
    if (!taps_ || !reversed_ || !line_) {
        taps_.reset();
        reversed_.reset();
        line_.reset();
        return false;
    }
    return true;
}

void Decimator::design(double cutoff_hz, double sample_rate) {
    design_lowpass(taps_.get(), factor_, cutoff_hz, sample_rate);
    for (int k = 0; k < ntaps_; ++k) reversed_[k] = taps_[ntaps_ - 1 - k];
}

namespace {

// The instance's hot loop: one output per `factor` inputs over the contiguous line, two at a
// time so that they share the tap loads and their sums overlap in the pipeline. The sixteen
// lanes are four vectors of four; where the processor has AVX2 a copy uses it as such. Each
// output is still summed lane by lane in the one order, so every copy gives the bits of
// pmx_fir_decimate.
#if defined(__x86_64__) && defined(__linux__) && defined(__has_attribute)
#if __has_attribute(target_clones)
__attribute__((target_clones("avx2", "default")))
#endif
#endif
int decimate_line(const double *line, const double *taps, int ntaps, int pos, int end, int factor,
                  double *out, int room) {
    typedef double v4 __attribute__((vector_size(32)));
    auto load = [](v4 &v, const double *from) { __builtin_memcpy(&v, from, sizeof v); };
    int written = 0;
    const int body = ntaps & ~15;
    while (pos + factor < end && written + 1 < room) {
        const double *x0 = line + pos;
        const double *x1 = x0 + factor;
        v4 a0 = {}, a1 = {}, a2 = {}, a3 = {}, b0 = {}, b1 = {}, b2 = {}, b3 = {};
        for (int k = 0; k < body; k += 16) {
            v4 t0, t1, t2, t3, x;
            load(t0, taps + k);
            load(t1, taps + k + 4);
            load(t2, taps + k + 8);
            load(t3, taps + k + 12);
            load(x, x0 + k), a0 += t0 * x;
            load(x, x0 + k + 4), a1 += t1 * x;
            load(x, x0 + k + 8), a2 += t2 * x;
            load(x, x0 + k + 12), a3 += t3 * x;
            load(x, x1 + k), b0 += t0 * x;
            load(x, x1 + k + 4), b1 += t1 * x;
            load(x, x1 + k + 8), b2 += t2 * x;
            load(x, x1 + k + 12), b3 += t3 * x;
        }
        LaneSum s0, s1;
        for (int i = 0; i < 4; ++i) {
            s0.a[i] = a0[i], s0.a[4 + i] = a1[i], s0.a[8 + i] = a2[i], s0.a[12 + i] = a3[i];
            s1.a[i] = b0[i], s1.a[4 + i] = b1[i], s1.a[8 + i] = b2[i], s1.a[12 + i] = b3[i];
        }
        add_products<1>(s0, taps + body, x0 + body, ntaps - body, body);
        add_products<1>(s1, taps + body, x1 + body, ntaps - body, body);
        out[written++] = s0.total();
        out[written++] = s1.total();
        pos += 2 * factor;
    }
    for (; pos < end && written < room; pos += factor) {
        LaneSum s;
        add_products<1>(s, taps, line + pos, ntaps, 0);
        out[written++] = s.total();
    }
    return written;
}

}  // namespace

int Decimator::flush(double *out, int room) {
    const int h = fill_;
    if (h == 0) return 0;
    const int written =
        decimate_line(line_.get(), reversed_.get(), ntaps_, phase_, h, factor_, out, room);
    std::memmove(line_.get(), line_.get() + h, sizeof(double) * static_cast<size_t>(hist_len_));
    phase_ = (factor_ + (phase_ - h) % factor_) % factor_;
    fill_ = 0;
    return written;
}

void Decimator::clear_history() {
    std::memset(line_.get(), 0, sizeof(double) * static_cast<size_t>(hist_len_));
}

}  // namespace phonemix
