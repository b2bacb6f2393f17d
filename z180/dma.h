// DMA controller. Channel 0 copies memory to memory in cycle-steal mode (one transfer after each
// instruction) or burst mode (the processor runs no instructions until the count is done).
// The request inputs DREQ0 and DREQ1 are not connected on this board, so the modes with an I/O
// side never move anything (each attempt still costs 6 clocks) and channel 1 never transfers.
//
// On-chip registers: 0x20-0x22 SAR0L/H/B, 0x23-0x25 DAR0L/H/B, 0x26/0x27 BCR0L/H, 0x28-0x2A
// MAR1L/H/B, 0x2B/0x2C IAR1L/H, 0x2D IAR1B, 0x2E/0x2F BCR1L/H, 0x30 DSTAT, 0x31 DMODE.
// DSTAT: bit 7 DE1, bit 6 DE0, bits 5-4 /DWE1, /DWE0 as written, bit 3 DIE1, bit 2 DIE0, bit 0 DME.
// DMODE: bits 5-4 DM, bits 3-2 SM (0 increment, 1 decrement, 2 fixed, 3 I/O), bit 1 MMOD (burst).
// The DMA reaches memory with physical addresses, through the board's callbacks or its declared
// plain pages (Z180Cpu::phys_read/phys_write): no MMU, no wait states in the processor's
// step_cycles. A memory-to-memory transfer costs 6 clocks plus
// two memory wait times; addresses wrap at 1 MB. BCR0 = 0 stands for 65536 bytes. When the count
// runs out DE0 clears and, with DIE0, the DMA0 interrupt latch is set.
// Writing DSTAT with DEn = 1 and /DWEn = 0 also sets DME; no write clears DME, only an NMI.
// Not modelled: DREQ0/DREQ1 and /TEND, channel 1 transfers, the request-sense and channel-1 mode
// bits of DCNTL (stored by the processor only).
#pragma once

#include <cstdint>

// On-chip register addresses.
enum : uint8_t {
    SAR0L = 0x20,
    SAR0H = 0x21,
    SAR0B = 0x22,
    DAR0L = 0x23,
    DAR0H = 0x24,
    DAR0B = 0x25,
    BCR0L = 0x26,
    BCR0H = 0x27,
    MAR1L = 0x28,
    MAR1H = 0x29,
    MAR1B = 0x2A,
    IAR1L = 0x2B,
    IAR1H = 0x2C,
    IAR1B = 0x2D,
    BCR1L = 0x2E,
    BCR1H = 0x2F,
    DSTAT = 0x30,
    DMODE = 0x31,
};
// DSTAT bits.
enum : uint8_t {
    DSTAT_DE1 = 0x80,
    DSTAT_DE0 = 0x40,
    DSTAT_DWE1 = 0x20,
    DSTAT_DWE0 = 0x10,
    DSTAT_DIE1 = 0x08,
    DSTAT_DIE0 = 0x04,
    DSTAT_DME = 0x01,
};
// DMODE: the destination mode DM (bits 5-4), the source mode SM (bits 3-2), MMOD (burst).
enum : uint8_t { DMODE_DM = 0x30, DMODE_SM = 0x0C, DMODE_MMOD = 0x02 };

// Where channel 0's transfers read and write: physical addresses, no MMU, no wait states. The
// processor points it at its own physical access (the board's callbacks or its plain pages).
struct DmaMemory {
    void *user;
    uint8_t (*read)(void *user, uint32_t phys);
    void (*write)(void *user, uint32_t phys, uint8_t value);
};

struct DmaController {
    uint32_t sar0 = 0, dar0 = 0, mar1 = 0;  // 20-bit addresses; kept across reset
    uint16_t bcr0 = 0, bcr1 = 0, iar1 = 0;  // kept across reset
    uint8_t iar1b = 0;
    uint8_t dstat = 0x30;
    uint8_t dmode = 0;

    // Reset values; the address and count registers keep theirs.
    void reset();
    // DME and DE0 set: channel 0 may transfer.
    bool channel0_on() const {
        return (dstat & (DSTAT_DE0 | DSTAT_DME)) == (DSTAT_DE0 | DSTAT_DME);
    }
    // Burst mode: DME, DE0 and MMOD all set.
    bool burst() const { return channel0_on() && (dmode & DMODE_MMOD); }
    // Channel 0 service. budget 6 after an instruction, 0 for each transfer of a burst step: one
    // transfer per call in both cases. mwi = DCNTL bits 7-6. Sets dma0_irq to 1 when the count
    // runs out with DIE0 set. Returns the clocks used.
    int32_t service0(int32_t budget, const DmaMemory &memory, int mwi, uint8_t &dma0_irq);
    // Channel 1 service: DREQ1 is never active, so nothing happens.
    int32_t service1() { return 0; }
    // NMI acceptance stops all DMA.
    void nmi() { dstat &= static_cast<uint8_t>(~DSTAT_DME); }
    // On-chip register access, reg = 0x20-0x31.
    uint8_t read(uint8_t reg) const;
    void write(uint8_t reg, uint8_t v);
};
