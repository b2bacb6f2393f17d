// Resident set size of a process, from /proc/<pid>/status (VmRSS), in KiB, and the soaks'
// judgement of it: what a process holds after its warm-up it must still hold at the end, give
// or take a small tolerance.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

inline long vm_rss_kib(pid_t pid) {
    std::string path = pid > 0 ? "/proc/" + std::to_string(pid) + "/status" : "/proc/self/status";
    std::FILE *f = std::fopen(path.c_str(), "r");
    if (!f) return -1;
    char line[256];
    long kib = -1;
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, "VmRSS:", 6) == 0) {
            kib = std::strtol(line + 6, nullptr, 10);
            break;
        }
    }
    std::fclose(f);
    return kib;
}

// How far resident memory may grow from the end of the warm-up to the end of a soak.
constexpr long kRssToleranceKib = 1024;

// True when both readings were taken (-1 when unknown) and the growth is within the
// tolerance; otherwise prints the failure.
inline bool rss_stayed_flat(long warm_kib, long end_kib) {
    if (warm_kib >= 0 && end_kib >= 0 && end_kib - warm_kib <= kRssToleranceKib) return true;
    std::printf("  FAILED: resident memory grew by more than %ld KiB\n", kRssToleranceKib);
    return false;
}
