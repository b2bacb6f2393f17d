#include "z180/asci.h"

#include "z180/handle.h"

namespace {

// CNTLA
constexpr uint8_t kRe = 0x40, kTe = 0x20, kEfr = 0x08, kMod2 = 0x04, kMod1 = 0x02, kMod0 = 0x01;
// CNTLB
constexpr uint8_t kMp = 0x40, kPs = 0x20, kDr = 0x08, kSs = 0x07;
// STAT
constexpr uint8_t kRdrf = 0x80, kOvrn = 0x40, kErrors = 0x70, kRie = 0x08, kDcd0 = 0x04,
                  kTdre = 0x02, kTie = 0x01;
// ASEXT
constexpr uint8_t kDcd0Disable = 0x40, kX1 = 0x10, kBrg = 0x08;

}  // namespace

void AsciChannel::reset() {
    cntla = index == 0 ? 0x10 : 0x00;
    cntlb = 0x07;
    stat = 0x02;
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
    frame_bits = 9 + ((cntla & kMod2) ? 1 : 0) + ((cntla & kMod0) ? 1 : 0) +
                 ((cntlb & kMp) ? 1 : ((cntla & kMod1) ? 1 : 0));
    divisor = (asext & kX1) ? 1 : (cntlb & kDr) ? 64 : 16;
    int32_t p;
    if ((cntlb & kSs) == kSs)
        p = 0;
    else if (asext & kBrg)
        p = static_cast<int32_t>(astc) + 2;
    else
        p = ((cntlb & kPs) ? 30 : 10) << (cntlb & kSs);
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
    const bool receiving = (cntla & kRe) && (index == 1 || carrier != 0 || (asext & kDcd0Disable));
    if (receiving && (rx_left > 0 || (input_available && handle && handle->config.serial_rx)))
        return false;
    return !(cntla & kTe) || (tx_left == 0 && (stat & kTdre));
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
        queue_status[(queue_head + 3) & 3] |= kOvrn;
    } else {
        const int slot = (queue_head + queue_count) & 3;
        queue_data[slot] = v;
        queue_status[slot] = 0;
        ++queue_count;
    }
    stat |= kRdrf;
}

void AsciChannel::bit_time() {
    static constexpr Z180Config kNoBoard{};
    const Z180Config &cfg = handle ? handle->config : kNoBoard;
    if ((cntla & kRe) && (index == 1 || carrier != 0 || (asext & kDcd0Disable))) {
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
    if (cntla & kTe) {
        if (tx_left > 0 && --tx_left == 0 && cfg.serial_tx)
            cfg.serial_tx(cfg.user, index, static_cast<uint8_t>(tx_byte));
        if (tx_left == 0 && !(stat & kTdre)) {
            tx_byte = tdr;
            tx_left = frame_bits;
            stat |= kTdre;
        }
    }
}

uint8_t AsciChannel::read(AsciReg r) {
    switch (r) {
    case AsciReg::CNTLA: return cntla;
    case AsciReg::CNTLB: return static_cast<uint8_t>(cntlb & 0xDF);  // bit 5 reads /CTS (low)
    case AsciReg::STAT:
        if (index == 0)
            return static_cast<uint8_t>((stat & ~kDcd0) | (carrier == 0 ? kDcd0 : 0));
        return stat;
    case AsciReg::TDR: return tdr;
    case AsciReg::RDR: {
        if (queue_count == 0) return rdr;
        rdr = queue_data[queue_head];
        const uint8_t status = queue_status[queue_head];
        queue_head = (queue_head + 1) & 3;
        --queue_count;
        stat = static_cast<uint8_t>((stat & 0x0F) | (status & kErrors) |
                                    (queue_count > 0 ? kRdrf : 0));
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
        if (!(v & kEfr)) stat &= static_cast<uint8_t>(~kErrors);
        recompute_timing();
        break;
    case AsciReg::CNTLB:
        cntlb = v;
        recompute_timing();
        break;
    case AsciReg::STAT: {
        // Only the interrupt enables (and CTS1E on channel 1) are writable.
        const uint8_t mask = index == 0 ? (kRie | kTie) : (kRie | kDcd0 | kTie);
        stat = static_cast<uint8_t>((stat & ~mask) | (v & mask));
        break;
    }
    case AsciReg::TDR:
        tdr = v;
        stat &= static_cast<uint8_t>(~kTdre);
        // An idle transmitter takes the byte at once, leaving TDR free for the next one.
        if ((cntla & kTe) && tx_left == 0) {
            tx_byte = v;
            tx_left = frame_bits;
            stat |= kTdre;
        }
        break;
    case AsciReg::RDR:
        // Writing RDR injects a received byte, as if it had come in on the line.
        if (!(stat & kRdrf)) queue_push(v);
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
