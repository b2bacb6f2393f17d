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

constexpr double kBudget = 6e6;      // work units (roughly: inner loop passes) per input
constexpr int kMaxRun = 1 << 15;     // samples one run may ask for
constexpr int kMaxCalls = 3000;

double awkward(FuzzedDataProvider &in)
{
    static const double values[] = {0.0, -0.0, 1.0, -1.0, 0.5, 2.0, 15.0, 16.0, 63.0, 64.0, 65.0, 255.0,
                                    1e-300, -1e-300, 1e6, 1e9, 2e9, 1e300, -1e300,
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

Cost cost_of(const PhonemixParams &k)
{
    const double cap = 65536.0;
    const double noise = std::isnan(k.noise_clock_step) ? 1.0 : std::min(cap, std::fabs(k.noise_clock_step) + 1.0);
    const double pitch = std::isnan(k.pitch_clocks) || k.pitch_clocks == 0.0
                             ? cap
                             : std::min(cap, 512.0 / std::fabs(k.pitch_clocks) + 1.0);
    const double d = std::trunc(k.oversample);
    return {100.0 + noise + pitch, 49.0 * d + 2.0};
}

double budget_left;

// The largest run the budget still allows at this clock, at most `n`.
int fit(int n, double xck, double rate, const Cost &c)
{
    // Ticks are at least 2 / xck long; one more tick may be carried over.
    const double per_sample = xck / (2.0 * rate) * c.per_tick + c.per_output;
    const double fixed = 2.0 * c.per_tick + c.per_output;
    if (budget_left < fixed)
        return 0;
    const double most = (budget_left - fixed) / per_sample;
    if (most < 1.0)
        return 0;
    const int m = most < n ? static_cast<int>(most) : n;
    budget_left -= fixed + m * per_sample;
    return m;
}

void check_queries(Phonemix *p, double &last_time)
{
    const double t = phonemix_time(p);
    FUZZ_CHECK(!(t < last_time - 1e-12 * std::fabs(last_time) - 1e-15), "time went back: %.17g after %.17g", t,
               last_time);
    last_time = std::max(last_time, t);
    const int r = phonemix_request(p);
    FUZZ_CHECK(r == 0 || r == 1, "request %d", r);
    const int mode = phonemix_mode(p);
    FUZZ_CHECK(mode >= -1 && mode <= 3, "mode %d", mode);
    const int snap = phonemix_get_snap_pitch(p);
    FUZZ_CHECK(snap == 0 || snap == 1, "snap %d", snap);
}

void signal_functions(FuzzedDataProvider &in)
{
    const int n = in.ConsumeIntegralInRange<int>(-2, 3000);
    std::vector<double> x(static_cast<size_t>(std::max(n, 0)));
    for (double &v : x)
        v = in.ConsumeFloatingPointInRange<double>(-2.0, 2.0);
    switch (in.ConsumeIntegralInRange<int>(0, 2)) {
    case 0: {
        const int ntaps = in.ConsumeIntegralInRange<int>(1, 400);
        const int factor = in.ConsumeIntegralInRange<int>(1, 64);
        int phase = in.ConsumeIntegralInRange<int>(-200, 3200);
        std::vector<double> taps(static_cast<size_t>(ntaps), 1.0 / ntaps);
        std::vector<double> hist(static_cast<size_t>(ntaps - 1));
        const int first = std::max(phase, 0);
        const int positions = n > first ? (n - first + factor - 1) / factor : 0;
        std::vector<double> out(static_cast<size_t>(std::max(positions, 1)));
        const int w = pmx_fir_decimate(x.data(), n, taps.data(), ntaps, hist.data(), &phase, factor, out.data());
        FUZZ_CHECK(w >= 0 && w <= positions, "pmx_fir_decimate wrote %d of %d", w, positions);
        FUZZ_CHECK(phase >= 0 && phase < factor, "phase %d for factor %d", phase, factor);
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
        for (int16_t v : out)
            FUZZ_CHECK(v >= -32767, "pcm value %d", v);
        break;
    }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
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
    if (how & 2)
        in.ConsumeData(&rom, sizeof rom);
    static const double rates[] = {44100.0, 22050.0, 8000.0, 48000.0, 1.0, 0.5, 1e6, 1e300, -44100.0};
    const double rate = how & 4 ? awkward(in) : in.PickValueInArray(rates);

    Phonemix *p = phonemix_new(&k, reinterpret_cast<const uint8_t *>(&rom), rate);
    if (!p)
        return 0;
    const Cost cost = cost_of(k);
    double xck = k.xck_hz;
    budget_left = kBudget;
    double last_time = 0.0;
    std::vector<double> out;
    for (int calls = 0; calls < kMaxCalls && in.remaining_bytes() > 0; ++calls) {
        switch (in.ConsumeIntegralInRange<int>(0, 9)) {
        case 0:
        case 1:
        case 2: {
            // Mostly the five registers, now and then any register number.
            const int reg = in.ConsumeBool() ? in.ConsumeIntegralInRange<int>(0, 4) : in.ConsumeIntegral<int>();
            phonemix_write(p, reg, in.ConsumeBool() ? in.ConsumeIntegral<uint8_t>() : in.ConsumeIntegral<int>());
            break;
        }
        case 3: {
            const double hz = in.ConsumeBool() ? in.ConsumeFloatingPointInRange<double>(1e4, 4e6) : awkward(in);
            phonemix_set_xck(p, hz);
            // The clock the instance takes is not visible; assume the faster one for the budget.
            if (hz >= 1.0 && hz <= 1e9)
                xck = std::max(xck, hz);
            break;
        }
        case 4:
        case 5: {
            const bool until = in.ConsumeBool();
            int n = in.ConsumeIntegralInRange<int>(-4, kMaxRun);
            if (n > 0)
                n = fit(n, xck, rate, cost);
            out.assign(static_cast<size_t>(std::max(n, 0)), 0.0);
            const int got = until ? phonemix_run_until_request(p, n, out.data()) : phonemix_run(p, n, out.data());
            if (until)
                FUZZ_CHECK(got >= 0 && got <= std::max(n, 0), "run_until_request(%d) gave %d", n, got);
            else
                FUZZ_CHECK(got == std::max(n, 0), "run(%d) gave %d", n, got);
            break;
        }
        case 6:
            phonemix_skip(p, in.ConsumeBool() ? in.ConsumeFloatingPointInRange<double>(-1.0, 10.0) : awkward(in));
            break;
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
            phonemix_set_snap_pitch(p, in.ConsumeIntegral<int>());
            break;
        }
        default:
            signal_functions(in);
            break;
        }
        check_queries(p, last_time);
    }
    phonemix_free(p);
    return 0;
}
