// soak_device KV_LIVE FIRMWARE [SECONDS [BYTES_PER_SECOND]]
//
// Drives kv_live as a host does, over pipes, for SECONDS of emulated time (default 3600) on the
// busy firmware (soak.s): LIVE, then once per emulated second an S line of BYTES_PER_SECOND
// bytes (default 1000) for the firmware to echo, an A 1 for one phoneme, and R 6144000. Checks
// that every byte comes back as a T line in order, that phonemes keep coming, that the firmware
// never reports a bad copy (W 4 EE), and that kv_live's resident memory at the end is within
// a small tolerance of what it was after warming up. Prints the figures; exit status 1 on any
// failure.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include "rss.h"

namespace {

constexpr uint64_t kClockHz = 6144000;
constexpr long kWarmupSeconds = 60;
constexpr long kToleranceKib = 1024;

struct Child {
    pid_t pid = -1;
    std::FILE *to = nullptr;    // its standard input
    std::FILE *from = nullptr;  // its standard output
};

bool spawn(const char *program, const char *firmware, Child &c)
{
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0)
        return false;
    c.pid = fork();
    if (c.pid < 0)
        return false;
    if (c.pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        close(in[0]);
        close(in[1]);
        close(out[0]);
        close(out[1]);
        execl(program, program, firmware, static_cast<char *>(nullptr));
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    c.to = fdopen(in[1], "w");
    c.from = fdopen(out[0], "r");
    return c.to && c.from;
}

struct Tally {
    uint64_t clocks = 0;
    uint64_t echoed = 0;
    uint64_t phonemes = 0;
    uint64_t bad_copies = 0;
    uint64_t wrong_echo = 0;
    uint64_t other = 0;
};

// Reads one answer (up to its OK line); false when kv_live has gone.
bool read_answer(Child &c, std::deque<uint8_t> &expected, Tally &t)
{
    char line[128];
    while (std::fgets(line, sizeof line, c.from)) {
        unsigned a, b;
        if (std::strncmp(line, "OK ", 3) == 0) {
            t.clocks = std::strtoull(line + 3, nullptr, 10);
            return true;
        } else if (std::sscanf(line, "T %x", &a) == 1) {
            if (expected.empty() || expected.front() != a)
                ++t.wrong_echo;
            if (!expected.empty())
                expected.pop_front();
            ++t.echoed;
        } else if (std::sscanf(line, "W %u %x", &a, &b) == 2) {
            if (a == 4 && b == 0xEE)
                ++t.bad_copies;
            else if (a == 0)
                ++t.phonemes;
        } else {
            ++t.other;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char **argv)
{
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
    signal(SIGPIPE, SIG_IGN);
    Child c;
    if (!spawn(argv[1], argv[2], c)) {
        std::perror("soak_device: cannot start kv_live");
        return 1;
    }

    auto start = std::chrono::steady_clock::now();
    std::deque<uint8_t> expected;
    Tally t;
    uint32_t seed = 1;
    long rss_warm = -1, rss_end = -1;
    bool alive = true;

    std::fputs("LIVE\n", c.to);
    std::fflush(c.to);
    alive = read_answer(c, expected, t);
    std::string s;
    for (long sec = 0; alive && sec < seconds; ++sec) {
        s = "S ";
        for (int i = 0; i < per_second; ++i) {
            seed = seed * 1103515245u + 12345u;
            uint8_t b = static_cast<uint8_t>(seed >> 16);
            if (b == 0x11 || b == 0x13)   // XON and XOFF would pause the line
                b ^= 0x80;
            expected.push_back(b);
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02X", b);
            s += hex;
        }
        s += "\nA 1\nR " + std::to_string(kClockHz) + "\n";
        std::fputs(s.c_str(), c.to);
        std::fflush(c.to);
        for (int k = 0; k < 3 && alive; ++k)
            alive = read_answer(c, expected, t);
        if (sec + 1 == kWarmupSeconds || (seconds < kWarmupSeconds && sec == 0))
            rss_warm = vm_rss_kib(c.pid);
    }
    // Let the last bytes come back.
    if (alive) {
        std::fputs("R 6144000\n", c.to);
        std::fflush(c.to);
        alive = read_answer(c, expected, t);
    }
    rss_end = vm_rss_kib(c.pid);
    std::fputs("Q\n", c.to);
    std::fflush(c.to);
    std::fclose(c.to);
    int status = 0;
    waitpid(c.pid, &status, 0);
    std::fclose(c.from);
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    double emulated = static_cast<double>(t.clocks) / kClockHz;
    std::printf("device soak: %.1f s emulated (%llu clocks) in %.1f s wall\n", emulated,
                static_cast<unsigned long long>(t.clocks), wall);
    std::printf("  serial: %llu bytes echoed, %zu not returned, %llu out of order\n",
                static_cast<unsigned long long>(t.echoed), expected.size(),
                static_cast<unsigned long long>(t.wrong_echo));
    std::printf("  speech: %llu phonemes; bad copies: %llu; unexpected lines: %llu\n",
                static_cast<unsigned long long>(t.phonemes),
                static_cast<unsigned long long>(t.bad_copies),
                static_cast<unsigned long long>(t.other));
    std::printf("  kv_live VmRSS: %ld KiB after warm-up, %ld KiB at the end (%+ld KiB)\n", rss_warm,
                rss_end, rss_end - rss_warm);

    bool ok = alive && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!ok)
        std::printf("  FAILED: kv_live stopped early or exited badly\n");
    if (t.clocks < static_cast<uint64_t>(seconds) * kClockHz) {
        std::printf("  FAILED: fewer clocks than asked for\n");
        ok = false;
    }
    if (!expected.empty() || t.wrong_echo || t.bad_copies || t.other) {
        std::printf("  FAILED: serial echo or firmware self-check\n");
        ok = false;
    }
    if (t.phonemes < static_cast<uint64_t>(seconds)) {
        std::printf("  FAILED: fewer phonemes than requests\n");
        ok = false;
    }
    if (rss_warm < 0 || rss_end < 0 || rss_end - rss_warm > kToleranceKib) {
        std::printf("  FAILED: resident memory grew by more than %ld KiB\n", kToleranceKib);
        ok = false;
    }
    return ok ? 0 : 1;
}
