// The processor on random code: random ROM bytes, random changes of the four input lines
// (between steps through z180_set_line, and in the middle of instructions from the board's own
// callbacks, as the device does), random answers on the bus, and bounded steps and runs.
//
// Input: a flags byte (which optional callbacks exist), the tables the board answers from, the
// code (repeated over the first 64 KB of physical memory), then a script of operations: set a
// line, step, run, reset, poke memory.
//
// Checked besides the sanitizers: every physical address fits in 20 bits; every step costs at
// least one clock (a step of none could make z180_run spin for ever) and a bounded number;
// the handle's clock and step totals add up the steps; z180_run runs at least its target and
// overshoots by at most one step; a reset zeroes both totals.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "z180/cpu.h"
#include "z180/z180.h"

namespace {

constexpr int kMaxSteps = 4000;       // steps one input may run
constexpr int32_t kMaxStepClocks = 2000;

struct Board {
    std::vector<uint8_t> mem = std::vector<uint8_t>(1u << 20);
    uint8_t io[16] = {};
    uint8_t ack[8] = {};
    uint8_t rx[16] = {};
    unsigned io_next = 0, rx_next = 0;
    bool carrier = true;
    Z180Handle *h = nullptr;
};

uint8_t mem_read(void *u, uint32_t phys)
{
    FUZZ_CHECK(phys < (1u << 20), "physical address 0x%X", phys);
    return static_cast<Board *>(u)->mem[phys];
}

void mem_write(void *u, uint32_t phys, uint8_t v)
{
    FUZZ_CHECK(phys < (1u << 20), "physical address 0x%X", phys);
    static_cast<Board *>(u)->mem[phys] = v;
}

// Ports 0xF0-0xF3 drive the input lines: bit 0 of the value is the level of line port & 3.
uint8_t io_read(void *u, uint16_t port)
{
    Board *b = static_cast<Board *>(u);
    uint8_t v = b->io[b->io_next++ % 16];
    if ((port & 0xFC) == 0xF0)
        z180_set_line(b->h, port & 3, v & 1);
    return v;
}

void io_write(void *u, uint16_t port, uint8_t v)
{
    Board *b = static_cast<Board *>(u);
    if ((port & 0xFC) == 0xF0)
        z180_set_line(b->h, port & 3, v & 1);
}

int int_ack(void *u, int zero, int index)
{
    FUZZ_CHECK(zero == 0 && index >= 0, "int_ack(%d, %d)", zero, index);
    Board *b = static_cast<Board *>(u);
    return index < 8 && b->ack[index] != 0xEE ? b->ack[index] : -1;
}

int serial_rx(void *u, int channel)
{
    FUZZ_CHECK(channel == 0 || channel == 1, "serial_rx channel %d", channel);
    Board *b = static_cast<Board *>(u);
    uint8_t v = b->rx[b->rx_next++ % 16];
    return v & 1 ? -1 : v;
}

void serial_tx(void *, int channel, uint8_t)
{
    FUZZ_CHECK(channel == 0 || channel == 1, "serial_tx channel %d", channel);
}

int serial_dcd(void *u, int channel)
{
    FUZZ_CHECK(channel == 0, "serial_dcd channel %d", channel);
    return static_cast<Board *>(u)->carrier;
}

void on_step(void *, uint16_t) {}

// Creating a processor builds its flag tables, which would take most of the time of an input;
// so there is one processor per combination of optional callbacks, brought back to the state
// of a new one before each input: lines low, the registers that a reset keeps cleared, reset.
Z180Handle *processor_for(uint8_t flags, Board &b)
{
    static Z180Handle *made[64];
    Z180Handle *&h = made[flags & 0x3F];
    if (!h) {
        Z180Config c{};
        c.user = &b;
        c.mem_read = mem_read;
        c.mem_fetch = flags & 0x01 ? mem_read : nullptr;
        c.mem_write = mem_write;
        c.io_read = io_read;
        c.io_write = io_write;
        c.int_ack = flags & 0x02 ? int_ack : nullptr;
        c.serial_rx = flags & 0x04 ? serial_rx : nullptr;
        c.serial_tx = flags & 0x08 ? serial_tx : nullptr;
        c.serial_dcd = flags & 0x10 ? serial_dcd : nullptr;
        c.on_step = flags & 0x20 ? on_step : nullptr;
        h = z180_create(&c);
        FUZZ_CHECK(h, "z180_create failed");
    }
    for (int line = 0; line < 4; ++line)
        z180_set_line(h, line, 0);
    for (uint8_t reg : {0x0E, 0x0F, 0x16, 0x17})   // RLDR0, RLDR1
        h->processor->write_internal(reg, 0);
    for (uint8_t reg = 0x20; reg < 0x30; ++reg)    // DMA addresses and counts
        h->processor->write_internal(reg, 0);
    z180_reset(h);
    return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    static Board b;
    const uint8_t flags = in.ConsumeIntegral<uint8_t>();
    in.ConsumeData(b.io, sizeof b.io);
    in.ConsumeData(b.ack, sizeof b.ack);
    in.ConsumeData(b.rx, sizeof b.rx);
    b.io_next = b.rx_next = 0;
    b.carrier = flags & 0x40;
    std::vector<uint8_t> code = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 4096));
    std::memset(b.mem.data(), 0, b.mem.size());
    for (size_t a = 0; !code.empty() && a < 0x10000; a += code.size())
        std::memcpy(&b.mem[a], code.data(), std::min(code.size(), 0x10000 - a));
    Z180Handle *h = b.h = processor_for(flags, b);

    int steps = 0;
    while (in.remaining_bytes() > 0 && steps < kMaxSteps) {
        const uint8_t op = in.ConsumeIntegral<uint8_t>();
        switch (op & 7) {
        case 0:
        case 1:
            // Lines 0-3 and, now and then, out-of-range line numbers, which must be ignored.
            z180_set_line(h, op & 0x80 ? static_cast<int8_t>(in.ConsumeIntegral<uint8_t>()) : (op >> 3) & 3,
                          (op >> 5) & 3);
            break;
        case 2:
        case 3:
        case 4: {
            const int count = 1 + in.ConsumeIntegral<uint8_t>();
            for (int k = 0; k < count && steps < kMaxSteps; ++k, ++steps) {
                const uint64_t cycles = z180_cycles(h), before = z180_steps(h);
                const int32_t clocks = z180_step(h);
                FUZZ_CHECK(clocks > 0 && clocks < kMaxStepClocks, "a step of %d clocks", clocks);
                FUZZ_CHECK(z180_cycles(h) == cycles + static_cast<uint64_t>(clocks), "clock total off");
                FUZZ_CHECK(z180_steps(h) == before + 1, "step total off");
            }
            break;
        }
        case 5: {
            const uint64_t target = in.ConsumeIntegralInRange<uint64_t>(0, 3000);
            const uint64_t cycles = z180_cycles(h), before = z180_steps(h);
            const uint64_t ran = z180_run(h, target);
            FUZZ_CHECK(ran >= target && ran < target + kMaxStepClocks, "z180_run(%llu) ran %llu",
                       static_cast<unsigned long long>(target), static_cast<unsigned long long>(ran));
            FUZZ_CHECK(z180_cycles(h) == cycles + ran, "clock total off after a run");
            FUZZ_CHECK(target > 0 || z180_steps(h) == before, "z180_run(0) stepped");
            steps += static_cast<int>(z180_steps(h) - before);
            break;
        }
        case 6:
            if ((op >> 3) == 0) {
                z180_reset(h);
                FUZZ_CHECK(z180_cycles(h) == 0 && z180_steps(h) == 0, "totals survive a reset");
            }
            break;
        default: {
            const uint32_t a = in.ConsumeIntegral<uint16_t>();
            b.mem[a] = in.ConsumeIntegral<uint8_t>();
            break;
        }
        }
    }
    return 0;
}
