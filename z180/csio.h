// Clocked serial port (CSI/O), modelled as its two registers only: nothing shifts the bits, so a
// transfer the firmware starts never completes and the end flag EF never rises.
//
// On-chip registers: 0x0A CNTR (bit 7 EF, bit 6 EIE, bit 5 RE, bit 4 TE, bits 2-0 SS),
// 0x0B TRDR.
#pragma once

#include <cstdint>

struct CsioPort {
    uint8_t cntr = 0x07;
    uint8_t trdr = 0;

    void reset() { cntr = 0x07; trdr = 0; }
    uint8_t read_cntr() const { return cntr; }
    void write_cntr(uint8_t v) { cntr = static_cast<uint8_t>((cntr & 0x80) | (v & 0x7F)); }
    uint8_t read_trdr() { cntr &= 0x7F; return trdr; }
    void write_trdr(uint8_t v) { cntr &= 0x7F; trdr = v; }
    // CSI/O interrupt request: EF and EIE both set.
    bool request() const { return (cntr & 0xC0) == 0xC0; }
};
