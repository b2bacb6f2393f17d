#include "kvlive/firmware_sites.h"

#include <cstring>

#include "kvlive/hex_field.h"
#include "kvlive/machine.h"

const FirmwareSite kFirmwareSites[kFirmwareSiteCount] = {
    {"F6 40 D3 C0", nullptr},
    {"F6 E0 D3 C4 CD ?? ?? 3E C0 D3 C0", nullptr},
    {"2A 17 D6 7E 23 22 17 D6", nullptr},
    {"21 ?? ?? 7E B7 20 06 76 CD", "21 ?? ?? 7E B7 20 09 3A ?? ?? 76 CD"},
    {"DB 40 D3 20 E6 7F 20 F8", nullptr},
};

namespace {

constexpr int kMaxTokens = 32;

struct Token {
    bool any;
    uint8_t value;
};

bool blank(char c) { return c == ' ' || c == '\t'; }

// Returns the number of tokens, at most kMaxTokens; the rest of a longer pattern is ignored. A
// pair that scan_hex2 rejects still takes a position, with value 0.
int parse_pattern(const char *pattern, Token *tokens) {
    size_t length = std::strlen(pattern);
    size_t pos = 0;
    while (pos < length && blank(pattern[pos])) ++pos;
    int count = 0;
    while (pos < length && count < kMaxTokens) {
        Token &t = tokens[count++];
        t.any = pattern[pos] == '?';
        t.value = 0;
        if (!t.any) {
            unsigned v = 0;
            size_t avail = length - pos < 2 ? length - pos : 2;
            if (scan_hex2(pattern + pos, avail, &v)) t.value = static_cast<uint8_t>(v);
        }
        // A token is two characters; a lone last character ends the pattern.
        pos = length - pos < 2 ? length : pos + 2;
        while (pos < length && blank(pattern[pos])) ++pos;
    }
    return count;
}

}  // namespace

uint32_t count_site_matches(const uint8_t *rom, uint32_t n, const char *pattern) {
    Token tokens[kMaxTokens];
    uint32_t count = static_cast<uint32_t>(parse_pattern(pattern, tokens));
    // Both are unsigned, so n - count below would wrap for a ROM shorter than the pattern.
    if (n < count) return 0;
    uint32_t matches = 0;
    for (uint32_t start = 0; start <= n - count; ++start) {
        uint32_t k = 0;
        while (k < count && (tokens[k].any || tokens[k].value == rom[start + k])) ++k;
        if (k == count) ++matches;
    }
    return matches;
}

bool find_site(const Machine *m, const char *pattern, uint32_t n) {
    return count_site_matches(m->rom, n, pattern) == 1;
}

// The index must lie within the table. The alternate is also tried when the first pattern matched
// more than once.
bool firmware_site_found(const Machine *m, int index, uint32_t n) {
    const FirmwareSite &site = kFirmwareSites[index];
    if (find_site(m, site.pattern, n)) return true;
    return site.alternate && find_site(m, site.alternate, n);
}
