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
    // The first half and the middle; the second half mirrors them, so that rounding in the
    // window's cosine cannot make the kernel lopsided.
    for (int i = 0; 2 * i <= span; ++i) {
        const double x = (i - centre) * wc;
        const double h = x == 0.0 ? 1.0 : std::sin(kPi * x) / (kPi * x);
        const double w = 0.54 - 0.46 * std::cos(2.0 * kPi * i / span);
        taps[i] = w * h;
        taps[span - i] = taps[i];
    }
    double sum = 0.0;
    for (int i = 0; i <= span; ++i) sum += taps[i];
    for (int i = 0; i <= span; ++i) taps[i] /= sum;
}

bool is_symmetric(const double *taps, int ntaps) {
    for (int i = 0, j = ntaps - 1; i < j; ++i, --j)
        if (!(taps[i] == taps[j])) return false;
    return true;
}

int fir_decimate(const double *in, int n, const double *taps, int ntaps, double *hist, int *phase,
                 int factor, double *out) {
    if (ntaps < 1 || factor < 1) return 0;
    if (n < 0) n = 0;
    const int L = ntaps - 1;
    const long long p0 = *phase;
    long long pos = p0;
    if (pos < 0) pos += ((-pos + factor - 1) / factor) * factor;  // first position inside the input
    const bool folded = pos < n && is_symmetric(taps, ntaps);
    int written = 0;
    for (; pos < n; pos += factor) {
        // The window x[pos - L .. pos], oldest first, against the taps from taps[L] down.
        const int at = static_cast<int>(pos);
        if (folded) {
            if (at >= L) {
                const double *w = in + (at - L);
                out[written++] = folded_window(taps, L, [w](int k) { return w[k]; });
            } else {
                // Its oldest L - at values are still in the history.
                const int old = L - at;
                out[written++] = folded_window(
                    taps, L, [&](int k) { return k < old ? hist[at + k] : in[k - old]; });
            }
            continue;
        }
        LaneSum s;
        if (at >= L) {
            add_products<-1>(s, taps + L, in + (at - L), ntaps, 0);
        } else {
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

bool AlignedDoubles::allocate(size_t n, size_t aligned_at) {
    reset();
    constexpr size_t per_line = kAlign / sizeof(double);
    const size_t lead = (per_line - aligned_at % per_line) % per_line;
    block_ = ::operator new[]((n + lead) * sizeof(double), std::align_val_t{kAlign}, std::nothrow);
    if (!block_) return false;
    data_ = static_cast<double *>(block_) + lead;
    std::memset(data_, 0, n * sizeof(double));
    return true;
}

void AlignedDoubles::reset() {
    if (block_) ::operator delete[](block_, std::align_val_t{kAlign});
    block_ = nullptr;
    data_ = nullptr;
}

bool Decimator::allocate(int factor) {
    factor_ = factor;
    ntaps_ = 48 * factor + 1;
    hist_len_ = ntaps_ - 1;
    const size_t line = static_cast<size_t>(hist_len_ + kBlock);
    const size_t taps = static_cast<size_t>(ntaps_);
    if (!taps_.allocate(taps, 0) || !reversed_.allocate(taps, 0) ||
        !line_.allocate(line + kLineSpare, 0) ||
        !mirror_.allocate(line + kMirrorSpare, kBlock - 1)) {
        taps_.reset();
        reversed_.reset();
        line_.reset();
        mirror_.reset();
        return false;
    }
    kernel_ = &reference_fir_kernel(false);  // until design()
    place(phase_);
    return true;
}

void Decimator::place(int phase) {
    // The window at position pos starts at line_at_ + pos and its second half at
    // mirror_at_ + kBlock - 1 - pos; pos is the phase plus a multiple of 4. Element 0 of the
    // line and element kBlock - 1 of the mirror lie on lines.
    int line_shift = 0, mirror_shift = 0;
    if (factor_ == 4) {
        line_shift = (4 - phase) % 4;
        mirror_shift = (8 - line_shift) % 8;
    }
    line_at_ = line_.get() + line_shift;
    mirror_at_ = mirror_.get() + mirror_shift;
}

void Decimator::design(double cutoff_hz, double sample_rate) {
    design_lowpass(taps_.get(), factor_, cutoff_hz, sample_rate);
    for (int k = 0; k < ntaps_; ++k) reversed_[k] = taps_[ntaps_ - 1 - k];
    folded_ = is_symmetric(taps_.get(), ntaps_);
    kernel_ = &best_fir_kernel(folded_, ntaps_, factor_);
}

int Decimator::flush(double *out, int room) {
    const int h = fill_;
    if (h == 0) return 0;
    // Window at line position pos: its newest input line[pos + L] is mirror_[kBlock +
    // hist_len_ - 1 - pos - L], i.e. mirror_[kBlock - 1 - pos].
    const FirWindows w{.line = line_at_,
                       .mirror = mirror_at_ + (kBlock - 1),
                       .taps = folded_ ? taps_.get() : reversed_.get(),
                       .ntaps = ntaps_,
                       .factor = factor_};
    const int written = kernel_->run(w, phase_, h, out, room);
    phase_ = (factor_ + (phase_ - h) % factor_) % factor_;
    const double *line_from = line_at_ + h, *mirror_from = mirror_at_ + (kBlock - h);
    place(phase_);
    std::memmove(line_at_, line_from, sizeof(double) * static_cast<size_t>(hist_len_));
    std::memmove(mirror_at_ + kBlock, mirror_from, sizeof(double) * static_cast<size_t>(hist_len_));
    fill_ = 0;
    return written;
}

void Decimator::clear_history() {
    std::memset(line_at_, 0, sizeof(double) * static_cast<size_t>(hist_len_));
    std::memset(mirror_at_ + kBlock, 0, sizeof(double) * static_cast<size_t>(hist_len_));
}

}  // namespace phonemix
