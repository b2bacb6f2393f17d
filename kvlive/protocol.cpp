#include "kvlive/protocol.h"

#include <cstdlib>
#include <cstring>

#include "kvlive/device_constants.h"
#include "kvlive/hex_field.h"
#include "kvlive/machine.h"

namespace {

constexpr size_t kLineBytes = kvdevice::kLineBytes;
constexpr size_t kSerialBytes = kvdevice::kSerialBytesPerLine;

char line[kLineBytes];
uint8_t serial_bytes[kSerialBytes];

// Byte k comes from the field starting 2k characters into the text, so the bytes are written
// as one unbroken run of digit pairs; the first field that yields no number ends the list.
size_t parse_serial_bytes(const char *text, size_t length) {
    size_t count = 0;
    while (count < kSerialBytes && 2 * count < length) {
        unsigned v;
        if (!scan_hex2(text + 2 * count, length - 2 * count, &v)) break;
        serial_bytes[count++] = static_cast<uint8_t>(v);
    }
    return count;
}

void print_events(Machine *m, std::FILE *out) {
    const EventRecord *ev;
    int n = machine_events(m, &ev);
    for (int i = 0; i < n; ++i) {
        if (ev[i].kind == 'W')
            std::fprintf(out, "W %d %02X\n", ev[i].a, ev[i].b);
        else
            std::fprintf(out, "T %02X\n", ev[i].a);
    }
    machine_clear_events(m);
}

}  // namespace

const CommandRunner kMachineRunner = {machine_run_to_step, machine_run_cycles};

void serve_commands(Machine *m, std::FILE *in, std::FILE *out, const CommandRunner &runner) {
    while (std::fgets(line, sizeof line, in)) {
        size_t length = std::strlen(line);
        const char *arg = length >= 2 ? line + 2 : "";
        size_t arg_length = length >= 2 ? length - 2 : 0;

        if (line[0] == 'B') {
            runner.run_to_step(m, std::strtoull(arg, nullptr, 0));
        } else if (std::strncmp(line, "LIVE", 4) == 0) {
            machine_go_live(m);
        } else {
            switch (line[0]) {
            case 'A':
                // A decimal integer, 0 when there is none. strtol saturates a value out of
                // long's range and the cast keeps its low bits, so any text gives a defined
                // answer; only zero against non-zero matters to the speech port.
                machine_set_speech_ready(m, static_cast<int>(std::strtol(arg, nullptr, 10)));
                break;
            case 'R': runner.run_cycles(m, std::strtoull(arg, nullptr, 0)); break;
            case 'S': {
                size_t n = parse_serial_bytes(arg, arg_length);
                if (n > 0) machine_queue_serial(m, serial_bytes, n);
                break;
            }
            case 'U': {
                unsigned v;
                if (scan_hex2(arg, arg_length, &v))
                    machine_set_serial_byte(m, static_cast<int>(v & 0xFF));
                break;
            }
            case 'K': {
                unsigned v;
                if (scan_hex2(arg, arg_length, &v)) machine_press_key(m, static_cast<uint8_t>(v));
                break;
            }
            case 'D':
                print_events(m, out);
                std::fprintf(out, "DROPPED %d\n", machine_discard_serial(m));
                break;
            case 'Q': return;
            default: break;
            }
        }

        print_events(m, out);
        std::fprintf(out, "OK %llu\n", static_cast<unsigned long long>(machine_cycles(m)));
        std::fflush(out);
    }
}
