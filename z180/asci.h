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
// Time runs on a 64-bit next-tick clock count, so a step costs one comparison until a tick of
// the divisor is due.
//
// On-chip registers: 0x00/0x01 CNTLA0/1, 0x02/0x03 CNTLB0/1, 0x04/0x05 STAT0/1, 0x06/0x07
// TDR0/1, 0x08/0x09 RDR0/1, and on the Z8S180 0x12/0x13 ASEXT0/1, 0x1A-0x1D ASTC0L/H, ASTC1L/H.
// Not modelled: parity and framing errors (PE and FE never rise), CTS/RTS pins, external clock,
// multiprocessor address filtering.
#pragma once

#include <cstdint>

struct Z180Handle;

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

    // Reset values; channel 0 polls serial_dcd for its carrier. index and handle must be set.
    void reset();
    // Bring the channel up to clock total `now` (once per step while IOSTP is clear).
    void advance(uint64_t now);
    // While IOSTP is set: only move the time base past `now`.
    void catch_up(uint64_t now);
    // Interrupt request of this channel.
    bool request() const;
    uint8_t read(AsciReg r);
    void write(AsciReg r, uint8_t v);

private:
    void recompute_timing();
    void bit_time();
    void queue_push(uint8_t v);
};
