// kv_live's command loop on arbitrary standard input. The input is everything the host writes;
// the loop is the one kv_live runs (serve_commands), on the busy firmware with a short phoneme
// time and two scheduled keys, so serial bytes echo back as T lines and phonemes as W lines.
// Only the amount the B and R commands run is bounded, per command and per input.
//
// Besides the sanitizers, the answers are checked against a plain reading of the protocol's
// rules, written here once more: the input splits into lines of at most 69999 characters, each
// answered by exactly one OK line up to the first Q, with one DROPPED line per D; every other
// answer line is an event in its format; the clock totals never go down; B and R ask for the
// numbers their argument text (from the third character on) reads as; and until LIVE, when no
// serial byte reaches the firmware, each D drops exactly the 0x06 bytes that the S lines since
// the last D queued.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "kvlive/machine.h"
#include "kvlive/protocol.h"

namespace {

constexpr uint64_t kCommandCycles = 12000;  // most clocks one B or R may run
constexpr uint64_t kInputCycles = 60000;    // most clocks one input may run
constexpr uint64_t kCommandSteps = 1000;    // most steps one B may ask for
constexpr size_t kPiece = 69999;            // characters one line read takes at most
constexpr size_t kSerialBytes = 35000;      // bytes one S line queues at most

struct RunRequest {
    char kind;
    uint64_t value;
    bool operator==(const RunRequest &) const = default;
};

uint64_t spent;
std::vector<RunRequest> requests;

uint64_t budget(uint64_t want) {
    return std::min({want, kCommandCycles, kInputCycles - std::min(spent, kInputCycles)});
}

void run_cycles(Machine *m, uint64_t count) {
    requests.push_back({'R', count});
    uint64_t before = machine_cycles(m);
    machine_run_cycles(m, budget(count));
    spent += machine_cycles(m) - before;
}

void run_to_step(Machine *m, uint64_t target) {
    requests.push_back({'B', target});
    if (spent >= kInputCycles) return;
    uint64_t before = machine_cycles(m);
    uint64_t steps = z180_steps(m->core);
    machine_run_to_step(m, std::min(target, steps + kCommandSteps));
    spent += machine_cycles(m) - before;
}

const CommandRunner kBounded = {run_to_step, run_cycles};

struct Expected {
    size_t answers = 0;
    std::vector<RunRequest> requests;
    std::vector<int> drops;  // DROPPED count of each D, -1 where it cannot be known (after LIVE)
};

// The number of 0x06 bytes an S line with this argument text queues.
int acks_queued(const char *arg) {
    const size_t length = std::strlen(arg);
    int acks = 0;
    for (size_t k = 0; k < kSerialBytes && 2 * k < length; ++k) {
        unsigned v;
        if (std::sscanf(arg + 2 * k, "%2x", &v) != 1) break;
        acks += (v & 0xFF) == 0x06;
    }
    return acks;
}

Expected expected_answers(const uint8_t *data, size_t size) {
    Expected e;
    bool live = false;
    int acks = 0;
    size_t pos = 0;
    while (pos < size) {
        size_t end = pos;
        while (end < size && end - pos < kPiece && data[end] != '\n') ++end;
        if (end < size && end - pos < kPiece) ++end;  // the newline belongs to the line
        const std::string line(reinterpret_cast<const char *>(data) + pos, end - pos);
        pos = end;
        const char *text = line.c_str();  // as far as the first NUL, like any C string
        const char *arg = std::strlen(text) >= 2 ? text + 2 : "";
        if (text[0] == 'Q') break;
        ++e.answers;
        if (text[0] == 'B') {
            e.requests.push_back({'B', std::strtoull(arg, nullptr, 0)});
        } else if (std::strncmp(text, "LIVE", 4) == 0) {
            live = true;
        } else if (text[0] == 'R') {
            e.requests.push_back({'R', std::strtoull(arg, nullptr, 0)});
        } else if (text[0] == 'S') {
            acks += acks_queued(arg);
        } else if (text[0] == 'D') {
            e.drops.push_back(live ? -1 : acks);
            acks = 0;
        }
    }
    return e;
}

void check_answers(const char *out, size_t length, const Expected &e) {
    size_t oks = 0;
    std::vector<int> drops;
    unsigned long long last = 0;
    const char *p = out, *end = out + length;
    while (p < end) {
        const char *nl =
            static_cast<const char *>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
        FUZZ_CHECK(nl, "answer without a line end: %.*s", static_cast<int>(end - p), p);
        std::string line(p, nl);
        p = nl + 1;
        unsigned reg, value;
        unsigned long long total;
        int count;
        char tail;
        if (std::sscanf(line.c_str(), "OK %llu%c", &total, &tail) == 1) {
            FUZZ_CHECK(total >= last, "clock total went down: %llu after %llu", total, last);
            last = total;
            ++oks;
        } else if (std::sscanf(line.c_str(), "DROPPED %d%c", &count, &tail) == 1) {
            drops.push_back(count);
        } else if (line.size() == 6 &&
                   std::sscanf(line.c_str(), "W %1u %2X%c", &reg, &value, &tail) == 2) {
            FUZZ_CHECK(reg <= 4, "register out of range: %s", line.c_str());
        } else {
            FUZZ_CHECK(line.size() == 4 && std::sscanf(line.c_str(), "T %2X%c", &value, &tail) == 1,
                       "unexpected answer line: %s", line.c_str());
        }
    }
    FUZZ_CHECK(oks == e.answers, "%zu OK lines for %zu input lines", oks, e.answers);
    FUZZ_CHECK(drops.size() == e.drops.size(), "%zu DROPPED lines for %zu D lines", drops.size(),
               e.drops.size());
    for (size_t i = 0; i < drops.size(); ++i)
        FUZZ_CHECK(e.drops[i] < 0 || drops[i] == e.drops[i], "D number %zu dropped %d, not %d", i,
                   drops[i], e.drops[i]);
    FUZZ_CHECK(requests == e.requests,
               "B and R asked for other numbers (%zu requests, %zu expected)", requests.size(),
               e.requests.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    static const uint64_t key_instr[] = {200, 5000};
    static const uint8_t key_chord[] = {0x41, 0x42};
    char message[256];
    Machine *m = machine_create(KV_FUZZ_FIRMWARE, nullptr, 1.0, key_instr, key_chord, 2, message,
                                sizeof message);
    FUZZ_CHECK(m, "%s", message);

    std::FILE *in = fmemopen(const_cast<uint8_t *>(data), size, "r");
    char *out_text = nullptr;
    size_t out_length = 0;
    std::FILE *out = open_memstream(&out_text, &out_length);
    FUZZ_CHECK(in && out, "cannot open the streams");
    spent = 0;
    requests.clear();
    serve_commands(m, in, out, kBounded);
    std::fclose(in);
    std::fclose(out);
    check_answers(out_text, out_length, expected_answers(data, size));
    std::free(out_text);
    machine_free(m);
    return 0;
}
