// What a board may declare so that the core leaves calls out (z180_step_hook_at,
// z180_carrier_stable_until, z180_serial_input, z180_map_memory) changes nothing the firmware
// or the board can see: the same bytes at the same clock and step totals as on a board that
// declares nothing and is asked at every step and every bit time.
#include <cstdint>
#include <deque>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "z180/cpu.h"
#include "z180/z180.h"

namespace {

// Channel 1 at 160 clocks a bit echoes every byte it receives; between looks at STAT1 the
// program counts down B, so that most steps take the fast path.
const std::vector<uint8_t> kEcho = {
    0x3E, 0x00,        // LD A,0x00
    0xED, 0x39, 0x03,  // OUT0 (CNTLB1),A: divide by 10 and 16
    0x3E, 0x64,        // LD A,0x64
    0xED, 0x39, 0x01,  // OUT0 (CNTLA1),A: RE, TE, 8 data bits
    0x06, 0x40,        // loop: LD B,0x40
    0x10, 0xFE,        // DJNZ $
    0xED, 0x38, 0x05,  // IN0 A,(STAT1)
    0xE6, 0x80,        // AND RDRF
    0x28, 0xF5,        // JR Z,loop
    0xED, 0x38, 0x09,  // IN0 A,(RDR1)
    0xED, 0x39, 0x07,  // OUT0 (TDR1),A
    0x18, 0xED,        // JR loop
};

struct Sent {
    uint8_t value;
    uint64_t cycles, steps;
    bool operator==(const Sent &) const = default;
};

// Bytes arrive for channel 1 at fixed step numbers (from on_step) and from outside between
// calls (offer). A declaring board says when its hook is next due, that its carrier never
// changes and whether it has a byte, and hands the core its memory.
class EchoBoard {
public:
    explicit EchoBoard(bool declares) : declares(declares) {
        mem.assign(1u << 20, 0);
        for (size_t k = 0; k < kEcho.size(); ++k) mem[k] = kEcho[k];
        Z180Config c{};
        c.user = this;
        c.mem_read = [](void *u, uint32_t a) -> uint8_t {
            ++of(u).memory_calls;
            return of(u).mem[a & 0xFFFFF];
        };
        c.mem_write = [](void *u, uint32_t a, uint8_t v) {
            ++of(u).memory_calls;
            of(u).mem[a & 0xFFFFF] = v;
        };
        c.serial_rx = [](void *u, int ch) -> int {
            EchoBoard &b = of(u);
            ++b.polls;
            if (ch != 1 || b.queue.empty()) return -1;
            const int v = b.queue.front();
            b.queue.pop_front();
            b.declare_input();
            return v;
        };
        c.serial_tx = [](void *u, int ch, uint8_t v) {
            EchoBoard &b = of(u);
            if (ch == 1) b.sent.push_back({v, z180_cycles(b.h), z180_steps(b.h)});
        };
        c.serial_dcd = [](void *u, int) -> int {
            ++of(u).carrier_polls;
            return 1;
        };
        c.on_step = [](void *u, uint16_t) {
            EchoBoard &b = of(u);
            ++b.hooks;
            if (b.next_arrival < std::size(kArrivals) &&
                z180_steps(b.h) >= kArrivals[b.next_arrival]) {
                for (int k = 0; k < 2; ++k)
                    b.queue.push_back(static_cast<uint8_t>(0x30 + b.next_arrival * 2 + k));
                ++b.next_arrival;
                b.declare_input();
            }
            b.declare_hook();
        };
        h = z180_create(&c);
        if (declares) {
            z180_map_memory(h, 0, Z180_PAGES, mem.data(), 0);
            z180_carrier_stable_until(h, Z180_NEVER);
            z180_serial_input(h, 0, 0);
            declare_input();
            declare_hook();
        }
        carrier_polls_at_creation = carrier_polls;
    }
    ~EchoBoard() { z180_free(h); }
    EchoBoard(const EchoBoard &) = delete;
    EchoBoard &operator=(const EchoBoard &) = delete;

    static EchoBoard &of(void *u) { return *static_cast<EchoBoard *>(u); }
    void declare_input() {
        if (declares) z180_serial_input(h, 1, !queue.empty());
    }
    void declare_hook() {
        if (declares)
            z180_step_hook_at(h, Z180_NEVER,
                              next_arrival < std::size(kArrivals) ? kArrivals[next_arrival]
                                                                  : Z180_NEVER);
    }
    void offer(uint8_t v) {
        queue.push_back(v);
        declare_input();
    }
    std::vector<uint64_t> state() const {
        const Z8S180Cpu &c = *h->processor;
        std::vector<uint64_t> s = {h->cycles, h->steps, c.pc, c.af, c.bc, c.iff1};
        for (const AsciChannel &a : c.asci)
            for (uint64_t v : {uint64_t{a.stat}, uint64_t{a.rdr}, uint64_t{a.tdr}, a.next_event,
                               uint64_t(a.countdown), uint64_t(a.rx_left), uint64_t(a.tx_left),
                               uint64_t(a.queue_count)})
                s.push_back(v);
        return s;
    }

    static constexpr uint64_t kArrivals[] = {500, 2000, 2001, 9000};
    bool declares;
    std::vector<uint8_t> mem;
    std::deque<uint8_t> queue;
    size_t next_arrival = 0;
    std::vector<Sent> sent;
    uint64_t polls = 0, carrier_polls = 0, carrier_polls_at_creation = 0, hooks = 0,
             memory_calls = 0;
    Z180Handle *h = nullptr;
};

TEST(BoardEvents, DeclaringBoardSeesWhatAnAskedBoardSees) {
    for (const uint64_t slice : {uint64_t{7}, uint64_t{97}, uint64_t{10000}}) {
        SCOPED_TRACE("slices of " + std::to_string(slice));
        EchoBoard asked(false), declaring(true);
        uint64_t offered = 0;
        while (z180_cycles(declaring.h) < 400000) {
            const uint64_t ran = z180_run(declaring.h, slice);
            uint64_t stepped = 0;
            while (stepped < ran)
                stepped += static_cast<uint64_t>(static_cast<int64_t>(z180_step(asked.h)));
            ASSERT_EQ(ran, stepped);
            ASSERT_EQ(declaring.state(), asked.state());
            // A byte from outside between calls, now and then.
            if (z180_cycles(declaring.h) / 50000 > offered) {
                ++offered;
                asked.offer(static_cast<uint8_t>(0x60 + offered));
                declaring.offer(static_cast<uint8_t>(0x60 + offered));
            }
        }
        EXPECT_GE(declaring.sent.size(), 2 * std::size(EchoBoard::kArrivals) + offered - 1);
        EXPECT_TRUE(declaring.sent == asked.sent);
        EXPECT_EQ(declaring.mem, asked.mem);
        // What the declarations saved: a hook per arrival, no carrier poll after creation, a
        // poll per byte received, no memory callback.
        EXPECT_EQ(declaring.hooks, std::size(EchoBoard::kArrivals));
        EXPECT_EQ(declaring.carrier_polls, declaring.carrier_polls_at_creation);
        EXPECT_EQ(declaring.polls,
                  2 * std::size(EchoBoard::kArrivals) + offered - declaring.queue.size());
        EXPECT_EQ(declaring.memory_calls, 0u);
        EXPECT_GT(asked.hooks, 10000u);
        EXPECT_GT(asked.polls, 1000u);
    }
}

// A clock-total hook time: on_step comes at the first step that begins at or past it, and the
// declaration holds, so every step after it calls as well until the board moves it.
TEST(BoardEvents, HookAtAClockTotal) {
    for (const bool single_steps : {false, true}) {
        SCOPED_TRACE(single_steps ? "z180_step" : "z180_run");
        EchoBoard b(true);
        b.next_arrival = std::size(EchoBoard::kArrivals);  // no step-number hooks
        z180_step_hook_at(b.h, 1000, Z180_NEVER);
        const uint64_t hooks_before = b.hooks;
        uint64_t start = 0, previous = 0;
        while (b.hooks == hooks_before) {
            previous = start;
            start = z180_cycles(b.h);
            if (single_steps)
                z180_step(b.h);
            else
                z180_run(b.h, 1);
        }
        EXPECT_GE(start, 1000u);
        EXPECT_LT(previous, 1000u);
        // The hook re-declared the step schedule only: the clock time is gone.
        const uint64_t hooks_after = b.hooks;
        z180_run(b.h, 5000);
        EXPECT_EQ(b.hooks, hooks_after);
        // A schedule that is never moved calls at every step.
        b.declares = false;
        z180_step_hook_at(b.h, 0, Z180_NEVER);
        const uint64_t steps = z180_steps(b.h);
        z180_run(b.h, 3000);
        EXPECT_EQ(b.hooks - hooks_after, z180_steps(b.h) - steps);
    }
}

}  // namespace
