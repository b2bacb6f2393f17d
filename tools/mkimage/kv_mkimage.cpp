// kv_mkimage ROM.bin IMAGE.img
//
// Builds a firmware image file from a flat binary of ROM code (ROM address 0 first): the file
// holds 0x3000 bytes of 0xFF, then the code, which is where kv_live reads the ROM from. Before
// writing, the five firmware identity sites are checked exactly as kv_live checks them, so an
// image that builds is one that loads; a missing or repeated site is named and nothing is
// written (a stale image of the same name is removed).

#include <algorithm>
#include <cstdio>
#include <vector>

#include "kvlive/firmware_sites.h"
#include "kvlive/machine.h"

namespace {

bool read_file(const char *path, std::vector<uint8_t> &bytes) {
    std::FILE *f = std::fopen(path, "rb");
    if (!f) return false;
    uint8_t chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + got);
    bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

void describe(const char *input, int index, const char *pattern, uint32_t matches) {
    std::fprintf(stderr, "kv_mkimage: %s: firmware site %d \"%s\" %s (%u matches)\n", input,
                 index + 1, pattern, matches == 0 ? "is missing" : "is not unique", matches);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fputs("usage: kv_mkimage ROM.bin IMAGE.img\n", stderr);
        return 2;
    }
    const char *input = argv[1];
    const char *output = argv[2];
    std::remove(output);

    std::vector<uint8_t> code;
    if (!read_file(input, code)) {
        std::fprintf(stderr, "kv_mkimage: cannot read %s\n", input);
        return 1;
    }
    if (code.size() > kRomBytes) {
        std::fprintf(stderr, "kv_mkimage: %s: %zu bytes do not fit the %u bytes of ROM\n", input,
                     code.size(), kRomBytes);
        return 1;
    }

    std::vector<uint8_t> rom(kRomBytes, 0xFF);
    std::copy(code.begin(), code.end(), rom.begin());
    Machine probe{};
    probe.rom = rom.data();
    uint32_t n = static_cast<uint32_t>(code.size());
    bool ok = true;
    for (int i = 0; i < kFirmwareSiteCount; ++i) {
        if (firmware_site_found(&probe, i, n)) continue;
        ok = false;
        const FirmwareSite &site = kFirmwareSites[i];
        describe(input, i, site.pattern, count_site_matches(rom.data(), n, site.pattern));
        if (site.alternate)
            describe(input, i, site.alternate, count_site_matches(rom.data(), n, site.alternate));
    }
    if (!ok) return 1;

    std::FILE *f = std::fopen(output, "wb");
    if (!f) {
        std::fprintf(stderr, "kv_mkimage: cannot write %s\n", output);
        return 1;
    }
    std::vector<uint8_t> image(kFirmwareOffset + code.size(), 0xFF);
    std::copy(code.begin(), code.end(), image.begin() + kFirmwareOffset);
    bool written = std::fwrite(image.data(), 1, image.size(), f) == image.size();
    written = std::fclose(f) == 0 && written;
    if (!written) {
        std::fprintf(stderr, "kv_mkimage: cannot write %s\n", output);
        std::remove(output);
        return 1;
    }
    return 0;
}
