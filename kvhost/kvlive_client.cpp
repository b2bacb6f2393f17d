// kv_live line-protocol client: child process management and answer parsing.
#include "kvhost/kvlive_client.h"

#include <cstdio>

namespace {

// Speaks kv_live's line protocol over a ChildProcess. command writes one line, then takes lines
// from read_line and gathers events until an OK line completes the answer. When a write or read
// fails, fail_from_child reaps the child and sets error_, so later commands are refused until
// start succeeds again.
std::string first_line(const std::string &text) {
    size_t end = text.find('\n');
    std::string line = text.substr(0, end);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    return line;
}

}  // namespace

KvLive::~KvLive() { child_.wait(true); }

bool KvLive::start(const std::string &exe, const std::vector<std::string> &args) {
    error_.clear();
    buffer_.clear();
    if (!child_.start(exe, args)) {
        error_ = child_.error();
        return false;
    }
    return true;
}

bool KvLive::read_line(std::string &line) {
    for (;;) {
        size_t nl = buffer_.find('\n');
        if (nl != std::string::npos) {
            line.assign(buffer_, 0, nl);
            buffer_.erase(0, nl + 1);
            return true;
        }
        char chunk[65536];
        long n = child_.read_some(chunk, sizeof chunk);
        if (n <= 0) return false;
        // A read can stop in mid-line: if it brings "W 3 80", a newline and "OK 24", the first
        // line is returned and "OK 24" stays in buffer_ until the rest arrives.
        buffer_.append(chunk, static_cast<size_t>(n));
    }
}

// kv_live went away in the middle of the conversation: collect what it said on standard error
// and its exit status.
void KvLive::fail_from_child(const char *what) {
    // The error text has to be read before wait, because wait closes the pipes.
    std::string text = child_.read_errors();
    int status = child_.wait();
    std::string msg = first_line(text);
    if (!msg.empty())
        error_ = msg;
    else if (status >= 0)
        error_ = std::string("kv_live ") + what + " (exit status " + std::to_string(status) + ")";
    else
        error_ = std::string("kv_live ") + what + " (killed by a signal)";
}

bool KvLive::command(std::string_view line, KvAnswer &answer) {
    answer.events.clear();
    answer.dropped = -1;
    if (!child_.running()) {
        // A message left by an earlier failure is kept, since it tells why the child went away.
        if (error_.empty()) error_ = "kv_live is not running";
        return false;
    }
    out_.assign(line);
    out_.push_back('\n');
    if (!child_.write_all(out_)) {
        fail_from_child("stopped taking commands");
        return false;
    }
    std::string reply;
    for (;;) {
        if (!read_line(reply)) {
            fail_from_child("ended without answering");
            return false;
        }
        unsigned reg = 0, val = 0;
        unsigned long long total = 0;
        int count = 0;
        // The register is decimal and the value hexadecimal: "W 3 80" gives a = 3 and b = 128. Of
        // the forms tried here only OK ends the loop; a line that matches none is skipped.
        if (std::sscanf(reply.c_str(), "W %u %x", &reg, &val) == 2) {
            answer.events.push_back({'W', static_cast<uint8_t>(reg), static_cast<uint8_t>(val)});
        } else if (std::sscanf(reply.c_str(), "T %x", &val) == 1) {
            answer.events.push_back({'T', static_cast<uint8_t>(val), 0});
        } else if (std::sscanf(reply.c_str(), "DROPPED %d", &count) == 1) {
            answer.dropped = count;
        } else if (std::sscanf(reply.c_str(), "OK %llu", &total) == 1) {
            answer.cycles = total;
            return true;
        }
    }
}

int KvLive::quit() {
    if (!child_.running()) return -1;
    // The result is not needed: wait gives the exit status even if the child has already gone.
    child_.write_all("Q\n");
    return child_.wait();
}
