#include "kvlive/bus.h"

#include "kvlive/machine.h"

namespace bus {

// The flash window shows one of four 512 KB banks: port 0xE0 bit 3 switches it on, bits 1-0
// pick the bank. With the window off, 0x80000-0xFFFFF is plain RAM that the state file does
// not cover.
namespace {

inline bool window_on(const Machine *m, uint32_t a) {
    return a >= kFlashWindow && (m->flash_ctl & kFlashWindowOn);
}

inline uint32_t flash_offset(const Machine *m, uint32_t a) {
    return (a - kFlashWindow) + (m->flash_ctl & kFlashBank) * kFlashWindow;
}

}  // namespace

// Most reads are opcode and operand fetches from the ROM or accesses to the RAM below the
// window, both in the one block: those come first, before the address is cut to 20 bits.
uint8_t mem_read(void *user, uint32_t phys) {
    const Machine *m = static_cast<const Machine *>(user);
    if (phys < kFlashWindow) return m->ram[phys];
    uint32_t a = phys & 0xFFFFF;
    if (window_on(m, a)) return m->flash.read(flash_offset(m, a));
    return m->ram[a];
}

void mem_write(void *user, uint32_t phys, uint8_t value) {
    Machine *m = static_cast<Machine *>(user);
    if (phys >= kRamBase && phys < kFlashWindow) {
        m->ram[phys] = value;
        return;
    }
    uint32_t a = phys & 0xFFFFF;
    if (a < kRomBytes) return;
    if (window_on(m, a))
        m->flash.write(flash_offset(m, a), value);
    else
        m->ram[a] = value;
}

// Only the low 8 bits of a port are decoded: the high byte (the A register of OUT (n),A, the B
// register of OUT (C),r) does not matter. The core also passes its own on-chip register
// accesses through here; they decode like any other port.
uint8_t io_read(void *user, uint16_t port) {
    Machine *m = static_cast<Machine *>(user);
    uint8_t p = static_cast<uint8_t>(port);
    if (p == kPortChord) return chord_read(m);
    if (p >= kPortSpeech && p < kPortSpeech + kSpeechRegisters) return speech_status(m);
    return 0xFF;
}

void io_write(void *user, uint16_t port, uint8_t value) {
    Machine *m = static_cast<Machine *>(user);
    uint8_t p = static_cast<uint8_t>(port);
    if (p == kPortFlashControl) {
        const bool switched = (m->flash_ctl ^ value) & kFlashWindowOn;
        m->flash_ctl = value;
        if (switched) declare_plain_memory(m);
    } else if (p >= kPortSpeech && p < kPortSpeech + kSpeechRegisters)
        speech_write(m, p - kPortSpeech, value);
}

// The carrier-detect input of channel 0 is wired asserted.
int serial_dcd(void *, int channel) { return channel == 0 ? 1 : 0; }

// The core calls this only at the steps the machine asked for (update_step_work): the speech
// deadline and the next key's step.
void on_step(void *user, uint16_t) {
    Machine *m = static_cast<Machine *>(user);
    if (!m->step_work) return;
    if (!(m->speech_ready | m->live)) speech_pacing_check(m);
    if (m->key_next < m->key_count) key_check(m);
    update_step_work(m);
}

}  // namespace bus

// The core reads and writes the ROM, the RAM and, with the window off, the RAM above it in place;
// the flash window goes through mem_read and mem_write, since the flash chip answers commands.
void declare_plain_memory(Machine *m) {
    if (!m->core) return;
    constexpr uint32_t page = Z180_PAGE_BYTES;
    z180_map_memory(m->core, 0, kRomBytes / page, m->rom, 1);
    z180_map_memory(m->core, kRamBase / page, (kFlashWindow - kRamBase) / page, m->ram + kRamBase,
                    0);
    const bool window = m->flash_ctl & kFlashWindowOn;
    z180_map_memory(m->core, kFlashWindow / page, (kRamBytes - kFlashWindow) / page,
                    window ? nullptr : m->ram + kFlashWindow, 0);
}

// Work appears only through the calls that make the chip busy, leave LIVE or change the key
// schedule, each of which calls this; it goes away only in on_step, which calls it too. The
// core is told the first step at which there is anything to do: the speech deadline of a busy
// chip under built-in pacing, and the step of the next key.
void update_step_work(Machine *m) {
    const bool pacing = !(m->speech_ready | m->live);
    const bool keys = m->key_next < m->key_count;
    m->step_work = pacing || keys;
    if (m->core)
        z180_step_hook_at(m->core, pacing ? m->speech_deadline : Z180_NEVER,
                          keys ? m->key_instr[m->key_next] : Z180_NEVER);
}
