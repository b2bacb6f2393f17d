// soak_device KV_LIVE FIRMWARE [SECONDS [BYTES_PER_SECOND]]
//
// Drives kv_live as a host does, through the host core's kv_live client, for SECONDS of emulated time (default 3600) on the
// busy firmware (soak.s): LIVE, then once per emulated second an S line of BYTES_PER_SECOND
// bytes (default 1000) for the firmware to echo, an A 1 for one phoneme, and R 6144000. Checks
// that every byte comes back as a T line in order, that phonemes keep coming, that the firmware
// never reports a bad copy (W 4 EE), and that kv_live's resident memory at the end is within
// a small tolerance of what it was after warming up. Prints the figures; exit status 1 on any
// failure.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>

#include "kvhost/kvlive_client.h"
#include "rss.h"

namespace {

constexpr uint64_t kClockHz = 6144000;
constexpr long kWarmupSeconds = 60;

struct Tally {
    uint64_t clocks = 0;
    uint64_t echoed = 0;
    uint64_t phonemes = 0;
    uint64_t bad_copies = 0;
    uint64_t wrong_echo = 0;
};

// Sends one command and tallies its answer; false when kv_live has gone.
bool command(KvLive &kv, const std::string &line, KvAnswer &answer, std::deque<uint8_t> &expected,
             Tally &t) {
    if (!kv.command(line, answer)) return false;
    t.clocks = answer.cycles;
    for (const KvEvent &e : answer.events) {
        if (e.kind == 'T') {
            if (expected.empty() || expected.front() != e.a) ++t.wrong_echo;
            if (!expected.empty()) expected.pop_front();
            ++t.echoed;
        } else if (e.a == 4 && e.b == 0xEE) {
            ++t.bad_copies;
        } else if (e.a == 0) {
            ++t.phonemes;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: soak_device KV_LIVE FIRMWARE [SECONDS [BYTES_PER_SECOND]]\n");
        return 2;
    }
    long seconds = argc > 3 ? std::atol(argv[3]) : 3600;
    int per_second = argc > 4 ? std::atoi(argv[4]) : 1000;
    if (seconds < 1 || per_second < 0 || per_second > 3000) {
        std::fprintf(stderr, "soak_device: bad SECONDS or BYTES_PER_SECOND\n");
        return 2;
    }
    KvLive kv;
    if (!kv.start(argv[1], {argv[2]})) {
        std::fprintf(stderr, "soak_device: %s\n", kv.error().c_str());
        return 1;
    }

    auto start = std::chrono::steady_clock::now();
    std::deque<uint8_t> expected;
    Tally t;
    uint32_t seed = 1;
    long rss_warm = -1, rss_end = -1;
    bool alive = true;

    KvAnswer answer;
    alive = command(kv, "LIVE", answer, expected, t);
    std::string s;
    for (long sec = 0; alive && sec < seconds; ++sec) {
        s = "S ";
        for (int i = 0; i < per_second; ++i) {
            seed = seed * 1103515245u + 12345u;
            uint8_t b = static_cast<uint8_t>(seed >> 16);
            if (b == 0x11 || b == 0x13)  // XON and XOFF would pause the line
                b ^= 0x80;
            expected.push_back(b);
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02X", b);
            s += hex;
        }
        alive = command(kv, s, answer, expected, t) && command(kv, "A 1", answer, expected, t) &&
                command(kv, "R " + std::to_string(kClockHz), answer, expected, t);
        if (sec + 1 == kWarmupSeconds || (seconds < kWarmupSeconds && sec == 0))
            rss_warm = vm_rss_kib(kv.pid());
    }
    // Let the last bytes come back.
    if (alive) alive = command(kv, "R 6144000", answer, expected, t);
    rss_end = vm_rss_kib(kv.pid());
    const int status = alive ? kv.quit() : -1;
    if (!alive) std::printf("  kv_live: %s\n", kv.error().c_str());
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    double emulated = static_cast<double>(t.clocks) / kClockHz;
    std::printf("device soak: %.1f s emulated (%llu clocks) in %.1f s wall\n", emulated,
                static_cast<unsigned long long>(t.clocks), wall);
    std::printf("  serial: %llu bytes echoed, %zu not returned, %llu out of order\n",
                static_cast<unsigned long long>(t.echoed), expected.size(),
                static_cast<unsigned long long>(t.wrong_echo));
    std::printf("  speech: %llu phonemes; bad copies: %llu\n",
                static_cast<unsigned long long>(t.phonemes),
                static_cast<unsigned long long>(t.bad_copies));
    std::printf("  kv_live VmRSS: %ld KiB after warm-up, %ld KiB at the end (%+ld KiB)\n", rss_warm,
                rss_end, rss_end - rss_warm);

    bool ok = alive && status == 0;
    if (!ok) std::printf("  FAILED: kv_live stopped early or exited badly\n");
    if (t.clocks < static_cast<uint64_t>(seconds) * kClockHz) {
        std::printf("  FAILED: fewer clocks than asked for\n");
        ok = false;
    }
    if (!expected.empty() || t.wrong_echo || t.bad_copies) {
        std::printf("  FAILED: serial echo or firmware self-check\n");
        ok = false;
    }
    if (t.phonemes < static_cast<uint64_t>(seconds)) {
        std::printf("  FAILED: fewer phonemes than requests\n");
        ok = false;
    }
    if (!rss_stayed_flat(rss_warm, rss_end)) ok = false;
    return ok ? 0 : 1;
}
