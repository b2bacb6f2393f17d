// kv_live: runs the device's firmware in step with a host, over standard input and output.
//
//   kv_live FIRMWARE [--live] [--state-in STATE] [--phon-ms MS] [--key INSTR=CHORD]...
//   kv_live --help | --version
//
// The commands and answers of the line protocol are described in kvlive/protocol.h.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kvdevice/version.h"
#include "kvlive/machine.h"
#include "kvlive/protocol.h"

namespace {

const char kUsage[] =
    "usage: kv_live FIRMWARE [--live] [--state-in STATE] [--phon-ms MS] [--key INSTR=CHORD]...\n";

const char kHelp[] =
    "\n"
    "Runs the talking device's firmware image and serves a line protocol on standard input and\n"
    "output: each command line is answered with the speech-chip register writes (W r vv) and\n"
    "serial bytes (T vv) the firmware made meanwhile, then OK and the processor's clock total.\n"
    "\n"
    "  FIRMWARE          device firmware image (256 KB of code at file offset 0x3000)\n"
    "  --live            accepted and ignored (the LIVE command starts live pacing)\n"
    "  --state-in STATE  RAM and flash contents to start from\n"
    "  --phon-ms MS      phoneme time before LIVE, in milliseconds (default 70)\n"
    "  --key INSTR=CHORD raise the chord interrupt with chord CHORD (hex) at processor step\n"
    "                    INSTR; up to 64\n"
    "  --help            show this text (as the only argument)\n"
    "  --version         show the version (as the only argument)\n"
    "\n";
// Printed after the usage line: the command lines read on standard input.
const char kCommands[] =
    "commands (one per line): B n, LIVE, A n, R n, S hh.., U hh, K hh (press chord hh now),\n"
    "D, Q\n";

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        std::fputs(kCommands, stderr);
        return 2;
    }
    // Only as the one argument: anything else still starts with the firmware path.
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::printf("%s%s%s", kUsage, kHelp, kCommands);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("kv_live %s\n", KVDEVICE_VERSION);
        return 0;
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

    char message[kvdevice::kMessageBytes];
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
