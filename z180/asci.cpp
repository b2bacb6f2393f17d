#include "z180/asci.h"

#include "z180/handle.h"

void AsciChannel::reset() {
    cntla = index == 0 ? CNTLA_RTS0 : 0x00;
    cntlb = CNTLB_SS;
    stat = STAT_TDRE;
    tdr = 0;
    rdr = 0;
    asext = 0;
    astc = 0;
    for (int i = 0; i < 4; ++i) queue_data[i] = queue_status[i] = 0;
    queue_head = 0;
    queue_count = 0;
    next_event = 0;
    period = 0;
    countdown = 0;
    rx_left = 0;
    rx_byte = 0;
    tx_left = 0;
    tx_byte = 0;
    carrier = 1;
    if (index == 0 && handle && handle->config.serial_dcd)
        carrier = handle->config.serial_dcd(handle->config.user, 0) != 0;
    // With the reset values this gives 9 bits per frame, divisor 16 and no internal clock.
    recompute_timing();
}

// Called after any write that can change the format or the baud rate. The bit phase restarts
// only when the bit time really changes, so rewriting the same settings (or changing only the
// format) leaves a character in progress undisturbed.
void AsciChannel::recompute_timing() {
    frame_bits = 9 + ((cntla & CNTLA_MOD2) ? 1 : 0) + ((cntla & CNTLA_MOD0) ? 1 : 0) +
                 ((cntlb & CNTLB_MP) ? 1 : ((cntla & CNTLA_MOD1) ? 1 : 0));
    divisor = (asext & ASEXT_X1) ? 1 : (cntlb & CNTLB_DR) ? 64 : 16;
    int32_t p;
    if ((cntlb & CNTLB_SS) == CNTLB_SS)
        p = 0;
    else if (asext & ASEXT_BRG)
        p = static_cast<int32_t>(astc) + 2;
    else
        p = ((cntlb & CNTLB_PS) ? 30 : 10) << (cntlb & CNTLB_SS);
    if (p != period) {
        period = p;
        countdown = p;
    }
}

void AsciChannel::count(uint64_t now) {
    if (now < next_event) return;
    // ticks due, the one at next_event included; the divisor is 1, 16 or 64 (never 0)
    const int shift = __builtin_ctz(static_cast<uint32_t>(divisor));
    uint64_t k = ((now - next_event) >> shift) + 1;
    next_event += k << shift;
    if (period == 0) return;
    counting = 1;
    while (k >= static_cast<uint64_t>(countdown)) {
        k -= static_cast<uint64_t>(countdown);
        countdown = period;
        if (idle()) {
            // The rest of the bit times would do nothing: only the phase within a bit counts.
            k %= static_cast<uint64_t>(period);
            break;
        }
        bit_time();
    }
    countdown -= static_cast<int32_t>(k);
    counting = 0;
}

bool AsciChannel::idle() const {
    const bool receiving =
        (cntla & CNTLA_RE) && (index == 1 || carrier != 0 || (asext & ASEXT_DCD0DIS));
    if (receiving && (rx_left > 0 || (input_available && handle && handle->config.serial_rx)))
        return false;
    return !(cntla & CNTLA_TE) || (tx_left == 0 && (stat & STAT_TDRE));
}

void AsciChannel::catch_up(uint64_t now) {
    if (now < next_event) return;
    const uint64_t d = static_cast<uint64_t>(divisor);
    next_event += ((now - next_event) / d + 1) * d;
}

// A received character that finds the queue full is lost; the newest entry is marked with OVRN
// so that the overrun shows when the firmware reaches the character before the gap.
void AsciChannel::queue_push(uint8_t v) {
    if (queue_count == 4) {
        queue_status[(queue_head + 3) & 3] |= STAT_OVRN;
    } else {
        const int slot = (queue_head + queue_count) & 3;
        queue_data[slot] = v;
        queue_status[slot] = 0;
        ++queue_count;
    }
    stat |= STAT_RDRF;
}

void AsciChannel::bit_time() {
    static constexpr Z180Config kNoBoard{};
    const Z180Config &cfg = handle ? handle->config : kNoBoard;
    if ((cntla & CNTLA_RE) && (index == 1 || carrier != 0 || (asext & ASEXT_DCD0DIS))) {
        if (rx_left > 0 && --rx_left == 0) queue_push(static_cast<uint8_t>(rx_byte));
        // The line is idle: ask the board whether a new character starts in this bit time,
        // unless it has said that it has none (z180_serial_input).
        if (rx_left == 0 && input_available && cfg.serial_rx) {
            const int r = cfg.serial_rx(cfg.user, index);
            if (r >= 0) {
                rx_byte = static_cast<uint32_t>(r) & 0xFF;
                rx_left = frame_bits;
            }
        }
    }
    if (cntla & CNTLA_TE) {
        if (tx_left > 0 && --tx_left == 0 && cfg.serial_tx)
            cfg.serial_tx(cfg.user, index, static_cast<uint8_t>(tx_byte));
        if (tx_left == 0 && !(stat & STAT_TDRE)) {
            tx_byte = tdr;
            tx_left = frame_bits;
            stat |= STAT_TDRE;
        }
    }
}

uint8_t AsciChannel::read(AsciReg r) {
    switch (r) {
    case AsciReg::CNTLA: return cntla;
    case AsciReg::CNTLB: return static_cast<uint8_t>(cntlb & ~CNTLB_PS);  // bit 5 reads /CTS (low)
    case AsciReg::STAT:
        if (index == 0)
            return static_cast<uint8_t>((stat & ~STAT_DCD0) | (carrier == 0 ? STAT_DCD0 : 0));
        return stat;
    case AsciReg::TDR: return tdr;
    case AsciReg::RDR: {
        if (queue_count == 0) return rdr;
        rdr = queue_data[queue_head];
        const uint8_t status = queue_status[queue_head];
        queue_head = (queue_head + 1) & 3;
        --queue_count;
        stat = static_cast<uint8_t>((stat & (STAT_RIE | STAT_DCD0 | STAT_TDRE | STAT_TIE)) |
                                    (status & STAT_ERRORS) | (queue_count > 0 ? STAT_RDRF : 0));
        return rdr;
    }
    case AsciReg::ASEXT: return asext;
    case AsciReg::ASTCL: return static_cast<uint8_t>(astc);
    case AsciReg::ASTCH: return static_cast<uint8_t>(astc >> 8);
    }
    return 0xFF;
}

void AsciChannel::write(AsciReg r, uint8_t v) {
    switch (r) {
    case AsciReg::CNTLA:
        cntla = v;
        if (!(v & CNTLA_EFR)) stat &= static_cast<uint8_t>(~STAT_ERRORS);
        recompute_timing();
        break;
    case AsciReg::CNTLB:
        cntlb = v;
        recompute_timing();
        break;
    case AsciReg::STAT: {
        // Only the interrupt enables (and CTS1E on channel 1) are writable.
        const uint8_t mask =
            index == 0 ? (STAT_RIE | STAT_TIE) : (STAT_RIE | STAT_CTS1E | STAT_TIE);
        stat = static_cast<uint8_t>((stat & ~mask) | (v & mask));
        break;
    }
    case AsciReg::TDR:
        tdr = v;
        stat &= static_cast<uint8_t>(~STAT_TDRE);
        // An idle transmitter takes the byte at once, leaving TDR free for the next one.
        if ((cntla & CNTLA_TE) && tx_left == 0) {
            tx_byte = v;
            tx_left = frame_bits;
            stat |= STAT_TDRE;
        }
        break;
    case AsciReg::RDR:
        // Writing RDR injects a received byte, as if it had come in on the line.
        if (!(stat & STAT_RDRF)) queue_push(v);
        break;
    case AsciReg::ASEXT:
        asext = v;
        recompute_timing();
        break;
    case AsciReg::ASTCL:
        astc = static_cast<uint16_t>((astc & 0xFF00) | v);
        recompute_timing();
        break;
    case AsciReg::ASTCH:
        astc = static_cast<uint16_t>((astc & 0x00FF) | (v << 8));
        recompute_timing();
        break;
    }
}
