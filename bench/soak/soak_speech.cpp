// soak_speech [SECONDS]
//
// Renders SECONDS (default 3600) of speech with phonemix at 44100 Hz as a host does: the chip
// is taken out of standby in request mode 1, and whenever phonemix_run_until_request stops at a
// request the next phoneme is written (codes 1..63 in turn, with changing inflection, rate and
// filter frequency). Checks that requests keep coming, that every sample is finite, and that
// the process's resident memory at the end is within a small tolerance of what it was after
// the first minute. Prints the figures; exit status 1 on any failure.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "phonemix/phonemix.h"
#include "rss.h"

namespace {

constexpr double kRate = 44100.0;
constexpr int kChunk = 4096;
constexpr double kWarmupSeconds = 60.0;

}  // namespace

int main(int argc, char **argv) {
    double seconds = argc > 1 ? std::atof(argv[1]) : 3600.0;
    if (!(seconds > 0)) {
        std::fprintf(stderr, "usage: soak_speech [SECONDS]\n");
        return 2;
    }
    std::vector<unsigned char> params(static_cast<size_t>(phonemix_params_size()));
    phonemix_default_params(params.data());
    Phonemix *p = phonemix_new(params.data(), phonemix_default_rom(), kRate);
    if (!p) {
        std::fprintf(stderr, "soak_speech: phonemix_new failed\n");
        return 1;
    }

    auto start = std::chrono::steady_clock::now();
    phonemix_write(p, 4, 0xE8);  // filter frequency
    phonemix_write(p, 2, 0x80);  // rate
    phonemix_write(p, 0, 0x40);  // request mode 1
    phonemix_write(p, 3, 0x7F);  // out of standby, amplitude 15
    std::vector<double> out(kChunk);
    unsigned long long samples = 0, phonemes = 0, non_finite = 0;
    double peak = 0.0;
    int code = 0;
    long rss_warm = -1;
    bool warm = false;
    while (phonemix_time(p) < seconds) {
        if (phonemix_request(p) || phonemes == 0) {
            code = code % 63 + 1;
            phonemix_write(p, 1, (code * 37) & 0xFF);                 // inflection
            phonemix_write(p, 2, ((code & 7) << 4) | (code & 0x0F));  // rate, inflection bits
            if (code % 16 == 0) phonemix_write(p, 4, 0xD0 + (code & 0x1F));  // filter frequency
            phonemix_write(p, 0, ((code & 3) << 6) | code);
            ++phonemes;
        }
        int n = phonemix_run_until_request(p, kChunk, out.data());
        for (int i = 0; i < n; ++i) {
            if (!std::isfinite(out[i]))
                ++non_finite;
            else if (std::fabs(out[i]) > peak)
                peak = std::fabs(out[i]);
        }
        samples += static_cast<unsigned long long>(n);
        if (!warm && phonemix_time(p) >= std::min(kWarmupSeconds, seconds / 2)) {
            rss_warm = vm_rss_kib(0);
            warm = true;
        }
    }
    long rss_end = vm_rss_kib(0);
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double t = phonemix_time(p);
    phonemix_free(p);

    std::printf("speech soak: %.1f s rendered (%llu samples at %.0f Hz) in %.1f s wall\n", t,
                samples, kRate, wall);
    std::printf("  %llu phonemes, peak %.4f, %llu samples not finite\n", phonemes, peak,
                non_finite);
    std::printf("  VmRSS: %ld KiB after warm-up, %ld KiB at the end (%+ld KiB)\n", rss_warm,
                rss_end, rss_end - rss_warm);
    bool ok = true;
    // The longest phoneme (RATE 0, DR 0) lasts 4 x 65536 clocks at 1 MHz: a quarter of a second.
    if (static_cast<double>(phonemes) < t / 0.3) {
        std::printf("  FAILED: requests stopped coming\n");
        ok = false;
    }
    if (non_finite > 0) {
        std::printf("  FAILED: samples that are not finite\n");
        ok = false;
    }
    if (!rss_stayed_flat(rss_warm, rss_end)) ok = false;
    return ok ? 0 : 1;
}
