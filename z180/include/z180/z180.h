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
//
// A board may also tell the core more about itself, so that the core can leave calls out; a
// board that says nothing gets every callback exactly as described above:
// - z180_map_memory: physical pages that are plain RAM or ROM, read and written in place;
// - z180_step_hook_at: the next step at which on_step has something to do;
// - z180_carrier_stable_until: until when serial_dcd keeps its answer;
// - z180_serial_input: whether serial_rx has anything to give.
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

// Physical memory is 256 pages of 4 KB.
enum : uint32_t { Z180_PAGE_BYTES = 0x1000, Z180_PAGES = 256 };

// Declares the physical pages first_page .. first_page + count - 1 as plain memory held by the
// board at `base` (count * Z180_PAGE_BYTES bytes, page first_page at base): the core then reads
// them (data, operands, opcode fetches, DMA) and writes them there without calling mem_read,
// mem_fetch or mem_write. With writes_ignored set, writes to them are dropped, as for a ROM.
// base null hands the pages back to the callbacks. Wait states are charged as for any access.
// The declaration holds until changed, across z180_reset; it may be made from a callback (a
// board switching a memory window in its io_write, say). Returns 0, or -1 (nothing changed)
// when the pages do not lie within physical memory.
int z180_map_memory(Z180Handle *h, uint32_t first_page, uint32_t count, uint8_t *base,
                    int writes_ignored);

// The board's next need of on_step: the first step that begins with the clock total at or past
// `cycles`, or whose number (the step total once the step is counted, as on_step sees it)
// reaches `steps`. Until then the core does not call on_step. Z180_NEVER for either means no
// such step. The schedule holds until the board declares another one (typically from on_step
// itself, or from the callback that changed what it waits for); z180_reset forgets it, and
// without one on_step runs at every step.
void z180_step_hook_at(Z180Handle *h, uint64_t cycles, uint64_t steps);

// serial_dcd keeps its present answer until the clock total reaches `cycles` (Z180_NEVER: until
// the board says otherwise); the core asks again only at the first step from then on. Declared
// from a callback, the change is seen from the next step on. z180_reset forgets it; without a
// declaration serial_dcd is asked at every step.
void z180_carrier_stable_until(Z180Handle *h, uint64_t cycles);

// Whether serial_rx(channel) may have a byte: with `available` 0 the board promises that it
// answers "none" until it declares otherwise, and the core stops asking; non-zero (the state
// after creation) has it asked at every idle bit time of an enabled receiver. The declaration
// holds across z180_reset and may be made from any callback, serial_rx and serial_tx included.
void z180_serial_input(Z180Handle *h, int channel, int available);

constexpr uint64_t Z180_NEVER = ~uint64_t{0};
