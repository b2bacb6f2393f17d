// The flash chip's command sequences, on the chip alone.
#include <gtest/gtest.h>

#include <vector>

#include "kvlive/flash_chip.h"

namespace {

// Sends write cycles to a FlashChip and compares what it reads back afterwards, with no Machine or
// address window in between. A row fills some cells directly, sends its writes in order and then
// lists the expected reads. Most write lists are joined from shared prefixes, and the cycle after
// a prefix decides what happens to the cells.
struct Cell {
    uint32_t offset;
    uint8_t value;
};

struct FlashCase {
    const char *name;
    // These bypass the command logic; offsets not listed hold 0xFF, the erased value.
    std::vector<Cell> preset;  // cell contents before the writes
    std::vector<Cell> writes;
    // Reads go through the chip, so in identification mode they give codes instead of contents: a
    // cell holding 0x77 at 0x1234 reads 0x01.
    std::vector<Cell> expect;  // reads afterwards
};

// The unlock prefix at bank 0's command addresses.
const std::vector<Cell> kUnlock = {{0x5555, 0xAA}, {0x2AAA, 0x55}};

// Joins the parts in order, so a row can mix named prefixes with cycles of its own.
std::vector<Cell> seq(std::initializer_list<std::vector<Cell>> parts) {
    std::vector<Cell> all;
    for (const auto &p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Must stay below kUnlock and above kCases: objects initialized at run time in one file are set up
// in order of definition.
const std::vector<Cell> kProgram = seq({kUnlock, {{0x5555, 0xA0}}});
const std::vector<Cell> kIdMode = seq({kUnlock, {{0x5555, 0x90}}});
// Five cycles; the row adds the sixth, whose value picks the kind. 0x30 at 0x123456 clears
// 0x120000 to 0x12FFFF, while 0x10 clears the whole chip.
const std::vector<Cell> kErase = seq({kUnlock, {{0x5555, 0x80}}, kUnlock});

class FlashChipTest : public ::testing::TestWithParam<FlashCase> {};

TEST_P(FlashChipTest, Sequence) {
    const FlashCase &c = GetParam();
    // The highest offset a row may use is 0x1FFFFF, since presets index the vector unchecked.
    std::vector<uint8_t> cells(0x200000, 0xFF);
    // The identification rows expect 0x01 and 0xAD at offsets whose low two bits are 0 and 1, such
    // as 0x180004 and 5.
    FlashChip chip{cells.data(), static_cast<uint32_t>(cells.size()), 0x01, 0xAD, 0, 0};
    for (const Cell &p : c.preset) cells[p.offset] = p.value;
    // Programming only clears bits: 0x0F written over 0xF3 leaves 0xF3 & 0x0F = 0x03.
    for (const Cell &w : c.writes) chip.write(w.offset, w.value);
    for (const Cell &e : c.expect)
        EXPECT_EQ(chip.read(e.offset), e.value) << "offset 0x" << std::hex << e.offset;
}

// In the alias row, 0x1D555 & 0x7FFF is 0x5555 and 0x18AAAA & 0x7FFF is 0x2AAA.
const FlashCase kCases[] = {
    {"plain_write_changes_nothing", {{0x100, 0xF3}}, {{0x100, 0x00}}, {{0x100, 0xF3}}},
    {"program_clears_bits", {{0x100, 0xF3}}, seq({kProgram, {{0x100, 0x0F}}}), {{0x100, 0x03}}},
    {"program_cannot_set_bits", {{0x100, 0x00}}, seq({kProgram, {{0x100, 0xFF}}}), {{0x100, 0x00}}},
    {"program_takes_one_byte_only",
     {},
     seq({kProgram, {{0x100, 0x12}, {0x101, 0x34}}}),
     {{0x100, 0x12}, {0x101, 0xFF}}},
    {"identification_codes",
     {{0, 0x77}, {1, 0x77}},
     kIdMode,
     {{0, 0x01}, {1, 0xAD}, {2, 0x00}, {3, 0x00}, {5, 0xAD}, {0x180004, 0x01}}},
    {"reset_command_anywhere_leaves_id_mode",
     {{0x1234, 0x77}},
     seq({kIdMode, {{0x1FFFFF, 0xF0}}}),
     {{0x1234, 0x77}}},
    {"reset_command_after_unlock",
     {{0x1234, 0x77}},
     seq({kIdMode, kUnlock, {{0x5555, 0xF0}}}),
     {{0x1234, 0x77}}},
    // F0 is a command only from idle or after the unlock cycles: as the second cycle of a
    // sequence it merely breaks the sequence.
    {"reset_command_mid_unlock_only_breaks_it",
     {{0x1234, 0x77}},
     seq({kIdMode, {{0x5555, 0xAA}, {0x1234, 0xF0}}}),
     {{0x1234, 0x01}}},
    {"id_mode_does_not_stop_programming",
     {{0x1234, 0xF0}},
     seq({kIdMode, kProgram, {{0x1234, 0x3C}, {0x0, 0xF0}}}),
     {{0x1234, 0x30}}},
    {"wrong_value_mid_sequence_returns_to_idle",
     {{0x100, 0xF3}},
     {{0x5555, 0xAA}, {0x2AAA, 0x54}, {0x5555, 0xA0}, {0x100, 0x00}},
     {{0x100, 0xF3}}},
    {"sequence_restarts_after_a_broken_one",
     {{0x100, 0xF3}},
     seq({{{0x5555, 0xAA}, {0x2AAA, 0x54}}, kProgram, {{0x100, 0x01}}}),
     {{0x100, 0x01}}},
    {"command_at_wrong_address",
     {{0x100, 0xF3}},
     seq({kUnlock, {{0x2AAA, 0xA0}, {0x100, 0x00}}}),
     {{0x100, 0xF3}}},
    {"unlock_at_near_miss_address",
     {{0x100, 0xF3}},
     {{0x5554, 0xAA}, {0x2AAA, 0x55}, {0x5555, 0xA0}, {0x100, 0x00}},
     {{0x100, 0xF3}}},
    // Only the low 15 bits select a command address: every bank and 32 KB alias unlocks.
    {"command_addresses_in_any_alias",
     {{0x1ABCDE, 0xFF}},
     {{0x1D555, 0xAA}, {0x18AAAA, 0x55}, {0x7D555, 0xA0}, {0x1ABCDE, 0x5A}},
     {{0x1ABCDE, 0x5A}}},
    {"sector_erase_clears_its_64k_only",
     {{0x11FFFF, 0x00}, {0x120000, 0x00}, {0x123456, 0x00}, {0x12FFFF, 0x00}, {0x130000, 0x00}},
     seq({kErase, {{0x123456, 0x30}}}),
     {{0x11FFFF, 0x00}, {0x120000, 0xFF}, {0x123456, 0xFF}, {0x12FFFF, 0xFF}, {0x130000, 0x00}}},
    {"sector_erase_of_the_last_sector",
     {{0x1F0000, 0x00}, {0x1FFFFF, 0x00}},
     seq({kErase, {{0x1FFFFF, 0x30}}}),
     {{0x1F0000, 0xFF}, {0x1FFFFF, 0xFF}}},
    {"chip_erase",
     {{0x0, 0x00}, {0xFFFFF, 0x12}, {0x1FFFFF, 0x00}},
     seq({kErase, {{0x4321, 0x10}}}),
     {{0x0, 0xFF}, {0xFFFFF, 0xFF}, {0x1FFFFF, 0xFF}}},
    {"unknown_erase_kind_erases_nothing",
     {{0x0, 0x00}},
     seq({kErase, {{0x0, 0x20}, {0x0, 0x30}}}),
     {{0x0, 0x00}}},
    {"erase_needs_the_second_unlock",
     {{0x0, 0x00}},
     seq({kUnlock, {{0x5555, 0x80}, {0x0, 0x30}}}),
     {{0x0, 0x00}}},
};

// Row names become test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Commands, FlashChipTest, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
