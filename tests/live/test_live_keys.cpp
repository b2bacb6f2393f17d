// The live mode's keyboard: bytes from a terminal decoded into keys (escape sequences whole,
// a lone ESC by its timeout), and chord keys grouped into chords by the gaps between them.
#include "live_terminal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Keys as letters: c<char> for a character, E Enter, T Tab, X Escape, D Ctrl-D, H help.
std::string spell(const std::vector<Key> &keys) {
    // The c before a character keeps it apart from the key letters: a typed E is spelled "cE", the
    // Enter key "E".
    std::string s;
    for (const Key &k : keys) {
        switch (k.kind) {
        case Key::Char:
            s += 'c';
            s += static_cast<char>(k.c);
            break;
        case Key::Enter: s += 'E'; break;
        case Key::Tab: s += 'T'; break;
        case Key::Escape: s += 'X'; break;
        case Key::EndOfInput: s += 'D'; break;
        case Key::Help: s += 'H'; break;
        }
    }
    return s;
}

struct Feed {
    int64_t at_ms;
    const char *bytes;  // nullptr: only a poll at at_ms
};

struct DecodeCase {
    const char *what;
    std::vector<Feed> feeds;
    const char *keys;
};

// Each case feeds a new decoder and compares all the keys it gave, in order. In the split
// sequence, ESC, "[1" and "1~" arrive at 0, 5 and 10 ms and must still make one F1. In the endless
// one, the decoder gives up partway, so the last five 1s and the z come out as characters.
TEST(KeyDecoder, Table) {
    const DecodeCase cases[] = {
        {"plain text and controls", {{0, "hi?\r\n\t\x04"}}, "chcic?EETD"},
        {"F1 as xterm sends it", {{0, "a\x1bOPb"}}, "caHcb"},
        {"F1 as a VT220 sends it", {{0, "\x1b[11~"}}, "H"},
        {"F1 on the Linux console", {{0, "\x1b[[A"}}, "H"},
        {"cursor keys and other functions are dropped", {{0, "\x1b[A\x1b[1;5C\x1bOQx"}}, "cx"},
        {"Alt with a key is dropped", {{0, "\x1bxy"}}, "cy"},
        {"a lone ESC once nothing follows", {{0, "\x1b"}, {39, nullptr}, {40, nullptr}}, "X"},
        {"a sequence split between reads", {{0, "\x1b"}, {5, "[1"}, {10, "1~"}}, "H"},
        {"ESC, then a key after the timeout", {{0, "\x1b"}, {60, "a"}}, "Xca"},
        {"an endless sequence ends", {{0, "\x1b[11111111111111111111z"}}, "c1c1c1c1c1cz"},
    };
    for (const DecodeCase &c : cases) {
        SCOPED_TRACE(c.what);
        KeyDecoder d;
        std::vector<Key> keys;
        for (const Feed &f : c.feeds) {
            // The size is counted up to the terminating zero, so a feed in the table can't contain
            // a zero byte.
            if (f.bytes)
                d.feed(f.bytes, std::string(f.bytes).size(), f.at_ms, keys);
            else
                d.poll(f.at_ms, keys);
        }
        EXPECT_EQ(spell(keys), c.keys);
    }
}

TEST(KeyDecoder, DeadlineOnlyForALoneEscape) {
    KeyDecoder d;
    std::vector<Key> keys;
    EXPECT_EQ(d.deadline(), -1);
    d.feed("\x1b", 1, 100, keys);
    EXPECT_EQ(d.deadline(), 100 + KeyDecoder::kEscapeMs);
    d.feed("[", 1, 101, keys);
    // The "[" shows that a sequence has begun, so the ESC can no longer become an Escape key by
    // timeout.
    EXPECT_EQ(d.deadline(), -1);
}

TEST(ChordGrouper, KeyBits) {
    // A key's place in this string is its bit number: f is 0x01, s is 0x04, l is 0x40.
    const std::string keys = "fdsajkl";
    for (size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(ChordGrouper::bit_of(static_cast<unsigned char>(keys[i])), 1u << i);
        // In ASCII a capital is 32 below its small letter, and both must give the same bit.
        EXPECT_EQ(ChordGrouper::bit_of(static_cast<unsigned char>(keys[i] - 32)), 1u << i);
    }
    for (unsigned char c : std::string("ghqz ;1\t")) EXPECT_EQ(ChordGrouper::bit_of(c), 0u) << c;
}

struct Press {
    int64_t at_ms;
    char key;
};

struct GroupCase {
    const char *what;
    std::vector<Press> presses;
    std::vector<unsigned> chords;  // as complete after a long wait
};

// A chord is the OR of its keys' bits: f, s and l give 0x01 | 0x04 | 0x40 = 0x45. The gap runs
// from the latest press, not the first, so presses at 0, gap - 1 and 2 * gap - 2 are one chord.
// The rows with fixed times hold only for a gap from 32 to 200 ms: 502 and 533 must join, 0 and
// 200 must not.
TEST(ChordGrouper, Table) {
    constexpr int64_t gap = ChordGrouper::kGapMs;
    const GroupCase cases[] = {
        {"one key", {{0, 'f'}}, {0x01}},
        {"keys pressed together", {{0, 'f'}, {3, 's'}, {9, 'l'}}, {0x45}},
        {"auto-repeat of held keys keeps the chord open",
         {{0, 'j'}, {2, 'k'}, {500, 'j'}, {502, 'k'}, {533, 'j'}, {535, 'k'}},
         {0x30, 0x30}},
        {"a repeat just inside the gap joins",
         {{0, 'd'}, {gap - 1, 'd'}, {2 * gap - 2, 'a'}},
         {0x0A}},
        {"a gap separates two chords", {{0, 'f'}, {gap, 'd'}}, {0x01, 0x02}},
        {"the same chord twice", {{0, 'a'}, {200, 'a'}}, {0x08, 0x08}},
    };
    for (const GroupCase &c : cases) {
        SCOPED_TRACE(c.what);
        ChordGrouper g;
        std::vector<unsigned> got;
        for (const Press &p : c.presses) {
            // Polled before the key is added, so that a chord whose gap has run out is collected
            // before this press opens the next; 0 means none is complete.
            if (unsigned chord = g.poll(p.at_ms)) got.push_back(chord);
            g.key(ChordGrouper::bit_of(static_cast<unsigned char>(p.key)), p.at_ms);
            EXPECT_EQ(g.deadline(), p.at_ms + gap);
        }
        const int64_t last = c.presses.back().at_ms;
        EXPECT_EQ(g.poll(last + gap - 1), 0u);  // not before the gap
        if (unsigned chord = g.poll(last + gap)) got.push_back(chord);
        EXPECT_EQ(got, c.chords);
        // Handing over the chord must leave the grouper empty, with no deadline to wait for.
        EXPECT_FALSE(g.open());
        EXPECT_EQ(g.deadline(), -1);
    }
}

}  // namespace
