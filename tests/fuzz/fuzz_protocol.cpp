// kv_live's command loop on arbitrary standard input. The input is everything the host writes;
// the loop is the one kv_live runs (serve_commands), on the busy firmware with a short phoneme
// time and two scheduled keys, so serial bytes echo back as T lines and phonemes as W lines.
// Only the amount the B and R commands run is bounded, per command and per input.
//
// Besides the sanitizers, checks the answers: every line is an event, DROPPED or OK line in its
// format; there is exactly one OK line per line of input (pieces of at most 69999 characters)
// before the first Q, and one DROPPED line per D; the clock totals never go down.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz_support.h"
#include "kvlive/machine.h"
#include "kvlive/protocol.h"

namespace {

constexpr uint64_t kCommandCycles = 12000;   // most clocks one B or R may run
constexpr uint64_t kInputCycles = 60000;     // most clocks one input may run
constexpr uint64_t kCommandSteps = 1000;     // most steps one B may ask for
constexpr size_t kPiece = 69999;             // characters one line read takes at most

uint64_t spent;

uint64_t budget(uint64_t want) { return std::min({want, kCommandCycles, kInputCycles - std::min(spent, kInputCycles)}); }

void run_cycles(Machine *m, uint64_t count)
{
    uint64_t before = machine_cycles(m);
    machine_run_cycles(m, budget(count));
    spent += machine_cycles(m) - before;
}

void run_to_step(Machine *m, uint64_t target)
{
    if (spent >= kInputCycles)
        return;
    uint64_t before = machine_cycles(m);
    uint64_t steps = z180_steps(m->core);
    machine_run_to_step(m, std::min(target, steps + kCommandSteps));
    spent += machine_cycles(m) - before;
}

const CommandRunner kBounded = {run_to_step, run_cycles};

// What the loop must answer: the pieces that fgets takes from the input.
struct Expected {
    size_t answers = 0;
    size_t drops = 0;
};

Expected expected_answers(const uint8_t *data, size_t size)
{
    Expected e;
    size_t pos = 0;
    while (pos < size) {
        size_t end = pos;
        while (end < size && end - pos < kPiece && data[end] != '\n')
            ++end;
        if (end < size && end - pos < kPiece)
            ++end;   // the newline belongs to the piece
        if (data[pos] == 'Q')
            break;
        ++e.answers;
        if (data[pos] == 'D')
            ++e.drops;
        pos = end;
    }
    return e;
}

void check_answers(const char *out, size_t length, const Expected &e)
{
    size_t oks = 0, drops = 0;
    unsigned long long last = 0;
    const char *p = out, *end = out + length;
    while (p < end) {
        const char *nl = static_cast<const char *>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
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
            FUZZ_CHECK(count >= 0, "negative drop count: %s", line.c_str());
            ++drops;
        } else if (line.size() == 6 && std::sscanf(line.c_str(), "W %1u %2X%c", &reg, &value, &tail) == 2) {
            FUZZ_CHECK(reg <= 4, "register out of range: %s", line.c_str());
        } else {
            FUZZ_CHECK(line.size() == 4 && std::sscanf(line.c_str(), "T %2X%c", &value, &tail) == 1,
                       "unexpected answer line: %s", line.c_str());
        }
    }
    FUZZ_CHECK(oks == e.answers, "%zu OK lines for %zu input lines", oks, e.answers);
    FUZZ_CHECK(drops == e.drops, "%zu DROPPED lines for %zu D lines", drops, e.drops);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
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
    serve_commands(m, in, out, kBounded);
    std::fclose(in);
    std::fclose(out);
    check_answers(out_text, out_length, expected_answers(data, size));
    std::free(out_text);
    machine_free(m);
    return 0;
}
