#include "phonemix/fir_kernels.h"

#include <cstring>
#include <iterator>

#include "phonemix/clones.h"
#include "phonemix/decimator.h"

// Where the compiler can target AVX-512 for one function, the folded kernels have copies for it,
// chosen at run time when the processor has it.
#if defined(__x86_64__) && defined(__has_attribute)
#    if __has_attribute(target)
#        define PHONEMIX_WIDE 1
#    endif
#endif

namespace phonemix {

namespace {

constexpr int kLanes = LaneSum::kLanes;

// The reference kernels: one window at a time, one element at a time.
int reference_plain(const FirWindows &w, int pos, int end, double *out, int room) {
    int written = 0;
    for (; pos < end && written < room; pos += w.factor) {
        LaneSum s;
        add_products<1>(s, w.taps, w.line + pos, w.ntaps, 0);
        out[written++] = s.total();
    }
    return written;
}

int reference_folded(const FirWindows &w, int pos, int end, double *out, int room) {
    int written = 0;
    for (; pos < end && written < room; pos += w.factor) {
        const double *x = w.line + pos;
        out[written++] = folded_window(w.taps, w.ntaps - 1, [x](int k) { return x[k]; });
    }
    return written;
}

// Vectors pass by reference only: their by-value ABI differs between the clones.
typedef double v4 __attribute__((vector_size(32)));
typedef double v2 __attribute__((vector_size(16)));
// Four doubles in place, at any address a double may have: the packed struct tells the
// compiler that the vector may lie on no particular boundary.
struct Unaligned4 {
    v4 v;
} __attribute__((packed, may_alias));

[[gnu::always_inline]] inline const Unaligned4 &at4(const double *from) {
    return *reinterpret_cast<const Unaligned4 *>(from);
}

// Sixteen lanes as four vectors of four: lanes 4q..4q+3 in a[q].
struct Lanes4 {
    v4 a[4];
};

// LaneSum::total of the sixteen lanes, in its order.
[[gnu::always_inline]] inline double total_of(const Lanes4 &s) {
    const v4 g = (s.a[0] + s.a[2]) + (s.a[1] + s.a[3]);
    return (g[0] + g[1]) + (g[2] + g[3]);
}

[[gnu::always_inline]] inline LaneSum lanes_of(const Lanes4 &s) {
    LaneSum r;
    for (int q = 0; q < 4; ++q)
        for (int i = 0; i < 4; ++i) r.a[4 * q + i] = s.a[q][i];
    return r;
}

// Totals of two windows side by side, each in LaneSum::total's order: g = (c0 + c2) + (c1 +
// c3) of each, then g[0] + g[1] and g[2] + g[3] of the two, then their sums.
[[gnu::always_inline]] inline void store_totals(const Lanes4 &a, const Lanes4 &b, double *out) {
    const v4 ga = (a.a[0] + a.a[2]) + (a.a[1] + a.a[3]);
    const v4 gb = (b.a[0] + b.a[2]) + (b.a[1] + b.a[3]);
    const v4 r =
        __builtin_shufflevector(ga, gb, 0, 4, 2, 6) + __builtin_shufflevector(ga, gb, 1, 5, 3, 7);
    const v2 o = __builtin_shufflevector(r, r, 0, 1) + __builtin_shufflevector(r, r, 2, 3);
    std::memcpy(out, &o, sizeof o);
}

// Folded windows two at a time, so that they share the tap loads and their sums overlap in the
// pipeline, then one by one. Pairs past the last whole group of sixteen, and the middle input,
// go lane by lane.
[[gnu::always_inline]] inline int folded_pairs_inline(const FirWindows &w, int pos, int end,
                                                      double *out, int room) {
    const double *taps = w.taps;
    const int factor = w.factor;
    const int L = w.ntaps - 1;
    const int pairs = (L + 1) / 2;
    const int body = pairs & ~(kLanes - 1);
    const bool middle = L % 2 == 0;
    // The lanes of one window past the vector body, and its total.
    auto finish = [&](const Lanes4 &c, const double *x, const double *m) {
        if (body == pairs) {
            Lanes4 first = c;
            if (middle) first.a[0][0] += taps[pairs] * x[pairs];  // lane pairs mod 16 = 0
            return total_of(first);
        }
        LaneSum s = lanes_of(c);
        add_folded<1>(s, taps + body, x + body, m + body, pairs - body, body);
        if (middle) s.a[pairs & (kLanes - 1)] += taps[pairs] * x[pairs];
        return s.total();
    };
    // Adds the body of the window (x, m) to s, with the taps' vectors of the group given.
    auto group = [](Lanes4 &s, const v4(&t)[4], const double *x, const double *m) {
        for (int q = 0; q < 4; ++q) {
            v4 xv, mv;
            xv = at4(x + 4 * q).v;
            mv = at4(m + 4 * q).v;
            s.a[q] += t[q] * (xv + mv);
        }
    };
    int written = 0;
    for (; pos + factor < end && written + 1 < room; pos += 2 * factor) {
        const double *x[2] = {w.line + pos, w.line + pos + factor};
        const double *m[2] = {w.mirror - pos, w.mirror - pos - factor};
        Lanes4 s[2] = {};
        for (int k = 0; k < body; k += kLanes) {
            v4 t[4];
            for (int q = 0; q < 4; ++q) t[q] = at4(taps + k + 4 * q).v;
            for (int j = 0; j < 2; ++j) group(s[j], t, x[j] + k, m[j] + k);
        }
        if (body == pairs) {
            if (middle) {
                for (int j = 0; j < 2; ++j) s[j].a[0][0] += taps[pairs] * x[j][pairs];
            }
            store_totals(s[0], s[1], out + written);
            written += 2;
        } else {
            for (int j = 0; j < 2; ++j) out[written++] = finish(s[j], x[j], m[j]);
        }
    }
    for (; pos < end && written < room; pos += factor) {
        const double *x = w.line + pos, *m = w.mirror - pos;
        Lanes4 s = {};
        for (int k = 0; k < body; k += kLanes) {
            v4 t[4];
            for (int q = 0; q < 4; ++q) t[q] = at4(taps + k + 4 * q).v;
            group(s, t, x + k, m + k);
        }
        out[written++] = finish(s, x, m);
    }
    return written;
}

PHONEMIX_CLONES
int folded_pairs(const FirWindows &w, int pos, int end, double *out, int room) {
    return folded_pairs_inline(w, pos, end, out, room);
}

// Kernels whose pairs fill whole groups of sixteen lanes, with a middle tap: 48 D + 1 taps for
// an even D, the designed kernel's shape.
bool whole_groups(int ntaps) { return ntaps % 2 == 1 && ((ntaps - 1) / 2) % kLanes == 0; }

// The folded sum for D = 4 and whole groups (the designed 193 taps), N windows at a time.
// Vectors of four are then exactly the spacing of the windows: lanes 4q..4q+3 of window j are
// the line's vector j + q of the group, and the mirror's vector q - j, so the N windows share N
// + 3 loads of each (aligned, where the decimator places its buffers for the phase) and no
// vector has to be shuffled. The N windows' sums are independent, which keeps the adders busy;
// their totals are taken side by side, each in LaneSum::total's order. Advances pos past the
// outputs written.
template <int N>
[[gnu::always_inline]] inline int folded_by4_windows(const FirWindows &w, int &pos, int end,
                                                     double *out, int room) {
    static_assert(N == 2 || N == 4);
    const double *taps = w.taps;
    const int pairs = (w.ntaps - 1) / 2;
    const double middle = taps[pairs];
    int written = 0;
    for (; pos + (N - 1) * 4 < end && written + N <= room; pos += N * 4) {
        const double *x = w.line + pos, *m = w.mirror - pos;
        Lanes4 s[N] = {};
        for (int k = 0; k < pairs; k += kLanes) {
            v4 t[4], xv[N + 3], mv[N + 3];  // mv[i] is the mirror's vector i - (N - 1)
            for (int q = 0; q < 4; ++q) t[q] = at4(taps + k + 4 * q).v;
            for (int i = 0; i < N + 3; ++i) {
                xv[i] = at4(x + k + 4 * i).v;
                mv[i] = at4(m + k + 4 * (i - (N - 1))).v;
            }
            for (int j = 0; j < N; ++j)
                for (int q = 0; q < 4; ++q) s[j].a[q] += t[q] * (xv[q + j] + mv[q - j + N - 1]);
        }
        // The middle tap in lane pairs mod 16 = 0 first, then the totals.
        for (int j = 0; j < N; ++j) s[j].a[0][0] += middle * x[4 * j + pairs];
        for (int j = 0; j < N; j += 2) store_totals(s[j], s[j + 1], out + written + j);
        written += N;
    }
    return written;
}

bool by4_usable(int ntaps, int factor) { return factor == 4 && whole_groups(ntaps); }

PHONEMIX_CLONES
int folded_by4(const FirWindows &w, int pos, int end, double *out, int room) {
    const int written = folded_by4_windows<2>(w, pos, end, out, room);
    return written + folded_pairs_inline(w, pos, end, out + written, room - written);
}

#ifdef PHONEMIX_WIDE
// The folded sum for whole groups with the sixteen lanes as two vectors of eight, where the
// processor has AVX-512. Four windows at a time share the tap loads, and their eight
// independent sums keep the adders busy where one window's six dependent additions per lane
// would leave them waiting. The four totals are then taken side by side, each still in
// LaneSum::total's order; the last windows, when fewer than four are left, go to folded_pairs.
__attribute__((target("avx512f"))) int folded_wide(const FirWindows &w, int pos, int end,
                                                   double *out, int room) {
    typedef double v8 __attribute__((vector_size(64)));
    auto load8 = [](v8 &v, const double *from) { std::memcpy(&v, from, sizeof v); };
    constexpr int N = 4;
    const double *taps = w.taps;
    const int factor = w.factor;
    const int pairs = (w.ntaps - 1) / 2;
    const double middle = taps[pairs];
    int written = 0;
    for (; pos + (N - 1) * factor < end && written + N <= room; pos += N * factor) {
        v8 a[N][2] = {};
        for (int k = 0; k < pairs; k += kLanes) {
            v8 t[2];
            load8(t[0], taps + k);
            load8(t[1], taps + k + 8);
            for (int j = 0; j < N; ++j) {
                const double *x = w.line + pos + j * factor, *m = w.mirror - pos - j * factor;
                for (int h = 0; h < 2; ++h) {
                    v8 xv, mv;
                    load8(xv, x + k + 8 * h);
                    load8(mv, m + k + 8 * h);
                    a[j][h] += t[h] * (xv + mv);
                }
            }
        }
        // h = lanes 0..7 + lanes 8..15 of each window; its middle tap goes to lane pairs mod
        // 16 = 0 first.
        v8 h[N];
        for (int j = 0; j < N; ++j) {
            a[j][0][0] += middle * w.line[pos + j * factor + pairs];
            h[j] = a[j][0] + a[j][1];
        }
        // g = h[0..3] + h[4..7], two windows to a vector; then g0 + g1 and g2 + g3 of all
        // four; then their sum.
        const v8 g01 = __builtin_shufflevector(h[0], h[1], 0, 1, 2, 3, 8, 9, 10, 11) +
                       __builtin_shufflevector(h[0], h[1], 4, 5, 6, 7, 12, 13, 14, 15);
        const v8 g23 = __builtin_shufflevector(h[2], h[3], 0, 1, 2, 3, 8, 9, 10, 11) +
                       __builtin_shufflevector(h[2], h[3], 4, 5, 6, 7, 12, 13, 14, 15);
        // r = g0 + g1 | g2 + g3 of windows 0, 2 (low half) and 1, 3 (high half), interleaved.
        const v8 r = __builtin_shufflevector(g01, g23, 0, 8, 2, 10, 4, 12, 6, 14) +
                     __builtin_shufflevector(g01, g23, 1, 9, 3, 11, 5, 13, 7, 15);
        const v4 o =
            __builtin_shufflevector(r, r, 0, 4, 1, 5) + __builtin_shufflevector(r, r, 2, 6, 3, 7);
        std::memcpy(out + written, &o, sizeof o);
        written += N;
    }
    return written + folded_pairs(w, pos, end, out + written, room - written);
}

bool wide_usable(int ntaps, int) {
    return whole_groups(ntaps) && __builtin_cpu_supports("avx512f");
}

// folded_by4_windows with four windows at a time, where the processor has AVX-512VL: the sums
// of four windows need sixteen vector registers, and AVX-512 brings thirty-two. The vectors stay
// at four lanes: the processor keeps its clock up for them, where a stream of eight-lane
// arithmetic would slow the whole model down, not only the filter. The windows left over go
// to folded_by4.
__attribute__((target("avx2,avx512f,avx512vl"))) int
folded_by4_wide(const FirWindows &w, int pos, int end, double *out, int room) {
    const int written = folded_by4_windows<4>(w, pos, end, out, room);
    return written + folded_by4(w, pos, end, out + written, room - written);
}

bool by4_wide_usable(int ntaps, int factor) {
    return by4_usable(ntaps, factor) && __builtin_cpu_supports("avx512f") &&
           __builtin_cpu_supports("avx512vl");
}
#endif

bool always(int, int) { return true; }

constexpr FirKernel kKernels[] = {
#ifdef PHONEMIX_WIDE
    {"folded_by4_wide", true, by4_wide_usable, folded_by4_wide},
    {"folded_wide", true, wide_usable, folded_wide},
#endif
    {"folded_by4", true, by4_usable, folded_by4},
    {"folded_pairs", true, always, folded_pairs},
    {"reference_folded", true, always, reference_folded},
    {"reference_plain", false, always, reference_plain},
};

}  // namespace

std::span<const FirKernel> fir_kernels() { return kKernels; }

const FirKernel &best_fir_kernel(bool folded, int ntaps, int factor) {
    for (const FirKernel &k : kKernels)
        if (k.folded == folded && k.usable(ntaps, factor)) return k;
    return reference_fir_kernel(folded);
}

const FirKernel &reference_fir_kernel(bool folded) {
    return kKernels[std::size(kKernels) - (folded ? 2 : 1)];
}

}  // namespace phonemix
