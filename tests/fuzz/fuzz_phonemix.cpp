// phonemix on random tuning blocks and random call sequences, through its C interface.
//
// Input: how to build the parameter block (the defaults with some fields replaced by awkward
// values, or 1424 raw bytes), the phoneme table (built-in or raw), the sample rate, then a
// script of calls: register writes (any register number and value), clock changes, runs and
// runs until a request of random sizes, skips, state reads, the queries, and the exported signal
// functions on consistent buffers. A block that phonemix_new refuses ends the input.
//
// The work is bounded per input: before each run its cost is estimated from the worst case the
// instance allows (every tick as short as the clock permits, the noise and pitch loops at their
// caps) and the run is shortened to fit what is left of the budget.
//
// Checked besides the sanitizers: phonemix_run returns exactly its count, the request variant
// at most it; phonemix_time never goes back; the queries answer within their ranges;
// phonemix_state answers 35; pmx_fir_decimate writes no more outputs than it has positions for.
// And a second instance, built from the same blocks, gets the same calls except that every
// phonemix_run is split in two at a point the input chooses: consecutive runs continue one
// signal whatever their sizes, so after every call both must agree to the bit in the samples,
// the time, the queries and the whole state record.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "fuzz_support.h"
#include "phonemix/phonemix.h"

namespace {

constexpr double kBudget = 6e6;   // work units (roughly: inner loop passes) per input
constexpr int kMaxRun = 1 << 15;  // samples one run may ask for
constexpr int kMaxCalls = 3000;

double awkward(FuzzedDataProvider &in) {
    static const double values[] = {0.0,
                                    -0.0,
                                    1.0,
                                    -1.0,
                                    0.5,
                                    2.0,
                                    15.0,
                                    16.0,
                                    63.0,
                                    64.0,
                                    65.0,
                                    255.0,
                                    1e-300,
                                    -1e-300,
                                    1e6,
                                    1e9,
                                    2e9,
                                    1e300,
                                    -1e300,
                                    std::numeric_limits<double>::infinity(),
                                    -std::numeric_limits<double>::infinity(),
                                    std::numeric_limits<double>::quiet_NaN(),
                                    std::numeric_limits<double>::denorm_min(),
                                    std::numeric_limits<double>::max()};
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0: return in.PickValueInArray(values);
    case 1: return in.ConsumeFloatingPointInRange<double>(-100.0, 100.0);
    case 2: return static_cast<double>(in.ConsumeIntegralInRange<int>(-10, 300));
    default: {
        uint64_t bits = in.ConsumeIntegral<uint64_t>();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }
    }
}

// Cost bounds of the instance as built from `k`, per tick and per output sample.
struct Cost {
    double per_tick;
    double per_output;  // decimator
};

Cost cost_of(const PhonemixParams &k) {
    const double cap = 65536.0;
    const double noise =
        std::isnan(k.noise_clock_step) ? 1.0 : std::min(cap, std::fabs(k.noise_clock_step) + 1.0);
    const double pitch = std::isnan(k.pitch_clocks) || k.pitch_clocks == 0.0
                             ? cap
                             : std::min(cap, 512.0 / std::fabs(k.pitch_clocks) + 1.0);
    const double d = std::trunc(k.oversample);
    return {100.0 + noise + pitch, 49.0 * d + 2.0};
}

double budget_left;

// The largest run the budget still allows at this clock, at most `n`.
int fit(int n, double xck, double rate, const Cost &c) {
    // Ticks are at least 2 / xck long; one more tick may be carried over.
    const double per_sample = xck / (2.0 * rate) * c.per_tick + c.per_output;
    const double fixed = 2.0 * c.per_tick + c.per_output;
    // Both instances run it.
    const double per_sample_both = 2.0 * per_sample, fixed_both = 2.0 * fixed;
    if (budget_left < fixed_both) return 0;
    const double most = (budget_left - fixed_both) / per_sample_both;
    if (most < 1.0) return 0;
    const int m = most < n ? static_cast<int>(most) : n;
    budget_left -= fixed_both + m * per_sample_both;
    return m;
}

void check_queries(Phonemix *p, double &last_time) {
    const double t = phonemix_time(p);
    FUZZ_CHECK(!(t < last_time - 1e-12 * std::fabs(last_time) - 1e-15),
               "time went back: %.17g after %.17g", t, last_time);
    last_time = std::max(last_time, t);
    const int r = phonemix_request(p);
    FUZZ_CHECK(r == 0 || r == 1, "request %d", r);
    const int mode = phonemix_mode(p);
    FUZZ_CHECK(mode >= -1 && mode <= 3, "mode %d", mode);
    const int snap = phonemix_get_snap_pitch(p);
    FUZZ_CHECK(snap == 0 || snap == 1, "snap %d", snap);
}

bool same_bits(const double *a, const double *b, size_t n) {
    return n == 0 || std::memcmp(a, b, n * sizeof(double)) == 0;
}

// The two instances must be indistinguishable from outside.
void check_same(Phonemix *a, Phonemix *b, int call) {
    double sa[PHONEMIX_STATE_COUNT], sb[PHONEMIX_STATE_COUNT];
    phonemix_state(a, sa, PHONEMIX_STATE_COUNT);
    phonemix_state(b, sb, PHONEMIX_STATE_COUNT);
    for (int i = 0; i < PHONEMIX_STATE_COUNT; ++i)
        FUZZ_CHECK(same_bits(&sa[i], &sb[i], 1),
                   "call %d: state %d is %.17g, split runs give %.17g", call, i, sa[i], sb[i]);
    const double ta = phonemix_time(a), tb = phonemix_time(b);
    FUZZ_CHECK(same_bits(&ta, &tb, 1), "call %d: time %.17g, split runs give %.17g", call, ta, tb);
    FUZZ_CHECK(phonemix_request(a) == phonemix_request(b) && phonemix_mode(a) == phonemix_mode(b) &&
                   phonemix_get_snap_pitch(a) == phonemix_get_snap_pitch(b),
               "call %d: queries differ", call);
    for (int r = 0; r < 5; ++r)
        FUZZ_CHECK(phonemix_reg(a, r) == phonemix_reg(b, r), "call %d: register %d differs", call,
                   r);
}

void signal_functions(FuzzedDataProvider &in) {
    const int n = in.ConsumeIntegralInRange<int>(-2, 3000);
    std::vector<double> x(static_cast<size_t>(std::max(n, 0)));
    for (double &v : x) v = in.ConsumeFloatingPointInRange<double>(-2.0, 2.0);
    switch (in.ConsumeIntegralInRange<int>(0, 2)) {
    case 0: {
        // Against a plain evaluation of the filter over the history followed by the input.
        const int ntaps = in.ConsumeIntegralInRange<int>(1, 400);
        const int factor = in.ConsumeBool() ? in.ConsumeIntegralInRange<int>(1, 64)
                                            : in.ConsumeIntegral<int>() | 1;
        const int p0 = in.ConsumeBool() ? in.ConsumeIntegralInRange<int>(-200, 3200)
                                        : in.ConsumeIntegral<int>();
        if (factor < 1) break;
        const int L = ntaps - 1;
        std::vector<double> taps(static_cast<size_t>(ntaps)), hist(static_cast<size_t>(L));
        for (int i = 0; i < ntaps; ++i)
            taps[static_cast<size_t>(i)] = std::sin(0.7 * i + 1.0) / ntaps;
        for (int i = 0; i < L; ++i) hist[static_cast<size_t>(i)] = std::cos(1.3 * i);
        std::vector<double> x_all(hist);  // x[-L..n-1]
        x_all.insert(x_all.end(), x.begin(), x.end());
        std::vector<double> want, bound;
        long long pos = p0;
        if (pos < 0) pos += ((-pos + factor - 1) / factor) * factor;
        for (; pos < n; pos += factor) {
            double sum = 0.0, mag = 0.0;
            for (int i = 0; i <= L; ++i) {
                const double term =
                    taps[static_cast<size_t>(i)] * x_all[static_cast<size_t>(L + pos - i)];
                sum += term;
                mag += std::fabs(term);
            }
            want.push_back(sum);
            bound.push_back(1e-12 * mag + 1e-300);
        }
        std::vector<double> out(std::max<size_t>(want.size(), 1));
        int phase = p0;
        const int w = pmx_fir_decimate(x.data(), n, taps.data(), ntaps, hist.data(), &phase, factor,
                                       out.data());
        FUZZ_CHECK(w == static_cast<int>(want.size()), "pmx_fir_decimate wrote %d of %zu", w,
                   want.size());
        for (size_t j = 0; j < want.size(); ++j)
            FUZZ_CHECK(std::fabs(out[j] - want[j]) <= bound[j], "output %zu is %.17g, not %.17g", j,
                       out[j], want[j]);
        for (int i = 0; i < L; ++i)
            FUZZ_CHECK(hist[static_cast<size_t>(i)] ==
                           x_all[x_all.size() - static_cast<size_t>(L) + static_cast<size_t>(i)],
                       "history value %d", i);
        const long long next =
            (factor + (static_cast<long long>(p0) - std::max(n, 0)) % factor) % factor;
        FUZZ_CHECK(phase == next, "phase %d after %d, not %lld (n %d, factor %d)", phase, p0, next,
                   n, factor);
        break;
    }
    case 1: {
        double state[2] = {in.ConsumeFloatingPoint<double>(), in.ConsumeFloatingPoint<double>()};
        pmx_onepole(x.data(), n, awkward(in), awkward(in), awkward(in), state);
        break;
    }
    default: {
        std::vector<int16_t> out(x.size());
        pmx_pcm16(x.data(), n, awkward(in), out.data());
        for (int16_t v : out) FUZZ_CHECK(v >= -32767, "pcm value %d", v);
        break;
    }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    const uint8_t how = in.ConsumeIntegral<uint8_t>();
    PhonemixParams k;
    phonemix_default_params(&k);
    if (how & 1) {
        in.ConsumeData(&k, sizeof k);
    } else {
        double *field = reinterpret_cast<double *>(&k);
        for (int changes = in.ConsumeIntegralInRange<int>(0, 12); changes > 0; --changes)
            field[in.ConsumeIntegralInRange<int>(0, 177)] = awkward(in);
    }
    PhonemeRom rom;
    std::memcpy(&rom, phonemix_default_rom(), sizeof rom);
    if (how & 2) in.ConsumeData(&rom, sizeof rom);
    static const double rates[] = {44100.0, 22050.0, 8000.0, 48000.0, 1.0,
                                   0.5,     1e6,     1e300,  -44100.0};
    const double rate = how & 4 ? awkward(in) : in.PickValueInArray(rates);

    Phonemix *p = phonemix_new(&k, reinterpret_cast<const uint8_t *>(&rom), rate);
    if (!p) return 0;
    Phonemix *q = phonemix_new(&k, reinterpret_cast<const uint8_t *>(&rom), rate);
    FUZZ_CHECK(q, "the same blocks refused the second time");
    const Cost cost = cost_of(k);
    double xck = k.xck_hz;
    budget_left = kBudget;
    double last_time = 0.0;
    std::vector<double> out, split;
    for (int calls = 0; calls < kMaxCalls && in.remaining_bytes() > 0; ++calls) {
        switch (in.ConsumeIntegralInRange<int>(0, 9)) {
        case 0:
        case 1:
        case 2: {
            // Mostly the five registers, now and then any register number.
            const int reg =
                in.ConsumeBool() ? in.ConsumeIntegralInRange<int>(0, 4) : in.ConsumeIntegral<int>();
            const int value =
                in.ConsumeBool() ? in.ConsumeIntegral<uint8_t>() : in.ConsumeIntegral<int>();
            phonemix_write(p, reg, value);
            phonemix_write(q, reg, value);
            break;
        }
        case 3: {
            const double hz =
                in.ConsumeBool() ? in.ConsumeFloatingPointInRange<double>(1e4, 4e6) : awkward(in);
            phonemix_set_xck(p, hz);
            phonemix_set_xck(q, hz);
            // The clock the instance takes is not visible; assume the faster one for the budget.
            if (hz >= 1.0 && hz <= 1e9) xck = std::max(xck, hz);
            break;
        }
        case 4:
        case 5: {
            const bool until = in.ConsumeBool();
            int n = in.ConsumeIntegralInRange<int>(-4, kMaxRun);
            if (n > 0) n = fit(n, xck, rate, cost);
            const size_t room = static_cast<size_t>(std::max(n, 0));
            out.assign(room, 0.0);
            split.assign(room, 0.0);
            if (until) {
                const int got = phonemix_run_until_request(p, n, out.data());
                FUZZ_CHECK(got >= 0 && got <= std::max(n, 0), "run_until_request(%d) gave %d", n,
                           got);
                const int again = phonemix_run_until_request(q, n, split.data());
                FUZZ_CHECK(again == got && same_bits(out.data(), split.data(), room),
                           "call %d: run_until_request(%d) differs", calls, n);
            } else {
                const int got = phonemix_run(p, n, out.data());
                FUZZ_CHECK(got == std::max(n, 0), "run(%d) gave %d", n, got);
                const int first = static_cast<int>(static_cast<int64_t>(std::max(n, 0)) *
                                                   in.ConsumeIntegral<uint8_t>() / 255);
                const int a = phonemix_run(q, first, split.data());
                const int b = phonemix_run(q, std::max(n, 0) - first, split.data() + first);
                FUZZ_CHECK(a == first && a + b == got, "split run %d + %d gave %d + %d", first,
                           n - first, a, b);
                if (!same_bits(out.data(), split.data(), room)) {
                    size_t i = 0;
                    while (same_bits(&out[i], &split[i], 1)) ++i;
                    FUZZ_CHECK(
                        false,
                        "call %d: run(%d) split at %d differs at sample %zu: %.17g, not %.17g",
                        calls, n, first, i, split[i], out[i]);
                }
            }
            break;
        }
        case 6: {
            const double seconds =
                in.ConsumeBool() ? in.ConsumeFloatingPointInRange<double>(-1.0, 10.0) : awkward(in);
            phonemix_skip(p, seconds);
            phonemix_skip(q, seconds);
            break;
        }
        case 7: {
            const int n = in.ConsumeIntegralInRange<int>(-3, 100);
            std::vector<double> s(static_cast<size_t>(std::max(n, 0)));
            const int r = phonemix_state(p, n > 0 ? s.data() : nullptr, n);
            FUZZ_CHECK(r == 35, "phonemix_state gave %d", r);
            break;
        }
        case 8: {
            const int reg = phonemix_reg(p, in.ConsumeIntegralInRange<int>(-3, 8));
            FUZZ_CHECK(reg >= 0 && reg <= 255, "register value %d", reg);
            const int on = in.ConsumeIntegral<int>();
            phonemix_set_snap_pitch(p, on);
            phonemix_set_snap_pitch(q, on);
            break;
        }
        default: signal_functions(in); break;
        }
        check_queries(p, last_time);
        check_same(p, q, calls);
    }
    phonemix_free(p);
    phonemix_free(q);
    return 0;
}
