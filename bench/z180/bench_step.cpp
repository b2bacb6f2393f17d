// Steps per second of the processor core on a busy instruction mix over flat memory: ALU and
// load instructions, indexed accesses, a call and return, a DD CB rotate and a block copy, with
// interrupts enabled and none requested.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "z180/z180.h"

namespace {

struct FlatBoard {
    std::vector<uint8_t> mem = std::vector<uint8_t>(1u << 20, 0);
};

uint8_t read_mem(void *u, uint32_t a) { return static_cast<FlatBoard *>(u)->mem[a & 0xFFFFF]; }
void write_mem(void *u, uint32_t a, uint8_t v) {
    static_cast<FlatBoard *>(u)->mem[a & 0xFFFFF] = v;
}
uint8_t read_io(void *, uint16_t) { return 0xFF; }
void write_io(void *, uint16_t, uint8_t) {}

// The program, with its two backward branches and one call patched in place.
std::vector<uint8_t> program() {
    std::vector<uint8_t> p = {
        0x31, 0x00, 0xF0,        // LD SP,0xF000
        0xDD, 0x21, 0x00, 0x80,  // LD IX,0x8000
        0xFD, 0x21, 0x00, 0x90,  // LD IY,0x9000
        0xED, 0x56,              // IM 1
        0xFB,                    // EI: the interrupt check runs in full at every step
    };
    const size_t loop = p.size();
    p.insert(p.end(), {
                          0x21, 0x00, 0x40,  // LD HL,0x4000
                          0x11, 0x00, 0x50,  // LD DE,0x5000
                          0x01, 0x10, 0x00,  // LD BC,0x0010
                          0xED, 0xB0,        // LDIR
                          0x06, 0x20,        // LD B,0x20
                      });
    const size_t inner = p.size();
    p.insert(p.end(), {
                          0xDD, 0x7E,          0x01,  // LD A,(IX+1)
                          0xFD, 0x86,          0x02,  // ADD A,(IY+2)
                          0xDD, 0x77,          0x03,  // LD (IX+3),A
                          0x34,                       // INC (HL)
                          0xA8,                       // XOR B
                          0xE6, 0x7F,                 // AND 0x7F
                          0xFE, 0x40,                 // CP 0x40
                          0x30, 0x01,                 // JR NC,+1
                          0x1C,                       // INC E
                          0xCD, 0x00,          0x00,  // CALL sub (patched)
                          0xDD, 0xCB,          0x04,
                          0x06,                                     // RLC (IX+4)
                          0x10, 0x00,                               // DJNZ inner (patched)
                          0xC3, uint8_t(loop), uint8_t(loop >> 8),  // JP loop
                      });
    const size_t sub = p.size();
    p.insert(p.end(), {
                          0xE5,              // PUSH HL
                          0x2A, 0x00, 0x60,  // LD HL,(0x6000)
                          0x19,              // ADD HL,DE
                          0x22, 0x00, 0x60,  // LD (0x6000),HL
                          0xED, 0x42,        // SBC HL,BC
                          0xE1,              // POP HL
                          0xC9,              // RET
                      });
    const size_t call = inner + 18;
    p[call + 1] = uint8_t(sub);
    p[call + 2] = uint8_t(sub >> 8);
    const size_t djnz = inner + 25;
    p[djnz + 1] = uint8_t(static_cast<int>(inner) - static_cast<int>(djnz + 2));
    return p;
}

Z180Handle *create(FlatBoard &board) {
    const std::vector<uint8_t> code = program();
    for (size_t k = 0; k < code.size(); ++k) board.mem[k] = code[k];
    Z180Config c{};
    c.user = &board;
    c.mem_read = read_mem;
    c.mem_write = write_mem;
    c.io_read = read_io;
    c.io_write = write_io;
    return z180_create(&c);
}

// One z180_step call per step: every call looks at the timers, the serial channels and the
// interrupt sources afresh, as it must when the caller may have changed anything in between.
void BM_StepMix(benchmark::State &state) {
    FlatBoard board;
    Z180Handle *h = create(board);
    uint64_t steps = 0;
    for (auto _ : state) {
        for (int n = 0; n < 1000; ++n) benchmark::DoNotOptimize(z180_step(h));
        steps += 1000;
    }
    state.counters["steps/s"] =
        benchmark::Counter(static_cast<double>(steps), benchmark::Counter::kIsRate);
    state.counters["clocks/step"] =
        static_cast<double>(z180_cycles(h)) / static_cast<double>(steps);
    z180_free(h);
}
BENCHMARK(BM_StepMix);

// The same mix through z180_run in slices of 10000 clocks, as the device runs the core: within a
// slice the step skips what has nothing due.
void BM_RunMix(benchmark::State &state) {
    FlatBoard board;
    Z180Handle *h = create(board);
    for (auto _ : state) benchmark::DoNotOptimize(z180_run(h, 10000));
    const double steps = static_cast<double>(z180_steps(h));
    state.counters["steps/s"] = benchmark::Counter(steps, benchmark::Counter::kIsRate);
    state.counters["clocks/step"] = static_cast<double>(z180_cycles(h)) / steps;
    z180_free(h);
}
BENCHMARK(BM_RunMix);

}  // namespace

BENCHMARK_MAIN();
