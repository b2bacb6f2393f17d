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

void add_products(LaneSum &s, const double *taps, const double *newest, int count, int lane) {
    int k = 0;
    for (; k < count && ((lane + k) & 7) != 0; ++k) s.a[(lane + k) & 7] += taps[k] * newest[-k];
    double a0 = s.a[0], a1 = s.a[1], a2 = s.a[2], a3 = s.a[3];
    double a4 = s.a[4], a5 = s.a[5], a6 = s.a[6], a7 = s.a[7];
    for (; k + 8 <= count; k += 8) {
        const double *t = taps + k;
        const double *x = newest - k;
        a0 += t[0] * x[0];
        a1 += t[1] * x[-1];
        a2 += t[2] * x[-2];
        a3 += t[3] * x[-3];
        a4 += t[4] * x[-4];
        a5 += t[5] * x[-5];
        a6 += t[6] * x[-6];
        a7 += t[7] * x[-7];
    }
    s.a[0] = a0, s.a[1] = a1, s.a[2] = a2, s.a[3] = a3;
    s.a[4] = a4, s.a[5] = a5, s.a[6] = a6, s.a[7] = a7;
    for (; k < count; ++k) s.a[(lane + k) & 7] += taps[k] * newest[-k];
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
        LaneSum s;
        const int at = static_cast<int>(pos);
        if (at >= L) {
            add_products(s, taps, in + at, ntaps, 0);
        } else {
            // Taps 0..at reach into the input, the rest into the history.
            add_products(s, taps, in + at, at + 1, 0);
            add_products(s, taps + at + 1, hist + L - 1, L - at, at + 1);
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
    line_.reset(new (std::nothrow) double[static_cast<size_t>(hist_len_ + kBlock)]());
    if (!taps_ || !line_) {
        taps_.reset();
        line_.reset();
        return false;
    }
    return true;
}

void Decimator::design(double cutoff_hz, double sample_rate) {
    design_lowpass(taps_.get(), factor_, cutoff_hz, sample_rate);
}

int Decimator::flush(double *out, int room) {
    const int h = fill_;
    if (h == 0) return 0;
    int written = 0;
    const double *line = line_.get();
    int pos = phase_;
    for (; pos < h && written < room; pos += factor_) {
        LaneSum s;
        add_products(s, taps_.get(), line + hist_len_ + pos, ntaps_, 0);
        out[written++] = s.total();
    }
    std::memmove(line_.get(), line_.get() + h, sizeof(double) * static_cast<size_t>(hist_len_));
    phase_ = (factor_ + (phase_ - h) % factor_) % factor_;
    fill_ = 0;
    return written;
}

void Decimator::clear_history() {
    std::memset(line_.get(), 0, sizeof(double) * static_cast<size_t>(hist_len_));
}

}  // namespace phonemix
