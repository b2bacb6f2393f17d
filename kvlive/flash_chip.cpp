#include "kvlive/flash_chip.h"

#include <cstring>

namespace {

bool at_5555(uint32_t offset) { return (offset & 0x7FFF) == 0x5555; }
bool at_2AAA(uint32_t offset) { return (offset & 0x7FFF) == 0x2AAA; }

}  // namespace

void FlashChip::write(uint32_t offset, uint8_t v) {
    // Every path below ends in a definite state; anything unexpected falls back to idle without
    // touching a cell, as the real part does when a sequence is broken.
    uint8_t next = FLASH_IDLE;
    switch (state) {
    case FLASH_IDLE:
        if (v == 0xF0)
            id_mode = 0;
        else if (v == 0xAA && at_5555(offset))
            next = FLASH_UNLOCK1;
        break;
    case FLASH_UNLOCK1:
        if (v == 0x55 && at_2AAA(offset))
            next = FLASH_UNLOCKED;
        break;
    case FLASH_UNLOCKED:
        if (at_5555(offset)) {
            switch (v) {
            case 0xA0: next = FLASH_PROGRAM; break;
            case 0x80: next = FLASH_ERASE; break;
            case 0x90: id_mode = 1; break;
            case 0xF0: id_mode = 0; break;
            default: break;
            }
        }
        break;
    case FLASH_PROGRAM:
        // Programming can only pull bits to 0; raising them needs an erase.
        data[offset] &= v;
        break;
    case FLASH_ERASE:
        if (v == 0xAA && at_5555(offset))
            next = FLASH_ERASE_UNLOCK1;
        break;
    case FLASH_ERASE_UNLOCK1:
        if (v == 0x55 && at_2AAA(offset))
            next = FLASH_ERASE_UNLOCKED;
        break;
    case FLASH_ERASE_UNLOCKED:
        if (v == 0x10) {
            std::memset(data, 0xFF, size);
        } else if (v == 0x30) {
            uint32_t first = offset & ~0xFFFFu;
            uint32_t count = size - first < 0x10000u ? size - first : 0x10000u;
            std::memset(data + first, 0xFF, count);
        }
        break;
    default: break;
    }
    state = next;
}
