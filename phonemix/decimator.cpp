#include "phonemix/decimator.h"

#include <cmath>
#include <cstring>
#include <new>

#include "phonemix/clones.h"
#include "phonemix/params.h"

// Where the compiler can target AVX-512 for one function, the folded kernel has a copy for it,
// chosen at run time when the processor has it.
#if defined(__x86_64__) && defined(__has_attribute)
#if __has_attribute(target)
#define PHONEMIX_WIDE 1
#endif
#endif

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
    wide_ = by4_wide_ = false;
#ifdef PHONEMIX_WIDE
    const int pairs = (ntaps_ - 1) / 2;
    const bool groups = folded_ && ntaps_ % 2 == 1 && pairs % 16 == 0;
    wide_ = groups && __builtin_cpu_supports("avx512f");
    by4_wide_ = groups && factor_ == 4 && __builtin_cpu_supports("avx512vl");
#endif
}

namespace {

// Vectors pass by reference only: their by-value ABI differs between the clones.
typedef double v4 __attribute__((vector_size(32)));
typedef double v2 __attribute__((vector_size(16)));
#define load4(from) \
    ({ \
        v4 v_; \
        __builtin_memcpy(&v_, (from), sizeof v_); \
        v_; \
    })
// LaneSum::total of the sixteen lanes a0 | a1 | a2 | a3, in its order.
inline double total_of(const v4 &a0, const v4 &a1, const v4 &a2, const v4 &a3) {
    const v4 g = (a0 + a2) + (a1 + a3);
    return (g[0] + g[1]) + (g[2] + g[3]);
}
inline LaneSum lanes_of(const v4 &a0, const v4 &a1, const v4 &a2, const v4 &a3) {
    LaneSum s;
    for (int i = 0; i < 4; ++i)
        s.a[i] = a0[i], s.a[4 + i] = a1[i], s.a[8 + i] = a2[i], s.a[12 + i] = a3[i];
    return s;
}

// The instance's hot loop: one output per `factor` inputs over the contiguous line, two at a
// time so that they share the tap loads and their sums overlap in the pipeline. The sixteen
// lanes are four vectors of four; where the processor has AVX2 a copy uses it as such. Each
// output is still summed lane by lane in the one order, so every copy gives the bits of
// pmx_fir_decimate.
PHONEMIX_CLONES
int decimate_line(const double *line, const double *taps, int ntaps, int pos, int end, int factor,
                  double *out, int room) {
    int written = 0;
    const int body = ntaps & ~15;
    while (pos + factor < end && written + 1 < room) {
        const double *x0 = line + pos;
        const double *x1 = x0 + factor;
        v4 a0 = {}, a1 = {}, a2 = {}, a3 = {}, b0 = {}, b1 = {}, b2 = {}, b3 = {};
        for (int k = 0; k < body; k += 16) {
            const v4 t0 = load4(taps + k), t1 = load4(taps + k + 4);
            const v4 t2 = load4(taps + k + 8), t3 = load4(taps + k + 12);
            a0 += t0 * load4(x0 + k), a1 += t1 * load4(x0 + k + 4);
            a2 += t2 * load4(x0 + k + 8), a3 += t3 * load4(x0 + k + 12);
            b0 += t0 * load4(x1 + k), b1 += t1 * load4(x1 + k + 4);
            b2 += t2 * load4(x1 + k + 8), b3 += t3 * load4(x1 + k + 12);
        }
        LaneSum s0 = lanes_of(a0, a1, a2, a3), s1 = lanes_of(b0, b1, b2, b3);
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

// The folded sum for D = 4 and a kernel whose pairs fill whole groups of sixteen lanes, with a
// middle tap (the designed 193 taps), N outputs at a time. Vectors of four are then exactly
// the spacing of the windows: lanes 4q..4q+3 of window j are the line's vector j + q of the
// group, and the mirror's vector q - j, so the N windows share N + 3 loads of each (aligned,
// where the decimator places its buffers for the phase) and no vector has to be shuffled. The
// N outputs' sums are independent, which keeps the adders busy; their totals are taken side by
// side, each in LaneSum::total's order. Advances pos past the outputs written.
template <int N>
[[gnu::always_inline]] inline int folded_by4(const double *line, const double *mirror,
                                             const double *taps, int ntaps, int &pos, int end,
                                             double *out, int room) {
    static_assert(N == 2 || N == 4);
    const int pairs = (ntaps - 1) / 2;
    const double middle = taps[pairs];
    int written = 0;
    for (; pos + (N - 1) * 4 < end && written + N <= room; pos += N * 4) {
        const double *x = line + pos, *m = mirror - pos;
        v4 a[N][4];
        for (int j = 0; j < N; ++j)
            for (int q = 0; q < 4; ++q) a[j][q] = v4{};
        for (int k = 0; k < pairs; k += 16) {
            v4 t[4], xv[N + 3], mv[N + 3];  // mv[i] is the mirror's vector i - (N - 1)
            for (int q = 0; q < 4; ++q) t[q] = load4(taps + k + 4 * q);
            for (int i = 0; i < N + 3; ++i) {
                xv[i] = load4(x + k + 4 * i);
                mv[i] = load4(m + k + 4 * (i - (N - 1)));
            }
            for (int j = 0; j < N; ++j)
                for (int q = 0; q < 4; ++q) a[j][q] += t[q] * (xv[q + j] + mv[q - j + N - 1]);
        }
        // g = (c0 + c2) + (c1 + c3) of each, with the middle tap in lane pairs mod 16 = 0
        // first; then g[0] + g[1] and g[2] + g[3] side by side, then their sums.
        v4 g[N];
        for (int j = 0; j < N; ++j) {
            a[j][0][0] += middle * x[4 * j + pairs];
            g[j] = (a[j][0] + a[j][2]) + (a[j][1] + a[j][3]);
        }
        const v4 r01 = __builtin_shufflevector(g[0], g[1], 0, 4, 2, 6) +
                       __builtin_shufflevector(g[0], g[1], 1, 5, 3, 7);
        if constexpr (N == 2) {
            const v2 o = __builtin_shufflevector(r01, r01, 0, 1) + __builtin_shufflevector(r01, r01, 2, 3);
            __builtin_memcpy(out + written, &o, sizeof o);
        } else {
            const v4 r23 = __builtin_shufflevector(g[2], g[3], 0, 4, 2, 6) +
                           __builtin_shufflevector(g[2], g[3], 1, 5, 3, 7);
            const v4 o = __builtin_shufflevector(r01, r23, 0, 1, 4, 5) +
                         __builtin_shufflevector(r01, r23, 2, 3, 6, 7);
            __builtin_memcpy(out + written, &o, sizeof o);
        }
        written += N;
    }
    return written;
}

// The same for a symmetric kernel, folded. `mirror` is the line reversed, positioned so that
// mirror[k - pos] is the input L - k places after line[pos]; both halves of each window then
// read forward.
PHONEMIX_CLONES
int decimate_folded(const double *line, const double *mirror, const double *taps, int ntaps,
                    int pos, int end, int factor, double *out, int room) {
    const int L = ntaps - 1;
    const int pairs = (L + 1) / 2;
    const int body = pairs & ~15;
    const bool middle = L % 2 == 0;
    // Lanes past the vector body: the remaining pairs, then the middle tap.
    auto finish = [&](const v4 &c0, const v4 &c1, const v4 &c2, const v4 &c3, const double *x,
                      const double *m) {
        if (body == pairs) {
            v4 first = c0;
            if (middle) first[0] += taps[pairs] * x[pairs];  // lane pairs mod 16 = 0
            return total_of(first, c1, c2, c3);
        }
        LaneSum s = lanes_of(c0, c1, c2, c3);
        add_folded<1>(s, taps + body, x + body, m + body, pairs - body, body);
        if (middle) s.a[pairs & (LaneSum::kLanes - 1)] += taps[pairs] * x[pairs];
        return s.total();
    };
    int written = 0;
    if (factor == 4 && body == pairs && middle)
        written = folded_by4<2>(line, mirror, taps, ntaps, pos, end, out, room);
    while (pos + factor < end && written + 1 < room) {
        const double *x0 = line + pos, *x1 = x0 + factor;
        const double *m0 = mirror - pos, *m1 = m0 - factor;
        v4 a0 = {}, a1 = {}, a2 = {}, a3 = {}, b0 = {}, b1 = {}, b2 = {}, b3 = {};
        for (int k = 0; k < body; k += 16) {
            const v4 t0 = load4(taps + k), t1 = load4(taps + k + 4);
            const v4 t2 = load4(taps + k + 8), t3 = load4(taps + k + 12);
            a0 += t0 * (load4(x0 + k) + load4(m0 + k));
            a1 += t1 * (load4(x0 + k + 4) + load4(m0 + k + 4));
            a2 += t2 * (load4(x0 + k + 8) + load4(m0 + k + 8));
            a3 += t3 * (load4(x0 + k + 12) + load4(m0 + k + 12));
            b0 += t0 * (load4(x1 + k) + load4(m1 + k));
            b1 += t1 * (load4(x1 + k + 4) + load4(m1 + k + 4));
            b2 += t2 * (load4(x1 + k + 8) + load4(m1 + k + 8));
            b3 += t3 * (load4(x1 + k + 12) + load4(m1 + k + 12));
        }
        if (body == pairs) {
            // Both totals side by side: g = (c0 + c2) + (c1 + c3) as in total_of, then
            // g[0] + g[1] and g[2] + g[3] of the two, then their sums.
            if (middle) a0[0] += taps[pairs] * x0[pairs], b0[0] += taps[pairs] * x1[pairs];
            const v4 ga = (a0 + a2) + (a1 + a3), gb = (b0 + b2) + (b1 + b3);
            const v4 r = __builtin_shufflevector(ga, gb, 0, 4, 2, 6) +
                         __builtin_shufflevector(ga, gb, 1, 5, 3, 7);
            const v2 o = __builtin_shufflevector(r, r, 0, 1) + __builtin_shufflevector(r, r, 2, 3);
            __builtin_memcpy(out + written, &o, sizeof o);
            written += 2;
        } else {
            out[written++] = finish(a0, a1, a2, a3, x0, m0);
            out[written++] = finish(b0, b1, b2, b3, x1, m1);
        }
        pos += 2 * factor;
    }
    for (; pos < end && written < room; pos += factor) {
        const double *x = line + pos, *m = mirror - pos;
        v4 a0 = {}, a1 = {}, a2 = {}, a3 = {};
        for (int k = 0; k < body; k += 16) {
            a0 += load4(taps + k) * (load4(x + k) + load4(m + k));
            a1 += load4(taps + k + 4) * (load4(x + k + 4) + load4(m + k + 4));
            a2 += load4(taps + k + 8) * (load4(x + k + 8) + load4(m + k + 8));
            a3 += load4(taps + k + 12) * (load4(x + k + 12) + load4(m + k + 12));
        }
        out[written++] = finish(a0, a1, a2, a3, x, m);
    }
    return written;
}

#ifdef PHONEMIX_WIDE
// decimate_folded with the sixteen lanes as two vectors of eight, where the processor has
// AVX-512: for kernels whose pairs fill whole groups of sixteen lanes, with a middle tap (48 D
// taps plus one for an even D; the usual D = 4 has decimate_by4_wide where the processor has
// AVX-512VL, which it has in every processor so far). Four outputs at a time share the
// tap loads, and their eight independent sums keep the adders busy where one output's six
// dependent additions per lane would leave them waiting. The four totals are then taken side
// by side, each still in LaneSum::total's order, so the bits are those of the other copies; the
// last outputs, when fewer than four are left, are left to them.
__attribute__((target("avx512f"))) int decimate_folded_wide(const double *line,
                                                           const double *mirror,
                                                           const double *taps, int ntaps,
                                                           int pos, int end, int factor,
                                                           double *out, int room) {
    typedef double v8 __attribute__((vector_size(64)));
    auto load8 = [](v8 &v, const double *from) { __builtin_memcpy(&v, from, sizeof v); };
    constexpr int N = 4;
    const int pairs = (ntaps - 1) / 2;
    const double middle = taps[pairs];
    int written = 0;
    for (; pos + (N - 1) * factor < end && written + N <= room; pos += N * factor) {
        v8 a[N][2];
        for (int j = 0; j < N; ++j) a[j][0] = a[j][1] = v8{};
        for (int k = 0; k < pairs; k += 16) {
            v8 t0, t1;
            load8(t0, taps + k);
            load8(t1, taps + k + 8);
            for (int j = 0; j < N; ++j) {
                const double *x = line + pos + j * factor, *m = mirror - pos - j * factor;
                v8 xv, mv;
                load8(xv, x + k), load8(mv, m + k), a[j][0] += t0 * (xv + mv);
                load8(xv, x + k + 8), load8(mv, m + k + 8), a[j][1] += t1 * (xv + mv);
            }
        }
        // h = lanes 0..7 + lanes 8..15 of each output; its middle tap goes to lane pairs mod
        // 16 = 0 first.
        v8 h[N];
        for (int j = 0; j < N; ++j) {
            a[j][0][0] += middle * line[pos + j * factor + pairs];
            h[j] = a[j][0] + a[j][1];
        }
        // g = h[0..3] + h[4..7], two outputs to a vector; then g0 + g1 and g2 + g3 of all
        // four; then their sum.
        const v8 g01 = __builtin_shufflevector(h[0], h[1], 0, 1, 2, 3, 8, 9, 10, 11) +
                       __builtin_shufflevector(h[0], h[1], 4, 5, 6, 7, 12, 13, 14, 15);
        const v8 g23 = __builtin_shufflevector(h[2], h[3], 0, 1, 2, 3, 8, 9, 10, 11) +
                       __builtin_shufflevector(h[2], h[3], 4, 5, 6, 7, 12, 13, 14, 15);
        // r = g0 + g1 | g2 + g3 of outputs 0, 2 (low half) and 1, 3 (high half), interleaved.
        const v8 r = __builtin_shufflevector(g01, g23, 0, 8, 2, 10, 4, 12, 6, 14) +
                     __builtin_shufflevector(g01, g23, 1, 9, 3, 11, 5, 13, 7, 15);
        const v4 o = __builtin_shufflevector(r, r, 0, 4, 1, 5) + __builtin_shufflevector(r, r, 2, 6, 3, 7);
        __builtin_memcpy(out + written, &o, sizeof o);
        written += N;
    }
    return written + decimate_folded(line, mirror, taps, ntaps, pos, end, factor, out + written,
                                     room - written);
}

// folded_by4 with four outputs at a time, where the processor has AVX-512VL: the sums of four
// outputs need sixteen vector registers, and AVX-512 brings thirty-two. The vectors stay at
// four lanes: the processor keeps its clock up for them, where a stream of eight-lane
// arithmetic would slow the whole model down, not only the filter. The outputs left over go to
// the other copies.
__attribute__((target("avx2,avx512f,avx512vl"))) int decimate_by4_wide(
    const double *line, const double *mirror, const double *taps, int ntaps, int pos, int end,
    int factor, double *out, int room) {
    const int written = folded_by4<4>(line, mirror, taps, ntaps, pos, end, out, room);
    return written + decimate_folded(line, mirror, taps, ntaps, pos, end, factor, out + written,
                                     room - written);
}
#endif

}  // namespace

int Decimator::flush(double *out, int room) {
    const int h = fill_;
    if (h == 0) return 0;
    int written;
    if (folded_) {
        // Window at line position pos: its newest input line[pos + L] is mirror_[kBlock +
        // hist_len_ - 1 - pos - L], i.e. mirror_[kBlock - 1 - pos].
        auto kernel = decimate_folded;
#ifdef PHONEMIX_WIDE
        if (wide_) kernel = decimate_folded_wide;
        if (by4_wide_) kernel = decimate_by4_wide;
#endif
        written = kernel(line_at_, mirror_at_ + (kBlock - 1), taps_.get(), ntaps_, phase_, h,
                         factor_, out, room);
    } else {
        written = decimate_line(line_at_, reversed_.get(), ntaps_, phase_, h, factor_, out, room);
    }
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
