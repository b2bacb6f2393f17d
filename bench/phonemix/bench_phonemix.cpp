// Continuous speech at 44100 Hz with the built-in tuning: the host feeds the next phoneme each
// time the chip requests it (mode 1, CTL clear), cycling through vowels, fricatives and
// closures, so every part of the tick and the output path is exercised.
//
//   speech_ff_e8: FF 0xE8 (about 20833 ticks per second); reports real_time_x, simulated
//                 seconds per wall second.
//   speech_ff_ff: FF 0xFF (500000 ticks per second, the chip's fastest); time_per_sample is the
//                 CPU time per output sample (in microseconds: "u").
#include <benchmark/benchmark.h>

#include <vector>

#include "phonemix/phonemix.h"

namespace {

constexpr double kRate = 44100.0;
constexpr int kChunk = 1024;
// Vowels, fricatives, closures with and without release, and the pause.
constexpr int kCodes[] = {2, 13, 48, 22, 39, 5, 40, 60, 41, 43, 27, 50, 36, 0, 18, 45, 31, 47};

struct Speaker {
    Phonemix *chip;
    size_t next = 0;

    explicit Speaker(int ff) {
        PhonemixParams k;
        phonemix_default_params(&k);
        chip = phonemix_new(&k, phonemix_default_rom(), kRate);
        phonemix_write(chip, 4, ff);
        phonemix_write(chip, 1, 0x68);
        phonemix_write(chip, 2, 0x60);
        phonemix_write(chip, 0, 0x40);
        phonemix_write(chip, 3, 0x5C);  // leave standby: mode 1, articulation 5, amplitude 12
        feed();
    }
    ~Speaker() { phonemix_free(chip); }

    void feed() {
        const int code = kCodes[next++ % (sizeof kCodes / sizeof kCodes[0])];
        phonemix_write(chip, 1, 0x50 + 8 * static_cast<int>(next % 7));
        phonemix_write(chip, 0, 0x40 | code);
    }

    // Renders n samples, answering every request on the way.
    void render(double *out, int n) {
        int done = 0;
        while (done < n) {
            done += phonemix_run_until_request(chip, n - done, out + done);
            if (phonemix_request(chip)) feed();
        }
    }
};

void speech(benchmark::State &state, int ff) {
    Speaker s(ff);
    std::vector<double> out(kChunk);
    for (auto _ : state) {
        s.render(out.data(), kChunk);
        benchmark::DoNotOptimize(out.data());
    }
    const double samples = static_cast<double>(state.iterations()) * kChunk;
    state.SetItemsProcessed(static_cast<int64_t>(samples));
    state.counters["real_time_x"] = benchmark::Counter(samples / kRate, benchmark::Counter::kIsRate);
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
