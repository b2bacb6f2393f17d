// Creation, reset, the step and run loop, and the prefix dispatcher.
#include "z180/cpu.h"

#include <cassert>
#include <cstring>
#include <new>

namespace {

uint8_t mem_read_or_ff(void *, uint32_t) { return 0xFF; }
uint8_t dma_read(void *cpu, uint32_t pa) { return static_cast<Z180Cpu *>(cpu)->phys_read(pa); }
void dma_write(void *cpu, uint32_t pa, uint8_t v) {
    static_cast<Z180Cpu *>(cpu)->phys_write(pa, v);
}
// Stand-ins for the optional per-step callbacks, so that the step calls without testing.
int carrier_present(void *, int) { return 1; }
void no_step_hook(void *, uint16_t) {}
void mem_write_ignore(void *, uint32_t, uint8_t) {}
uint8_t io_read_or_ff(void *, uint16_t) { return 0xFF; }
void io_write_ignore(void *, uint16_t, uint8_t) {}

}  // namespace

Z180Cpu::Z180Cpu(Z180Handle *h) : handle(h) {
    const Z180Config &c = h->config;
    user = c.user;
    // The board must supply the memory and I/O callbacks; a missing one acts as an open bus
    // rather than a jump through a null pointer.
    mem_read_cb = c.mem_read ? c.mem_read : mem_read_or_ff;
    fetch_cb = c.mem_fetch ? c.mem_fetch : mem_read_cb;
    mem_write_cb = c.mem_write ? c.mem_write : mem_write_ignore;
    io_read_cb = c.io_read ? c.io_read : io_read_or_ff;
    io_write_cb = c.io_write ? c.io_write : io_write_ignore;
    serial_dcd_cb = c.serial_dcd ? c.serial_dcd : carrier_present;
    on_step_cb = c.on_step ? c.on_step : no_step_hook;
    dma_memory = DmaMemory{this, dma_read, dma_write};
    set_capture(0);
    reset_serial_units();
    rebuild_page_table();
}

Z180Cpu::~Z180Cpu() {
    delete[] flags_add;
    delete[] flags_sub;
}

void Z180Cpu::reset_registers() {
    pc = sp = 0;
    af = 0x0040;
    bc = de = hl = 0;
    ix = iy = 0xFFFF;
    af_alt = bc_alt = de_alt = hl_alt = 0;
    i = 0;
    r = r7 = 0;
    iff1 = iff2 = 0;
    im = 0;
    halt_state = HaltState::running;
    ei_delay = 0;
    ddcb_ea = 0;
    std::memset(irq_pending, 0, sizeof irq_pending);

    timers.reset();
    dma.reset();
    dcntl = DCNTL_MWI | DCNTL_IWI;
    mwi = 3;
    select_clock_tables();
    io_wait = 4;
    il = 0;
    itc = ITC_ITE0;
    rcr = 0xC0;
    cbr = 0;
    bbr = 0;
    cbar = 0xF0;
    omcr = 0xE0;
    icr = 0;
    for (uint32_t p = 0; p < 16; ++p) page_base[p] = p << 12;
    update_page_offsets();
}

// The serial units at creation and at every reset. Channel 0's reset asks the board for its
// carrier through serial_dcd.
void Z180Cpu::reset_serial_units() {
    for (int k = 0; k < 2; ++k) {
        asci[k].index = k;
        asci[k].handle = handle;
        asci[k].reset();
    }
    csio.reset();
}

void Z8S180Cpu::reset_registers() {
    Z180Cpu::reset_registers();
    cmr = 0;
    ccr = 0;
}

// The step's bookkeeping and its serial channels. The fast step (Fast) knows that IOSTP is
// clear and that neither a bit time nor a carrier poll is due; it only notes the clock total up
// to which the channels' tick count is owed. (Its pc reaches the handle's step_pc at the end of
// the run, which keeps it: nothing reads step_pc within a call.)
template <bool Fast>
[[gnu::always_inline]] inline void Z180Cpu::step_serial(Z180Handle *h) {
    h->steps += 1;
    if (!Fast) h->step_pc = pc;
    const uint64_t now = h->cycles;
    if (Fast) {
        serial_now = now;
    } else if (!(icr & ICR_IOSTP)) {
        // Channel 0 samples its carrier at every step, unless the board has said until when the
        // answer stands (z180_carrier_stable_until). The answer is mostly the same as before.
        if (now >= dcd_due) {
            const int answer = serial_dcd_cb(user, 0);
            if (answer != last_dcd) carrier_answer(answer);
        }
        if (now >= serial_due) {
            serial_due_now(now);
        } else {
            serial_now = now;  // no bit time yet: the tick count is caught up when needed
        }
    } else {
        asci[0].catch_up(now);
        asci[1].catch_up(now);
    }
}

// The board's hook, at the steps it asked for (z180_step_hook_at). In the fast step the clock
// total is below fast_until, and so below hook_cycles and below the earliest clock total at
// which the step numbered hook_steps can begin: nothing is due.
template <bool Fast>
[[gnu::always_inline]] inline void Z180Cpu::step_hook(Z180Handle *h) {
    if (Fast) return;
    if (h->steps >= hook_steps || h->cycles >= hook_cycles) [[unlikely]]
        on_step_cb(user, static_cast<uint16_t>(pc));
}

// The handlers of one map, indexed by the opcode byte.
namespace {

inline const OpRunner *handler_map(int m) { return Z180Cpu::op_runners.data() + m * 256; }

}  // namespace

// The four prefixes are entries of the unprefixed map like any other opcode, with no clocks
// of their own there: their handlers fetch the next byte and run the handler it selects in
// the second map, adding that map's clocks to step_cycles. The second maps send the bytes that
// take the TRAP to op_trap, which leaves the trap's whole count there, and the DD CB and FD CB
// entries on to prefix_index_cb. (The handlers add only to step_cycles, so the sum does not
// depend on the order.)

// DD (X = 0, IX) and FD (X = 1, IY).
template <int X>
void Z180Cpu::prefix_index() {
    const uint8_t op2 = fetch_opcode();
    r += 1;
    step_cycles += clocks.index[op2];
    handler_map(X ? MAP_FD : MAP_DD)[op2](*this);
}

// DD CB d op and FD CB d op, once the CB has been fetched and priced: the displacement, then
// the fourth byte selects the handler.
template <int X>
void Z180Cpu::prefix_index_cb() {
    r += 1;
    uint8_t d = fetch_byte();
    uint8_t op3 = fetch_opcode();
    ddcb_ea = (xy<X>() + static_cast<uint32_t>(static_cast<int8_t>(d))) & 0xFFFF;
    if ((op3 & 7) != 6 || op3 == 0x36) {
        // The part reads the operand before it recognises the bad fourth byte.
        read_byte(ddcb_ea);
        step_cycles = trap(true);
        return;
    }
    step_cycles += clocks.index_cb[op3];
    handler_map(MAP_XYCB)[op3](*this);
}

void Z180Cpu::prefix_cb() {
    const uint8_t op2 = fetch_opcode();
    r += 1;
    step_cycles += clocks.cb[op2];
    handler_map(MAP_CB)[op2](*this);
}

void Z180Cpu::prefix_ed() {
    const uint8_t op2 = fetch_opcode();
    r += 1;
    step_cycles += clocks.ed[op2];
    handler_map(MAP_ED)[op2](*this);
}

template void Z180Cpu::prefix_index<0>();
template void Z180Cpu::prefix_index<1>();
template void Z180Cpu::prefix_index_cb<0>();
template void Z180Cpu::prefix_index_cb<1>();

// An instruction whose first opcode byte op has been fetched. The clock-table entry is added
// to what the handler left in step_cycles; nothing reads step_cycles after the
// instruction, so the sum is not stored back.
[[gnu::always_inline]] inline int32_t Z180Cpu::dispatch(uint8_t op) {
    const int32_t entry = clocks.base[op];
    handler_map(MAP_BASE)[op](*this);
    return entry + step_cycles;
}

int32_t Z180Cpu::execute(uint8_t op) { return dispatch(op); }

// A running processor's instruction, from memory.
[[gnu::always_inline]] inline int32_t Z180Cpu::step_instruction() {
    r += 1;
    step_cycles = 0;
    return dispatch(fetch_opcode());
}

// One cycle-steal transfer after the instruction, when dma_due(); channel 1 never transfers.
int32_t Z180Cpu::step_dma() {
    int32_t f = dma.service0(6, dma_memory, mwi, irq_pending[7]);
    schedule.irq_possible |= irq_pending[7];
    account(f);
    int32_t g = dma.service1();
    account(g);
    return f + g;
}

// The step as a whole, for every state of the processor.
int32_t Z180Cpu::step_in_full() {
    Z180Handle *h = handle;

    // A PRT request may have come due with the clocks accounted so far.
    if (h->cycles >= timer_due) sync_timers();

    // The interrupt response. While channel 0 runs a burst only an NMI can get in.
    const bool asleep = halt_state == HaltState::sleeping;
    bool burst = !asleep && dma.burst();
    // With no NMI edge and no SLEEP to wake from, nothing can be taken unless interrupts are
    // enabled and some source may be requesting.
    int32_t c = (nmi_edge | (iff1 & schedule.irq_possible) | asleep) ? check_interrupts(burst) : 0;
    account(c);
    ei_delay = 0;
    if (burst && c > 0) burst = halt_state != HaltState::sleeping && dma.burst();

    step_serial<false>(h);
    step_hook<false>(h);

    // A burst step moves data instead of running an instruction.
    if (burst) {
        int32_t d = 0;
        for (int n = 0; n < 16 && halt_state != HaltState::sleeping && dma.burst(); ++n)
            d += dma.service0(0, dma_memory, mwi, irq_pending[7]);
        schedule.irq_possible |= irq_pending[7];
        account(d);
        schedule.dma_recheck = 0;
        return c + d;
    }

    // The instruction: from the bus after a mode-0 acknowledge, none while halted.
    int32_t e;
    if (mode0_pending) {
        mode0_pending = 0;
        e = run_mode0_instruction();
    } else if (halt_state != HaltState::running) {
        e = 3;
    } else {
        e = step_instruction();
    }
    account(e);

    const int32_t f = dma_due() ? step_dma() : 0;
    schedule.dma_recheck = 0;
    return c + e + f;
}

// The first half of a step that differs from the fast one only by a next-event time of the
// serial channels, the carrier poll or the hook: nothing else is pending (fast_until was set),
// so step_in_full would find no interrupt to take, no timer due, no DMA and no IOSTP before the
// instruction. The next fast_until is known before the hook and the instruction, which, as in
// the fast step, clear it themselves if they change anything that counts (and leave a DMA
// transfer they start to finish_step). The run loop goes on with the instruction.
void Z180Cpu::step_event(Z180Handle *h) {
    step_serial<false>(h);
    schedule.fast_until = (iff1 & schedule.irq_possible) ? 0 : fast_limit();
    step_hook<false>(h);
}

// Most steps find the processor running, no DMA, no IOSTP, nothing to take and no timer,
// serial, carrier or hook event due, which fast_until sums up; they go straight to the
// instruction. (ei_delay is clear here: EI always sends the next step through step_in_full.)
// An instruction that starts the DMA, halts or sets IOSTP clears fast_until, so that the loop
// finishes the step (finish_step) and the next one goes through step_in_full.
[[gnu::always_inline]] inline void Z180Cpu::step_fast(Z180Handle *h) {
    step_serial<true>(h);
    step_hook<true>(h);
}

[[gnu::always_inline]] inline void Z180Cpu::step_rest(Z180Handle *h) {
    // at least the 3 clocks of the shortest opcode
    h->cycles += static_cast<uint32_t>(step_instruction());
}

void Z180Cpu::carrier_answer(int answer) {
    last_dcd = answer;
    const int32_t carrier = answer != 0;
    if (carrier != asci[0].carrier) {
        // The carrier decides whether channel 0 can receive, and so whether it is idle: the bit
        // times it owes up to the last step ran with the old carrier.
        catch_up_channel(0);
        asci[0].carrier = carrier;
        update_serial_due();
        attention();
    }
}

// Bit times a channel still owes (serial_now) under its present settings, before they change.
// Inside the channel's own count() the settings change between its bit times, as they should.
void Z180Cpu::catch_up_channel(int k) {
    if (serial_now != kNever && !asci[k].counting) asci[k].count(serial_now);
}

void Z180Cpu::update_slow_path() {
    schedule.slow_path =
        static_cast<uint8_t>((halt_state != HaltState::running) | mode0_pending | nmi_edge |
                             (icr & ICR_IOSTP) | (dma.channel0_on() ? 1 : 0));
}

void Z180Cpu::check_schedule() const {
    if (schedule.slow_path || schedule.dma_recheck || (iff1 & schedule.irq_possible) || ei_delay)
        assert(schedule.fast_until == 0);
    assert(schedule.fast_until <= fast_limit());
    // slow_path stands for exactly these states; a stale one would let a halted processor or
    // an enabled DMA channel run fast steps.
    const bool slow = halt_state != HaltState::running || mode0_pending || nmi_edge ||
                      (icr & ICR_IOSTP) || dma.channel0_on();
    assert(!slow || schedule.fast_until == 0);
    (void)slow;
}

void Z180Cpu::update_fast_until() {
    update_slow_path();
    if (schedule.slow_path | (iff1 & schedule.irq_possible) | ei_delay)
        schedule.fast_until = 0;
    else
        schedule.fast_until = fast_limit();
}

// The clocks accounted since timer_base go into the prescaler, unless IOSTP stops them.
void Z180Cpu::feed_timers() {
    const uint64_t now = handle->cycles;
    if (!(icr & ICR_IOSTP) && now != timer_base) {
        const uint8_t before = timers.tcr;
        timers.advance(now - timer_base);
        if (timers.tcr != before) schedule.irq_possible = 1;
    }
    timer_base = now;
}

void Z180Cpu::update_timer_due() {
    // While IOSTP is set the timers stand still; only a register write can clear it.
    const uint64_t wait = (icr & ICR_IOSTP) ? kNever : timers.clocks_to_request();
    timer_due = wait == kNever ? kNever : timer_base + wait;
}

void Z180Cpu::sync_timers() {
    feed_timers();
    update_timer_due();
}

void Z180Cpu::update_serial_due() {
    const uint64_t t0 = asci[0].next_bit_time(), t1 = asci[1].next_bit_time();
    serial_due = t0 < t1 ? t0 : t1;
}

// A bit time of one channel or both has come. A channel whose bit time has not come would only
// count ticks: like in the fast step, that waits until someone looks (serial_now).
void Z180Cpu::serial_due_now(uint64_t now) {
    for (AsciChannel &a : asci) {
        if (now >= a.next_bit_time()) {
            a.count(now);
            // The bit times may have raised this channel's request, and no other.
            if (a.request()) schedule.irq_possible = 1;
        }
    }
    serial_now = now;
    // After both: the board may have changed either channel's input from its callbacks.
    update_serial_due();
}

// The on-chip units as they would be had they run clock by clock up to now.
void Z180Cpu::units_up_to_date() {
    feed_timers();
    if (serial_now != kNever) {
        asci[0].count(serial_now);
        asci[1].count(serial_now);
        serial_now = kNever;
    }
}

// After a register access: any unit may have new settings, and any source may request.
void Z180Cpu::units_changed() {
    schedule.dma_recheck = 1;
    update_timer_due();
    update_serial_due();
    update_slow_path();
    attention();
}

// Between calls the fields may have been changed from outside: recompute everything derived
// from them, and have the first step check the interrupt sources.
void Z180Cpu::enter() {
    timer_base = handle->cycles;
    update_timer_due();
    serial_now = kNever;
    update_serial_due();
    last_dcd = asci[0].carrier;  // 0 or 1, as carrier_answer leaves it
    update_page_offsets();
    schedule.irq_possible = 1;
    schedule.fast_until = 0;  // the first step takes step_in_full and finds out
    schedule.dma_recheck = 0;
}

void Z180Cpu::leave() { units_up_to_date(); }

// ---- the public interface ----

Z180Handle *z180_create(const Z180Config *config) {
    if (!config) return nullptr;
    Z180Handle *h = new (std::nothrow) Z180Handle{};
    if (!h) return nullptr;
    h->config = *config;
    Z8S180Cpu *cpu = new (std::nothrow) Z8S180Cpu(h);
    if (!cpu) {
        delete h;
        return nullptr;
    }
    h->processor = cpu;
    if (!cpu->build_flag_tables()) {
        delete cpu;
        delete h;
        return nullptr;
    }
    z180_reset(h);
    return h;
}

void z180_free(Z180Handle *h) {
    if (!h) return;
    Z180Cpu *cpu = h->processor;
    delete cpu;
    delete h;
}

void z180_reset(Z180Handle *h) {
    Z8S180Cpu *cpu = h->processor;
    cpu->reset_registers();
    cpu->reset_serial_units();
    cpu->mode0_pending = 0;
    cpu->set_capture(0);
    h->cycles = 0;
    h->steps = 0;
    h->step_pc = 0;
    // What the board declared about its hook and carrier was in terms of the old totals. Without
    // an on_step or serial_dcd callback there is nothing to call.
    cpu->hook_cycles = Z180Cpu::kNever;
    cpu->hook_steps = h->config.on_step ? 0 : Z180Cpu::kNever;
    cpu->dcd_due = h->config.serial_dcd ? 0 : Z180Cpu::kNever;
    for (int k = 0; k < 3; ++k) cpu->int_line[k] = h->line[k] != 0;
    cpu->nmi_level = h->line[3] != 0;
    cpu->nmi_edge = 0;
}

int32_t z180_step(Z180Handle *h) {
    Z8S180Cpu *cpu = h->processor;
    cpu->enter();
    const int32_t clocks = cpu->step_in_full();
    cpu->leave();
    return clocks;
}

uint64_t z180_run(Z180Handle *h, uint64_t target) {
    Z8S180Cpu *cpu = h->processor;
    if (target == 0) return 0;
    // Every clock a step returns goes into the handle's total and nothing else changes it
    // (callbacks do not call back into the handle), so the run's total is the difference.
    const uint64_t start = h->cycles;
    cpu->run_end = target > Z180Cpu::kNever - start ? Z180Cpu::kNever : start + target;
    cpu->enter();
    // The pc of the last step if it was a fast one, for step_pc; kNoFastStep after any other.
    constexpr uint32_t kNoFastStep = ~uint32_t{0};
    uint32_t fast_pc = kNoFastStep;
    for (;;) {
#ifndef NDEBUG
        cpu->check_schedule();
#endif
        // fast_until is at most run_end, so the end of the run is only looked for here.
        if (h->cycles >= cpu->schedule.fast_until) {
            if (cpu->schedule.dma_recheck) [[unlikely]]
                cpu->finish_step();
            if (h->cycles - start >= target) break;
            fast_pc = kNoFastStep;
            // With fast_until set and no timer due, a serial bit time, the carrier poll or the
            // hook has come.
            if (cpu->schedule.fast_until != 0 && h->cycles < cpu->timer_due) {
                cpu->step_event(h);
            } else {
                cpu->step_in_full();
                cpu->update_fast_until();
                continue;
            }
        } else {
            fast_pc = cpu->pc;
            cpu->step_fast(h);
        }
        cpu->step_rest(h);
    }
    if (fast_pc != kNoFastStep) h->step_pc = fast_pc;
    cpu->run_end = Z180Cpu::kNever;
    cpu->leave();
    return h->cycles - start;
}

void z180_set_line(Z180Handle *h, int line, int level) {
    if (line < 0 || line > 3) return;
    uint8_t high = level != 0;
    h->line[line] = high;
    Z8S180Cpu *cpu = h->processor;
    if (line < 3) {
        cpu->int_line[line] = high;
    } else {
        if (!cpu->nmi_level && high) cpu->nmi_edge = 1;
        cpu->nmi_level = high;
        cpu->update_slow_path();
    }
    cpu->attention();
}

uint64_t z180_cycles(const Z180Handle *h) { return h->cycles; }

int z180_map_memory(Z180Handle *h, uint32_t first_page, uint32_t count, uint8_t *base,
                    int writes_ignored) {
    if (first_page > Z180_PAGES || count > Z180_PAGES - first_page) return -1;
    Z8S180Cpu *cpu = h->processor;
    for (uint32_t k = 0; k < count; ++k) {
        Z180Cpu::PlainPage &pg = cpu->plain[first_page + k];
        pg.base = base ? base + k * Z180_PAGE_BYTES : nullptr;
        pg.writes_ignored = base && writes_ignored;
    }
    cpu->update_page_offsets();
    return 0;
}
uint64_t z180_steps(const Z180Handle *h) { return h->steps; }

// A next-event time moved earlier. (From a callback in the middle of a step this holds for the
// steps after it, which is all the declarations promise.)
void Z180Cpu::event_at(uint64_t t) { schedule.event_at(t); }

void z180_step_hook_at(Z180Handle *h, uint64_t cycles, uint64_t steps) {
    Z8S180Cpu *cpu = h->processor;
    cpu->hook_cycles = cycles;
    cpu->hook_steps = steps;
    cpu->event_at(cycles);
    cpu->event_at(cpu->hook_step_time());
}

void z180_carrier_stable_until(Z180Handle *h, uint64_t cycles) {
    Z8S180Cpu *cpu = h->processor;
    cpu->dcd_due = cycles;
    cpu->event_at(cycles);
}

void z180_serial_input(Z180Handle *h, int channel, int available) {
    if (channel < 0 || channel > 1) return;
    Z8S180Cpu *cpu = h->processor;
    const uint8_t now_available = available != 0;
    if (cpu->asci[channel].input_available == now_available) return;
    cpu->catch_up_channel(channel);
    cpu->asci[channel].input_available = now_available;
    cpu->update_serial_due();
    cpu->event_at(cpu->serial_due);
}
