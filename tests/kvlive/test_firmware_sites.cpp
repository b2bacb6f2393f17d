// Pattern search of the firmware identity check.
#include <gtest/gtest.h>

#include <vector>

#include "kvlive/firmware_sites.h"
#include "kvlive/machine.h"

namespace {

// Feeds pattern text and ROM bytes to count_site_matches and find_site, so one expected number
// checks both the count and the exactly-once rule. A separate test builds small ROMs from the
// bytes of one site's two patterns and asks firmware_site_found whether the site is accepted. In
// both, the Machine is empty except for its rom pointer, which points into a local vector that has
// to outlive the call.
struct SiteCase {
    const char *name;
    std::vector<uint8_t> rom;
    // May be less than the size of rom: match_past_n_not_seen holds four bytes but searches three,
    // so the AB CD at offset 2 does not count.
    uint32_t n;  // bytes searched
    const char *pattern;
    // Matches may share bytes: AA AA in three bytes of AA counts 2, at offsets 0 and 1.
    uint32_t matches;
};

const SiteCase kCases[] = {
    {"exact", {0x00, 0xF6, 0x40, 0xD3, 0xC0, 0x00}, 6, "F6 40 D3 C0", 1},
    {"wildcards_match_any_byte",
     {0x21, 0x12, 0x34, 0x7E, 0x21, 0xFF, 0x00, 0x7E},
     8,
     "21 ?? ?? 7E",
     2},
    {"tokens_back_to_back", {0x00, 0xF6, 0x40, 0xD3, 0xC0}, 5, "F640D3C0", 1},
    {"runs_of_blanks", {0xF6, 0x40, 0xD3, 0xC0}, 4, "  F6   40 D3\tC0", 1},
    {"lower_case_digits", {0xAB, 0xCD}, 2, "ab cd", 1},
    {"match_at_last_position", {0x00, 0x00, 0xAB, 0xCD}, 4, "AB CD", 1},
    {"match_past_n_not_seen", {0x00, 0x00, 0xAB, 0xCD}, 3, "AB CD", 0},
    {"n_below_pattern_length", {0xAB, 0xCD}, 1, "AB CD", 0},
    {"overlapping_matches_all_count", {0xAA, 0xAA, 0xAA}, 3, "AA AA", 2},
    // Tokens beyond the 32nd are not part of the pattern.
    {"thirty_two_tokens_at_most", std::vector<uint8_t>(32, 0x11), 32,
     "11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 "
     "11 22",
     1},
    // A one-character last token is read as one digit and ends the pattern there.
    {"odd_last_digit", {0xAB, 0x0C}, 2, "AB C", 1},
};

class SiteSearch : public ::testing::TestWithParam<SiteCase> {};

TEST_P(SiteSearch, CountsMatches) {
    const SiteCase &c = GetParam();
    EXPECT_EQ(count_site_matches(c.rom.data(), c.n, c.pattern), c.matches);
    Machine m{};
    // The row is const, so the copy supplies a non-const pointer for the Machine.
    std::vector<uint8_t> rom = c.rom;
    m.rom = rom.data();
    // Two matches are refused just as none is.
    EXPECT_EQ(find_site(&m, c.pattern, c.n), c.matches == 1);
}

INSTANTIATE_TEST_SUITE_P(Patterns, SiteSearch, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Turns a pattern into bytes that match it; a wildcard becomes 0x00, as good as any other value
// there.
std::vector<uint8_t> bytes_of(const char *pattern) {
    std::vector<uint8_t> out;
    // Tokens must be two characters with one separator between them. In "F6 40" the first step is
    // 3, over the blank; at "40" p[2] is the terminator, so the step is 2 and the loop ends on it.
    for (const char *p = pattern; *p; p += (p[2] ? 3 : 2))
        out.push_back(
            p[0] == '?' ? 0x00 : static_cast<uint8_t>(std::stoul(std::string(p, 2), nullptr, 16)));
    return out;
}

// Site 4 exists in two forms; the second counts only when the first is not found exactly once.
TEST(FirmwareSites, SiteFourInEitherForm) {
    // The table counts from 0, so index 3 is site 4.
    const std::vector<uint8_t> first = bytes_of(kFirmwareSites[3].pattern);
    const std::vector<uint8_t> second = bytes_of(kFirmwareSites[3].alternate);
    struct {
        const char *name;
        int first_copies, second_copies;
        bool found;
    } cases[] = {
        {"first form", 1, 0, true}, {"second form", 0, 1, true},
        {"both once", 1, 1, true},  {"first twice, second once", 2, 1, true},
        {"neither", 0, 0, false},   {"second twice", 0, 2, false},
    };
    for (const auto &c : cases) {
        std::vector<uint8_t> rom;
        for (int i = 0; i < c.first_copies; ++i) {
            rom.insert(rom.end(), first.begin(), first.end());
            // Keeps neighbouring copies apart.
            rom.push_back(0x00);
        }
        for (int i = 0; i < c.second_copies; ++i) {
            rom.insert(rom.end(), second.begin(), second.end());
            rom.push_back(0x00);
        }
        Machine m{};
        m.rom = rom.data();
        // With no copies the size is 0 and data() may be null.
        EXPECT_EQ(firmware_site_found(&m, 3, static_cast<uint32_t>(rom.size())), c.found) << c.name;
    }
}

}  // namespace
