// The two excitation sources of the formant synthesizer: the glottal pulse train and the
// shift-register noise generator.
//
// Pitch: the chip counts the pitch period in clocks, so the period is
// (4096 - P) * pitch_clocks / XCK for a 12-bit inflection value P, independent of the tick
// rate. The source keeps a phase in periods; each period boundary crossed within a tick emits a
// unit pulse. With interpolation the pulse is split between the tick it falls in and the next
// in proportion to where the boundary lies, which removes most of the jitter a tick-quantized
// pulse train would have when the period is not a whole number of ticks. The glottal filter then
// turns each unit pulse into the chip's pulse shape.
//
// Noise: a Fibonacci LFSR (taps at the two top bits, x^N + x^(N-1) + 1, maximal length for
// N = 15) clocked by an accumulator, so its sample rate can be a fraction of the tick rate; its
// output is the last feedback bit as +1 / -1, held between shifts.
//
// Leaves out: the chip's pulse amplitude quirks and any non-ideal noise spectrum beyond what the
// noise filter adds.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>

namespace phonemix {

// A series in the even powers of y up to y^16, given as c[0] + c[1] z + ... + c[8] z^8 in
// z = y^2, its terms folded in pairs (Estrin's scheme) to keep the dependency chain short.
inline double even_series(double z, const double (&c)[9]) {
    const double z2 = z * z, z4 = z2 * z2;
    const double lo = (c[0] + z * c[1]) + z2 * (c[2] + z * c[3]);
    const double hi = (c[4] + z * c[5]) + z2 * (c[6] + z * c[7]);
    return lo + z4 * (hi + z4 * c[8]);
}

// cos(2 pi x) for a phase x in turns, |x| < 1 (the library cosine beyond), within 1e-15 of
// std::cos(2 pi x). The phase is folded exactly onto at most 1/8 turn of a sine or cosine, where
// the Taylor series to the 17th power is accurate to far below an ulp; near the zeros it is
// closer to the true value than the library cosine of the rounded angle 2 pi x.
inline double cos_turns(double x) {
    constexpr double kTwoPiLocal = 2.0 * std::numbers::pi;
    if (!(std::fabs(x) < 1.0)) return std::cos(kTwoPiLocal * x);
    double r = x;
    if (r > 0.5) r -= 1.0;
    if (r < -0.5) r += 1.0;
    const double a = std::fabs(r);  // cos is even
    // Both series in z = y^2, with the coefficients 1/n!.
    static constexpr double kCos[9] = {1.0,
                                       -1.0 / 2,
                                       1.0 / 24,
                                       -1.0 / 720,
                                       1.0 / 40320,
                                       -1.0 / 3628800,
                                       1.0 / 479001600,
                                       -1.0 / 87178291200.0,
                                       1.0 / 20922789888000.0};
    static constexpr double kSin[9] = {1.0,
                                       -1.0 / 6,
                                       1.0 / 120,
                                       -1.0 / 5040,
                                       1.0 / 362880,
                                       -1.0 / 39916800,
                                       1.0 / 6227020800.0,
                                       -1.0 / 1307674368000.0,
                                       1.0 / 355687428096000.0};
    auto cos_series = [](double y) { return even_series(y * y, kCos); };
    auto sin_series = [](double y) { return y * even_series(y * y, kSin); };
    if (a <= 0.125) return cos_series(kTwoPiLocal * a);
    if (a <= 0.375) return sin_series(kTwoPiLocal * (0.25 - a));
    return -cos_series(kTwoPiLocal * (0.5 - a));
}

// cos(2 pi x) for a phase x in turns, from the values at 256 steps of a turn and short series in
// the distance to the nearest step (at most 1/512 turn, where the series are exact to far below
// an ulp), joined by the angle-sum formula: within 1e-15 of cos_turns, without its branches.
// Outside [0, 1) it is cos_turns.
class TurnCosine {
public:
    static constexpr int kSteps = 256;

    TurnCosine() {
        for (int i = 0; i <= kSteps; ++i) {
            const double x = static_cast<double>(i) / kSteps;  // exact
            cos_at_[i] = cos_turns(x);
            sin_at_[i] = cos_turns(x - 0.25);
        }
    }

    double operator()(double x) const {
        if (!(x >= 0.0 && x < 1.0)) return cos_turns(x);
        return within(x);
    }

    // The same for x known to lie in [0, 1).
    double within(double x) const {
        const int i = static_cast<int>(x * kSteps + 0.5);
        // The step's distance, exact: both lie within half a step of each other.
        const double d = x - static_cast<double>(i) * (1.0 / kSteps);
        const double y = (2.0 * std::numbers::pi) * d;
        const double z = y * y;
        const double c = 1.0 + z * (-1.0 / 2 + z * (1.0 / 24 + z * (-1.0 / 720)));
        const double s = y * (1.0 + z * (-1.0 / 6 + z * (1.0 / 120 + z * (-1.0 / 5040))));
        return cos_at_[i] * c - sin_at_[i] * s;
    }

    // out[k] = 1 + depth cos(2 pi x[k]) for phases in [0, 1): the pitch-synchronous noise
    // modulation of several ticks at once, four at a time with the operations of within() on
    // each lane (a conversion to int truncates as the cast does, and the table is read lane by
    // lane), then one by one.
    [[gnu::always_inline]] void modulation(const double *x, int n, double depth,
                                           double *out) const {
        typedef double v4 __attribute__((vector_size(32)));
        typedef int v4i __attribute__((vector_size(16)));
        int k = 0;
        for (; k + 4 <= n; k += 4) {
            v4 xv;
            std::memcpy(&xv, x + k, sizeof xv);
            const v4i i = __builtin_convertvector(xv * kSteps + 0.5, v4i);
            const v4 d = xv - __builtin_convertvector(i, v4) * (1.0 / kSteps);
            const v4 y = (2.0 * std::numbers::pi) * d;
            const v4 z = y * y;
            const v4 c = 1.0 + z * (-1.0 / 2 + z * (1.0 / 24 + z * (-1.0 / 720)));
            const v4 s = y * (1.0 + z * (-1.0 / 6 + z * (1.0 / 120 + z * (-1.0 / 5040))));
            const v4 ca = {cos_at_[i[0]], cos_at_[i[1]], cos_at_[i[2]], cos_at_[i[3]]};
            const v4 sa = {sin_at_[i[0]], sin_at_[i[1]], sin_at_[i[2]], sin_at_[i[3]]};
            const v4 m = 1.0 + depth * (ca * c - sa * s);
            std::memcpy(out + k, &m, sizeof m);
        }
        for (; k < n; ++k) out[k] = 1.0 + depth * within(x[k]);
    }

private:
    double cos_at_[kSteps + 1];
    double sin_at_[kSteps + 1];
};

struct PitchSource {
    // A pitch increment this large means a pitch clock far outside the chip's range (the real
    // ceiling is 64 periods per tick); such ticks emit no pulses rather than loop for ever.
    static constexpr double kMaxPeriodsPerTick = 65536.0;

    double phase = 0.0;  // position in the current period, 0..1
    double carry = 0.0;  // part of a split pulse that belongs to the next tick
    int interp = 1;

    // f: pitch periods per tick. Returns the excitation for this tick.
    double step(double f) {
        if (!(std::fabs(f) < kMaxPeriodsPerTick)) {
            const double q = carry;
            carry = 0.0;
            return q;
        }
        return step_within(f);
    }

    // step() for an f known to be below the ceiling.
    double step_within(double f) {
        double q = carry;
        carry = 0.0;
        const double phi = phase + f;
        if (phi < 1.0 && phi > -1.0) {  // no boundary in this tick, the usual case
            phase = phi;
            return q;
        }
        const int crossed = static_cast<int>(phi);  // toward zero; |phi| is bounded above
        const double whole = crossed;
        for (int k = 1; k <= crossed; ++k) {
            if (interp) {
                const double tau = (k - phase) / f;  // where in this tick the boundary lies
                q += 1.0 - tau;
                carry += tau;
            } else {
                q += 1.0;
            }
        }
        phase = phi - whole;
        return q;
    }
};

struct GlottalFilter {
    // Inputs kept as a list of the non-zero ones at most this many: pulses are sparse.
    static constexpr int kSparse = 8;

    double coef[64] = {};
    int n = 1;
    int active = 0;
    // Ticks since the last non-zero input, saturating at 64: once it reaches n the history holds
    // only zeros and the output is zero without evaluating the taps.
    int quiet = 64;
    // The non-zero inputs among the last n, newest first, with their ages in ticks. The output
    // sums the taps over them alone, in the order of the full sum, which only adds zeros
    // besides. More than kSparse of them at once (a very high pitch) and the full history
    // (newest first) takes over until the window is quiet again.
    double pulse[kSparse] = {};
    int age[kSparse] = {};
    int pulses = 0;
    bool dense = false;
    double hist[64] = {};

    // Tap count from the block (1..64, anything else gives 1); the taps are normalised by their
    // own sum so that the shape never changes the pulse's area; a one-tap filter of exactly 1.0
    // is bypassed.
    void configure(const double *fir, double taps);

    double step(double q) {
        if (!active) return q;
        if (q == 0.0) {
            if (quiet >= n) return 0.0;
            ++quiet;
        } else {
            quiet = 0;
        }
        if (dense) return dense_step(q);
        for (int i = 0; i < pulses; ++i) ++age[i];
        while (pulses > 0 && age[pulses - 1] >= n) --pulses;
        if (q != 0.0) {
            if (pulses == kSparse) return to_dense(q);
            for (int i = pulses; i > 0; --i) {
                pulse[i] = pulse[i - 1];
                age[i] = age[i - 1];
            }
            pulse[0] = q;
            age[0] = 0;
            ++pulses;
        }
        double g = 0.0;
        for (int i = 0; i < pulses; ++i) g += coef[age[i]] * pulse[i];
        return g;
    }

    void clear() {
        std::memset(hist, 0, sizeof hist);
        pulses = 0;
        dense = false;
        quiet = 64;
    }

private:
    double dense_step(double q) {
        std::memmove(hist + 1, hist, sizeof(double) * static_cast<size_t>(n - 1));
        hist[0] = q;
        double g = 0.0;
        for (int k = 0; k < n; ++k) g += coef[k] * hist[k];
        if (quiet >= n - 1) {  // the history is all zeros from the next tick on
            dense = false;
            pulses = 0;
        }
        return g;
    }

    // The list spills into the full history, which then takes this tick's input.
    double to_dense(double q) {
        std::memset(hist, 0, sizeof hist);
        for (int i = 0; i < pulses; ++i) hist[age[i] - 1] = pulse[i];  // before this tick's shift
        dense = true;
        return dense_step(q);
    }
};

struct NoiseSource {
    // The outputs of four steps whose bits are those of the index, the first step's on top.
    static constexpr double kSigns[16][4] = {
        {-1, -1, -1, -1}, {-1, -1, -1, 1}, {-1, -1, 1, -1}, {-1, -1, 1, 1},
        {-1, 1, -1, -1},  {-1, 1, -1, 1},  {-1, 1, 1, -1},  {-1, 1, 1, 1},
        {1, -1, -1, -1},  {1, -1, -1, 1},  {1, -1, 1, -1},  {1, -1, 1, 1},
        {1, 1, -1, -1},   {1, 1, -1, 1},   {1, 1, 1, -1},   {1, 1, 1, 1}};

    // Shifts per tick beyond this only come from a broken clock step; the excess is dropped.
    static constexpr int kMaxShiftsPerTick = 65536;

    uint64_t lfsr = 1;
    double clock = 0.0;
    double value = 1.0;
    double clock_step = 1.0;
    int bits = 15;
    uint64_t mask = (uint64_t{1} << 15) - 1;
    uint64_t half = uint64_t{1} << 13;  // bit N-2

    // Register length from the block, held to 2..63 (NaN gives 15).
    void configure(double lfsr_bits, double step);

    // Whether every step from now on shifts exactly once and leaves the clock as it is: a clock
    // step of one from a clock in [0, 1) that adding and taking off one returns unchanged (after
    // the first step any clock is such a value, a multiple of 2^-52).
    bool shifts_once() const {
        if (!(clock_step == 1.0 && clock >= 0.0 && clock < 1.0)) return false;
        const double back = (clock + 1.0) - 1.0;
        return std::memcmp(&back, &clock, sizeof back) == 0;
    }
    // step() when shifts_once() holds.
    double shift() {
        const uint64_t fb = ((lfsr + half) >> (bits - 1)) & 1u;
        lfsr = ((lfsr << 1) | fb) & mask;
        value = static_cast<double>(2 * static_cast<int>(fb) - 1);
        return value;
    }

    // shift() for n steps in a row (0 <= n <= kManyMax), writing the outputs to out[0..n) and
    // possibly up to three values beyond, which out must have room for. The register's
    // recurrence gives up to bits - 1 steps from one word operation: the bit fed back at the
    // i-th of them (i = 1 .. bits - 1) is bit bits - i of lfsr ^ (lfsr << 1), and they enter
    // the register at the bottom in that order. The steps' bits are gathered in a word, the
    // first on top, and turned into outputs four at a time.
    static constexpr int kManyMax = 256;
    void shift_many(int n, double *out) {
        for (int t = 0; t < n;) {
            const int chunk = n - t < 64 ? n - t : 64;
            uint64_t word = 0;
            for (int got = 0; got < chunk;) {
                const int m = bits - 1 < chunk - got ? bits - 1 : chunk - got;
                const uint64_t r = ((lfsr ^ (lfsr << 1)) >> (bits - m)) & ((uint64_t{1} << m) - 1);
                lfsr = ((lfsr << m) | r) & mask;
                word = (word << m) | r;
                got += m;
            }
            word <<= 64 - chunk;
            for (int k = 0; k < chunk; k += 4)
                std::memcpy(out + t + k, kSigns[(word >> (60 - k)) & 15], sizeof kSigns[0]);
            t += chunk;
        }
        if (n > 0) value = out[n - 1];
    }

    double step() {
        clock += clock_step;
        int shifts = 0;
        uint64_t fb = 0;
        while (clock >= 1.0) {
            if (shifts == kMaxShiftsPerTick) {
                double whole;
                clock = std::modf(clock, &whole);
                break;
            }
            clock -= 1.0;
            // Bit N-1 of lfsr + 2^(N-2) is bit N-1 XOR bit N-2 (the carry out of bit N-2).
            fb = ((lfsr + half) >> (bits - 1)) & 1u;
            lfsr = ((lfsr << 1) | fb) & mask;
            ++shifts;
        }
        // +1 for a set bit, -1 otherwise, computed rather than chosen: the bit is as good as
        // random, and a branch on it would be mispredicted half the time.
        if (shifts > 0) value = static_cast<double>(2 * static_cast<int>(fb) - 1);
        return value;
    }
};

}  // namespace phonemix
