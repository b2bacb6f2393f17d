// kv_live as a child process, over its line protocol.
#include "kvhost/link.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

// Bytes per S line: well inside the protocol's line buffer and its serial byte buffer.
constexpr size_t kSerialPerLine = 16384;

class ProcessLink final : public Link {
public:
    // Room for "S " and two hex digits per byte, 2 + 2 * 16384 = 32770 characters, so that a full
    // serial line is built without growing the buffer.
    ProcessLink() { line_.reserve(2 + 2 * kSerialPerLine); }
    ~ProcessLink() override { quit(); }

    bool start(const LinkConfig &c) {
        std::vector<std::string> args = {c.firmware};
        if (!c.state_in.empty()) {
            args.push_back("--state-in");
            args.push_back(c.state_in);
        }
        // The step goes out in decimal and the chord in unpadded hex: step 1000 with chord 0x0A
        // becomes "1000=A". key_chords is indexed by the count of key_steps, so the two must be
        // equally long.
        for (size_t k = 0; k < c.key_steps.size(); ++k) {
            char v[48];
            std::snprintf(v, sizeof v, "%llu=%X", static_cast<unsigned long long>(c.key_steps[k]),
                          c.key_chords[k]);
            args.push_back("--key");
            args.push_back(v);
        }
        if (!kv_.start(c.kv_live, args)) {
            error_ = kv_.error();
            return false;
        }
        return true;
    }

    bool go_live() override { return command("LIVE"); }
    bool set_ready(bool ready) override { return command(ready ? "A 1" : "A 0"); }
    bool run(uint64_t clocks) override {
        char text[32];
        std::snprintf(text, sizeof text, "R %llu", static_cast<unsigned long long>(clocks));
        return command(text);
    }
    // Splits the bytes over as many S lines as needed: 40000 bytes go as 16384, 16384 and 7232. If
    // a line fails, those before it have already been answered and their events kept. The loop
    // tests at the end, so a count of 0 still sends one empty S line and refreshes cycles.
    bool queue_serial(const uint8_t *bytes, size_t count) override {
        static const char digits[] = "0123456789ABCDEF";
        size_t at = 0;
        do {
            size_t n = count - at < kSerialPerLine ? count - at : kSerialPerLine;
            line_.assign("S ");
            for (size_t i = at; i < at + n; ++i) {
                line_.push_back(digits[bytes[i] >> 4]);
                line_.push_back(digits[bytes[i] & 15]);
            }
            if (!command(line_)) return false;
            at += n;
        } while (at < count);
        return true;
    }
    bool press(uint8_t chord) override {
        char text[8];
        std::snprintf(text, sizeof text, "K %02X", chord);
        return command(text);
    }
    int keys_waiting() const override { return -1; }
    // The session calls this before it destroys the link, and the destructor calls it again, hence
    // the running() check.
    void quit() override {
        if (kv_.running()) kv_.quit();
    }

private:
    // One line out, one answer in. Events are appended, not replaced, since one operation may take
    // several lines; cycles keeps the latest total. On failure both stay as they were.
    bool command(std::string_view line) {
        if (!kv_.command(line, answer_)) {
            error_ = kv_.error();
            return false;
        }
        events.insert(events.end(), answer_.events.begin(), answer_.events.end());
        cycles = answer_.cycles;
        return true;
    }

    KvLive kv_;
    KvAnswer answer_;
    std::string line_;
};

}  // namespace

std::unique_ptr<Link> make_process_link(const LinkConfig &c, std::string &message) {
    if (c.kv_live.empty()) {
        message = "no kv_live program given for the process link";
        return nullptr;
    }
    if (::access(c.kv_live.c_str(), X_OK) != 0) {
        message = "cannot run kv_live at " + c.kv_live + ": " + std::strerror(errno);
        return nullptr;
    }
    auto link = std::make_unique<ProcessLink>();
    // error() refers to a string inside the link, which is destroyed on return, so the text is
    // copied to message first.
    if (!link->start(c)) {
        message = link->error();
        return nullptr;
    }
    return link;
}
