// The precomputed flag tables. Every 8-bit arithmetic, logic, increment, shift and test operation
// forms F with one lookup. The add and subtract tables are indexed by carry, old accumulator and
// result rather than by the operand, so one table serves ADD/ADC/SUB/SBC/CP/NEG alike: the
// operand is implied by the other three.
#include <new>

#include "z180/cpu.h"

namespace {

uint8_t sz53(uint32_t v) { return static_cast<uint8_t>((v & 0xA8) | (v == 0 ? FLAG_Z : 0)); }

bool even_parity(uint32_t v) {
    v ^= v >> 4;
    v ^= v >> 2;
    v ^= v >> 1;
    return (v & 1) == 0;
}

}  // namespace

bool Z180Cpu::build_flag_tables() {
    delete[] flags_add;
    delete[] flags_sub;
    flags_add = new (std::nothrow) uint8_t[131072];
    flags_sub = new (std::nothrow) uint8_t[131072];
    if (!flags_add || !flags_sub) {
        delete[] flags_add;
        delete[] flags_sub;
        flags_add = flags_sub = nullptr;
        return false;
    }

    for (uint32_t v = 0; v < 256; ++v) {
        flags_sz[v] = sz53(v);
        flags_bit[v] = static_cast<uint8_t>(sz53(v) | (v == 0 ? FLAG_PV : 0));
        flags_szp[v] = static_cast<uint8_t>(sz53(v) | (even_parity(v) ? FLAG_PV : 0));
        flags_inc[v] = static_cast<uint8_t>(sz53(v) | ((v & 0x0F) == 0 ? FLAG_H : 0) |
                                            (v == 0x80 ? FLAG_PV : 0));
        flags_dec[v] = static_cast<uint8_t>(sz53(v) | FLAG_N | ((v & 0x0F) == 0x0F ? FLAG_H : 0) |
                                            (v == 0x7F ? FLAG_PV : 0));
    }

    for (uint32_t c = 0; c < 2; ++c) {
        for (uint32_t a = 0; a < 256; ++a) {
            for (uint32_t res = 0; res < 256; ++res) {
                const uint32_t idx = (c << 16) | (a << 8) | res;

                uint32_t b = (res - a - c) & 0xFF;
                uint8_t f = sz53(res);
                if ((a & 0x0F) + (b & 0x0F) + c > 0x0F) f |= FLAG_H;
                if (((a ^ b) & 0x80) == 0 && ((a ^ res) & 0x80) != 0) f |= FLAG_PV;
                if (a + b + c > 0xFF) f |= FLAG_C;
                flags_add[idx] = f;

                b = (a - res - c) & 0xFF;
                f = static_cast<uint8_t>(sz53(res) | FLAG_N);
                if ((a & 0x0F) < (b & 0x0F) + c) f |= FLAG_H;
                if (((a ^ b) & 0x80) != 0 && ((a ^ res) & 0x80) != 0) f |= FLAG_PV;
                if (a < b + c) f |= FLAG_C;
                flags_sub[idx] = f;
            }
        }
    }
    return true;
}
