// State files: the device's RAM and flash contents saved by the host, restored into a new
// machine. There is no header; the total size alone tells the form:
//
//   offset 0         0x40000 bytes   RAM, physical 0x40000-0x7FFFF in address order
//   offset 0x40000   0x80000 bytes   flash offsets 0-0x7FFFF (bank 0)      | or 0x200000 bytes,
//                                                                          | the whole chip
//   then, optionally, a 64-byte ClockRecord beginning "KVCLOCK1"
//
// Accepted sizes: 0xC0000, 0xC0040, 0x240000, 0x240040. The file is only ever read.
// Left out: the clock chip itself, so the ClockRecord is accepted and its contents unused.
#pragma once

#include <cstdint>

struct FlashChip;

constexpr uint32_t kStateRamBytes = 0x40000;
constexpr uint32_t kClockRecordBytes = 64;
// The accepted sizes, smallest first: RAM and bank 0, with and without the clock record, then
// RAM and the whole chip, likewise.
constexpr uint32_t kStateFileSizes[4] = {
    kStateRamBytes + 0x80000, kStateRamBytes + 0x80000 + kClockRecordBytes,
    kStateRamBytes + 0x200000, kStateRamBytes + 0x200000 + kClockRecordBytes};

// The device's real-time clock as the host saved it; carried along, never interpreted.
struct ClockRecord {
    char magic[8];  // "KVCLOCK1"
    uint8_t saved[56];
};
static_assert(sizeof(ClockRecord) == kClockRecordBytes);

struct StateFile {
    uint32_t flash_bytes;  // 0x80000 or 0x200000
    bool has_clock;
};

// The form of a state file of `size` bytes; false for any size that is not one of the four.
bool state_file_form(uint64_t size, StateFile *form);

// Reads the RAM image into `ram_image` (kStateRamBytes bytes) and the flash image into the
// first cells of `flash`. Cells past a 512 KB image are left as they are. False when the file
// cannot be opened, sized or read in full, or has a size of no accepted form; what was read
// before the failure may have been stored.
bool state_file_restore(const char *path, uint8_t *ram_image, FlashChip &flash);
