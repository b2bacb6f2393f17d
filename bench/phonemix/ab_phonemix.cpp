// Side-by-side speed of two builds of the library on the benchmark's continuous speech.
//
// On a shared machine the speed of one binary drifts by tens of percent from minute to minute,
// far more than most changes are worth, so separate runs of an old and a new build compare
// badly. This program loads both builds into one process and renders the same speech with each
// in turn (blocks of samples, the order alternating from round to round), so both see the same
// conditions; the median of the per-round ratios is the comparison.
//
//   phonemix_ab A.so B.so [ff] [rounds] [samples]
//
// The two paths must name different files (a copy of the old build, say): the loader shares a
// file that is already loaded. ff defaults to 0xE8, rounds to 20, samples per block to 441000.
// Prints the median and best time per sample of each and the median ratio B / A.
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <type_traits>
#include <vector>

#include "bench/phonemix/speech_host.h"

namespace {

struct Build {
    decltype(&phonemix_default_params) default_params;
    decltype(&phonemix_default_rom) default_rom;
    decltype(&phonemix_new) create;
    decltype(&phonemix_free) destroy;
    decltype(&phonemix_write) write;
    decltype(&phonemix_request) request;
    decltype(&phonemix_run_until_request) run_until_request;

    bool load(const char *path) {
        void *h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (!h) {
            std::fprintf(stderr, "%s\n", dlerror());
            return false;
        }
        auto get = [h](auto &fn, const char *name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(h, name));
            return fn != nullptr;
        };
        return get(default_params, "phonemix_default_params") &&
               get(default_rom, "phonemix_default_rom") && get(create, "phonemix_new") &&
               get(destroy, "phonemix_free") && get(write, "phonemix_write") &&
               get(request, "phonemix_request") &&
               get(run_until_request, "phonemix_run_until_request");
    }
};

using speech_host::kChunk;
using Speaker = speech_host::Speaker<Build>;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s A.so B.so [ff] [rounds] [samples]\n", argv[0]);
        return 2;
    }
    Build a{}, b{};
    if (!a.load(argv[1]) || !b.load(argv[2])) return 2;
    const int ff = argc > 3 ? static_cast<int>(std::strtol(argv[3], nullptr, 0)) : 0xE8;
    const int rounds = argc > 4 ? std::max(1, std::atoi(argv[4])) : 20;
    const int samples = argc > 5 ? std::max(kChunk, std::atoi(argv[5])) : 441000;
    Speaker sa(a, ff), sb(b, ff);
    std::vector<double> out(kChunk);
    double check = 0.0;  // keeps the output alive
    auto time = [&](Speaker &s) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < samples; i += kChunk) {
            s.render(out.data(), kChunk);
            check += out[kChunk / 2];
        }
        const std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
        return d.count() / samples * 1e9;
    };
    time(sa);
    time(sb);
    std::vector<double> ta, tb, ratio;
    for (int r = 0; r < rounds; ++r) {
        double x, y;
        if (r % 2) {
            y = time(sb);
            x = time(sa);
        } else {
            x = time(sa);
            y = time(sb);
        }
        ta.push_back(x);
        tb.push_back(y);
        ratio.push_back(y / x);
    }
    std::printf(
        "A %.2f ns/sample (best %.2f)  B %.2f (best %.2f)  B/A %.4f  (%d rounds, check %g)\n",
        median(ta), *std::min_element(ta.begin(), ta.end()), median(tb),
        *std::min_element(tb.begin(), tb.end()), median(ratio), rounds, check);
    return 0;
}
