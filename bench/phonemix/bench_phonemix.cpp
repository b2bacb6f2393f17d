// Continuous speech at 44100 Hz with the built-in tuning, fed a phoneme on every request
// (speech_host.h).
//
//   speech_ff_e8: FF 0xE8 (about 20833 ticks per second); reports real_time_x, simulated
//                 seconds per wall second.
//   speech_ff_ff: FF 0xFF (500000 ticks per second, the chip's fastest); time_per_sample is the
//                 CPU time per output sample (in microseconds: "u").
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/phonemix/speech_host.h"

namespace {

using speech_host::kChunk;
using speech_host::kRate;

void speech(benchmark::State &state, int ff) {
    static const speech_host::Linked api;
    speech_host::Speaker<speech_host::Linked> s(api, ff);
    std::vector<double> out(kChunk);
    for (auto _ : state) {
        s.render(out.data(), kChunk);
        benchmark::DoNotOptimize(out.data());
    }
    const double samples = static_cast<double>(state.iterations()) * kChunk;
    state.SetItemsProcessed(static_cast<int64_t>(samples));
    state.counters["real_time_x"] =
        benchmark::Counter(samples / kRate, benchmark::Counter::kIsRate);
    // Seconds of CPU per output sample, shown with an SI prefix (u = microseconds).
    state.counters["time_per_sample"] =
        benchmark::Counter(samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void speech_ff_e8(benchmark::State &state) { speech(state, 0xE8); }
void speech_ff_ff(benchmark::State &state) { speech(state, 0xFF); }

}  // namespace

BENCHMARK(speech_ff_e8)->MinTime(1.0);
BENCHMARK(speech_ff_ff)->MinTime(1.0);

BENCHMARK_MAIN();
