// Clocked serial port (CSI/O), modelled as its two registers only: nothing shifts the bits, so a
// transfer the firmware starts never completes and the end flag EF never rises.
//
// On-chip registers: 0x0A CNTR (bit 7 EF, bit 6 EIE, bit 5 RE, bit 4 TE, bits 2-0 SS),
// 0x0B TRDR.
#pragma once

#include <cstdint>

// On-chip register addresses.
enum : uint8_t { CNTR = 0x0A, TRDR = 0x0B };
// CNTR bits: end flag, end interrupt enable, receive and transmit enable, speed select (2-0).
enum : uint8_t { CNTR_EF = 0x80, CNTR_EIE = 0x40, CNTR_RE = 0x20, CNTR_TE = 0x10, CNTR_SS = 0x07 };

struct CsioPort {
    uint8_t cntr = CNTR_SS;
    uint8_t trdr = 0;

    void reset() {
        cntr = CNTR_SS;
        trdr = 0;
    }
    uint8_t read_cntr() const { return cntr; }
    void write_cntr(uint8_t v) { cntr = static_cast<uint8_t>((cntr & CNTR_EF) | (v & ~CNTR_EF)); }
    uint8_t read_trdr() {
        cntr &= static_cast<uint8_t>(~CNTR_EF);
        return trdr;
    }
    void write_trdr(uint8_t v) {
        cntr &= static_cast<uint8_t>(~CNTR_EF);
        trdr = v;
    }
    // CSI/O interrupt request: EF and EIE both set.
    bool request() const { return (cntr & (CNTR_EF | CNTR_EIE)) == (CNTR_EF | CNTR_EIE); }
};
