#include "z180/dma.h"

namespace {

constexpr uint32_t kAddrMask = 0xFFFFF;

// Moves a channel-0 address by its mode: 0 increment, 1 decrement, 2 fixed (3, the I/O port, is
// fixed as well but never reaches here).
uint32_t step_address(uint32_t a, unsigned mode) {
    if (mode == 0) return (a + 1) & kAddrMask;
    if (mode == 1) return (a - 1) & kAddrMask;
    return a;
}

uint8_t byte_of(uint32_t v, int n) { return static_cast<uint8_t>(v >> (8 * n)); }

template <typename T>
void set_byte(T &r, int n, uint8_t v) {
    const unsigned shift = 8u * static_cast<unsigned>(n);
    r = static_cast<T>((r & ~(0xFFu << shift)) | (static_cast<unsigned>(v) << shift));
}

}  // namespace

void DmaController::reset() {
    dstat = 0x30;
    dmode = 0;
    iar1b = 0;
}

int32_t DmaController::service0(int32_t budget, const DmaMemory &memory, int mwi,
                                uint8_t &dma0_irq) {
    if (!(dstat & DSTAT_DE0)) return 0;
    const unsigned dm = (dmode >> 4) & 3, sm = (dmode >> 2) & 3;
    const bool memory_to_memory = dm <= 2 && sm <= 2 && !(dm == 2 && sm == 2);
    uint32_t count = bcr0 ? bcr0 : 0x10000u;
    uint32_t allowed = (dmode & DMODE_MMOD) ? count : 1;
    int32_t clocks = 0;
    do {
        if (memory_to_memory) {
            memory.write(memory.user, dar0, memory.read(memory.user, sar0));
            sar0 = step_address(sar0, sm);
            dar0 = step_address(dar0, dm);
            --count;
            clocks += 6 + 2 * mwi;
        } else {
            // A mode with an I/O side waits for DREQ0, which never comes; the reserved modes
            // move nothing either. The attempt still takes its bus cycles.
            clocks += 6;
        }
    } while (--allowed > 0 && clocks <= budget);
    bcr0 = static_cast<uint16_t>(count);
    if (count == 0) {
        dstat &= static_cast<uint8_t>(~DSTAT_DE0);
        if (dstat & DSTAT_DIE0) dma0_irq = 1;
    }
    return clocks;
}

uint8_t DmaController::read(uint8_t reg) const {
    switch (reg) {
    case SAR0L:
    case SAR0H:
    case SAR0B: return byte_of(sar0, reg - SAR0L);
    case DAR0L:
    case DAR0H:
    case DAR0B: return byte_of(dar0, reg - DAR0L);
    case BCR0L:
    case BCR0H: return byte_of(bcr0, reg - BCR0L);
    case MAR1L:
    case MAR1H:
    case MAR1B: return byte_of(mar1, reg - MAR1L);
    case IAR1L:
    case IAR1H: return byte_of(iar1, reg - IAR1L);
    case IAR1B: return static_cast<uint8_t>(iar1b & 0xCF);
    case BCR1L:
    case BCR1H: return byte_of(bcr1, reg - BCR1L);
    case DSTAT: return static_cast<uint8_t>(dstat | 0x02);  // bit 1 is unused and reads 1
    case DMODE: return static_cast<uint8_t>(dmode | 0xC1);  // so are bits 7, 6 and 0
    default: return 0xFF;
    }
}

void DmaController::write(uint8_t reg, uint8_t v) {
    // The bank byte of an address register carries A19-A16 only.
    const uint8_t bank = static_cast<uint8_t>(v & 0x0F);
    switch (reg) {
    case SAR0L:
    case SAR0H: set_byte(sar0, reg - SAR0L, v); break;
    case SAR0B: set_byte(sar0, 2, bank); break;
    case DAR0L:
    case DAR0H: set_byte(dar0, reg - DAR0L, v); break;
    case DAR0B: set_byte(dar0, 2, bank); break;
    case BCR0L:
    case BCR0H: set_byte(bcr0, reg - BCR0L, v); break;
    case MAR1L:
    case MAR1H: set_byte(mar1, reg - MAR1L, v); break;
    case MAR1B: set_byte(mar1, 2, bank); break;
    case IAR1L:
    case IAR1H: set_byte(iar1, reg - IAR1L, v); break;
    case IAR1B: iar1b = static_cast<uint8_t>(v & 0xCF); break;
    case BCR1L:
    case BCR1H: set_byte(bcr1, reg - BCR1L, v); break;
    case DSTAT: {
        // Enabling a channel (DEn written 1 together with /DWEn written 0) also sets the master
        // enable; no write clears it, only an NMI does.
        uint8_t s = static_cast<uint8_t>((v & 0xFC) | (dstat & DSTAT_DME));
        if ((v & (DSTAT_DE1 | DSTAT_DWE1)) == DSTAT_DE1 ||
            (v & (DSTAT_DE0 | DSTAT_DWE0)) == DSTAT_DE0)
            s |= DSTAT_DME;
        dstat = s;
        break;
    }
    case DMODE: dmode = static_cast<uint8_t>(v & (DMODE_DM | DMODE_SM | DMODE_MMOD)); break;
    default: break;
    }
}
