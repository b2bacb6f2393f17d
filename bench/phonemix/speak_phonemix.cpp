// Renders the benchmark's continuous speech (speech_host.h) for a given number of samples and
// prints nothing but a checksum: a fixed workload for instruction counts under callgrind, where
// the difference of two lengths cancels start-up.
//
//   phonemix_speak [ff] [samples]   (ff defaults to 0xE8, samples to 441000)
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/phonemix/speech_host.h"

int main(int argc, char **argv) {
    const int ff = argc > 1 ? static_cast<int>(std::strtol(argv[1], nullptr, 0)) : 0xE8;
    const long samples = argc > 2 ? std::atol(argv[2]) : 441000;
    static const speech_host::Linked api;
    speech_host::Speaker<speech_host::Linked> s(api, ff);
    std::vector<double> out(speech_host::kChunk);
    double check = 0.0;
    for (long done = 0; done < samples; done += speech_host::kChunk) {
        s.render(out.data(), speech_host::kChunk);
        check += out[speech_host::kChunk / 2];
    }
    std::printf("%.17g\n", check);
    return 0;
}
