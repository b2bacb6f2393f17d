// The Z8S180 processor object: register file, bus side, interrupt controller and the opcode maps.
//
// Z180Cpu models the Z80180: the Z80 register set and instruction set with the Z180 additions
// (MLT, TST, TSTIO, IN0/OUT0, OTIM/OTDM and their repeats, SLP), the undefined-opcode TRAP, the
// MMU (CBAR/CBR/BBR, 4 KB pages, 20-bit physical addresses), the DCNTL memory and I/O wait
// states, the interrupt controller (NMI, INT0 in modes 0/1/2, INT1, INT2 and the on-chip sources
// in fixed priority), and the 64-byte on-chip register file, which it shares out to the on-chip
// units (PRT timers, ASCI channels, DMA, CSI/O) it holds as members. Z8S180Cpu adds the
// registers the Z8S180 puts into addresses the Z80180 leaves empty.
//
// On-chip register map (offset from the ICR I/O base, port bits 15-8 zero):
//   0x00-0x09 ASCI CNTLA/CNTLB/STAT/TDR/RDR 0/1   0x0A CNTR  0x0B TRDR
//   0x0C-0x10 TMDR0L/H RLDR0L/H TCR               0x14-0x18 TMDR1L/H RLDR1L/H FRC
//   0x12/0x13 ASEXT0/1, 0x1A-0x1D ASTC0L/H ASTC1L/H, 0x1E CMR, 0x1F CCR (Z8S180 only)
//   0x20-0x31 DMA                                 0x32 DCNTL  0x33 IL  0x34 ITC  0x36 RCR
//   0x38 CBR  0x39 BBR  0x3A CBAR  0x3E OMCR  0x3F ICR; the rest reads 0xFF.
//
// Timing is kept per instruction, not per machine cycle: an instruction costs its clock-table
// entry plus MWI for every memory byte it touches, plus the I/O wait code for an external I/O
// access, plus the extra clocks of a taken branch or a repeating block instruction. The tables
// the processor uses have the memory wait states of the present MWI setting included (one set
// per setting, chosen when DCNTL is written), so a memory access adds nothing at run time. Bus
// cycles are not interleaved with the peripherals inside an instruction.
//
// Not modelled: refresh cycles (RCR and OMCR are stored only), the clock multiplier and divider
// (CMR and CCR are stored only), the M1 and bus-release behaviour, the undocumented IX/IY
// half-register instructions (they take the TRAP, as on the real part).
#pragma once

#include <array>
#include <cstdint>

#include "z180/asci.h"
#include "z180/csio.h"
#include "z180/dma.h"
#include "z180/handle.h"
#include "z180/opcode_sets.h"
#include "z180/timers.h"

class Z180Cpu;

// Whether the run loop's next step may take the fast path: the processor running, no DMA, no
// IOSTP, nothing to take and no unit, carrier or hook event due, which fast_until sums up as a
// clock total. Its four fields keep these invariants between two steps (checked by
// Z180Cpu::check_schedule in debug builds):
// - slow_path set, dma_recheck set, or an interrupt that may be taken (IFF1 with irq_possible,
//   or the EI delay) all mean fast_until 0, the next step looks at everything;
// - otherwise fast_until is at most the earliest next-event time (Z180Cpu::fast_limit).
// Anything that may change what the step has to do lowers fast_until (attention, go_slow,
// event_at); only the run loop raises it again, after looking.
struct StepSchedule {
    // 0 when the next step has to look at everything, else the clock total below which a step
    // needs nothing but the instruction.
    uint64_t fast_until = 0;
    // Set while the step needs more than an instruction from memory: halted or sleeping, an
    // NMI edge or a mode-0 instruction pending, DMA channel 0 enabled (DME and DE0), or IOSTP.
    uint8_t slow_path = 0;
    // Clear only while no interrupt source requests and no request latch is set. Whatever can
    // raise a request sets it (attention()); the interrupt check clears it when it finds nothing.
    uint8_t irq_possible = 1;
    // Set when an instruction touched an on-chip register (Z180Cpu::units_changed) and so may
    // have started DMA channel 0, whose first cycle-steal transfer then belongs to the end of
    // the same step. The steps of the run loop leave that check to the loop (finish_step): the
    // register access also cleared fast_until, so the loop looks before anything else happens.
    uint8_t dma_recheck = 0;

    // Something that may raise an interrupt request or change what the step has to do has
    // happened: the next step goes through step_in_full and looks.
    void attention() {
        irq_possible = 1;
        fast_until = 0;
    }
    void go_slow() {
        slow_path = 1;
        fast_until = 0;
    }
    // A next-event time that may have moved earlier: fast_until must not lie beyond it.
    void event_at(uint64_t t) {
        if (t < fast_until) fast_until = t;
    }
};

// One instruction handler. Handlers take nothing and return nothing: they report their clocks by
// adding to step_cycles, and the dispatcher adds the clock-table entry.
using OpHandler = void (Z180Cpu::*)();
// The same handler as a plain function of the processor: what the dispatcher calls. A call
// through a member-function pointer must first test whether it names a virtual function and
// adjust the object pointer; this form is one indirect call.
using OpRunner = void (*)(Z180Cpu &);

// On-chip register addresses of the system registers (the units' own are in their headers);
// CMR and CCR exist on the Z8S180 only.
enum : uint8_t {
    CMR = 0x1E,
    CCR = 0x1F,
    DCNTL = 0x32,
    IL = 0x33,
    ITC = 0x34,
    RCR = 0x36,
    CBR = 0x38,
    BBR = 0x39,
    CBAR = 0x3A,
    OMCR = 0x3E,
    ICR = 0x3F,
};
// DCNTL: memory wait states MWI (bits 7-6), I/O wait states IWI (bits 5-4); the DMA request
// and channel-1 bits below them are stored only.
enum : uint8_t { DCNTL_MWI = 0xC0, DCNTL_MWI_SHIFT = 6, DCNTL_IWI = 0x30, DCNTL_IWI_SHIFT = 4 };
// ITC: TRAP, UFO (the trap came at the third opcode byte), the enables of INT2, INT1 and INT0.
enum : uint8_t {
    ITC_TRAP = 0x80,
    ITC_UFO = 0x40,
    ITC_ITE2 = 0x04,
    ITC_ITE1 = 0x02,
    ITC_ITE0 = 0x01
};
// ICR: the I/O base (bits 7-6) and IOSTP, which stops the ASCI, the PRT and the CSI/O.
enum : uint8_t { ICR_IOA = 0xC0, ICR_IOSTP = 0x20 };
// IL: the vector's bits 7-5.
enum : uint8_t { IL_IL = 0xE0 };

// What stops the processor between instructions: HALT until an interrupt or reset, SLP until
// any request.
enum class HaltState : uint8_t { running = 0, halted = 1, sleeping = 2 };

// Flag bits of F.
enum : uint8_t {
    FLAG_C = 0x01,
    FLAG_N = 0x02,
    FLAG_PV = 0x04,
    FLAG_3 = 0x08,
    FLAG_H = 0x10,
    FLAG_5 = 0x20,
    FLAG_Z = 0x40,
    FLAG_S = 0x80,
};

// The opcode maps, in the order of the handler table.
enum : int { MAP_BASE = 0, MAP_CB = 1, MAP_DD = 2, MAP_ED = 3, MAP_FD = 4, MAP_XYCB = 5 };

// Bytes read from the data bus during one INT0 acknowledge. Only the first eight are kept for
// inspection; the count goes on so that the acknowledge index keeps advancing.
struct AckCapture {
    uint32_t active;
    uint32_t count;
    uint8_t bytes[8];
};

// The six clock tables (clocks without wait states) and the validity sets of the prefixed maps.
extern const uint8_t z180_cycles_base[256];
extern const uint8_t z180_cycles_cb[256];
extern const uint8_t z180_cycles_ed[256];
extern const uint8_t z180_cycles_index[256];
extern const uint8_t z180_cycles_index_cb[256];
extern const uint8_t z180_cycles_extra[256];
// The same six tables with the wait states of each instruction's memory cycles included, one
// set per MWI setting (index 0-3): what the processor adds up.
struct ClockTables {
    uint8_t base[256], cb[256], ed[256], index[256], index_cb[256], extra[256];
};
extern const ClockTables z180_clocks_with_waits[4];

class Z180Cpu {
public:
    explicit Z180Cpu(Z180Handle *h);
    virtual ~Z180Cpu();
    Z180Cpu(const Z180Cpu &) = delete;
    Z180Cpu &operator=(const Z180Cpu &) = delete;

    virtual void reset_registers();
    void reset_serial_units();
    virtual uint8_t read_internal(uint8_t reg);
    virtual void write_internal(uint8_t reg, uint8_t v);

    // Fills the seven flag tables; false when the two large tables cannot be allocated.
    bool build_flag_tables();

    // The parts of a step (h is this processor's handle), defined with the run loop in cpu.cpp:
    // step_in_full for every state of the processor; below fast_until step_fast and then
    // step_rest (the instruction); at a serial bit time, carrier poll or hook time with
    // nothing else pending, step_event and then step_rest.
    template <bool Fast>
    inline void step_serial(Z180Handle *h);
    template <bool Fast>
    inline void step_hook(Z180Handle *h);
    inline void step_fast(Z180Handle *h);
    inline void step_rest(Z180Handle *h);
    int32_t step_in_full();
    void step_event(Z180Handle *h);
    inline int32_t step_instruction();
    int32_t step_dma();
    // A cycle-steal transfer follows the instruction: channel 0 on, not in burst mode, not
    // asleep. (A channel 0 that is off does not transfer, and channel 1 never does.)
    bool dma_due() const {
        return halt_state != HaltState::sleeping && dma.channel0_on() && !(dma.dmode & DMODE_MMOD);
    }
    // HALT and SLP stop the processor until an interrupt or a wake-up.
    void halt(HaltState how) {
        halt_state = how;
        schedule.go_slow();
    }
    // Recomputes schedule.slow_path from the states it stands for.
    void update_slow_path();
    // Recomputes schedule.fast_until (and slow_path) after a full step of the run loop.
    void update_fast_until();
    // The schedule's invariants against the processor's state, between two steps of the run
    // loop; nothing in release builds.
    void check_schedule() const;
    // Something that may raise an interrupt request or change what the step has to do has
    // happened: the next step goes through step_in_full and looks.
    void attention() { schedule.attention(); }
    // The end of a run-loop step whose instruction may have started DMA (see dma_recheck).
    void finish_step() {
        schedule.dma_recheck = 0;
        if (dma_due()) step_dma();
    }
    // Runs one instruction whose first opcode byte op has been fetched; returns its clocks.
    int32_t execute(uint8_t op);
    // Its body, in line in the step (cpu.cpp). The prefix bytes' handlers are prefix_cb,
    // prefix_ed and prefix_index, which take the rest of the instruction.
    inline int32_t dispatch(uint8_t op);
    void prefix_cb();
    void prefix_ed();
    template <int X>
    void prefix_index();
    template <int X>
    void prefix_index_cb();
    // The handler-table entry of every second byte that takes the TRAP.
    void op_trap() { step_cycles = trap(false); }

    // Interrupt controller.
    int32_t check_interrupts(bool burst);
    int32_t accept_maskable();
    int32_t accept_interrupt(int k);
    int32_t run_mode0_instruction();
    int32_t trap(bool third);
    bool request_present() const;
    void leave_halt();

    // Bus side.
    void rebuild_page_table();
    uint8_t port_in(uint16_t port);
    void port_out(uint16_t port, uint8_t v);
    bool on_chip(uint16_t port) const { return ((port ^ icr) & (0xFF00 | ICR_IOA)) == 0; }

    // Logical to physical: the page's base plus the offset in the page. Only the low 16 bits
    // of a logical address count.
    [[gnu::always_inline]] uint32_t phys(uint16_t a) const {
        const uint32_t x = a;
        return x + page_offset[x >> 12];
    }
    void update_page_offsets();
    // Opcode and operand bytes come from fetch_src / operand_src, which are the board's memory
    // callbacks except while an INT0 acknowledge is captured (set_capture), when they take the
    // bytes from the interrupting device instead.
    // PC never leaves 16 bits (every write to it is masked or a 16-bit value); telling the
    // compiler so spares a zero extension at every fetch.
    [[gnu::always_inline]] uint32_t pc16() const {
        if (pc > 0xFFFF) __builtin_unreachable();
        return pc;
    }
    // A page the board declared plain memory (z180_map_memory) is read and written in place
    // through the logical page tables below; any other access goes through the callbacks.
    // A table entry is the host address of the page's bytes less the page's logical start, so
    // that the logical address indexes it directly (as page_offset does for phys()); 0 stands
    // for "through the callbacks", which no host page can be mistaken for, since none lies
    // within 64 KB of address zero.
    template <typename T>
    [[gnu::always_inline]] static T *in_place(uintptr_t base, uint32_t la) {
        return reinterpret_cast<T *>(base + la);
    }
    [[gnu::always_inline]] uint8_t code_at(uint32_t a, uint8_t (*src)(void *, uint32_t)) {
        const uint32_t la = a & 0xFFFF;
        if (const uintptr_t p = code_page[la >> 12]) [[likely]]
            return *in_place<const uint8_t>(p, la);
        return static_cast<uint8_t>(src(fetch_user, phys(static_cast<uint16_t>(la))));
    }
    [[gnu::always_inline]] uint8_t data_at(uint32_t a) {
        const uint32_t la = a & 0xFFFF;
        if (const uintptr_t p = read_page[la >> 12]) [[likely]]
            return *in_place<const uint8_t>(p, la);
        return static_cast<uint8_t>(mem_read_cb(user, phys(static_cast<uint16_t>(la))));
    }
    [[gnu::always_inline]] void store_at(uint32_t a, uint8_t v) {
        const uint32_t la = a & 0xFFFF;
        if (const uintptr_t p = write_page[la >> 12]) [[likely]] {
            *in_place<uint8_t>(p, la) = v;
            return;
        }
        mem_write_cb(user, phys(static_cast<uint16_t>(la)), v);
    }
    // The wait states of these accesses are in the clock tables already (z180_clocks_with_waits);
    // code outside the handlers that makes memory cycles of its own prices them itself.
    [[gnu::always_inline]] uint8_t fetch_opcode() {
        uint32_t a = pc16();
        pc = (pc + 1) & 0xFFFF;
        return code_at(a, fetch_src);
    }
    [[gnu::always_inline]] uint8_t fetch_byte() {
        uint32_t a = pc16();
        pc = (pc + 1) & 0xFFFF;
        return code_at(a, operand_src);
    }
    // A word whose two bytes lie in one plain page is read or written there in one go (low
    // byte first, as the bus does); one that straddles a page boundary, or reaches a callback,
    // goes byte by byte.
    static bool in_one_page(uint32_t la) {
        return (la & (Z180_PAGE_BYTES - 1)) != Z180_PAGE_BYTES - 1;
    }
    [[gnu::always_inline]] static uint16_t word_in_place(uintptr_t base, uint32_t la) {
        const uint8_t *q = in_place<const uint8_t>(base, la);
        return static_cast<uint16_t>(q[0] | (q[1] << 8));
    }
    [[gnu::always_inline]] uint16_t fetch_word() {
        const uint32_t a = pc16();
        pc = (pc + 2) & 0xFFFF;
        if (const uintptr_t p = code_page[a >> 12]; p && in_one_page(a)) [[likely]]
            return word_in_place(p, a);
        const uint8_t lo = code_at(a, operand_src);
        const uint8_t hi = code_at(a + 1, operand_src);
        return static_cast<uint16_t>(lo | (hi << 8));
    }
    [[gnu::always_inline]] uint8_t read_byte(uint32_t a) { return data_at(a); }
    [[gnu::always_inline]] uint16_t read_word(uint32_t a) {
        const uint32_t la = a & 0xFFFF;
        if (const uintptr_t p = read_page[la >> 12]; p && in_one_page(la)) [[likely]]
            return word_in_place(p, la);
        const uint8_t lo = data_at(a);
        const uint8_t hi = data_at(a + 1);
        return static_cast<uint16_t>(lo | (hi << 8));
    }
    [[gnu::always_inline]] void write_byte(uint32_t a, uint8_t v) { store_at(a, v); }
    [[gnu::always_inline]] void write_word(uint32_t a, uint32_t v) {
        const uint32_t la = a & 0xFFFF;
        if (const uintptr_t p = write_page[la >> 12]; p && in_one_page(la)) [[likely]] {
            uint8_t *q = in_place<uint8_t>(p, la);
            q[0] = static_cast<uint8_t>(v);
            q[1] = static_cast<uint8_t>(v >> 8);
            return;
        }
        store_at(a, static_cast<uint8_t>(v));
        store_at(a + 1, static_cast<uint8_t>(v >> 8));
    }
    // A physical address as the DMA reaches it: no MMU, no wait states.
    uint8_t phys_read(uint32_t pa) {
        const PlainPage &pg = plain[(pa >> 12) & 0xFF];
        if (pg.base) return pg.base[pa & 0xFFF];
        return static_cast<uint8_t>(mem_read_cb(user, pa));
    }
    void phys_write(uint32_t pa, uint8_t v) {
        const PlainPage &pg = plain[(pa >> 12) & 0xFF];
        if (pg.base) {
            if (!pg.writes_ignored) pg.base[pa & 0xFFF] = v;
            return;
        }
        mem_write_cb(user, pa, v);
    }
    // Declared plain memory, by physical page (z180_map_memory).
    struct PlainPage {
        uint8_t *base;
        uint8_t writes_ignored;
    };
    uint8_t ack_byte();
    // Starts (active = 1) or ends (0) taking fetched bytes from the acknowledge.
    void set_capture(uint32_t active);

    // Clocks into the handle's total. The prescaler and timers take them from there
    // (feed_timers), unless IOSTP stops them.
    void account(int32_t n) {
        if (n > 0) handle->cycles += static_cast<uint32_t>(n);
    }

    // ---- next-event bookkeeping of the on-chip units ----
    //
    // The step does not run the timers and the serial channels clock by clock.
    // - Timers: the clocks accounted since timer_base go into the prescaler all at once (its
    //   advance is exact for any amount) at timer_due, the first clock total at which a PRT
    //   request could appear, and whenever the firmware touches an on-chip register.
    // - Serial channels: at serial_due, the first bit time of either channel, they run as
    //   usual. A step before that only notes its clock total in serial_now; their tick count
    //   is caught up to it (count() runs no bit time that early) when the firmware touches an
    //   on-chip register, when something that decides whether a channel is idle changes (the
    //   carrier, the board's serial input) or the call returns. An idle channel has no bit time.
    // - The board's hook and carrier poll: at the step number hook_steps, and from the clock
    //   totals hook_cycles and dcd_due, as the board declared them; the step number enters
    //   fast_until as the earliest clock total at which that step can begin (hook_step_time).
    // - Interrupts: schedule.irq_possible (see StepSchedule).
    // - schedule.fast_until sums it up: below it a step needs nothing but the instruction
    //   (step_fast); from it on the step takes step_event or
    //   step_in_full, after which the next fast_until is computed.
    // The public calls run enter() on the way in, since the caller may have changed any field,
    // and leave() on the way out, so that between calls the fields read as if everything had
    // run clock by clock.
    static constexpr uint64_t kNever = ~uint64_t{0};
    void sync_timers();
    void feed_timers();
    void update_timer_due();
    void serial_due_now(uint64_t now);
    void catch_up_channel(int k);
    void event_at(uint64_t t);
    void update_serial_due();
    void units_up_to_date();
    void units_changed();
    void enter();
    void leave();

    // The 1536 handlers: map m, byte b at index m * 256 + b.
    static const std::array<OpHandler, 1536> op_table;
    // op_table's entries as OpRunners, entry for entry.
    static const std::array<OpRunner, 1536> op_runners;

    // ---- state ----
    uint32_t int_saved_pc = 0;
    uint32_t int_trapped = 0;
    AckCapture ack_capture{};
    uint32_t mode0_pending = 0;
    uint32_t pc = 0, sp = 0, af = 0x0040, bc = 0, de = 0, hl = 0, ix = 0xFFFF, iy = 0xFFFF;
    uint32_t af_alt = 0, bc_alt = 0, de_alt = 0, hl_alt = 0;
    uint8_t r = 0;
    uint8_t r7 = 0;
    uint8_t iff1 = 0, iff2 = 0;
    HaltState halt_state = HaltState::running;
    uint8_t im = 0;
    uint8_t i = 0;
    PrtTimers timers;
    DmaController dma;
    uint8_t dcntl = 0xF0, il = 0, itc = 0x01, rcr = 0xC0, cbr = 0, bbr = 0, cbar = 0xF0,
            omcr = 0xE0, icr = 0;
    uint32_t page_base[16] = {};
    uint32_t page_offset[16] = {};  // page_base[p] - p * 0x1000 (modulo 2^32), for phys()
    PlainPage plain[Z180_PAGES] = {};
    // Per logical page, derived from the MMU and the plain pages (update_page_offsets): where
    // reads, writes and fetches of the page go in host memory (see in_place), 0 for the
    // callbacks. A page
    // whose writes are ignored writes into write_sink; no fetch is direct while an acknowledge
    // is captured.
    uintptr_t read_page[16] = {};
    uintptr_t write_page[16] = {};
    uintptr_t code_page[16] = {};
    uint8_t write_sink[Z180_PAGE_BYTES];
    DmaMemory dma_memory{};
    uint8_t nmi_level = 0, nmi_edge = 0;
    uint8_t int_line[3] = {0, 0, 0};
    uint8_t irq_pending[12] = {};
    uint8_t ei_delay = 0;
    StepSchedule schedule;
    uint32_t ddcb_ea = 0;
    // What the step's instruction costs beyond its clock-table entry: the extra clocks of a
    // taken branch or a repeat, external I/O wait states; a trap leaves its whole count here.
    int32_t step_cycles = 0;
    // The clock tables of the present MWI setting, a copy held in the processor so that a
    // lookup is a single load from it (select_clock_tables, at reset and DCNTL writes).
    ClockTables clocks = z180_clocks_with_waits[3];
    void select_clock_tables() { clocks = z180_clocks_with_waits[mwi & 3]; }
    uint8_t flags_sz[256] = {};
    uint8_t flags_bit[256] = {};
    uint8_t flags_szp[256] = {};
    uint8_t flags_inc[256] = {};
    uint8_t flags_dec[256] = {};
    uint8_t *flags_add = nullptr;
    uint8_t *flags_sub = nullptr;
    AsciChannel asci[2];
    CsioPort csio;
    Z180Handle *handle;

    // Next-event times (see the next-event bookkeeping above).
    uint64_t timer_base = 0;
    uint64_t timer_due = 0;
    uint64_t serial_due = 0;
    // The clock total at which the z180_run call in progress reaches its target (kNever when it
    // cannot overflow, and outside a run): folding it into schedule.fast_until leaves the fast
    // step a single comparison.
    uint64_t run_end = kNever;
    // What the board declared (z180_step_hook_at, z180_carrier_stable_until): the clock total
    // and step number from which on_step is next needed, and the clock total from which
    // serial_dcd is asked again. Without a declaration on_step runs at every step (hook_steps
    // 0) and serial_dcd is asked at every step (dcd_due 0); without the callback, never.
    uint64_t hook_cycles = kNever;
    uint64_t hook_steps = 0;
    uint64_t dcd_due = 0;
    // The hook's step number as a clock total, so that the fast step tests nothing but the
    // clock total: no step takes fewer than kMinStepClocks (the shortest opcode, without wait
    // states), so the step numbered hook_steps cannot begin before the clock total returned,
    // counted from the present totals. Later steps only raise it.
    static constexpr uint64_t kMinStepClocks = 3;
    uint64_t hook_step_time() const {
        const uint64_t steps = handle->steps, now = handle->cycles;
        if (hook_steps == kNever) return kNever;
        if (hook_steps <= steps + 1) return now;
        const uint64_t ahead = hook_steps - steps - 1;
        return ahead > (kNever - now) / kMinStepClocks ? kNever : now + kMinStepClocks * ahead;
    }
    uint64_t fast_limit() const {
        uint64_t t = timer_due < serial_due ? timer_due : serial_due;
        if (run_end < t) t = run_end;
        if (hook_cycles < t) t = hook_cycles;
        const uint64_t hook_step = hook_step_time();
        if (hook_step < t) t = hook_step;
        return dcd_due < t ? dcd_due : t;
    }
    // The clock total up to which the serial channels' tick count still has to be caught up;
    // kNever when it is up to date.
    uint64_t serial_now = kNever;

    // DCNTL decoded once per write: memory wait states (MWI) and the external I/O wait.
    uint8_t mwi = 3;
    uint8_t io_wait = 4;
    // The board's memory and I/O callbacks, copied here so that an access is a single indirect call.
    void *user;
    uint8_t (*mem_read_cb)(void *, uint32_t);
    uint8_t (*fetch_cb)(void *, uint32_t);
    // Where fetch_opcode and fetch_byte take their bytes: fetch_cb and mem_read_cb with the
    // board's user pointer, or the acknowledge bytes with this processor as the pointer.
    void *fetch_user;
    uint8_t (*fetch_src)(void *, uint32_t);
    uint8_t (*operand_src)(void *, uint32_t);
    // The per-step callbacks, copied like the bus ones.
    int (*serial_dcd_cb)(void *, int);
    int last_dcd = 1;  // serial_dcd's last answer, of which channel 0's carrier is (answer != 0)
    void carrier_answer(int answer);
    void (*on_step_cb)(void *, uint16_t);
    void (*mem_write_cb)(void *, uint32_t, uint8_t);
    uint8_t (*io_read_cb)(void *, uint16_t);
    void (*io_write_cb)(void *, uint16_t, uint8_t);

    // ---- register access for the handlers ----
    uint8_t a_reg() const { return static_cast<uint8_t>(af >> 8); }
    uint8_t f_reg() const { return static_cast<uint8_t>(af); }
    void set_a(uint32_t v) { af = (af & 0x00FF) | ((v & 0xFF) << 8); }
    void set_f(uint32_t v) { af = (af & 0xFF00) | (v & 0xFF); }
    void set_b(uint32_t v) { bc = (bc & 0x00FF) | ((v & 0xFF) << 8); }
    void set_c(uint32_t v) { bc = (bc & 0xFF00) | (v & 0xFF); }

    // 8-bit register by its encoding: 0 B, 1 C, 2 D, 3 E, 4 H, 5 L, 7 A (6 is the memory operand).
    template <int R>
    uint8_t reg8() const;
    template <int R>
    void set_reg8(uint32_t v);
    // Register pair by its encoding: 0 BC, 1 DE, 2 HL, 3 SP.
    template <int P>
    uint32_t &pair();
    // IX (X = 0) or IY (X = 1).
    template <int X>
    uint32_t &xy() {
        return X ? iy : ix;
    }
    // Condition code: 0 NZ, 1 Z, 2 NC, 3 C, 4 PO, 5 PE, 6 P, 7 M.
    template <int CC>
    bool cond() const;

    // Shared operations.
    template <int Op>
    void alu8(uint8_t x);
    template <int Op>
    uint8_t rotate(uint8_t v, uint8_t &carry) const;
    uint8_t inc8(uint8_t v);
    uint8_t dec8(uint8_t v);
    uint32_t add16(uint32_t x, uint32_t y);
    [[gnu::always_inline]] void push(uint32_t v) {
        sp = (sp - 2) & 0xFFFF;
        write_word(sp, v);
    }
    [[gnu::always_inline]] uint16_t pop() {
        uint16_t v = read_word(sp);
        sp = (sp + 2) & 0xFFFF;
        return v;
    }

    // The handlers, one specialization per opcode of each map.
    template <int Op>
    void op_base();
    template <int Op>
    void op_cb();
    template <int Op>
    void op_ed();
    template <int X, int Op>
    void op_index();
    template <int Op>
    void op_xycb();
    // The further steps of a repeating LDIR (Down false) or LDDR whose second opcode byte is
    // op2, run in place while nothing else could happen between them (ops_ed.inc).
    template <bool Down>
    void repeat_transfer(uint8_t op2);
};

// The Z8S180: the Z80180 plus ASEXT0/1, ASTC0/1, CMR and CCR.
class Z8S180Cpu final : public Z180Cpu {
public:
    explicit Z8S180Cpu(Z180Handle *h) : Z180Cpu(h) {}
    ~Z8S180Cpu() override = default;
    void reset_registers() override;
    uint8_t read_internal(uint8_t reg) override;
    void write_internal(uint8_t reg, uint8_t v) override;

    uint8_t cmr = 0;
    uint8_t ccr = 0;
};

template <int R>
inline uint8_t Z180Cpu::reg8() const {
    static_assert(R >= 0 && R <= 7 && R != 6);
    if constexpr (R == 0)
        return static_cast<uint8_t>(bc >> 8);
    else if constexpr (R == 1)
        return static_cast<uint8_t>(bc);
    else if constexpr (R == 2)
        return static_cast<uint8_t>(de >> 8);
    else if constexpr (R == 3)
        return static_cast<uint8_t>(de);
    else if constexpr (R == 4)
        return static_cast<uint8_t>(hl >> 8);
    else if constexpr (R == 5)
        return static_cast<uint8_t>(hl);
    else
        return static_cast<uint8_t>(af >> 8);
}

template <int R>
inline void Z180Cpu::set_reg8(uint32_t v) {
    static_assert(R >= 0 && R <= 7 && R != 6);
    v &= 0xFF;
    if constexpr (R == 0)
        bc = (bc & 0x00FF) | (v << 8);
    else if constexpr (R == 1)
        bc = (bc & 0xFF00) | v;
    else if constexpr (R == 2)
        de = (de & 0x00FF) | (v << 8);
    else if constexpr (R == 3)
        de = (de & 0xFF00) | v;
    else if constexpr (R == 4)
        hl = (hl & 0x00FF) | (v << 8);
    else if constexpr (R == 5)
        hl = (hl & 0xFF00) | v;
    else
        af = (af & 0x00FF) | (v << 8);
}

template <int P>
inline uint32_t &Z180Cpu::pair() {
    static_assert(P >= 0 && P <= 3);
    if constexpr (P == 0)
        return bc;
    else if constexpr (P == 1)
        return de;
    else if constexpr (P == 2)
        return hl;
    else
        return sp;
}

template <int CC>
inline bool Z180Cpu::cond() const {
    constexpr uint8_t masks[4] = {FLAG_Z, FLAG_C, FLAG_PV, FLAG_S};
    constexpr uint8_t mask = masks[CC >> 1];
    return (CC & 1) ? (af & mask) != 0 : (af & mask) == 0;
}
