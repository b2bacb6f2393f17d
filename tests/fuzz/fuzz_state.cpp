// State files of arbitrary size and contents through machine_create.
//
// Input: a size selector, a signed offset, then the contents. The selector picks one of the four
// accepted sizes exactly, one of them moved by the offset, the contents' own size, or the
// offset's magnitude; the file is that many bytes of the contents repeated, each repetition
// shifted by one so that a byte read from the wrong place shows.
//
// Checked: a file is accepted exactly when its size is one of the four; an accepted file's RAM
// image lands at physical 0x40000-0x7FFFF and its flash image at the start of the flash with
// the rest erased, and nothing else changes; a refused one is reported with its path.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "kvlive/machine.h"

namespace {

constexpr size_t kSizes[] = {0xC0000, 0xC0040, 0x240000, 0x240040};

size_t flash_image_bytes(size_t size) {
    switch (size) {
    case 0xC0000:
    case 0xC0040: return 0x80000;
    case 0x240000:
    case 0x240040: return 0x200000;
    default: return 0;
    }
}

// `size` bytes of `contents` over and over, repetition r rotated by r places, so that a byte
// taken from the wrong offset differs from the right one.
void fill(std::vector<uint8_t> &file, size_t size, std::vector<uint8_t> block) {
    if (block.empty()) block.push_back(0x5A);
    for (size_t i = 0; block.size() < 251; ++i)  // short contents: long enough to rotate cheaply
        block.push_back(static_cast<uint8_t>(block[i] + 1));
    file.resize(size);
    const size_t n = block.size();
    for (size_t at = 0, r = 0; at < size; at += n, r = (r + 1) % n) {
        const size_t len = std::min(n, size - at);
        const size_t first = std::min(len, n - r);
        std::memcpy(&file[at], &block[r], first);
        std::memcpy(&file[at + first], &block[0], len - first);
    }
}

// The ROM image machine_create makes of the fuzzing firmware: its bytes from the firmware
// offset on, 0xFF beyond them. It fills the bottom of the machine's memory block, below the RAM.
const std::vector<uint8_t> &expected_rom() {
    static const std::vector<uint8_t> rom = [] {
        std::vector<uint8_t> r(kRomBytes, 0xFF);
        if (std::FILE *f = std::fopen(KV_FUZZ_FIRMWARE, "rb")) {
            if (std::fseek(f, kFirmwareOffset, SEEK_SET) == 0)
                (void)std::fread(r.data(), 1, r.size(), f);
            std::fclose(f);
        }
        return r;
    }();
    return rom;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    const uint8_t select = in.ConsumeIntegral<uint8_t>();
    const int16_t offset = in.ConsumeIntegral<int16_t>();
    const std::vector<uint8_t> contents = in.ConsumeRemainingBytes<uint8_t>();

    const size_t base = kSizes[select & 3];
    size_t file_size;
    switch ((select >> 2) & 3) {
    case 0: file_size = base; break;
    case 1: file_size = static_cast<size_t>(static_cast<int64_t>(base) + offset); break;
    case 2: file_size = contents.size(); break;
    default: file_size = static_cast<size_t>(offset < 0 ? -offset : offset); break;
    }
    static std::vector<uint8_t> file;
    fill(file, file_size, contents);
    const std::string path = scratch_path("state");
    write_file(path, file.data(), file.size());

    char message[256] = "";
    Machine *m = machine_create(KV_FUZZ_FIRMWARE, path.c_str(), 70.0, nullptr, nullptr, 0, message,
                                sizeof message);
    const size_t flash_bytes = flash_image_bytes(file_size);
    FUZZ_CHECK((m != nullptr) == (flash_bytes != 0), "state file of %zu bytes %s (%s)", file_size,
               m ? "accepted" : "refused", message);
    if (!m) {
        // Every refusal here is by size, so the message lists the sizes a state file can have.
        const std::string expected =
            "cannot read state " + path + ": it is " + std::to_string(file_size) +
            " bytes, and a state file is 786432, 786496, 2359296 or 2359360 bytes";
        FUZZ_CHECK(std::string(message) == expected, "%s", message);
    } else {
        static const std::vector<uint8_t> zeros(kRamBase);
        FUZZ_CHECK(m->rom == m->ram && std::memcmp(m->ram, expected_rom().data(), kRomBytes) == 0,
                   "ROM below 0x40000 was written");
        FUZZ_CHECK(std::memcmp(m->ram + kRamBase, file.data(), 0x40000) == 0,
                   "RAM image misplaced");
        for (uint32_t a = 0x80000; a < kRamBytes; a += 0x40000)
            FUZZ_CHECK(std::memcmp(m->ram + a, zeros.data(), 0x40000) == 0,
                       "RAM at 0x%X was written", a);
        FUZZ_CHECK(std::memcmp(m->flash.data, file.data() + 0x40000, flash_bytes) == 0,
                   "flash image misplaced");
        static const std::vector<uint8_t> erased(kFlashBytes, 0xFF);
        FUZZ_CHECK(
            std::memcmp(m->flash.data + flash_bytes, erased.data(), kFlashBytes - flash_bytes) == 0,
            "flash beyond the image not erased");
        FUZZ_CHECK(m->flash.size == kFlashBytes, "flash size %u", m->flash.size);
        machine_run_cycles(m, 2000);
    }
    machine_free(m);
    std::remove(path.c_str());
    return 0;
}
