#include "z180/timers.h"

namespace {

constexpr uint8_t kTif[2] = {TCR_TIF0, TCR_TIF1};
constexpr uint8_t kTie[2] = {TCR_TIE0, TCR_TIE1};
constexpr uint8_t kTde[2] = {TCR_TDE0, TCR_TDE1};

}  // namespace

void PrtTimers::reset() {
    const uint16_t r0 = rldr[0], r1 = rldr[1];
    *this = PrtTimers{};
    rldr[0] = r0;
    rldr[1] = r1;
}

// A down-counter with reload, run for t ticks at once. Per tick it steps 0 -> RLDR (setting TIF)
// and otherwise counts down, so once it has passed zero it cycles with period RLDR + 1.
void PrtTimers::run_timer(int n, uint64_t t) {
    const uint16_t c = tmdr[n];
    if (t <= c) {
        tmdr[n] = static_cast<uint16_t>(c - t);
        return;
    }
    t -= static_cast<uint64_t>(c) + 1;  // ticks after the one that found the counter at 0
    const uint64_t period = static_cast<uint64_t>(rldr[n]) + 1;
    tmdr[n] = static_cast<uint16_t>(rldr[n] - t % period);
    tcr |= kTif[n];
}

// Equivalent to feeding the clocks one at a time through the divide-by-10 prescaler: FRC moves
// once per 10 clocks and the timers tick on the moves that leave FRC even. Which of the moves
// those are follows from FRC's parity before the first one.
void PrtTimers::advance(uint64_t n) {
    const uint64_t total = static_cast<uint64_t>(prescale10) + n;
    if (total < 10) {
        prescale10 = static_cast<uint8_t>(total);
        return;
    }
    const uint64_t moves = total / 10;
    prescale10 = static_cast<uint8_t>(total % 10);
    const uint64_t ticks = (frc & 1) ? (moves + 1) / 2 : moves / 2;
    frc = static_cast<uint8_t>(frc - moves);
    if (ticks == 0) return;
    for (int t = 0; t < 2; ++t)
        if (tcr & kTde[t]) run_timer(t, ticks);
}

// The timer that reaches 0 first needs `ticks` = its counter + 1 more ticks. FRC moves after
// 10 - prescale10 clocks and then every 10; the timers tick on the moves that leave FRC even,
// so with FRC odd now the ticks are moves 1, 3, 5, ... and with FRC even moves 2, 4, 6, ...
uint64_t PrtTimers::clocks_to_request() const {
    uint64_t ticks = ~uint64_t{0};
    for (int t = 0; t < 2; ++t) {
        if ((tcr & kTde[t]) && (tcr & kTie[t]) && !(tcr & kTif[t]))
            ticks = tmdr[t] + uint64_t{1} < ticks ? tmdr[t] + uint64_t{1} : ticks;
    }
    if (ticks == ~uint64_t{0}) return ticks;
    if (prescale10 > 9) return 1;  // not a state the prescaler reaches; no shortcut then
    const uint64_t move = (frc & 1) ? 2 * ticks - 1 : 2 * ticks;
    return (10u - prescale10) + 10 * (move - 1);
}

void PrtTimers::tick() {
    for (int t = 0; t < 2; ++t) {
        if (!(tcr & kTde[t])) continue;
        if (tmdr[t] != 0) {
            --tmdr[t];
        } else {
            tmdr[t] = rldr[t];
            tcr |= kTif[t];
        }
    }
}

// TIFn is cleared by a pair of register reads: the first read arms the timer's handshake, the
// second clears the flag. Every read of TCR or of the timer's TMDR takes one half.
void PrtTimers::handshake(int n) {
    if (tif_armed[n]) {
        tif_armed[n] = 0;
        tcr &= static_cast<uint8_t>(~kTif[n]);
    } else {
        tif_armed[n] = 1;
    }
}

uint8_t PrtTimers::read(uint8_t reg) {
    switch (reg) {
    case TMDR0L:
    case TMDR1L: {
        const int n = reg == TMDR0L ? 0 : 1;
        const uint8_t v = static_cast<uint8_t>(tmdr[n]);
        // A stopped counter keeps its high byte for the TMDRnH read that follows.
        if (!(tcr & kTde[n])) {
            tmdr_latched |= static_cast<uint8_t>(1u << n);
            latched_high[n] = static_cast<uint8_t>(tmdr[n] >> 8);
        }
        handshake(n);
        return v;
    }
    case TMDR0H:
    case TMDR1H: {
        const int n = reg == TMDR0H ? 0 : 1;
        uint8_t v;
        if (tmdr_latched & (1u << n)) {
            tmdr_latched &= static_cast<uint8_t>(~(1u << n));
            v = latched_high[n];
        } else {
            v = static_cast<uint8_t>(tmdr[n] >> 8);
        }
        handshake(n);
        return v;
    }
    case RLDR0L: return static_cast<uint8_t>(rldr[0]);
    case RLDR0H: return static_cast<uint8_t>(rldr[0] >> 8);
    case RLDR1L: return static_cast<uint8_t>(rldr[1]);
    case RLDR1H: return static_cast<uint8_t>(rldr[1] >> 8);
    case TCR: {
        const uint8_t v = tcr;
        handshake(0);
        handshake(1);
        return v;
    }
    case FRC: return frc;
    default: return 0xFF;
    }
}

namespace {

void set_low(uint16_t &r, uint8_t v) { r = static_cast<uint16_t>((r & 0xFF00) | v); }
void set_high(uint16_t &r, uint8_t v) { r = static_cast<uint16_t>((r & 0x00FF) | (v << 8)); }

}  // namespace

void PrtTimers::write(uint8_t reg, uint8_t v) {
    switch (reg) {
    case TMDR0L: set_low(tmdr[0], v); break;
    case TMDR0H: set_high(tmdr[0], v); break;
    case RLDR0L: set_low(rldr[0], v); break;
    case RLDR0H: set_high(rldr[0], v); break;
    case TMDR1L: set_low(tmdr[1], v); break;
    case TMDR1H: set_high(tmdr[1], v); break;
    case RLDR1L: set_low(rldr[1], v); break;
    case RLDR1H: set_high(rldr[1], v); break;
    case TCR: {
        // The flags only rise from the counters; starting a timer loads it from its reload
        // register so that it runs a full period first.
        const uint8_t old = tcr;
        tcr = static_cast<uint8_t>((old & (TCR_TIF1 | TCR_TIF0)) | (v & ~(TCR_TIF1 | TCR_TIF0)));
        for (int t = 0; t < 2; ++t)
            if (!(old & kTde[t]) && (v & kTde[t])) tmdr[t] = rldr[t];
        break;
    }
    default: break;  // FRC and unassigned addresses ignore writes
    }
}
