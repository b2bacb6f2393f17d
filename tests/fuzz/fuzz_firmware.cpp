// Firmware images through machine_create, and the site search with arbitrary patterns.
//
// Input: a flags byte, a pattern text, a search length, then the image bytes. Flag bit 0 puts
// the image bytes after 0x3000 bytes of padding, where the ROM starts, instead of at the start
// of the file; bit 1 appends the five identity sites, so that most such images are accepted;
// bits 4-2 say how long an accepted image runs (the ROM bytes are then random code run through
// the whole device model); bit 5 moves the image (with the sites) to the very end of the ROM,
// after 0xFF padding, so that the search meets its last positions; bit 6 adds 4 KB beyond the
// ROM's end, which must be ignored.
//
// Checked against a plain reading of the rules, written here once more: the image is accepted
// exactly when every site occurs once in the bytes read, the refusal names the image, and
// find_site answers as a straightforward count of the pattern's matches would.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "kvlive/firmware_sites.h"
#include "kvlive/machine.h"

namespace {

struct PatternToken {
    bool any;
    uint8_t value;
};

bool blank(char c) { return c == ' ' || c == '\t'; }

// Up to 32 tokens of two characters each, "??" matching anything, separated by blanks or not.
std::vector<PatternToken> tokens_of(const char *text) {
    std::string s(text);
    std::vector<PatternToken> tokens;
    size_t i = 0;
    while (i < s.size() && blank(s[i])) ++i;
    while (i < s.size() && tokens.size() < 32) {
        PatternToken t{s[i] == '?', 0};
        if (!t.any) {
            char two[3] = {s[i], i + 1 < s.size() ? s[i + 1] : '\0', '\0'};
            unsigned v;
            if (std::sscanf(two, "%2x", &v) == 1) t.value = static_cast<uint8_t>(v);
        }
        tokens.push_back(t);
        i += 2;
        while (i < s.size() && blank(s[i])) ++i;
    }
    return tokens;
}

uint32_t matches(const uint8_t *rom, uint32_t n, const char *pattern) {
    std::vector<PatternToken> t = tokens_of(pattern);
    uint32_t count = 0;
    for (uint64_t start = 0; start + t.size() <= n; ++start) {
        bool all = true;
        for (size_t k = 0; k < t.size() && all; ++k) all = t[k].any || t[k].value == rom[start + k];
        count += all;
    }
    return count;
}

bool accepted(const uint8_t *rom, uint32_t n) {
    for (const FirmwareSite &site : kFirmwareSites) {
        if (matches(rom, n, site.pattern) != 1 &&
            !(site.alternate && matches(rom, n, site.alternate) == 1))
            return false;
    }
    return true;
}

// The first form of every site, wildcards as 0x00, one 0x00 between two sites (so that the last
// site ends the image).
std::vector<uint8_t> site_bytes() {
    std::vector<uint8_t> bytes;
    for (const FirmwareSite &site : kFirmwareSites) {
        if (!bytes.empty()) bytes.push_back(0x00);
        for (const PatternToken &t : tokens_of(site.pattern))
            bytes.push_back(t.any ? 0x00 : t.value);
    }
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    const uint8_t flags = in.ConsumeIntegral<uint8_t>();
    const std::string pattern = in.ConsumeRandomLengthString(160);
    const uint32_t search = in.ConsumeIntegralInRange<uint32_t>(0, kRomBytes);
    std::vector<uint8_t> file;
    if (flags & 1) file.assign(kFirmwareOffset, 0xFF);
    std::vector<uint8_t> image = in.ConsumeRemainingBytes<uint8_t>();
    file.insert(file.end(), image.begin(), image.end());
    if (flags & 2) {
        static const std::vector<uint8_t> sites = site_bytes();
        file.insert(file.end(), sites.begin(), sites.end());
    }
    if ((flags & 0x20) && file.size() < kRomBytes) {
        file.insert(file.begin(), kFirmwareOffset + kRomBytes - file.size(), 0xFF);
    }
    if (flags & 0x40) file.insert(file.end(), 0x1000, 0x00);
    const std::string path = scratch_path("image");
    write_file(path, file.data(), file.size());

    // The ROM as machine_create must read it.
    static std::vector<uint8_t> rom(kRomBytes);
    std::memset(rom.data(), 0xFF, rom.size());
    uint32_t n = 0;
    if (file.size() > kFirmwareOffset) {
        n = static_cast<uint32_t>(std::min<size_t>(file.size() - kFirmwareOffset, kRomBytes));
        std::memcpy(rom.data(), file.data() + kFirmwareOffset, n);
    }

    char message[256] = "";
    Machine *m =
        machine_create(path.c_str(), nullptr, 70.0, nullptr, nullptr, 0, message, sizeof message);
    const bool expect = accepted(rom.data(), n);
    FUZZ_CHECK((m != nullptr) == expect, "image of %zu bytes %s (%s)", file.size(),
               m ? "accepted" : "refused", message);
    if (!m) {
        const std::string expected = path + " is not a device firmware image: ";
        FUZZ_CHECK(std::string(message).compare(0, expected.size(), expected) == 0, "%s", message);
    } else {
        FUZZ_CHECK(std::memcmp(m->rom, rom.data(), kRomBytes) == 0, "ROM differs from the image");
        machine_run_cycles(m, 4000u * ((flags >> 2) & 7));
    }

    // The site search on the same ROM, with the fuzzer's own pattern.
    Machine view{};
    view.rom = rom.data();
    const bool found = find_site(&view, pattern.c_str(), search);
    FUZZ_CHECK(found == (matches(rom.data(), search, pattern.c_str()) == 1),
               "find_site(\"%s\", %u) says %d", pattern.c_str(), search, found);
    if (m) {
        FUZZ_CHECK(find_site(m, pattern.c_str(), search) == found,
                   "find_site differs on the machine");
    }
    machine_free(m);
    std::remove(path.c_str());
    return 0;
}
