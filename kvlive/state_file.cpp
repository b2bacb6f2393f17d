/*
 * Restores a saved RAM image and flash contents, recognising the file by its exact length alone.
 * That length selects one of four layouts: RAM followed by 0x80000 or 0x200000 flash bytes, each
 * with or without a clock record. RAM is read first, then flash, straight into the caller's
 * buffers.
 */
#include "kvlive/state_file.h"

#include <cstdio>

#include "kvlive/flash_chip.h"

bool state_file_form(uint64_t size, StateFile *form) {
    switch (size) {
    case kStateRamBytes + 0x80000: *form = {0x80000, false}; return true;
    case kStateRamBytes + 0x80000 + kClockRecordBytes: *form = {0x80000, true}; return true;
    case kStateRamBytes + 0x200000: *form = {0x200000, false}; return true;
    case kStateRamBytes + 0x200000 + kClockRecordBytes: *form = {0x200000, true}; return true;
    default: return false;
    }
}

namespace {

bool read_all(std::FILE *f, uint8_t *to, size_t count) {
    return std::fread(to, 1, count, f) == count;
}

bool restore(std::FILE *f, uint8_t *ram_image, FlashChip &flash) {
    if (std::fseek(f, 0, SEEK_END) != 0) return false;
    long size = std::ftell(f);
    StateFile form;
    if (size < 0 || !state_file_form(static_cast<uint64_t>(size), &form)) return false;
    // A smaller image is accepted and fills only the start of the flash.
    if (form.flash_bytes > flash.size) return false;
    if (std::fseek(f, 0, SEEK_SET) != 0) return false;
    // A short read returns false with the buffers possibly partly overwritten.
    return read_all(f, ram_image, kStateRamBytes) && read_all(f, flash.data, form.flash_bytes);
}

}  // namespace

bool state_file_restore(const char *path, uint8_t *ram_image, FlashChip &flash) {
    std::FILE *f = std::fopen(path, "rb");
    if (!f) return false;
    bool ok = restore(f, ram_image, flash);
    std::fclose(f);
    return ok;
}
