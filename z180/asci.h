// The two asynchronous serial channels ASCI0/ASCI1, modelled as whole characters timed in bit
// times.
//
// A byte written to TDR moves to the shifter and reaches the board's serial_tx after one
// character time; while receiving is enabled the channel polls the board's serial_rx at each idle
// bit time and a polled byte enters the four-entry receive queue one character time later.
// One bit time lasts divisor x period clocks: divisor 1 (ASEXT X1), 64 (CNTLB DR) or 16; period
// ASTC + 2 (ASEXT BRG) or (30 with PS, else 10) << SS; SS = 7 means no internal clock at all.
// The receive queue holds four characters; one that arrives while it is full is lost and OVRN
// marks the newest entry, the last one before the gap. Channel 0 polls the board's carrier
// detect every step; without carrier it receives nothing unless ASEXT disables DCD0.
// Time runs on a 64-bit next-tick clock count. The processor brings a channel up to date only
// when its next bit time is due (next_bit_time); in between the tick count can be caught up at
// any moment with count(), which runs no bit time before then, so a step costs one comparison.
// A channel with nothing to do at a bit time (idle(): no character in flight, no byte waiting
// for an enabled transmitter, no receiver that could take one) has no next bit time at all:
// count() then moves its bit phase along in one go, however long it has been idle.
//
// On-chip registers: 0x00/0x01 CNTLA0/1, 0x02/0x03 CNTLB0/1, 0x04/0x05 STAT0/1, 0x06/0x07
// TDR0/1, 0x08/0x09 RDR0/1, and on the Z8S180 0x12/0x13 ASEXT0/1, 0x1A-0x1D ASTC0L/H, ASTC1L/H.
// Not modelled: parity and framing errors (PE and FE never rise), CTS/RTS pins, external clock,
// multiprocessor address filtering.
#pragma once

#include <cstdint>

#include "z180/handle.h"

// On-chip register addresses.
enum : uint8_t {
    CNTLA0 = 0x00,
    CNTLA1 = 0x01,
    CNTLB0 = 0x02,
    CNTLB1 = 0x03,
    STAT0 = 0x04,
    STAT1 = 0x05,
    TDR0 = 0x06,
    TDR1 = 0x07,
    RDR0 = 0x08,
    RDR1 = 0x09,
    ASEXT0 = 0x12,
    ASEXT1 = 0x13,
    ASTC0L = 0x1A,
    ASTC0H = 0x1B,
    ASTC1L = 0x1C,
    ASTC1H = 0x1D,
};
// CNTLA bits: receive and transmit enable, the error-flag reset, the data format.
enum : uint8_t {
    CNTLA_RE = 0x40,
    CNTLA_TE = 0x20,
    CNTLA_RTS0 = 0x10,
    CNTLA_EFR = 0x08,
    CNTLA_MOD2 = 0x04,
    CNTLA_MOD1 = 0x02,
    CNTLA_MOD0 = 0x01,
};
// CNTLB bits: multiprocessor format, prescale, divide ratio, and the speed select SS (2-0).
enum : uint8_t { CNTLB_MP = 0x40, CNTLB_PS = 0x20, CNTLB_DR = 0x08, CNTLB_SS = 0x07 };
// STAT bits. DCD0 on channel 0 is CTS1E on channel 1; PE and FE never rise here.
enum : uint8_t {
    STAT_RDRF = 0x80,
    STAT_OVRN = 0x40,
    STAT_PE = 0x20,
    STAT_FE = 0x10,
    STAT_RIE = 0x08,
    STAT_DCD0 = 0x04,
    STAT_CTS1E = 0x04,
    STAT_TDRE = 0x02,
    STAT_TIE = 0x01,
    STAT_ERRORS = STAT_OVRN | STAT_PE | STAT_FE,
};
// ASEXT bits (Z8S180): DCD0 disable, the X1 bit clock, the baud-rate generator.
enum : uint8_t { ASEXT_DCD0DIS = 0x40, ASEXT_X1 = 0x10, ASEXT_BRG = 0x08 };

// A channel's registers, whichever channel (the address of each is above).
enum class AsciReg : uint8_t { CNTLA, CNTLB, STAT, TDR, RDR, ASEXT, ASTCL, ASTCH };

struct AsciChannel {
    int32_t index = 0;
    Z180Handle *handle = nullptr;
    uint8_t cntla = 0;
    uint8_t cntlb = 0x07;
    uint8_t stat = 0x02;
    uint8_t tdr = 0;
    uint8_t rdr = 0;
    uint8_t asext = 0;
    uint16_t astc = 0;
    int32_t carrier = 1;
    uint8_t queue_data[4] = {0, 0, 0, 0};
    uint8_t queue_status[4] = {0, 0, 0, 0};
    int32_t queue_head = 0;
    int32_t queue_count = 0;
    int32_t frame_bits = 9;
    int32_t divisor = 16;
    int32_t period = 0;
    uint64_t next_event = 0;
    int32_t countdown = 0;
    int32_t rx_left = 0;
    uint32_t rx_byte = 0;
    int32_t tx_left = 0;
    uint32_t tx_byte = 0;
    // The board's word on serial_rx (z180_serial_input): 0 when it has promised to answer
    // "none" until further notice. Kept across reset.
    uint8_t input_available = 1;
    // Set while count() runs bit times, during which the board's callbacks may call back.
    uint8_t counting = 0;

    // Reset values; channel 0 polls serial_dcd for its carrier. index and handle must be set.
    void reset();
    // Bring the channel up to clock total `now` (once per step while IOSTP is clear): sample the
    // carrier, then count().
    void advance(uint64_t now) {
        poll_carrier();
        count(now);
    }
    // Channel 0 samples its carrier-detect input through serial_dcd when the board has one; true
    // when the answer changed.
    bool poll_carrier() {
        if (index != 0 || !handle || !handle->config.serial_dcd) return false;
        const int32_t c = handle->config.serial_dcd(handle->config.user, 0) != 0;
        const bool changed = c != carrier;
        carrier = c;
        return changed;
    }
    // Count the divisor ticks due up to `now`, running the bit times among them.
    void count(uint64_t now);
    // The first clock total at which count() runs a bit time; never, without an internal clock.
    uint64_t next_bit_time() const {
        if (period == 0 || idle()) return ~uint64_t{0};
        if (countdown <= 1) return next_event;
        return next_event + static_cast<uint64_t>(countdown - 1) * static_cast<uint64_t>(divisor);
    }
    // A bit time would change nothing and call nothing (see bit_time).
    bool idle() const;
    // While IOSTP is set: only move the time base past `now`.
    void catch_up(uint64_t now);
    // Interrupt request of this channel: TDRE with TIE, or with RIE any of RDRF, OVRN, PE, FE,
    // or on channel 0 a missing carrier unless ASEXT disables DCD0.
    bool request() const {
        if ((stat & STAT_TIE) && (stat & STAT_TDRE)) return true;
        if (!(stat & STAT_RIE)) return false;
        if (stat & (STAT_RDRF | STAT_ERRORS)) return true;
        return index == 0 && carrier == 0 && !(asext & ASEXT_DCD0DIS);
    }
    uint8_t read(AsciReg r);
    void write(AsciReg r, uint8_t v);

private:
    void recompute_timing();
    void bit_time();
    void queue_push(uint8_t v);
};
