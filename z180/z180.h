// Z8S180 processor core: the interface a board sees.
//
// The core knows nothing about the board it sits on. Every memory access, every external I/O
// access, every serial byte and a once-per-step notification go through the callbacks of a
// Z180Config, and each callback receives the board's `user` pointer first. Time exists only as
// processor clocks: z180_step returns the clocks one step consumed and the handle keeps 64-bit
// totals of clocks and steps since the last reset.
//
// Optional callbacks may be null: int_ack null makes every interrupt-acknowledge byte 0xFF,
// serial_dcd null counts as carrier present, serial_rx/serial_tx/on_step null do nothing.
#pragma once

#include <cstdint>

struct Z180Handle;

struct Z180Config {
    void *user;
    // Every data and operand read, DMA reads, and opcode fetches when mem_fetch is null.
    uint8_t (*mem_read)(void *user, uint32_t phys);
    // Opcode fetches only, when set.
    uint8_t (*mem_fetch)(void *user, uint32_t phys);
    void (*mem_write)(void *user, uint32_t phys, uint8_t value);
    // Every I/O instruction, including those that address an on-chip register (the core then
    // discards the answer of io_read and uses its own register).
    uint8_t (*io_read)(void *user, uint16_t port);
    void (*io_write)(void *user, uint16_t port, uint8_t value);
    // Byte number `index` of an INT0 acknowledge; negative means none (read as 0xFF).
    int (*int_ack)(void *user, int zero, int index);
    // Next received byte for serial channel 0 or 1, negative for none.
    int (*serial_rx)(void *user, int channel);
    // A serial channel finished shifting out a byte.
    void (*serial_tx)(void *user, int channel, uint8_t value);
    // Carrier detect of channel 0 (only ever called with 0); non-zero = asserted.
    int (*serial_dcd)(void *user, int channel);
    void *reserved1;
    // Once per step, before the step's instruction, with the pc of that instruction.
    void (*on_step)(void *user, uint16_t pc);
    void *reserved2;
};

// Input lines for z180_set_line.
enum : int { Z180_INT0 = 0, Z180_INT1 = 1, Z180_INT2 = 2, Z180_NMI = 3 };

Z180Handle *z180_create(const Z180Config *config);
void z180_free(Z180Handle *h);
void z180_reset(Z180Handle *h);
int32_t z180_step(Z180Handle *h);
uint64_t z180_run(Z180Handle *h, uint64_t target);
void z180_set_line(Z180Handle *h, int line, int level);
uint64_t z180_cycles(const Z180Handle *h);
uint64_t z180_steps(const Z180Handle *h);
