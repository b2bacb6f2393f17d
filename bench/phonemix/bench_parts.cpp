// The model's pieces on their own, through the internals the unit tests reach as well (this
// executable links the library's object files, not the shared library):
//
//   decimate_exported: pmx_fir_decimate over blocks of 2048 oversampled values, D = 4, with the
//                      designed 193-tap kernel (folded); time_per_sample per output.
//   decimate_instance: the instance's decimator, fed a block's values through its cursor as the
//                      run loop does, then flushed; time_per_sample per output.
//   tick_ff_ff:        the full active tick at FF 0xFF on continuous speech (the sequencer's
//                      requests answered as in the speech benchmarks), without the output
//                      path; time_per_tick per tick.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "phonemix/engine.h"
#include "phonemix/phonemix.h"

namespace {

constexpr double kRate = 44100.0;
constexpr int kFactor = 4;
constexpr int kBlock = phonemix::Decimator::kBlock;
constexpr int kCodes[] = {2, 13, 48, 22, 39, 5, 40, 60, 41, 43, 27, 50, 36, 0, 18, 45, 31, 47};

std::vector<double> noise(size_t n) {
    std::mt19937 gen(3);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> v(n);
    for (double &x : v) x = u(gen);
    return v;
}

void per_output(benchmark::State &state, double outputs) {
    state.SetItemsProcessed(static_cast<int64_t>(outputs));
    state.counters["time_per_sample"] =
        benchmark::Counter(outputs, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void decimate_exported(benchmark::State &state) {
    std::vector<double> taps(48 * kFactor + 1);
    phonemix::design_lowpass(taps.data(), kFactor, 20000, kRate);
    const std::vector<double> in = noise(kBlock);
    std::vector<double> hist(taps.size() - 1, 0.0), out(kBlock);
    int phase = 0;
    double outputs = 0;
    for (auto _ : state) {
        outputs += pmx_fir_decimate(in.data(), kBlock, taps.data(), static_cast<int>(taps.size()),
                                    hist.data(), &phase, kFactor, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    per_output(state, outputs);
}

void decimate_instance(benchmark::State &state) {
    phonemix::Decimator d;
    if (!d.allocate(kFactor)) {
        state.SkipWithError("no memory");
        return;
    }
    d.design(20000, kRate);
    const std::vector<double> in = noise(kBlock);
    std::vector<double> out(kBlock);
    double outputs = 0;
    for (auto _ : state) {
        const phonemix::Decimator::Cursor c = d.cursor();
        for (int k = 0; k < kBlock; ++k) {
            c.fwd[k] = in[static_cast<size_t>(k)];
            c.rev[-k] = in[static_cast<size_t>(k)];
        }
        outputs += d.take(kBlock, out.data(), kBlock);
        benchmark::DoNotOptimize(out.data());
    }
    per_output(state, outputs);
}

void tick_ff_ff(benchmark::State &state) {
    PhonemixParams k;
    phonemix_default_params(&k);
    Phonemix *chip = phonemix_new(&k, phonemix_default_rom(), kRate);
    size_t next = 0;
    auto feed = [&] {
        const int code = kCodes[next++ % (sizeof kCodes / sizeof kCodes[0])];
        phonemix_write(chip, SSI263_INFLECTION, 0x50 + 8 * static_cast<int>(next % 7));
        phonemix_write(chip, SSI263_DURATION_PHONEME, 0x40 | code);
    };
    phonemix_write(chip, SSI263_FILTER_FREQUENCY, 0xFF);
    phonemix_write(chip, SSI263_INFLECTION, 0x68);
    phonemix_write(chip, SSI263_RATE_INFLECTION, 0x60);
    phonemix_write(chip, SSI263_DURATION_PHONEME, 0x40);
    phonemix_write(chip, SSI263_CONTROL, 0x5C);
    feed();
    Phonemix &p = *chip;
    const double o = phonemix::tick_period(p);
    constexpr int kTicks = 1024;
    double ticks = 0;
    for (auto _ : state) {
        double sum = 0.0;
        for (int i = 0; i < kTicks; ++i) {
            if (p.replay_pending) phonemix::replay(p);
            if ((p.done || p.early_request) && phonemix::request(p)) feed();
            sum += phonemix::active_tick(p, o);
        }
        benchmark::DoNotOptimize(sum);
        ticks += kTicks;
    }
    state.SetItemsProcessed(static_cast<int64_t>(ticks));
    state.counters["time_per_tick"] =
        benchmark::Counter(ticks, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    phonemix_free(chip);
}

}  // namespace

BENCHMARK(decimate_exported)->MinTime(0.5);
BENCHMARK(decimate_instance)->MinTime(0.5);
BENCHMARK(tick_ff_ff)->MinTime(0.5);

BENCHMARK_MAIN();
