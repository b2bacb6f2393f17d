// The device side of the processor's bus: the Z180Config callbacks the machine hands to the
// core, and the hooks of the speech port and of the key and serial inputs that they dispatch
// to. Every callback takes the Machine as its `user` pointer, finishes at once and never runs
// the processor. The memory and port maps are in machine.h.
#pragma once

#include <cstdint>

struct Machine;

namespace bus {

uint8_t mem_read(void *user, uint32_t phys);
void mem_write(void *user, uint32_t phys, uint8_t value);
uint8_t io_read(void *user, uint16_t port);
void io_write(void *user, uint16_t port, uint8_t value);
int serial_rx(void *user, int channel);
void serial_tx(void *user, int channel, uint8_t value);
int serial_dcd(void *user, int channel);
// Once per step before the step's instruction: speech pacing, then the key schedule.
void on_step(void *user, uint16_t pc);

}  // namespace bus

// Tells the core which physical pages it may read and write in place: called once the core
// exists and whenever the flash window is switched on or off.
void declare_plain_memory(Machine *m);

// Recomputes Machine::step_work after a change to the pacing or key state, and tells the core
// when on_step is next needed.
void update_step_work(Machine *m);
// Tells the core whether serial_rx has a byte for the firmware; called after every change to
// the live flag, the U slot, the ring or the XOFF pause.
void update_serial_input(Machine *m);

// Speech-chip port (speech.cpp).
uint8_t speech_status(const Machine *m);
void speech_write(Machine *m, int reg, uint8_t value);
void speech_pacing_check(Machine *m);
// Clocks a phoneme lasts under built-in pacing: phon_ms x clock_hz / 1000, truncated;
// `saturated` is set when that does not fit 64 bits (an effectively endless phoneme).
uint64_t speech_phoneme_cycles(double phon_ms, double clock_hz, bool *saturated);

// Key schedule (serial_keys.cpp).
void key_check(Machine *m);
uint8_t chord_read(Machine *m);
