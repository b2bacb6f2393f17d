// Client side of kv_live's line protocol: starts kv_live as a child process (no shell), sends
// one command line at a time and collects the answer — the W and T events recorded while the
// command ran, an optional DROPPED count, and the OK line's clock total.
//
// kv_live reports its own failures (a refused firmware, an unreadable state file) on standard
// error and exits; the client keeps that text so that the caller can pass it on verbatim.
// Left out: answers that do not belong to the command sent (one command is in flight at a time).
#pragma once

#include "kvhost/child_process.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct KvEvent {
    char kind;  // 'W': speech register write, 'T': byte sent on the serial line
    uint8_t a;  // W: register 0-4; T: the byte
    uint8_t b;  // W: the value written; T: 0
};

struct KvAnswer {
    std::vector<KvEvent> events;
    uint64_t cycles = 0;  // processor clock total after the command
    int dropped = -1;     // the D command's count, -1 for other commands
};

class KvLive {
public:
    KvLive() = default;
    KvLive(const KvLive &) = delete;
    KvLive &operator=(const KvLive &) = delete;
    ~KvLive();

    // Starts `exe` with `args` (not including argv[0]). False with a message when it cannot
    // be started at all; a kv_live that starts and then refuses its firmware is only noticed
    // by the first command.
    bool start(const std::string &exe, const std::vector<std::string> &args);

    // Sends one line (without its newline) and reads the answer. False when kv_live has gone
    // away; error() then holds kv_live's own message, or what went wrong.
    bool command(std::string_view line, KvAnswer &answer);

    // Sends Q and waits for kv_live to exit. Returns its exit status (or -1).
    int quit();

    const std::string &error() const { return error_; }
    bool running() const { return child_.running(); }
    pid_t pid() const { return child_.pid(); }  // for looking at the child (its memory use)

private:
    bool read_line(std::string &line);
    void fail_from_child(const char *what);

    ChildProcess child_;
    std::string out_;     // the command line being sent, kept for its capacity
    std::string buffer_;  // bytes read from kv_live's standard output, not yet a whole line
    std::string error_;
};
