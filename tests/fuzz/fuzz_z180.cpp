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
// overshoots by at most one step; a reset zeroes both totals. And the script runs twice, the
// second time after a reset (or, with flags bit 7, on a new processor), from the same memory:
// everything the processor does on the bus must come out the same, so a reset that forgets
// some state, or behaviour that depends on anything but the input, shows.
//
// With the environment variable KV_FUZZ_DIGEST set, each input's hash and that digest are
// printed, so that two builds of the core can be compared over one corpus (-runs=0).
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "z180/cpu.h"
#include "z180/z180.h"

namespace {

constexpr int kMaxSteps = 4000;  // steps one input may run
constexpr int32_t kMaxStepClocks = 2000;

struct Board {
    std::vector<uint8_t> mem = std::vector<uint8_t>(1u << 20);
    uint8_t io[16] = {};
    uint8_t ack[8] = {};
    uint8_t rx[16] = {};
    unsigned io_next = 0, rx_next = 0;
    bool carrier = true;
    Z180Handle *h = nullptr;
    uint64_t digest = 0;  // everything the processor did on the bus, in order

    void note(uint64_t kind, uint64_t a, uint64_t v) {
        digest = (digest ^ (kind << 56 | a << 8 | v)) * 0x100000001B3ull;
    }
};

uint8_t mem_read(void *u, uint32_t phys) {
    FUZZ_CHECK(phys < (1u << 20), "physical address 0x%X", phys);
    return static_cast<Board *>(u)->mem[phys];
}

void mem_write(void *u, uint32_t phys, uint8_t v) {
    FUZZ_CHECK(phys < (1u << 20), "physical address 0x%X", phys);
    Board *b = static_cast<Board *>(u);
    b->mem[phys] = v;
    b->note(1, phys, v);
}

// Ports 0xF0-0xF3 drive the input lines: bit 0 of the value is the level of line port & 3.
uint8_t io_read(void *u, uint16_t port) {
    Board *b = static_cast<Board *>(u);
    uint8_t v = b->io[b->io_next++ % 16];
    b->note(2, port, v);
    if ((port & 0xFC) == 0xF0) z180_set_line(b->h, port & 3, v & 1);
    return v;
}

void io_write(void *u, uint16_t port, uint8_t v) {
    Board *b = static_cast<Board *>(u);
    b->note(3, port, v);
    if ((port & 0xFC) == 0xF0) z180_set_line(b->h, port & 3, v & 1);
}

int int_ack(void *u, int zero, int index) {
    FUZZ_CHECK(zero == 0 && index >= 0, "int_ack(%d, %d)", zero, index);
    Board *b = static_cast<Board *>(u);
    b->note(4, static_cast<uint64_t>(index), 0);
    return index < 8 && b->ack[index] != 0xEE ? b->ack[index] : -1;
}

int serial_rx(void *u, int channel) {
    FUZZ_CHECK(channel == 0 || channel == 1, "serial_rx channel %d", channel);
    Board *b = static_cast<Board *>(u);
    uint8_t v = b->rx[b->rx_next++ % 16];
    b->note(5, static_cast<uint64_t>(channel), v);
    return v & 1 ? -1 : v;
}

void serial_tx(void *u, int channel, uint8_t v) {
    FUZZ_CHECK(channel == 0 || channel == 1, "serial_tx channel %d", channel);
    static_cast<Board *>(u)->note(6, static_cast<uint64_t>(channel), v);
}

int serial_dcd(void *u, int channel) {
    FUZZ_CHECK(channel == 0, "serial_dcd channel %d", channel);
    return static_cast<Board *>(u)->carrier;
}

void on_step(void *u, uint16_t pc) { static_cast<Board *>(u)->note(7, pc, 0); }

// Creating a processor builds its flag tables, which would take most of the time of an input;
// so there is one processor per combination of optional callbacks, brought back to the state
// of a new one before each input: lines low, the registers that a reset keeps cleared, reset.
Z180Config config_for(uint8_t flags, Board &b) {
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
    return c;
}

Z180Handle *processor_for(uint8_t flags, Board &b) {
    static Z180Handle *made[64];
    Z180Handle *&h = made[flags & 0x3F];
    if (!h) {
        const Z180Config c = config_for(flags, b);
        h = z180_create(&c);
        FUZZ_CHECK(h, "z180_create failed");
    }
    for (int line = 0; line < 4; ++line) z180_set_line(h, line, 0);
    for (uint8_t reg : {0x0E, 0x0F, 0x16, 0x17})  // RLDR0, RLDR1
        h->processor->write_internal(reg, 0);
    for (uint8_t reg = 0x20; reg < 0x30; ++reg)  // DMA addresses and counts
        h->processor->write_internal(reg, 0);
    z180_reset(h);
    return h;
}

struct Op {
    uint8_t kind;  // 0 line, 1 steps, 2 run, 3 reset, 4 poke
    int a;
    int b;
};

std::vector<Op> parse_script(FuzzedDataProvider &in) {
    std::vector<Op> ops;
    while (in.remaining_bytes() > 0) {
        const uint8_t op = in.ConsumeIntegral<uint8_t>();
        switch (op & 7) {
        case 0:
        case 1:
            // Lines 0-3 and, now and then, out-of-range line numbers, which must be ignored.
            ops.push_back(
                {0, op & 0x80 ? static_cast<int8_t>(in.ConsumeIntegral<uint8_t>()) : (op >> 3) & 3,
                 (op >> 5) & 3});
            break;
        case 2:
        case 3:
        case 4: ops.push_back({1, 1 + in.ConsumeIntegral<uint8_t>(), 0}); break;
        case 5: ops.push_back({2, in.ConsumeIntegralInRange<int>(0, 3000), 0}); break;
        case 6:
            if ((op >> 3) == 0) ops.push_back({3, 0, 0});
            break;
        default: {
            const int a = in.ConsumeIntegral<uint16_t>();
            ops.push_back({4, a, in.ConsumeIntegral<uint8_t>()});
            break;
        }
        }
    }
    return ops;
}

// Runs the script on h from the given memory; returns the digest of what it did.
uint64_t execute(Board &b, Z180Handle *h, const std::vector<uint8_t> &memory,
                 const std::vector<Op> &ops) {
    std::memcpy(b.mem.data(), memory.data(), memory.size());
    b.h = h;
    b.io_next = b.rx_next = 0;
    b.digest = 0xCBF29CE484222325ull;
    int steps = 0;
    for (const Op &op : ops) {
        if (steps >= kMaxSteps) break;
        switch (op.kind) {
        case 0: z180_set_line(h, op.a, op.b); break;
        case 1:
            for (int k = 0; k < op.a && steps < kMaxSteps; ++k, ++steps) {
                const uint64_t cycles = z180_cycles(h), before = z180_steps(h);
                const int32_t clocks = z180_step(h);
                FUZZ_CHECK(clocks > 0 && clocks < kMaxStepClocks, "a step of %d clocks", clocks);
                FUZZ_CHECK(z180_cycles(h) == cycles + static_cast<uint64_t>(clocks),
                           "clock total off");
                FUZZ_CHECK(z180_steps(h) == before + 1, "step total off");
                b.note(8, static_cast<uint64_t>(clocks), 0);
            }
            break;
        case 2: {
            const uint64_t target = static_cast<uint64_t>(op.a);
            const uint64_t cycles = z180_cycles(h), before = z180_steps(h);
            const uint64_t ran = z180_run(h, target);
            FUZZ_CHECK(ran >= target && ran < target + kMaxStepClocks, "z180_run(%llu) ran %llu",
                       static_cast<unsigned long long>(target),
                       static_cast<unsigned long long>(ran));
            FUZZ_CHECK(z180_cycles(h) == cycles + ran, "clock total off after a run");
            FUZZ_CHECK(target > 0 || z180_steps(h) == before, "z180_run(0) stepped");
            steps += static_cast<int>(z180_steps(h) - before);
            b.note(9, ran, 0);
            break;
        }
        case 3:
            z180_reset(h);
            FUZZ_CHECK(z180_cycles(h) == 0 && z180_steps(h) == 0, "totals survive a reset");
            break;
        default: b.mem[static_cast<size_t>(op.a)] = static_cast<uint8_t>(op.b); break;
        }
    }
    b.note(10, z180_cycles(h), z180_steps(h));
    return b.digest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    static Board b;
    const uint8_t flags = in.ConsumeIntegral<uint8_t>();
    in.ConsumeData(b.io, sizeof b.io);
    in.ConsumeData(b.ack, sizeof b.ack);
    in.ConsumeData(b.rx, sizeof b.rx);
    b.carrier = flags & 0x40;
    static std::vector<uint8_t> memory(1u << 20);
    std::vector<uint8_t> code =
        in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 4096));
    std::memset(memory.data(), 0, memory.size());
    for (size_t a = 0; !code.empty() && a < 0x10000; a += code.size())
        std::memcpy(&memory[a], code.data(), std::min(code.size(), 0x10000 - a));
    const std::vector<Op> ops = parse_script(in);

    const uint64_t first = execute(b, processor_for(flags, b), memory, ops);
    uint64_t second;
    if (flags & 0x80) {
        const Z180Config c = config_for(flags, b);
        Z180Handle *fresh = z180_create(&c);
        FUZZ_CHECK(fresh, "z180_create failed");
        second = execute(b, fresh, memory, ops);
        z180_free(fresh);
    } else {
        second = execute(b, processor_for(flags, b), memory, ops);
    }
    FUZZ_CHECK(first == second, "the same script ran differently %s",
               flags & 0x80 ? "on a new processor" : "after a reset");
    static const bool print = std::getenv("KV_FUZZ_DIGEST") != nullptr;
    if (print) {
        uint64_t h = 0xCBF29CE484222325ull;
        for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 0x100000001B3ull;
        std::printf("%016llx %016llx\n", static_cast<unsigned long long>(h),
                    static_cast<unsigned long long>(first));
    }
    return 0;
}
