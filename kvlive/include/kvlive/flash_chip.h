// The device's 2 MB flash memory chip, as the firmware sees it through the banked window.
//
// Cells are read like memory. They change only through the chip's command sequences, written to
// two command addresses: an offset whose low 15 bits are 0x5555 and one whose low 15 bits are
// 0x2AAA (higher bits are ignored, so every bank and every 32 KB alias reaches them).
//
//   AA@5555 55@2AAA A0@5555  v@any        program one byte: the cell becomes cell AND v
//   AA@5555 55@2AAA 80@5555 AA@5555 55@2AAA 10@any   chip erase (every cell 0xFF)
//   AA@5555 55@2AAA 80@5555 AA@5555 55@2AAA 30@X     erase the 64 KB sector holding X
//   AA@5555 55@2AAA 90@5555                         identification mode: offset mod 4 = 0 reads
//                                                   the maker code, 1 the device code, else 0
//   F0@any when idle, or AA@5555 55@2AAA F0@5555     back to reading cells
// A write that does not continue a sequence returns the chip to idle and changes no cell.
//
// Left out: program and erase times (they take effect at once and the chip never reports busy),
// the toggle and data-polling status bits, sector protection and suspend/resume.
#pragma once

#include <cstdint>

struct FlashChip {
    uint8_t *data;  // `size` cells; owned by the Machine that holds the chip
    uint32_t size;  // every offset passed in must be below this
    uint8_t maker_code;
    uint8_t device_code;
    uint8_t state;    // position in a command sequence, FlashState
    uint8_t id_mode;  // reads return the identification codes instead of the cells

    uint8_t read(uint32_t offset) const {
        if (id_mode) {
            switch (offset & 3) {
            case 0: return maker_code;
            case 1: return device_code;
            default: return 0x00;
            }
        }
        return data[offset];
    }

    void write(uint32_t offset, uint8_t value);
};

// The command bytes of the sequences above, and where they go.
enum FlashCommand : uint8_t {
    FLASH_CMD_UNLOCK1 = 0xAA,       // first unlock cycle, at kFlashCommandAddr1
    FLASH_CMD_UNLOCK2 = 0x55,       // second unlock cycle, at kFlashCommandAddr2
    FLASH_CMD_PROGRAM = 0xA0,       // program one byte
    FLASH_CMD_ERASE = 0x80,         // erase setup; the unlock cycles and the erase kind follow
    FLASH_CMD_ID_ENTRY = 0x90,      // identification mode
    FLASH_CMD_RESET = 0xF0,         // back to reading cells
    FLASH_CMD_CHIP_ERASE = 0x10,    // erase kind: the whole chip
    FLASH_CMD_SECTOR_ERASE = 0x30,  // erase kind: the sector holding the address
};
inline constexpr uint32_t kFlashCommandAddr1 = 0x5555;
inline constexpr uint32_t kFlashCommandAddr2 = 0x2AAA;
inline constexpr uint32_t kFlashCommandDecode = 0x7FFF;  // the address bits the chip decodes
inline constexpr uint32_t kFlashSectorBytes = 0x10000;

// Command sequence positions.
enum FlashState : uint8_t {
    FLASH_IDLE = 0,
    FLASH_UNLOCK1 = 1,   // AA at 5555 seen
    FLASH_UNLOCKED = 2,  // 55 at 2AAA seen; a command at 5555 follows
    FLASH_PROGRAM = 3,   // the next write programs one byte
    FLASH_ERASE = 4,     // erase command given; the unlock cycles are repeated
    FLASH_ERASE_UNLOCK1 = 5,
    FLASH_ERASE_UNLOCKED = 6  // expecting the erase kind
};
