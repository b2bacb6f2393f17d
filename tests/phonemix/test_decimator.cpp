// The output low-pass and decimator: its design, its response, and the carried history that
// makes any split of the input give the same outputs.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <iostream>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "phonemix/decimator.h"
#include "phonemix/fir_kernels.h"
#include "phonemix/phonemix.h"

using phonemix::Decimator;

namespace {

std::vector<double> random_signal(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> v(n);
    for (double &x : v) x = u(gen);
    return v;
}

struct DecimateCase {
    int ntaps, factor, phase, n;
};

// pmx_fir_decimate over c.n inputs (history and input drawn from seeds `seed` and seed + 1)
// against the plain sum over the concatenation of history and input: the outputs, their count,
// nothing written beyond them, the phase and the history left for the next call.
void expect_direct_sum(const std::vector<double> &taps, const DecimateCase &c, unsigned seed) {
    const int L = c.ntaps - 1;
    std::vector<double> hist = random_signal(static_cast<size_t>(L), seed);
    const std::vector<double> in = random_signal(static_cast<size_t>(c.n), seed + 1);
    std::vector<double> x = hist;  // the concatenated view: history, then input
    x.insert(x.end(), in.begin(), in.end());

    std::vector<double> out(static_cast<size_t>(c.n) + 1, 1234.0);
    int phase = c.phase;
    const int got = pmx_fir_decimate(in.data(), c.n, taps.data(), c.ntaps, hist.data(), &phase,
                                     c.factor, out.data());
    int j = 0;
    for (int pos = c.phase; pos < c.n; pos += c.factor, ++j) {
        double expect = 0.0;
        for (int i = 0; i <= L; ++i)
            expect += taps[static_cast<size_t>(i)] * x[static_cast<size_t>(L + pos - i)];
        EXPECT_NEAR(out[static_cast<size_t>(j)], expect, 1e-13) << pos;
    }
    EXPECT_EQ(got, j);
    EXPECT_EQ(out[static_cast<size_t>(j)], 1234.0);  // nothing beyond the outputs
    EXPECT_EQ(phase, (c.factor + (c.phase - c.n) % c.factor) % c.factor);
    for (int i = 0; i < L; ++i)
        EXPECT_EQ(hist[static_cast<size_t>(i)], x[x.size() - static_cast<size_t>(L - i)]);
}

// |H(f)| of the taps at frequency f (Hz) for an input rate fs.
double response(const std::vector<double> &taps, double f, double fs) {
    std::complex<double> h = 0.0;
    for (size_t i = 0; i < taps.size(); ++i)
        h += taps[i] * std::polar(1.0, -2.0 * std::numbers::pi * f / fs * static_cast<double>(i));
    return std::abs(h);
}

std::vector<double> design(int factor, double cutoff, double rate) {
    std::vector<double> taps(static_cast<size_t>(48 * factor + 1));
    phonemix::design_lowpass(taps.data(), factor, cutoff, rate);
    return taps;
}

}  // namespace

TEST(Decimator, CutoffIsPulledBelowNyquist) {
    struct Case {
        double cutoff, rate, expect;
    };
    const Case cases[] = {{20000, 44100, 20000},
                          {20000, 22050, 9922.5},
                          {22050, 44100, 0.45 * 44100},
                          {11024, 22050, 11024},
                          {48000, 96000, 0.45 * 96000}};
    for (const Case &c : cases)
        EXPECT_DOUBLE_EQ(phonemix::effective_cutoff(c.cutoff, c.rate), c.expect) << c.rate;
}

TEST(Decimator, FrequencyResponse) {
    struct Case {
        int factor;
        double cutoff, rate, f, gain, tol;
    };
    const Case cases[] = {
        // Passband, the half-amplitude point at the cutoff, and the stopband.
        {4, 20000, 44100, 0, 1.0, 1e-12},     {4, 20000, 44100, 10000, 1.0, 0.003},
        {4, 20000, 44100, 20000, 0.5, 0.02},  {4, 20000, 44100, 26000, 0.0, 0.005},
        {4, 20000, 22050, 9922.5, 0.5, 0.02}, {4, 20000, 22050, 5000, 1.0, 0.003},
        {4, 20000, 22050, 13000, 0.0, 0.005}, {2, 8000, 32000, 8000, 0.5, 0.02},
        {2, 8000, 32000, 13000, 0.0, 0.005},  {1, 3000, 8000, 3000, 0.5, 0.03},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.factor << " " << c.rate << " " << c.f);
        const std::vector<double> taps = design(c.factor, c.cutoff, c.rate);
        EXPECT_NEAR(response(taps, c.f, c.factor * c.rate), c.gain, c.tol);
    }
}

TEST(Decimator, TapsAreASymmetricKernelOfUnitSum) {
    const std::vector<double> taps = design(4, 20000, 44100);
    ASSERT_EQ(taps.size(), 193u);
    double sum = 0.0;
    for (double t : taps) sum += t;
    EXPECT_NEAR(sum, 1.0, 1e-15);
    for (size_t i = 0; i < taps.size(); ++i) EXPECT_NEAR(taps[i], taps[192 - i], 1e-16);
    EXPECT_GT(taps[96], taps[95]);
}

TEST(Decimator, MatchesTheDirectSum) {
    const DecimateCase cases[] = {
        {193, 4, 0, 2148}, {193, 4, 3, 100}, {9, 3, 1, 4},
        {9, 3, 2, 50},     {1, 1, 0, 10},    {17, 2, 5, 40},  // a phase beyond the factor
    };
    for (const DecimateCase &c : cases) {
        SCOPED_TRACE(testing::Message() << c.ntaps << "/" << c.factor << "/" << c.n);
        expect_direct_sum(random_signal(static_cast<size_t>(c.ntaps), 1), c, 2);
    }
}

TEST(Decimator, SplitCallsGiveTheSameOutputs) {
    const std::vector<double> taps = design(4, 20000, 44100);
    const std::vector<double> in = random_signal(2148, 7);
    struct Split {
        int first;
    };
    for (int first : {2048, 1, 191, 192, 193, 1000}) {
        std::vector<double> h1(192, 0.0), h2(192, 0.0);
        int p1 = 0, p2 = 0;
        std::vector<double> whole(600), parts(600);
        const int n1 =
            pmx_fir_decimate(in.data(), 2148, taps.data(), 193, h1.data(), &p1, 4, whole.data());
        int n2 =
            pmx_fir_decimate(in.data(), first, taps.data(), 193, h2.data(), &p2, 4, parts.data());
        n2 += pmx_fir_decimate(in.data() + first, 2148 - first, taps.data(), 193, h2.data(), &p2, 4,
                               parts.data() + n2);
        ASSERT_EQ(n1, 537);
        ASSERT_EQ(n2, n1) << first;
        for (int i = 0; i < n1; ++i)
            EXPECT_EQ(whole[static_cast<size_t>(i)], parts[static_cast<size_t>(i)]) << first;
        EXPECT_EQ(h1, h2);
        EXPECT_EQ(p1, p2);
    }
}

TEST(Decimator, UnityGainOnAConstantSignal) {
    const std::vector<double> taps = design(4, 20000, 44100);
    std::vector<double> hist(192, 0.0), out(600);
    const std::vector<double> ones(2148, 1.0);
    int phase = 0;
    const int n =
        pmx_fir_decimate(ones.data(), 2148, taps.data(), 193, hist.data(), &phase, 4, out.data());
    for (int i = 48; i < n; ++i) EXPECT_NEAR(out[static_cast<size_t>(i)], 1.0, 1e-14) << i;
}

TEST(Decimator, PhaseBeyondTheInputWritesNothing) {
    const double taps[3] = {0.25, 0.5, 0.25};
    double hist[2] = {1.0, 2.0};
    const double in[2] = {3.0, 4.0};
    double out[1] = {-1.0};
    int phase = 3;
    EXPECT_EQ(pmx_fir_decimate(in, 2, taps, 3, hist, &phase, 4, out), 0);
    EXPECT_EQ(out[0], -1.0);
    EXPECT_EQ(hist[0], 3.0);
    EXPECT_EQ(hist[1], 4.0);
    EXPECT_EQ(phase, 1);
}

TEST(Decimator, UnusableArgumentsDoNothing) {
    const double taps[3] = {0.25, 0.5, 0.25};
    double hist[2] = {1.0, 2.0};
    const double in[4] = {3.0, 4.0, 5.0, 6.0};
    double out[4] = {-1.0, -1.0, -1.0, -1.0};
    int phase = 0;
    EXPECT_EQ(pmx_fir_decimate(in, 4, taps, 3, hist, &phase, 0, out), 0);  // factor 0
    EXPECT_EQ(pmx_fir_decimate(in, 4, taps, 0, hist, &phase, 2, out), 0);  // no taps
    EXPECT_EQ(pmx_fir_decimate(nullptr, 4, taps, 3, hist, &phase, 2, out), 0);
    EXPECT_EQ(out[0], -1.0);
    EXPECT_EQ(hist[0], 1.0);
    // A negative phase points into the history; those positions are skipped, not read.
    phase = -3;
    EXPECT_EQ(pmx_fir_decimate(in, 4, taps, 3, hist, &phase, 2, out), 2);
    EXPECT_DOUBLE_EQ(out[0], 0.25 * 4.0 + 0.5 * 3.0 + 0.25 * 2.0);
    EXPECT_DOUBLE_EQ(out[1], 0.25 * 6.0 + 0.5 * 5.0 + 0.25 * 4.0);
    EXPECT_EQ(out[2], -1.0);
}

TEST(Decimator, InstanceDecimatorAgreesWithTheExportedFunction) {
    for (int factor : {1, 3, 4}) {
        SCOPED_TRACE(factor);
        Decimator d;
        ASSERT_TRUE(d.allocate(factor));
        d.design(20000, 44100);
        const int ntaps = 48 * factor + 1;
        std::vector<double> hist(static_cast<size_t>(ntaps - 1), 0.0);
        int phase = 0;
        const std::vector<double> in = random_signal(5000, 11);
        std::vector<double> expect(5000), got(5000);
        const int ne = pmx_fir_decimate(in.data(), 5000, d.taps(), ntaps, hist.data(), &phase,
                                        factor, expect.data());
        int ng = 0;
        // Two full blocks, then a partial one flushed early, then the rest.
        for (size_t i = 0; i < in.size(); ++i) {
            ng += d.push(in[i], got.data() + ng, 5000 - ng);
            if (i == 4200) ng += d.flush(got.data() + ng, 5000 - ng);
        }
        ng += d.flush(got.data() + ng, 5000 - ng);
        ASSERT_EQ(ng, ne);
        for (int i = 0; i < ne; ++i)
            EXPECT_EQ(got[static_cast<size_t>(i)], expect[static_cast<size_t>(i)]) << i;
        EXPECT_EQ(d.phase(), phase);
        for (int i = 0; i < ntaps - 1; ++i) EXPECT_EQ(d.history()[i], hist[static_cast<size_t>(i)]);
    }
}

TEST(Decimator, FlushNeverExceedsTheRoomGiven) {
    Decimator d;
    ASSERT_TRUE(d.allocate(1));
    d.design(20000, 44100);
    double out[4] = {0, 0, 0, 7.0};
    for (int i = 0; i < 10; ++i) d.push(1.0, out, 3);
    EXPECT_EQ(d.flush(out, 3), 3);
    EXPECT_EQ(out[3], 7.0);
}

TEST(Decimator, DesignedKernelsAreExactlySymmetric) {
    // The decimator folds the kernel only when each tap equals its mirror image to the bit.
    for (int factor : {1, 2, 3, 4, 8}) {
        const std::vector<double> taps = design(factor, 20000, 44100);
        EXPECT_TRUE(phonemix::is_symmetric(taps.data(), static_cast<int>(taps.size()))) << factor;
    }
    const double lopsided[3] = {0.25, 0.5, 0.25000000000000006};
    EXPECT_FALSE(phonemix::is_symmetric(lopsided, 3));
    const double one[1] = {2.0};
    EXPECT_TRUE(phonemix::is_symmetric(one, 1));
}

TEST(Decimator, FoldedKernelMatchesTheDirectSum) {
    // Symmetric taps take the folded sum (each pair of inputs added before its tap); it equals
    // the plain sum up to rounding, for odd and even tap counts, with windows that reach into
    // the history and windows wholly inside the input.
    const DecimateCase cases[] = {
        {193, 4, 0, 2148}, {193, 4, 3, 100}, {49, 1, 0, 300}, {145, 3, 2, 700},
        {9, 3, 1, 4},      {10, 2, 0, 60},   {2, 1, 0, 8},    {1, 1, 0, 10},
    };
    for (const DecimateCase &c : cases) {
        SCOPED_TRACE(testing::Message() << c.ntaps << "/" << c.factor << "/" << c.n);
        std::vector<double> taps = random_signal(static_cast<size_t>(c.ntaps), 4);
        for (int i = 0; i < c.ntaps / 2; ++i)
            taps[static_cast<size_t>(c.ntaps - 1 - i)] = taps[static_cast<size_t>(i)];
        expect_direct_sum(taps, c, 5);
    }
}

TEST(Decimator, EveryKernelCopyAgreesWithTheExportedFunction) {
    // The instance's folded kernel has copies for the vector units a processor may have (the
    // widest for even D, whose pairs fill whole groups of lanes); whichever runs here must give
    // the bits of pmx_fir_decimate, also when a flush ends on an odd output or the room given
    // cuts a block short (the outputs up to the cut are the same). For D = 4 the early flushes
    // leave each phase, for which the line and its mirror are placed anew.
    struct Case {
        int factor, flush_at, room;
    };
    const Case cases[] = {{2, 1001, 0}, {4, 4199, 0}, {4, 4198, 0}, {4, 4197, 0}, {4, 4196, 0},
                          {6, 777, 0},  {8, 2050, 0}, {4, 0, 301},  {2, 0, 2},    {6, 0, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.factor << " flush at " << c.flush_at << " room " << c.room);
        Decimator d;
        ASSERT_TRUE(d.allocate(c.factor));
        d.design(20000, 44100);
        const int ntaps = 48 * c.factor + 1;
        std::vector<double> hist(static_cast<size_t>(ntaps - 1), 0.0);
        int phase = 0;
        const std::vector<double> in = random_signal(6000, 13);
        std::vector<double> expect(6000), got(6000);
        const int ne = pmx_fir_decimate(in.data(), 6000, d.taps(), ntaps, hist.data(), &phase,
                                        c.factor, expect.data());
        if (c.room > 0) {
            // One block with too little room.
            for (int i = 0; i < Decimator::kBlock - 1; ++i)
                d.push(in[static_cast<size_t>(i)], got.data(), 0);
            ASSERT_EQ(d.push(in[Decimator::kBlock - 1], got.data(), c.room), c.room);
            for (int i = 0; i < c.room; ++i)
                ASSERT_EQ(got[static_cast<size_t>(i)], expect[static_cast<size_t>(i)]) << i;
            continue;
        }
        int ng = 0;
        for (size_t i = 0; i < in.size(); ++i) {
            ng += d.push(in[i], got.data() + ng, 6000 - ng);
            if (static_cast<int>(i) == c.flush_at) ng += d.flush(got.data() + ng, 6000 - ng);
        }
        ng += d.flush(got.data() + ng, 6000 - ng);
        ASSERT_EQ(ng, ne);
        for (int i = 0; i < ne; ++i)
            ASSERT_EQ(got[static_cast<size_t>(i)], expect[static_cast<size_t>(i)]) << i;
    }
}

TEST(Decimator, EveryKernelGivesTheBitsOfTheReference) {
    // Each kernel against the reference of its form, for the tap counts and factors it takes
    // (the designed 48 D + 1 taps, and odd shapes: an even count without a middle tap, pairs
    // that do not fill a group of lanes), from either end of the phase, with blocks that end on
    // an odd window and room that cuts them short. Kernels this processor cannot run are named.
    struct Shape {
        int ntaps, factor;
    };
    const Shape shapes[] = {{193, 4}, {97, 2}, {289, 6}, {385, 8}, {49, 1}, {145, 3},
                            {10, 2},  {9, 3},  {2, 1},   {1, 1},   {225, 4}};
    struct Span {
        int end, room;
    };
    const Span spans[] = {{2048, 4096}, {2047, 4096}, {37, 4096}, {2048, 3}, {2048, 1}, {5, 0}};
    std::vector<std::string> not_run;
    for (const phonemix::FirKernel &kernel : phonemix::fir_kernels()) {
        const phonemix::FirKernel &reference = phonemix::reference_fir_kernel(kernel.folded);
        bool ran = false;
        for (const Shape &sh : shapes) {
            if (!kernel.usable(sh.ntaps, sh.factor)) continue;
            ran = true;
            const int L = sh.ntaps - 1;
            std::vector<double> taps = random_signal(static_cast<size_t>(sh.ntaps), 21);
            if (kernel.folded) {
                for (int i = 0; i < sh.ntaps / 2; ++i)
                    taps[static_cast<size_t>(L - i)] = taps[static_cast<size_t>(i)];
            }
            for (const Span &sp : spans) {
                // The line, and its mirror: mirror[j] = line[L - j] for every j a window of
                // the span (or a kernel's loads around it) can reach.
                const std::vector<double> line =
                    random_signal(static_cast<size_t>(sp.end + L + 16), 22);
                const int before = sp.end + 16;
                std::vector<double> store(static_cast<size_t>(before + L + 16), 0.0);
                for (int j = -before; j < L + 16; ++j) {
                    const int i = L - j;
                    if (i >= 0 && i < static_cast<int>(line.size()))
                        store[static_cast<size_t>(before + j)] = line[static_cast<size_t>(i)];
                }
                const phonemix::FirWindows w{.line = line.data(),
                                             .mirror = store.data() + before,
                                             .taps = taps.data(),
                                             .ntaps = sh.ntaps,
                                             .factor = sh.factor};
                for (int pos : {0, sh.factor - 1}) {
                    SCOPED_TRACE(testing::Message()
                                 << kernel.name << " " << sh.ntaps << "/" << sh.factor << " end "
                                 << sp.end << " room " << sp.room << " from " << pos);
                    std::vector<double> expect(4100, -7.0), got(4100, -7.0);
                    const int ne = reference.run(w, pos, sp.end, expect.data(), sp.room);
                    const int ng = kernel.run(w, pos, sp.end, got.data(), sp.room);
                    ASSERT_EQ(ng, ne);
                    for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], expect[i]) << i;
                }
            }
        }
        if (!ran) not_run.push_back(kernel.name);
    }
    for (const std::string &name : not_run)
        std::cout << "[   NOTE   ] " << name << " cannot run on this processor: not tested\n";
}
