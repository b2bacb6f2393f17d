// SSI-263 speech chip port: registers 0-4 at ports 0xC0-0xC4, status on read.
//
// Only the chip's handshake is modelled. Register 3 bit 7 is CTL; a register-0 write with CTL
// set loads the DR (request mode) bits 7-6, and with CTL clear starts a phoneme, which makes
// the chip busy until the phoneme time has passed (built-in pacing) or the host says so (live
// pacing, A command). A ready chip reads 0x80 and, in a DR mode other than 0, drives INT1.
// Every register write is recorded for the host, which feeds it to the speech synthesizer.

#include "kvlive/bus.h"
#include "kvlive/machine.h"

namespace {

constexpr uint64_t kNever = ~uint64_t{0};

// INT1 follows ready-and-mode, but is set only where ready or mode change: a CTL write alone
// leaves the line where it was.
void update_request_line(Machine *m) {
    if (m->core) z180_set_line(m->core, m->speech_line, m->speech_ready && m->speech_mode != 0);
}

}  // namespace

uint64_t speech_phoneme_cycles(double phon_ms, double clock_hz, bool *saturated) {
    *saturated = false;
    double d = phon_ms * clock_hz / 1000.0;
    // Negative and not-a-number phoneme times give an immediate ready, like 0.
    if (!(d > 0.0)) return 0;
    if (d >= 18446744073709551616.0) {
        *saturated = true;
        return kNever;
    }
    return static_cast<uint64_t>(d);
}

uint8_t speech_status(const Machine *m) { return m->speech_ready ? kSpeechRequest : 0x00; }

void speech_write(Machine *m, int reg, uint8_t value) {
    push_event(m, 'W', static_cast<uint8_t>(reg), value);
    if (reg == kSpeechControlAmplitude) {
        m->speech_ctl = (value & kSpeechCtl) != 0;
    } else if (reg == kSpeechDurationPhoneme) {
        if (m->speech_ctl) {
            m->speech_mode = value >> kSpeechDrShift;
        } else {
            m->speech_ready = 0;
            if (m->live) {
                m->speech_deadline = kNever;
            } else {
                bool saturated;
                uint64_t d = speech_phoneme_cycles(m->phon_ms, m->clock_hz, &saturated);
                // The sum wraps like any clock arithmetic; only a phoneme too long to count at
                // all is held at "never" instead of wrapping round to "now".
                m->speech_deadline = saturated ? kNever : z180_cycles(m->core) + d;
            }
        }
        update_request_line(m);
        update_step_work(m);
    }
}

void speech_pacing_check(Machine *m) {
    if (m->live || m->speech_ready) return;
    if (z180_cycles(m->core) >= m->speech_deadline) {
        m->speech_ready = 1;
        update_request_line(m);
    }
}

void machine_go_live(Machine *m) {
    m->live = 1;
    m->speech_ready = 0;
    m->speech_deadline = kNever;
    update_request_line(m);
    update_step_work(m);
    update_serial_input(m);
}

void machine_set_speech_ready(Machine *m, int ready) {
    m->speech_ready = ready != 0;
    update_request_line(m);
    update_step_work(m);
}
