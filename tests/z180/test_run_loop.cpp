// The run loop against the step taken one call at a time.
//
// z180_run keeps the timers, the serial channels and the interrupt check on next-event times
// within a call, while every call of z180_step looks at everything afresh. Both must give the
// same machine: the same callbacks in the same order with the same arguments at the same clock
// and step totals, the same clocks per call and the same processor state afterwards. Each case
// is a small program that keeps one group of on-chip units busy; it runs once through z180_run
// in slices of several sizes and once through single steps that end the same slices.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "z180/cpu.h"
#include "z180/z180.h"

namespace {

struct Segment {
    uint16_t at;
    std::vector<uint8_t> bytes;
};

struct Program {
    const char *name;
    const char *what;
    bool lines;  // the board raises INT0-INT2 and NMI (see LoggingBoard)
    uint64_t clocks;
    std::vector<Segment> segments;
};

// One callback as the board saw it, with the clock and step totals at the time.
struct Event {
    char kind;
    uint32_t a, b;
    uint64_t cycles, steps;
    bool operator==(const Event &) const = default;
};

std::string describe(const Event &e) {
    return std::string(1, e.kind) + " " + std::to_string(e.a) + " " + std::to_string(e.b) +
           " at clock " + std::to_string(e.cycles) + ", step " + std::to_string(e.steps);
}

// Flat memory and a board that logs every callback. For the programs that want it, its step
// hook raises INT0, INT1, INT2 and NMI on a fixed schedule of step numbers; reading port
// 0x80 + n lowers line n again. The serial
// lines deliver a byte at every fifth (channel 0) or seventh (channel 1) poll, and the carrier of
// channel 0 drops for 300 of every 1500 steps.
class LoggingBoard {
public:
    explicit LoggingBoard(const Program &p) : lines(p.lines) {
        mem.assign(1u << 20, 0);
        for (const Segment &s : p.segments)
            for (size_t k = 0; k < s.bytes.size(); ++k) mem[(s.at + k) & 0xFFFF] = s.bytes[k];
        Z180Config c{};
        c.user = this;
        c.mem_read = [](void *u, uint32_t a) -> uint8_t {
            LoggingBoard &b = of(u);
            const uint8_t v = b.mem[a & 0xFFFFF];
            b.log('r', a, v);
            return v;
        };
        c.mem_write = [](void *u, uint32_t a, uint8_t v) {
            LoggingBoard &b = of(u);
            b.log('w', a, v);
            b.mem[a & 0xFFFFF] = v;
        };
        c.io_read = [](void *u, uint16_t port) -> uint8_t {
            LoggingBoard &b = of(u);
            b.log('i', port, 0);
            const unsigned p = port & 0xFF;
            if (p >= 0x80 && p <= 0x83) z180_set_line(b.h, static_cast<int>(p - 0x80), 0);
            return static_cast<uint8_t>(port);
        };
        c.io_write = [](void *u, uint16_t port, uint8_t v) { of(u).log('o', port, v); };
        c.serial_rx = [](void *u, int ch) -> int {
            LoggingBoard &b = of(u);
            const uint32_t n = b.polls[ch]++;
            const int v = n % (ch == 0 ? 5u : 7u) == 4 ? static_cast<int>(n & 0xFF) : -1;
            b.log('x', static_cast<uint32_t>(ch), static_cast<uint32_t>(v));
            return v;
        };
        c.serial_tx = [](void *u, int ch, uint8_t v) {
            of(u).log('t', static_cast<uint32_t>(ch), v);
        };
        c.serial_dcd = [](void *u, int ch) -> int {
            LoggingBoard &b = of(u);
            const int v = b.dcd_calls++ % 1500 < 1200;
            b.log('d', static_cast<uint32_t>(ch), static_cast<uint32_t>(v));
            return v;
        };
        c.on_step = [](void *u, uint16_t pc) {
            LoggingBoard &b = of(u);
            b.log('s', pc, 0);
            if (!b.lines) return;
            const uint64_t n = z180_steps(b.h);
            if (n % 97 == 0) z180_set_line(b.h, Z180_INT0, 1);
            if (n % 131 == 0) z180_set_line(b.h, Z180_INT1, 1);
            if (n % 173 == 0) z180_set_line(b.h, Z180_INT2, 1);
            if (n % 1009 == 0) z180_set_line(b.h, Z180_NMI, 1);
        };
        h = z180_create(&c);
    }
    ~LoggingBoard() { z180_free(h); }
    LoggingBoard(const LoggingBoard &) = delete;
    LoggingBoard &operator=(const LoggingBoard &) = delete;

    static LoggingBoard &of(void *u) { return *static_cast<LoggingBoard *>(u); }
    // (Creation already asks for the carrier, before the handle is there.)
    void log(char kind, uint32_t a, uint32_t b) {
        events.push_back({kind, a, b, h ? z180_cycles(h) : 0, h ? z180_steps(h) : 0});
    }

    // Everything of the processor that a later step or the board can see.
    std::vector<uint64_t> state() const {
        const Z8S180Cpu &c = *h->processor;
        std::vector<uint64_t> s = {
            h->cycles,
            h->steps,
            h->step_pc,
            c.pc,
            c.sp,
            c.af,
            c.bc,
            c.de,
            c.hl,
            c.ix,
            c.iy,
            c.af_alt,
            c.bc_alt,
            c.de_alt,
            c.hl_alt,
            c.r,
            c.r7,
            c.iff1,
            c.iff2,
            static_cast<uint64_t>(c.halt_state),
            c.im,
            c.i,
            c.ei_delay,
            c.mode0_pending,
            c.nmi_level,
            c.nmi_edge,
            c.dcntl,
            c.il,
            c.itc,
            c.icr,
            c.cbar,
            c.cbr,
            c.bbr,
            c.timers.prescale10,
            c.timers.frc,
            c.timers.tcr,
            c.timers.tmdr_latched,
            c.timers.latched_high[0],
            c.timers.latched_high[1],
            c.timers.tif_armed[0],
            c.timers.tif_armed[1],
            c.timers.tmdr[0],
            c.timers.tmdr[1],
            c.timers.rldr[0],
            c.timers.rldr[1],
            c.dma.sar0,
            c.dma.dar0,
            c.dma.bcr0,
            c.dma.dstat,
            c.dma.dmode,
        };
        for (uint8_t v : c.irq_pending) s.push_back(v);
        for (uint8_t v : c.int_line) s.push_back(v);
        for (const AsciChannel &a : c.asci) {
            for (uint64_t v :
                 {uint64_t{a.cntla}, uint64_t{a.cntlb}, uint64_t{a.stat}, uint64_t{a.tdr},
                  uint64_t{a.rdr}, uint64_t{a.asext}, uint64_t{a.astc}, uint64_t(a.carrier),
                  uint64_t(a.queue_head), uint64_t(a.queue_count), uint64_t(a.frame_bits),
                  uint64_t(a.divisor), uint64_t(a.period), a.next_event, uint64_t(a.countdown),
                  uint64_t(a.rx_left), uint64_t{a.rx_byte}, uint64_t(a.tx_left),
                  uint64_t{a.tx_byte}})
                s.push_back(v);
            for (int k = 0; k < 4; ++k) {
                s.push_back(a.queue_data[k]);
                s.push_back(a.queue_status[k]);
            }
        }
        return s;
    }

    const bool lines;
    std::vector<uint8_t> mem;
    std::vector<Event> events;
    uint32_t polls[2] = {0, 0};
    uint32_t dcd_calls = 0;
    Z180Handle *h = nullptr;
};

const Program kPrograms[] = {
    {"timers",
     "PRT0 and PRT1 interrupts at short reloads, FRC and TMDR0 read while counting, HALT until the "
     "next interrupt",
     false,
     400000,
     {
         {0x0000,
          {
              0x31, 0x00, 0xF0,  // ld sp, 0xF000
              0x3E, 0x10,        // ld a, 0x10
              0xED, 0x47,        // ld i, a
              0xAF,              // xor a
              0xED, 0x39, 0x33,  // out0 (0x33), a
              0x3E, 0x3C,        // ld a, 60
              0xED, 0x39, 0x0E,  // out0 (0x0E), a
              0xAF,              // xor a
              0xED, 0x39, 0x0F,  // out0 (0x0F), a
              0x3E, 0x25,        // ld a, 37
              0xED, 0x39, 0x16,  // out0 (0x16), a
              0xAF,              // xor a
              0xED, 0x39, 0x17,  // out0 (0x17), a
              0x3E, 0x33,        // ld a, 0x33
              0xED, 0x39, 0x10,  // out0 (0x10), a
              0xFB,              // ei
              0x21, 0x00, 0x20,  // loop: ld hl, 0x2000
              0x11, 0x00, 0x30,  // ld de, 0x3000
              0x01, 0x10, 0x00,  // ld bc, 0x0010
              0xED, 0xB0,        // ldir
              0xED, 0x38, 0x18,  // in0 a, (0x18)
              0x32, 0x00, 0x40,  // ld (0x4000), a
              0xED, 0x38, 0x0C,  // in0 a, (0x0C)
              0x32, 0x01, 0x40,  // ld (0x4001), a
              0x3A, 0x02, 0x40,  // ld a, (0x4002)
              0x3C,              // inc a
              0x32, 0x02, 0x40,  // ld (0x4002), a
              0xE6, 0x07,        // and 0x07
              0x20, 0xDE,        // jr nz, loop
              0x76,              // halt
              0x18, 0xDB,        // jr loop
              0xF5,              // prt0: push af
              0xED, 0x38, 0x10,  // in0 a, (0x10)
              0xED, 0x38, 0x0C,  // in0 a, (0x0C)
              0x3A, 0x03, 0x40,  // ld a, (0x4003)
              0x3C,              // inc a
              0x32, 0x03, 0x40,  // ld (0x4003), a
              0xF1,              // pop af
              0xFB,              // ei
              0xED, 0x4D,        // reti
              0xF5,              // prt1: push af
              0xED, 0x38, 0x10,  // in0 a, (0x10)
              0xED, 0x38, 0x15,  // in0 a, (0x15)
              0xF1,              // pop af
              0xFB,              // ei
              0xED, 0x4D,        // reti
          }},
         {0x1004,
          {
              0x48, 0x00,  // .dw prt0
              0x5A, 0x00,  // .dw prt1
          }},

     }},
    {"serial",
     "both serial channels sending and receiving under interrupts, carrier dropping, bit rate and "
     "BRG changes mid-character",
     false,
     600000,
     {
         {0x0000,
          {
              0x31, 0x00, 0xF0,  // ld sp, 0xF000
              0x3E, 0x20,        // ld a, 0x20
              0xED, 0x47,        // ld i, a
              0xAF,              // xor a
              0xED, 0x39, 0x33,  // out0 (0x33), a
              0xED, 0x39, 0x02,  // out0 (0x02), a
              0x3E, 0x01,        // ld a, 0x01
              0xED, 0x39, 0x03,  // out0 (0x03), a
              0x3E, 0x64,        // ld a, 0x64
              0xED, 0x39, 0x00,  // out0 (0x00), a
              0xED, 0x39, 0x01,  // out0 (0x01), a
              0x3E, 0x08,        // ld a, 0x08
              0xED, 0x39, 0x04,  // out0 (0x04), a
              0x3E, 0x09,        // ld a, 0x09
              0xED, 0x39, 0x05,  // out0 (0x05), a
              0xFB,              // ei
              0xED, 0x38, 0x04,  // loop: in0 a, (0x04)
              0xE6, 0x02,        // and 0x02
              0x28, 0x0A,        // jr z, busy
              0x3A, 0x00, 0x50,  // ld a, (0x5000)
              0x3C,              // inc a
              0x32, 0x00, 0x50,  // ld (0x5000), a
              0xED, 0x39, 0x06,  // out0 (0x06), a
              0x21, 0x02, 0x50,  // busy: ld hl, 0x5002
              0x34,              // inc (hl)
              0x20, 0xE9,        // jr nz, loop
              0xED, 0x38, 0x12,  // in0 a, (0x12)
              0xEE, 0x08,        // xor 0x08
              0xED, 0x39, 0x12,  // out0 (0x12), a
              0x3E, 0x30,        // ld a, 0x30
              0xED, 0x39, 0x1A,  // out0 (0x1A), a
              0xED, 0x38, 0x02,  // in0 a, (0x02)
              0xEE, 0x01,        // xor 0x01
              0xED, 0x39, 0x02,  // out0 (0x02), a
              0x3E, 0x08,        // ld a, 0x08
              0xED, 0x39, 0x04,  // out0 (0x04), a
              0x18, 0xCD,        // jr loop
              0xF5,              // asci0: push af
              0xED, 0x38, 0x04,  // in0 a, (0x04)
              0xE6, 0x80,        // and 0x80
              0x28, 0x08,        // jr z, asci0_carrier
              0xED, 0x38, 0x08,  // in0 a, (0x08)
              0x32, 0x00, 0x51,  // ld (0x5100), a
              0x18, 0x04,        // jr asci0_done
              0xAF,              // asci0_carrier: xor a
              0xED, 0x39, 0x04,  // out0 (0x04), a
              0xF1,              // asci0_done: pop af
              0xFB,              // ei
              0xED, 0x4D,        // reti
              0xF5,              // asci1: push af
              0xED, 0x38, 0x05,  // in0 a, (0x05)
              0xE6, 0x80,        // and 0x80
              0x28, 0x05,        // jr z, asci1_tx
              0xED, 0x38, 0x09,  // in0 a, (0x09)
              0x18, 0x13,        // jr asci1_done
              0x3A, 0x01, 0x50,  // asci1_tx: ld a, (0x5001)
              0x3C,              // inc a
              0x32, 0x01, 0x50,  // ld (0x5001), a
              0xED, 0x39, 0x07,  // out0 (0x07), a
              0xFE, 0x10,        // cp 0x10
              0x38, 0x05,        // jr c, asci1_done
              0x3E, 0x08,        // ld a, 0x08
              0xED, 0x39, 0x05,  // out0 (0x05), a
              0xF1,              // asci1_done: pop af
              0xFB,              // ei
              0xED, 0x4D,        // reti
          }},
         {0x200E,
          {
              0x59, 0x00,  // .dw asci0
              0x71, 0x00,  // .dw asci1
          }},

     }},
    {"dma",
     "DMA channel 0 alternating cycle-steal and burst copies under its end-of-count interrupt, "
     "wait states changing",
     false,
     400000,
     {
         {0x0000,
          {
              0x31, 0x00, 0xF0,  // ld sp, 0xF000
              0x3E, 0x30,        // ld a, 0x30
              0xED, 0x47,        // ld i, a
              0xAF,              // xor a
              0xED, 0x39, 0x33,  // out0 (0x33), a
              0xCD, 0x1C, 0x00,  // call start_dma
              0xFB,              // ei
              0x21, 0x00, 0x60,  // loop: ld hl, 0x6000
              0x34,              // inc (hl)
              0x3A, 0x01, 0x60,  // ld a, (0x6001)
              0x86,              // add a, (hl)
              0x32, 0x01, 0x60,  // ld (0x6001), a
              0x18, 0xF3,        // jr loop
              0xAF,              // start_dma: xor a
              0xED, 0x39, 0x20,  // out0 (0x20), a
              0x3E, 0x10,        // ld a, 0x10
              0xED, 0x39, 0x21,  // out0 (0x21), a
              0xAF,              // xor a
              0xED, 0x39, 0x22,  // out0 (0x22), a
              0xED, 0x39, 0x23,  // out0 (0x23), a
              0x3E, 0x70,        // ld a, 0x70
              0xED, 0x39, 0x24,  // out0 (0x24), a
              0xAF,              // xor a
              0xED, 0x39, 0x25,  // out0 (0x25), a
              0x3E, 0x21,        // ld a, 0x21
              0xED, 0x39, 0x26,  // out0 (0x26), a
              0xAF,              // xor a
              0xED, 0x39, 0x27,  // out0 (0x27), a
              0x3A, 0x02, 0x60,  // ld a, (0x6002)
              0xEE, 0x02,        // xor 0x02
              0x32, 0x02, 0x60,  // ld (0x6002), a
              0xED, 0x39, 0x31,  // out0 (0x31), a
              0xED, 0x38, 0x32,  // in0 a, (0x32)
              0xEE, 0xC0,        // xor 0xC0
              0xED, 0x39, 0x32,  // out0 (0x32), a
              0x3E, 0x64,        // ld a, 0x64
              0xED, 0x39, 0x30,  // out0 (0x30), a
              0xC9,              // ret
              0xF5,              // dma0: push af
              0xCD, 0x1C, 0x00,  // call start_dma
              0xF1,              // pop af
              0xFB,              // ei
              0xED, 0x4D,        // reti
          }},
         {0x3008,
          {
              0x57, 0x00,  // .dw dma0
          }},

     }},
    {"iostp",
     "SLP with interrupts disabled woken by PRT0, IOSTP stopping the timers and the serial channel "
     "between",
     false,
     400000,
     {
         {0x0000,
          {
              0x31, 0x00, 0xF0,  // ld sp, 0xF000
              0x3E, 0x14,        // ld a, 20
              0xED, 0x39, 0x0E,  // out0 (0x0E), a
              0xAF,              // xor a
              0xED, 0x39, 0x0F,  // out0 (0x0F), a
              0x3E, 0x11,        // ld a, 0x11
              0xED, 0x39, 0x10,  // out0 (0x10), a
              0xAF,              // xor a
              0xED, 0x39, 0x02,  // out0 (0x02), a
              0x3E, 0x64,        // ld a, 0x64
              0xED, 0x39, 0x00,  // out0 (0x00), a
              0xF3,              // di
              0xED, 0x76,        // loop: slp
              0xED, 0x38, 0x10,  // in0 a, (0x10)
              0xED, 0x38, 0x0C,  // in0 a, (0x0C)
              0xED, 0x38, 0x04,  // in0 a, (0x04)
              0xE6, 0x02,        // and 0x02
              0x28, 0x05,        // jr z, no_tx
              0x3E, 0x5A,        // ld a, 0x5A
              0xED, 0x39, 0x06,  // out0 (0x06), a
              0xED, 0x38, 0x04,  // no_tx: in0 a, (0x04)
              0xE6, 0x80,        // and 0x80
              0x28, 0x03,        // jr z, no_rx
              0xED, 0x38, 0x08,  // in0 a, (0x08)
              0x3E, 0x20,        // no_rx: ld a, 0x20
              0xED, 0x39, 0x3F,  // out0 (0x3F), a
              0x06, 0x28,        // ld b, 40
              0x10, 0xFE,        // spin: djnz spin
              0xAF,              // xor a
              0xED, 0x39, 0x3F,  // out0 (0x3F), a
              0xED, 0x38, 0x18,  // in0 a, (0x18)
              0x32, 0x00, 0x70,  // ld (0x7000), a
              0x18, 0xCD,        // jr loop
          }},

     }},
    {"lines",
     "INT0 in modes 0, 1 and 2, INT1, INT2 and NMI raised by the board from its step hook, lowered "
     "by port reads",
     true,
     400000,
     {
         {0x0000,
          {
              0xC3, 0x00, 0x01,  // jp start
          }},
         {0x0038,
          {
              0xF5,        // push af
              0xDB, 0x80,  // in a, (0x80)
              0xF1,        // pop af
              0xFB,        // ei
              0xED, 0x4D,  // reti
          }},
         {0x0066,
          {
              0xF5,        // push af
              0xDB, 0x83,  // in a, (0x83)
              0xF1,        // pop af
              0xED, 0x45,  // retn
          }},
         {0x0100,
          {
              0x31, 0x00, 0xF0,        // start: ld sp, 0xF000
              0x3E, 0x40,              // ld a, 0x40
              0xED, 0x47,              // ld i, a
              0x3E, 0x20,              // ld a, 0x20
              0xED, 0x39, 0x33,        // out0 (0x33), a
              0x3E, 0x07,              // ld a, 0x07
              0xED, 0x39, 0x34,        // out0 (0x34), a
              0xED, 0x46,              // im 0
              0xFB,                    // ei
              0xDD, 0x21, 0x00, 0x60,  // loop: ld ix, 0x6000
              0xDD, 0x7E, 0x00,        // ld a, (ix+0)
              0x3C,                    // inc a
              0xDD, 0x77, 0x00,        // ld (ix+0), a
              0xE6, 0x3F,              // and 0x3F
              0x20, 0xF1,              // jr nz, loop
              0x3A, 0x10, 0x60,        // ld a, (0x6010)
              0x3C,                    // inc a
              0xFE, 0x03,              // cp 3
              0x38, 0x01,              // jr c, mode_ok
              0xAF,                    // xor a
              0x32, 0x10, 0x60,        // mode_ok: ld (0x6010), a
              0xB7,                    // or a
              0x20, 0x04,              // jr nz, not0
              0xED, 0x46,              // im 0
              0x18, 0xDE,              // jr loop
              0xFE, 0x01,              // not0: cp 1
              0x20, 0x04,              // jr nz, is2
              0xED, 0x56,              // im 1
              0x18, 0xD6,              // jr loop
              0xED, 0x5E,              // is2: im 2
              0x18, 0xD2,              // jr loop
              0xF5,                    // int1: push af
              0xDB, 0x81,              // in a, (0x81)
              0xF1,                    // pop af
              0xFB,                    // ei
              0xED, 0x4D,              // reti
              0xF5,                    // int2: push af
              0xDB, 0x82,              // in a, (0x82)
              0xF1,                    // pop af
              0xFB,                    // ei
              0xED, 0x4D,              // reti
          }},
         {0x4020,
          {
              0x42, 0x01,  // .dw int1
              0x49, 0x01,  // .dw int2
          }},
         {0x40FF,
          {
              0x38, 0x00,  // .dw 0x0038
          }},

     }},
};

// The first place where two event logs part, for the failure message.
std::string first_difference(const std::vector<Event> &a, const std::vector<Event> &b) {
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t k = 0; k < n; ++k)
        if (!(a[k] == b[k]))
            return "event " + std::to_string(k) + ": " + describe(a[k]) + " against " +
                   describe(b[k]);
    return "lengths " + std::to_string(a.size()) + " and " + std::to_string(b.size());
}

TEST(RunLoop, SlicesMatchSingleSteps) {
    for (const Program &p : kPrograms) {
        for (const uint64_t slice :
             {uint64_t{5}, uint64_t{97}, uint64_t{10000}, uint64_t{1} << 20}) {
            SCOPED_TRACE(std::string(p.name) + " (" + p.what + "), slices of " +
                         std::to_string(slice));
            LoggingBoard run(p), step(p);
            while (z180_cycles(run.h) < p.clocks) {
                const uint64_t ran = z180_run(run.h, slice);
                uint64_t stepped = 0;
                while (stepped < slice)
                    stepped += static_cast<uint64_t>(static_cast<int64_t>(z180_step(step.h)));
                ASSERT_EQ(ran, stepped);
                ASSERT_EQ(run.state(), step.state());
            }
            EXPECT_EQ(run.events.size(), step.events.size());
            EXPECT_TRUE(run.events == step.events) << first_difference(run.events, step.events);
            EXPECT_EQ(run.mem, step.mem);
        }
    }
}

// The programs do reach what they are meant to exercise; a program that got stuck early would
// make the comparison above say little.
TEST(RunLoop, ProgramsReachTheirEvents) {
    struct Case {
        const char *name;
        char kind;
        uint32_t a;
        size_t at_least;
    };
    const Case cases[] = {
        {"timers", 'w', 0x4003, 200},  // PRT0 interrupts counted
        {"timers", 'i', 0x0015, 200},  // PRT1 interrupts (TMDR1H read in its handler)
        {"serial", 't', 0, 100},       // channel 0 sends
        {"serial", 't', 1, 16},        // channel 1 sends from its TDRE interrupt
        {"serial", 'w', 0x5100, 50},   // channel 0 receives under its interrupt
        {"dma", 'w', 0x7020, 200},     // the last byte of a block copy, many times
        {"iostp", 'o', 0x003F, 300},   // IOSTP switched on and off
        {"lines", 'i', 0x0080, 100},   // INT0 handler
        {"lines", 'i', 0x0081, 80},    // INT1 handler
        {"lines", 'i', 0x0082, 60},    // INT2 handler
        {"lines", 'i', 0x0083, 10},    // NMI handler
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.name) + " " + k.kind + " " + std::to_string(k.a));
        const Program *p = nullptr;
        for (const Program &q : kPrograms)
            if (std::string(q.name) == k.name) p = &q;
        ASSERT_NE(p, nullptr);
        LoggingBoard b(*p);
        z180_run(b.h, p->clocks);
        size_t n = 0;
        for (const Event &e : b.events) {
            const uint32_t a = k.kind == 'i' || k.kind == 'o' ? (e.a & 0xFF) : e.a;
            if (e.kind == k.kind && a == k.a) ++n;
        }
        EXPECT_GE(n, k.at_least);
    }
}

}  // namespace
