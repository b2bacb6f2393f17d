#include "kvlive/flash_chip.h"

#include <cstring>

namespace {

bool at_5555(uint32_t offset) { return (offset & kFlashCommandDecode) == kFlashCommandAddr1; }
bool at_2AAA(uint32_t offset) { return (offset & kFlashCommandDecode) == kFlashCommandAddr2; }

}  // namespace

void FlashChip::write(uint32_t offset, uint8_t v) {
    // Every path below ends in a definite state; anything unexpected falls back to idle without
    // touching a cell, as the real part does when a sequence is broken.
    uint8_t next = FLASH_IDLE;
    switch (state) {
    case FLASH_IDLE:
        if (v == FLASH_CMD_RESET)
            id_mode = 0;
        else if (v == FLASH_CMD_UNLOCK1 && at_5555(offset))
            next = FLASH_UNLOCK1;
        break;
    case FLASH_UNLOCK1:
        if (v == FLASH_CMD_UNLOCK2 && at_2AAA(offset)) next = FLASH_UNLOCKED;
        break;
    case FLASH_UNLOCKED:
        if (at_5555(offset)) {
            switch (v) {
            case FLASH_CMD_PROGRAM: next = FLASH_PROGRAM; break;
            case FLASH_CMD_ERASE: next = FLASH_ERASE; break;
            case FLASH_CMD_ID_ENTRY: id_mode = 1; break;
            case FLASH_CMD_RESET: id_mode = 0; break;
            default: break;
            }
        }
        break;
    case FLASH_PROGRAM:
        // Programming can only pull bits to 0; raising them needs an erase.
        data[offset] &= v;
        break;
    case FLASH_ERASE:
        if (v == FLASH_CMD_UNLOCK1 && at_5555(offset)) next = FLASH_ERASE_UNLOCK1;
        break;
    case FLASH_ERASE_UNLOCK1:
        if (v == FLASH_CMD_UNLOCK2 && at_2AAA(offset)) next = FLASH_ERASE_UNLOCKED;
        break;
    case FLASH_ERASE_UNLOCKED:
        if (v == FLASH_CMD_CHIP_ERASE) {
            std::memset(data, 0xFF, size);
        } else if (v == FLASH_CMD_SECTOR_ERASE) {
            uint32_t first = offset & ~(kFlashSectorBytes - 1);
            uint32_t count = size - first < kFlashSectorBytes ? size - first : kFlashSectorBytes;
            std::memset(data + first, 0xFF, count);
        }
        break;
    default: break;
    }
    state = next;
}
