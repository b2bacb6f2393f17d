// The browser tests' reference: the offline render of kvhost.h with the machine in process,
// as kv_speak runs it, writing the library's samples as raw doubles (little-endian, before any
// 16-bit conversion) so that the page's samples can be held against them to 1e-9 of the peak.
//
// usage: web_native_render FIRMWARE OUT [TEXT [SECONDS [RATE [S=CHORD]...]]]
#include "kvhost/kvhost.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fputs("usage: web_native_render FIRMWARE OUT [TEXT [SECONDS [RATE [S=CHORD]...]]]\n",
                   stderr);
        return 2;
    }
    const std::string text = argc > 3 ? argv[3] : "";
    const double seconds = argc > 4 ? std::strtod(argv[4], nullptr) : 120.0;
    KvHostOptions o;
    kvhost_default_options(&o);
    o.firmware = argv[1];
    o.rate = argc > 5 ? std::atoi(argv[5]) : 44100;
    char message[512];
    KvHost *h = kvhost_new(&o, message, sizeof message);
    if (!h) {
        std::fprintf(stderr, "web_native_render: %s\n", message);
        return 1;
    }
    for (int i = 6; i < argc; ++i) {
        const char *eq = std::strchr(argv[i], '=');
        if (!eq || kvhost_press_at(h, std::strtod(argv[i], nullptr),
                                   static_cast<unsigned>(std::strtoul(eq + 1, nullptr, 16))) != 0) {
            std::fprintf(stderr, "web_native_render: bad key %s\n", argv[i]);
            return 2;
        }
    }
    std::FILE *out = std::fopen(argv[2], "wb");
    if (!out || kvhost_send(h, text.data(), text.size()) != 0) {
        std::fprintf(stderr, "web_native_render: cannot start\n");
        return 1;
    }
    const uint64_t cap = static_cast<uint64_t>(seconds * KVHOST_CLOCK_HZ);
    double samples[KVHOST_MAX_STEP_SAMPLES];
    KvHostEvent e;
    int n = 0;
    bool ok = true;
    while (ok && !kvhost_idle(h) && kvhost_clocks(h) < cap) {
        n = kvhost_step(h, samples);
        ok = n >= 0 && std::fwrite(samples, sizeof(double), static_cast<size_t>(n), out) ==
                           static_cast<size_t>(n);
        while (kvhost_next_event(h, &e)) {
        }
    }
    while (ok && (n = kvhost_finish(h, samples)) > 0)
        ok = std::fwrite(samples, sizeof(double), static_cast<size_t>(n), out) ==
             static_cast<size_t>(n);
    kvhost_free(h);
    if (std::fclose(out) != 0 || !ok) {
        std::fprintf(stderr, "web_native_render: the render failed\n");
        return 1;
    }
    return 0;
}
