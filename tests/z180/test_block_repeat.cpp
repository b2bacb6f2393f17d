// Repeating block transfers (LDIR, LDDR) in the run loop: their repeats are steps like any
// other. Run in slices of z180_run and one z180_step at a time, the same program must give the
// same processor state after every slice, the same memory, and the same callbacks at the same
// clock and step totals, while PRT0 interrupts the copies, the board's hook comes at step
// numbers in the middle of them, a copy reads and writes a page that goes through the
// callbacks, another writes into a ROM page, and one overwrites its own opcode.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "z180/cpu.h"
#include "z180/z180.h"

namespace {

const std::vector<uint8_t> kCopies = {
    0x31, 0x00, 0xF0,  // 0000 LD SP,0xF000
    0x3E, 0x01,        // 0003 LD A,0x01
    0xED, 0x47,        // 0005 LD I,A: vectors at 0x0100
    0xAF,              // 0007 XOR A
    0xED, 0x39, 0x33,  // 0008 OUT0 (IL),A: PRT0 through 0x0104
    0x3E, 0x3C,        // 000B LD A,60
    0xED, 0x39, 0x0E,  // 000D OUT0 (RLDR0L),A
    0xAF,              // 0010 XOR A
    0xED, 0x39, 0x0F,  // 0011 OUT0 (RLDR0H),A: an interrupt every 1220 clocks
    0x3E, 0x11,        // 0014 LD A,0x11
    0xED, 0x39, 0x10,  // 0016 OUT0 (TCR),A: TIE0, TDE0
    0xFB,              // 0019 EI
    0x21, 0x00, 0x20,  // 001A loop: LD HL,0x2000
    0x11, 0x00, 0x30,  // 001D LD DE,0x3000
    0x01, 0x00, 0x03,  // 0020 LD BC,0x0300
    0xED, 0xB0,        // 0023 LDIR: plain to plain, interrupted many times
    0x21, 0xFF, 0x32,  // 0025 LD HL,0x32FF
    0x11, 0xFF, 0x5F,  // 0028 LD DE,0x5FFF
    0x01, 0x00, 0x02,  // 002B LD BC,0x0200
    0xED, 0xB8,        // 002E LDDR: into the page behind the callbacks
    0x21, 0x00, 0x5E,  // 0030 LD HL,0x5E00
    0x11, 0x00, 0x40,  // 0033 LD DE,0x4000
    0x01, 0x00, 0x01,  // 0036 LD BC,0x0100
    0xED, 0xB0,        // 0039 LDIR: out of it
    0x21, 0x00, 0x21,  // 003B LD HL,0x2100
    0x11, 0x45, 0x00,  // 003E LD DE,0x0045
    0x01, 0x05, 0x00,  // 0041 LD BC,0x0005
    0xED, 0xB8,        // 0044 LDDR: its first byte turns it into LDD, which overwrites the ED
    0x3E, 0xED,        // 0046 LD A,0xED
    0x32, 0x44, 0x00,  // 0048 LD (0x0044),A
    0x3E, 0xB8,        // 004B LD A,0xB8
    0x32, 0x45, 0x00,  // 004D LD (0x0045),A
    0x21, 0x00, 0x20,  // 0050 LD HL,0x2000
    0x11, 0x00, 0x60,  // 0053 LD DE,0x6000
    0x01, 0x40, 0x00,  // 0056 LD BC,0x0040
    0xED, 0xB0,        // 0059 LDIR: into the ROM page
    0x2A, 0x00, 0x41,  // 005B LD HL,(0x4100)
    0x23,              // 005E INC HL
    0x22, 0x00, 0x41,  // 005F LD (0x4100),HL: rounds of the loop
    0xC3, 0x1A, 0x00,  // 0062 JP loop
};

const std::vector<uint8_t> kTimerHandler = {
    0xF5,              // 0200 PUSH AF
    0xED, 0x38, 0x10,  // 0201 IN0 A,(TCR)
    0xED, 0x38, 0x0C,  // 0204 IN0 A,(TMDR0L): clears TIF0
    0x2A, 0x02, 0x41,  // 0207 LD HL,(0x4102)
    0x23,              // 020A INC HL
    0x22, 0x02, 0x41,  // 020B LD (0x4102),HL: interrupts taken
    0xF1,              // 020E POP AF
    0xFB,              // 020F EI
    0xED, 0x4D,        // 0210 RETI
};

struct Call {
    char kind;
    uint32_t a, b;
    uint64_t cycles, steps;
    bool operator==(const Call &) const = default;
};

// All of memory plain except physical page 5, which goes through the callbacks, and page 6,
// a ROM. The hook is declared at step numbers that move on by an odd stride each time.
class CopyBoard {
public:
    CopyBoard() {
        mem.assign(1u << 20, 0);
        for (size_t k = 0; k < kCopies.size(); ++k) mem[k] = kCopies[k];
        for (size_t k = 0; k < kTimerHandler.size(); ++k) mem[0x0200 + k] = kTimerHandler[k];
        mem[0x0104] = 0x00;
        mem[0x0105] = 0x02;
        for (uint32_t a = 0x2000; a < 0x2300; ++a) mem[a] = static_cast<uint8_t>(a * 7 + 3);
        mem[0x2100] = 0xA8;  // LDD
        Z180Config c{};
        c.user = this;
        c.mem_read = [](void *u, uint32_t a) -> uint8_t {
            CopyBoard &b = of(u);
            b.log('r', a, b.mem[a & 0xFFFFF]);
            return b.mem[a & 0xFFFFF];
        };
        c.mem_write = [](void *u, uint32_t a, uint8_t v) {
            CopyBoard &b = of(u);
            b.log('w', a, v);
            b.mem[a & 0xFFFFF] = v;
        };
        c.on_step = [](void *u, uint16_t pc) {
            CopyBoard &b = of(u);
            b.log('s', pc, 0);
            b.next_hook += 211 + z180_steps(b.h) % 13;
            z180_step_hook_at(b.h, Z180_NEVER, b.next_hook);
        };
        h = z180_create(&c);
        z180_map_memory(h, 0, 5, mem.data(), 0);
        z180_map_memory(h, 6, 1, mem.data() + 6 * Z180_PAGE_BYTES, 1);
        z180_map_memory(h, 7, Z180_PAGES - 7, mem.data() + 7 * Z180_PAGE_BYTES, 0);
        z180_step_hook_at(h, Z180_NEVER, next_hook);
    }
    ~CopyBoard() { z180_free(h); }
    CopyBoard(const CopyBoard &) = delete;
    CopyBoard &operator=(const CopyBoard &) = delete;

    static CopyBoard &of(void *u) { return *static_cast<CopyBoard *>(u); }
    void log(char kind, uint32_t a, uint32_t b) {
        calls.push_back({kind, a, b, z180_cycles(h), z180_steps(h)});
    }
    std::vector<uint64_t> state() const {
        const Z8S180Cpu &c = *h->processor;
        return {h->cycles, h->steps, h->step_pc, c.pc,   c.sp,   c.af,         c.bc,
                c.de,      c.hl,     c.r,        c.iff1, c.iff2, c.timers.tcr, c.timers.tmdr[0]};
    }
    uint16_t word(uint32_t a) const { return static_cast<uint16_t>(mem[a] | (mem[a + 1] << 8)); }

    std::vector<uint8_t> mem;
    std::vector<Call> calls;
    uint64_t next_hook = 50;
    Z180Handle *h = nullptr;
};

std::string describe(const Call &e) {
    return std::string(1, e.kind) + " " + std::to_string(e.a) + " " + std::to_string(e.b) +
           " at clock " + std::to_string(e.cycles) + ", step " + std::to_string(e.steps);
}

std::string first_difference(const std::vector<Call> &a, const std::vector<Call> &b) {
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t k = 0; k < n; ++k)
        if (!(a[k] == b[k]))
            return "call " + std::to_string(k) + ": " + describe(a[k]) + " against " +
                   describe(b[k]);
    return "lengths " + std::to_string(a.size()) + " and " + std::to_string(b.size());
}

TEST(BlockRepeat, RunLoopMatchesSingleSteps) {
    for (const uint64_t slice : {uint64_t{5}, uint64_t{97}, uint64_t{10000}, uint64_t{1} << 20}) {
        SCOPED_TRACE("slices of " + std::to_string(slice));
        CopyBoard run, step;
        while (z180_cycles(run.h) < 600000) {
            const uint64_t ran = z180_run(run.h, slice);
            uint64_t stepped = 0;
            while (stepped < ran)
                stepped += static_cast<uint64_t>(static_cast<int64_t>(z180_step(step.h)));
            ASSERT_EQ(ran, stepped);
            ASSERT_EQ(run.state(), step.state());
        }
        EXPECT_TRUE(run.calls == step.calls) << first_difference(run.calls, step.calls);
        EXPECT_EQ(run.mem, step.mem);
        // The program got round its loop, under interrupts, with the self-modified copy undone
        // each time and the ROM page untouched.
        EXPECT_GE(run.word(0x4100), 8);
        EXPECT_GE(run.word(0x4102), 300);
        EXPECT_EQ(run.mem[0x0044], 0xED);
        EXPECT_EQ(run.mem[0x6000], 0x00);
    }
}

}  // namespace
