// The demo firmware's behaviour as kv_live shows it on the line protocol: how it programs and
// paces the speech chip, what it says for the greeting, for chord keys and for serial text,
// its serial echo and its XON/XOFF flow control.
#include "demo_support.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace demo;

namespace {

using Codes = std::vector<uint8_t>;

// kv_live's built-in pacing: a phoneme takes 70 ms of emulated time.
constexpr uint64_t kBuiltInPhoneme = 430080;
// The stand-in host of the live tests lets each phoneme last 20 ms.
constexpr uint64_t kLivePhoneme = 20 * kMs;

// The greeting "hi" after the chip's lead-in pause, and the pause that closes it.
const Codes kGreeting = {PA, HF, AH1, Y, PA};

// The sounds of the words spoken, without the chip's lead-in pause and the pauses between
// words, so that an expectation lists only the sounds of the words.
Codes sounds(const Codes &codes) {
    Codes out;
    for (uint8_t c : codes)
        if (c != PA)
            out.push_back(c);
    return out;
}

// Everything said after the greeting. What the firmware is given while it still greets joins
// the greeting's utterance, later input starts utterances of its own; either way the greeting's
// sounds come first.
Codes said_after_greeting(const std::vector<TimedEvent> &events) {
    Codes all;
    for (const Utterance &u : utterances(events)) {
        Codes c = u.codes();
        all.insert(all.end(), c.begin(), c.end());
    }
    Codes s = sounds(all);
    const Codes greeting = sounds(kGreeting);
    if (s.size() < greeting.size() || !std::equal(greeting.begin(), greeting.end(), s.begin())) {
        ADD_FAILURE() << "the greeting does not come first";
        return s;
    }
    return Codes(s.begin() + static_cast<long>(greeting.size()), s.end());
}

TEST(DemoFirmware, GreetsAfterResetAndProgramsTheChipBeforeSpeaking) {
    Device dev;
    dev.run(2 * kClockHz, 10 * kMs);
    std::vector<Utterance> u = utterances(dev.events);
    ASSERT_EQ(u.size(), 1u) << "one greeting, then silence";
    const Utterance &g = u[0];
    EXPECT_EQ(g.codes(), kGreeting);
    EXPECT_NE(g.mode, 0) << "a request mode must be latched, or the chip never asks for more";
    EXPECT_TRUE(g.regs_under_ctl) << "inflection, rate and filter are set in standby";
    EXPECT_EQ(g.filter & 0xE0, 0xE0);
    for (uint8_t w : g.writes)
        EXPECT_EQ(w & 0x40, 0x40) << "phonemes are written with DR bit 0 set";
    EXPECT_TRUE(g.rested) << "after the greeting the chip rests with its request off";
}

TEST(DemoFirmware, WaitsForTheChipsRequestBeforeEachPhoneme) {
    Device dev;
    dev.run(2 * kClockHz, kMs / 4);
    std::vector<uint64_t> t = phoneme_times(dev.events);
    ASSERT_EQ(t.size(), kGreeting.size());
    for (size_t i = 1; i < t.size(); ++i) {
        // Never before the chip is ready, and within a millisecond of its request.
        EXPECT_GE(t[i] - t[i - 1] + kMs / 4, kBuiltInPhoneme) << "phoneme " << i;
        EXPECT_LE(t[i] - t[i - 1], kBuiltInPhoneme + kMs) << "phoneme " << i;
    }
}

struct KeyCase {
    const char *name;
    const char *chord;
    Codes said;
};

void PrintTo(const KeyCase &c, std::ostream *os) { *os << "chord " << c.chord; }

class DemoKeys : public testing::TestWithParam<KeyCase> {};

TEST_P(DemoKeys, SpeaksTheChord) {
    Device dev({"--key", std::string("1500000=") + GetParam().chord});
    dev.run(3 * kClockHz, 10 * kMs);
    EXPECT_EQ(said_after_greeting(dev.events), GetParam().said);
}

INSTANTIATE_TEST_SUITE_P(
    Chords, DemoKeys,
    testing::Values(KeyCase{"CharacterCode", "41", {A, Y}},  // 'A'
                    KeyCase{"KeyNumber", "01", {A, Y}},      // key 1 is a
                    KeyCase{"Bit7IsNoKey", "C1", {A, Y}},
                    KeyCase{"Digit", "35", {F, AH1, Y, V}},  // '5'
                    KeyCase{"Blank", "20", {}}),             // says nothing
    [](const testing::TestParamInfo<KeyCase> &i) { return std::string(i.param.name); });

TEST(DemoFirmware, EchoesSerialTextAndSpeaksItAfterTheGreeting) {
    Device dev;
    dev.go_live();
    dev.run_live(100 * kMs, kLivePhoneme);
    ASSERT_EQ(serial_positions(dev.events, 0x11), std::vector<size_t>{0})
        << "the receiver is announced with an XON before anything is sent";
    dev.send_text("yes");
    dev.run_live(2 * kClockHz, kLivePhoneme);
    EXPECT_EQ(echoed(dev.events), "yes");
    EXPECT_EQ(utterances(dev.events)[0].codes(), kGreeting);
    EXPECT_EQ(said_after_greeting(dev.events), (Codes{Y, EH, S}));
}

struct TextCase {
    const char *name;
    const char *text;
    Codes said;
};

void PrintTo(const TextCase &c, std::ostream *os) { *os << '"' << c.text << '"'; }

class DemoText : public testing::TestWithParam<TextCase> {};

TEST_P(DemoText, SpeaksWordsWholeAndSpellsTheRest) {
    Device dev;
    dev.go_live();
    dev.send_text(GetParam().text);
    // Done once the whole text is echoed, the firmware has had time to end its last word, and
    // the chip rests again.
    uint64_t echo_done = 0;
    dev.run_live(4 * kClockHz, kLivePhoneme, [&] {
        if (!echo_done && echoed(dev.events) == GetParam().text)
            echo_done = dev.cycles;
        std::vector<Utterance> u = utterances(dev.events);
        return echo_done && dev.cycles - echo_done > 300 * kMs && u.back().rested;
    });
    EXPECT_EQ(said_after_greeting(dev.events), GetParam().said);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, DemoText,
    testing::Values(TextCase{"KnownWord", "no", {N, OU, U1}},
                    TextCase{"UpperCase", "NO", {N, OU, U1}},
                    TextCase{"PunctuationEndsWord", "no.", {N, OU, U1}},
                    TextCase{"UnknownWordSpelled", "xq", {EH, K, S, K, Y, U}},
                    TextCase{"DigitAsNumber", "7", {S, EH, V, EH1, N}},
                    TextCase{"TwoWords", "hello world", {HF, EH, L, L1, OU, W, ER, LF, D}},
                    TextCase{"DigitEndsWord", "a1", {A, Y, W, UH, N}}),
    [](const testing::TestParamInfo<TextCase> &i) { return std::string(i.param.name); });

// More text than the firmware can hold while it speaks: it must hold the host back with XOFF,
// let it go on with XON, and lose nothing in between.
TEST(DemoFirmware, HoldsTheHostBackWhileItsReceiveBufferIsFull) {
    std::string text;
    while (text.size() < 160)
        text += "yes no ";
    Device dev;
    dev.go_live();
    dev.send_text(text);
    dev.run_live(60 * kClockHz, kLivePhoneme, [&] {
        return !serial_positions(dev.events, 0x13).empty() &&
               serial_positions(dev.events, 0x11).size() >= 2 && echoed(dev.events) == text;
    });
    std::vector<size_t> xoff = serial_positions(dev.events, 0x13);
    std::vector<size_t> xon = serial_positions(dev.events, 0x11);
    ASSERT_FALSE(xoff.empty()) << "no XOFF although the text outran the speech";
    ASSERT_GE(xon.size(), 2u) << "no XON after the buffer drained";
    EXPECT_LT(xoff[0], xon[1]);
    EXPECT_EQ(echoed(dev.events), text) << "every byte echoed once, in order";
}

}  // namespace
