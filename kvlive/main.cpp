// kv_live: runs the device's firmware in step with a host, over standard input and output.
//
//   kv_live FIRMWARE [--live] [--state-in STATE] [--phon-ms MS] [--key INSTR=CHORD]...
//
// Each input line is one command, chosen by its first character (LIVE by its first four); the
// argument starts at the third character, whatever the second is:
//   B n     run until the step total is at least n (strtoull, base 0)
//   LIVE    the host paces the speech chip from now on
//   A n     speech chip ready (n != 0) or busy (n == 0)
//   R n     run at least n more clocks
//   S hh..  queue bytes for the firmware's serial line, one "%2x" field every two characters
//   U hh    one byte ahead of the queue
//   K hh    press chord hh (the seven key bits) now: a key-schedule entry due at the current
//           step total, delivered like a --key entry (INT2 raised, the port read once); with
//           64 entries still waiting it is refused
//   D       print the events, then "DROPPED n" (the 0x06 bytes among the unread ones dropped)
//   Q       quit at once, printing nothing
// Every other line does nothing. After each line but Q the answer is the events recorded
// meanwhile ("W reg value" for speech-chip register writes, "T byte" for serial bytes sent)
// and "OK clocks", then one flush.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kvlive/machine.h"
#include "kvlive/protocol.h"

namespace {

const char kUsage[] =
    "usage: kv_live FIRMWARE --live --state-in STATE --phon-ms MS [--key INSTR=CHORD]...\n";
// Printed after the usage line: the command lines read on standard input.
const char kCommands[] =
    "commands (one per line): B n, LIVE, A n, R n, S hh.., U hh, K hh (press chord hh now),\n"
    "D, Q\n";

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        std::fputs(kCommands, stderr);
        return 2;
    }
    const char *firmware = argv[1];
    const char *state = nullptr;
    double phon_ms = 70.0;
    uint64_t key_instr[kMaxKeys];
    uint8_t key_chord[kMaxKeys];
    int keys = 0;

    for (int i = 2; i < argc;) {
        const char *opt = argv[i];
        bool has_value = i + 1 < argc;
        if (std::strcmp(opt, "--live") == 0) {
            i += 1;
        } else if (std::strcmp(opt, "--state-in") == 0 && has_value) {
            state = argv[i + 1];
            i += 2;
        } else if (std::strcmp(opt, "--phon-ms") == 0 && has_value) {
            phon_ms = std::atof(argv[i + 1]);
            i += 2;
        } else if (std::strcmp(opt, "--key") == 0 && has_value && keys < kMaxKeys) {
            unsigned long long instr;
            unsigned chord;
            // An entry whose fields do not convert is skipped without a word.
            if (std::sscanf(argv[i + 1], "%llu=%x", &instr, &chord) == 2) {
                key_instr[keys] = instr;
                key_chord[keys] = static_cast<uint8_t>(chord);
                ++keys;
            }
            i += 2;
        } else {
            std::fprintf(stderr, "unknown or incomplete option: %s\n", opt);
            return 2;
        }
    }

    char message[256];
    Machine *m = machine_create(firmware, state, phon_ms, key_instr, key_chord, keys, message,
                                sizeof message);
    if (!m) {
        std::fprintf(stderr, "kv_live: %s\n", message);
        return 2;
    }

    // Fully buffered even on a terminal: the host sees output only at the one flush that ends
    // each answer.
    std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);

    serve_commands(m, stdin, stdout);
    machine_free(m);
    return 0;
}
