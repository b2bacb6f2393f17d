#include "z180/dma.h"


namespace {

constexpr uint8_t kDe0 = 0x40, kDie0 = 0x04, kDme = 0x01, kMmod = 0x02;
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
    if (!(dstat & kDe0)) return 0;
    const unsigned dm = (dmode >> 4) & 3, sm = (dmode >> 2) & 3;
    const bool memory_to_memory = dm <= 2 && sm <= 2 && !(dm == 2 && sm == 2);
    uint32_t count = bcr0 ? bcr0 : 0x10000u;
    uint32_t allowed = (dmode & kMmod) ? count : 1;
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
        dstat &= static_cast<uint8_t>(~kDe0);
        if (dstat & kDie0) dma0_irq = 1;
    }
    return clocks;
}

uint8_t DmaController::read(uint8_t reg) const {
    switch (reg) {
    case 0x20: case 0x21: case 0x22: return byte_of(sar0, reg - 0x20);
    case 0x23: case 0x24: case 0x25: return byte_of(dar0, reg - 0x23);
    case 0x26: case 0x27: return byte_of(bcr0, reg - 0x26);
    case 0x28: case 0x29: case 0x2A: return byte_of(mar1, reg - 0x28);
    case 0x2B: case 0x2C: return byte_of(iar1, reg - 0x2B);
    case 0x2D: return static_cast<uint8_t>(iar1b & 0xCF);
    case 0x2E: case 0x2F: return byte_of(bcr1, reg - 0x2E);
    case 0x30: return static_cast<uint8_t>(dstat | 0x02);  // bit 1 is unused and reads 1
    case 0x31: return static_cast<uint8_t>(dmode | 0xC1);
    default: return 0xFF;
    }
}

void DmaController::write(uint8_t reg, uint8_t v) {
    // The bank byte of an address register carries A19-A16 only.
    const uint8_t bank = static_cast<uint8_t>(v & 0x0F);
    switch (reg) {
    case 0x20: case 0x21: set_byte(sar0, reg - 0x20, v); break;
    case 0x22: set_byte(sar0, 2, bank); break;
    case 0x23: case 0x24: set_byte(dar0, reg - 0x23, v); break;
    case 0x25: set_byte(dar0, 2, bank); break;
    case 0x26: case 0x27: set_byte(bcr0, reg - 0x26, v); break;
    case 0x28: case 0x29: set_byte(mar1, reg - 0x28, v); break;
    case 0x2A: set_byte(mar1, 2, bank); break;
    case 0x2B: case 0x2C: set_byte(iar1, reg - 0x2B, v); break;
    case 0x2D: iar1b = static_cast<uint8_t>(v & 0xCF); break;
    case 0x2E: case 0x2F: set_byte(bcr1, reg - 0x2E, v); break;
    case 0x30: {
        // Enabling a channel (DEn written 1 together with /DWEn written 0) also sets the master
        // enable; no write clears it, only an NMI does.
        uint8_t s = static_cast<uint8_t>((v & 0xFC) | (dstat & kDme));
        if ((v & 0xA0) == 0x80 || (v & 0x50) == 0x40) s |= kDme;
        dstat = s;
        break;
    }
    case 0x31: dmode = static_cast<uint8_t>(v & 0x3E); break;
    default: break;
    }
}
