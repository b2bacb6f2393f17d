// Prescaler, free-running counter (FRC) and the two programmable reload timers PRT0/PRT1.
//
// The processor clock feeds a divide-by-10 prescaler; every 10 clocks FRC counts down and every
// second FRC count (when FRC becomes even) the timers tick. A timer that finds its counter at 0
// reloads it from RLDRn and sets TIFn in TCR.
//
// On-chip registers: 0x0C/0x0D TMDR0L/H, 0x0E/0x0F RLDR0L/H, 0x10 TCR, 0x14/0x15 TMDR1L/H,
// 0x16/0x17 RLDR1L/H, 0x18 FRC.
// TCR: bit 7 TIF1, bit 6 TIF0, bit 5 TIE1, bit 4 TIE0, bits 3-2 TOC (stored only), bit 1 TDE1,
// bit 0 TDE0.
// TIFn is cleared by a two-read handshake: each read of TCR or of TMDRnL/H arms timer n's
// handshake if it is not armed and otherwise disarms it and clears TIFn. Reading TMDRnL of a
// stopped timer latches its high byte for the next TMDRnH read; a running timer's TMDRnH reads
// the live high byte. TDEn going 0 -> 1 loads TMDRn from RLDRn.
// advance() applies any number of clocks in constant time, exactly as if they came one by one.
// Not modelled: the timer outputs (TOC), external clocking.
#pragma once

#include <cstdint>

// On-chip register addresses.
enum : uint8_t {
    TMDR0L = 0x0C,
    TMDR0H = 0x0D,
    RLDR0L = 0x0E,
    RLDR0H = 0x0F,
    TCR = 0x10,
    TMDR1L = 0x14,
    TMDR1H = 0x15,
    RLDR1L = 0x16,
    RLDR1H = 0x17,
    FRC = 0x18,
};
// TCR bits (TOC, bits 3-2, is stored only).
enum : uint8_t {
    TCR_TIF1 = 0x80,
    TCR_TIF0 = 0x40,
    TCR_TIE1 = 0x20,
    TCR_TIE0 = 0x10,
    TCR_TDE1 = 0x02,
    TCR_TDE0 = 0x01,
};

struct PrtTimers {
    uint8_t prescale10 = 0;  // clocks since FRC last moved, 0-9
    uint8_t frc = 0xFF;
    uint8_t tcr = 0;
    uint8_t tmdr_latched = 0;  // bit n: a TMDRn high byte is latched
    uint8_t latched_high[2] = {0, 0};
    uint8_t tif_armed[2] = {0, 0};  // tif0_armed, tif1_armed: half of the clearing handshake done
    uint16_t tmdr[2] = {0xFFFF, 0xFFFF};
    uint16_t rldr[2] = {0, 0};  // kept across reset

    // Reset values; RLDR0 and RLDR1 keep theirs.
    void reset();
    // Advance the prescaler by n > 0 clocks (the caller skips this while IOSTP is set).
    void advance(uint64_t n);
    // Clocks from now until the tick that first raises the flag of a timer that counts, has its
    // interrupt enabled and its flag clear, that is until a PRT request can next appear;
    // never (all ones) when no timer qualifies. Advancing fewer clocks raises no such flag.
    uint64_t clocks_to_request() const;
    // One timer tick (both timers).
    void tick();
    // On-chip register access, reg = the on-chip address (0x0C-0x10, 0x14-0x18).
    uint8_t read(uint8_t reg);
    void write(uint8_t reg, uint8_t v);
    // PRTn interrupt request: TIFn and TIEn both set.
    bool request(int n) const {
        const uint8_t both = n == 0 ? (TCR_TIF0 | TCR_TIE0) : (TCR_TIF1 | TCR_TIE1);
        return (tcr & both) == both;
    }

private:
    void run_timer(int n, uint64_t ticks);
    void handshake(int n);
};
