// kv_mkimage: ROM binary in, firmware image out, refused when the identity sites are not right.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kvlive/machine.h"
#include "support.h"

namespace {

// Runs the image builder as a child process on ROM files in a scratch directory and checks its
// exit status, error text and output file. The ROM part cut from a ready firmware image must build
// back into that same image. Altered copies of it, and a ROM of zeros, must be refused.
std::vector<uint8_t> count_rom() {
    std::vector<uint8_t> image = read_file(firmware("kvt_count"));
    return std::vector<uint8_t>(image.begin() + kFirmwareOffset, image.end());
}

TEST(MkImage, BuildsTheImageKvLiveReads) {
    ScratchDir dir;
    std::string rom = dir.write("rom.bin", count_rom());
    RunResult r = run_program(KV_MKIMAGE_BIN, {rom, dir.path("out.img")}, "");
    EXPECT_EQ(r.status, 0) << r.err;
    // Comparing whole files also covers the bytes before kFirmwareOffset, which count_rom cut off.
    EXPECT_EQ(read_file(dir.path("out.img")), read_file(firmware("kvt_count")));
}

TEST(MkImage, RefusesBadSites) {
    std::vector<uint8_t> twice = count_rom();
    // The ROM already holds these bytes once, so this copy makes two matches.
    twice.insert(twice.end(), {0xDB, 0x40, 0xD3, 0x20, 0xE6, 0x7F, 0x20, 0xF8});
    std::vector<uint8_t> big = count_rom();
    // One byte over the limit, 262145 against 262144.
    big.resize(kRomBytes + 1, 0x00);
    struct {
        const char *name;
        std::vector<uint8_t> rom;
        std::vector<std::string> messages;
    } cases[] = {
        {"duplicated site 5",
         twice,
         {"firmware site 5 \"DB 40 D3 20 E6 7F 20 F8\" is not unique (2 matches)"}},
        {"no sites",
         std::vector<uint8_t>(100, 0x00),
         {"site 1 \"F6 40 D3 C0\" is missing (0 matches)", "site 3 ", "site 5 ",
          "site 4 \"21 ?? ?? 7E B7 20 09 3A ?? ?? 76 CD\" is missing"}},
        {"larger than the ROM", big, {"do not fit the 262144 bytes of ROM"}},
    };
    for (const auto &c : cases) {
        ScratchDir dir;
        std::string out = dir.write("out.img", {0x12});  // a stale image goes away
        RunResult r = run_program(KV_MKIMAGE_BIN, {dir.write("rom.bin", c.rom), out}, "");
        EXPECT_EQ(r.status, 1) << c.name;
        // The "no sites" row expects several messages from one run, so the tool cannot stop at the
        // first missing site.
        for (const auto &m : c.messages)
            EXPECT_NE(r.err.find(m), std::string::npos) << c.name << ": " << r.err;
        EXPECT_FALSE(std::filesystem::exists(out)) << c.name;
    }
}

}  // namespace
