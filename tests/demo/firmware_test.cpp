// The demo firmware's behaviour as kv_live shows it on the line protocol: how it programs and
// paces the speech chip, what it says for the greeting, for chord keys and for serial text
// (words, numbers, accented letters), its pitch contour and pauses, the user's controls as
// chords and escape sequences, its serial echo and its XON/XOFF flow control.
#include "demo_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

using namespace demo;

namespace {

using Codes = std::vector<uint8_t>;

// kv_live's built-in pacing: a phoneme takes 70 ms of emulated time.
constexpr uint64_t kBuiltInPhoneme = 430080;
// The stand-in host of the live tests lets each phoneme last 20 ms.
constexpr uint64_t kLivePhoneme = 20 * kMs;

const Lexicon &lex() {
    static const Lexicon l;
    return l;
}

// The greeting "hi" after the chip's lead-in pause, and the pause that closes it.
const Codes kGreeting = {PA, HF, AH1, Y, PA};

Codes cat(std::initializer_list<Codes> parts) {
    Codes out;
    for (const Codes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
Codes letter(char c) { return lex().codes(std::string("=l_") + c); }

// The sounds of the words spoken, without the chip's lead-in pause and the pauses between
// words, so that an expectation lists only the sounds of the words.
Codes sounds(const Codes &codes) {
    Codes out;
    for (uint8_t c : codes)
        if (c != PA) out.push_back(c);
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
    for (uint8_t w : g.writes) EXPECT_LT(w & 0x3F, 0x3B) << "the string marks never reach the chip";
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
    EXPECT_EQ(said_after_greeting(dev.events), sounds(GetParam().said));
}

// Chords 27-31 and '<' '>' are controls; one that changes a setting says its new level.
INSTANTIATE_TEST_SUITE_P(Chords, DemoKeys,
                         testing::Values(KeyCase{"CharacterCode", "41", letter('a')},  // 'A'
                                         KeyCase{"KeyNumber", "01", letter('a')},      // key 1 is a
                                         KeyCase{"LastLetter", "1A", letter('z')},
                                         KeyCase{"Bit7IsNoKey", "C1", letter('a')},
                                         KeyCase{"Digit", "35", lex().words("five")},  // '5'
                                         KeyCase{"Blank", "20", {}},  // says nothing
                                         KeyCase{"Slower", "1B", lex().words("four")},
                                         KeyCase{"Faster", "1C", lex().words("six")},
                                         KeyCase{"LowerPitch", "1D", lex().words("four")},
                                         KeyCase{"HigherPitch", "1E", lex().words("six")},
                                         KeyCase{"Quieter", "3C", lex().words("eight")},
                                         KeyCase{"LouderStopsAtTheTop", "3E", lex().words("nine")},
                                         KeyCase{"RepeatsTheGreeting", "1F", lex().words("hi")}),
                         [](const testing::TestParamInfo<KeyCase> &i) {
                             return std::string(i.param.name);
                         });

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
    EXPECT_EQ(said_after_greeting(dev.events), sounds(lex().words("yes")));
}

struct TextCase {
    const char *name;
    const char *text;
    Codes said;
};

void PrintTo(const TextCase &c, std::ostream *os) { *os << '"' << c.text << '"'; }

// The events of the firmware given `text`, once it is echoed, the firmware has had time to end
// its last word, and the chip rests again.
std::vector<TimedEvent> speak(const std::string &text, uint64_t phoneme = kLivePhoneme) {
    Device dev;
    dev.go_live();
    dev.send_text(text);
    uint64_t echo_done = 0;
    dev.run_live(10 * kClockHz, phoneme, [&] {
        if (!echo_done && echoed(dev.events) == text) echo_done = dev.cycles;
        std::vector<Utterance> u = utterances(dev.events);
        return echo_done && dev.cycles - echo_done > 300 * kMs && u.back().rested;
    });
    return dev.events;
}

// Each utterance opens with a single short pause, one frame at the chip's fastest rate, so that
// the first sound follows the key or text at once; the phoneme after it is at the user's rate.
TEST(DemoFirmware, OpensEachUtteranceWithAShortPause) {
    std::vector<Spoken> s = spoken(speak("\x1Br3yes"));
    size_t lead_ins = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if (!s[i].lead_in) continue;
        ++lead_ins;
        EXPECT_EQ(s[i].code, PA) << "phoneme " << i;
        EXPECT_EQ(s[i].reg0 >> 6, 3) << "one frame, phoneme " << i;
        EXPECT_EQ(s[i].reg2 >> 4, 15) << "the shortest frame, phoneme " << i;
        ASSERT_LT(i + 1, s.size());
        EXPECT_FALSE(s[i + 1].lead_in);
    }
    EXPECT_EQ(lead_ins, 2u) << "the greeting and the word";
    // The word, all of it after the lead-in, at the rate asked for.
    ASSERT_GE(s.size(), 4u);
    for (size_t i = s.size() - 3; i < s.size(); ++i)
        EXPECT_EQ(s[i].reg2 >> 4, 4) << "phoneme " << i;
}

class DemoText : public testing::TestWithParam<TextCase> {};

TEST_P(DemoText, SpeaksWordsWholeAndSpellsTheRest) {
    EXPECT_EQ(said_after_greeting(speak(GetParam().text)), sounds(GetParam().said));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, DemoText,
    testing::Values(TextCase{"KnownWord", "no", lex().words("no")},
                    TextCase{"UpperCase", "NO", lex().words("no")},
                    TextCase{"PunctuationEndsWord", "no.", lex().words("no")},
                    TextCase{"Apostrophe", "don't", lex().words("don't")},
                    TextCase{"UnknownWordSpelled", "xq", cat({letter('x'), letter('q')})},
                    TextCase{"PrefixOfAWordIsSpelled", "hell",
                             cat({letter('h'), letter('e'), letter('l'), letter('l')})},
                    TextCase{"WordLongerThanAnEntry", "yess",
                             cat({letter('y'), letter('e'), letter('s'), letter('s')})},
                    TextCase{"TwoWords", "hello world", lex().words("hello world")},
                    TextCase{"Sentence", "Is it good? Yes, it is.",
                             lex().words("is it good yes it is")},
                    TextCase{"DigitEndsWord", "a1", lex().words("a one")}),
    [](const testing::TestParamInfo<TextCase> &i) { return std::string(i.param.name); });

// Numbers as a person reads them; long ones, and codes with a leading zero, digit by digit.
INSTANTIATE_TEST_SUITE_P(
    Numbers, DemoText,
    testing::Values(
        TextCase{"Digit", "7", lex().words("seven")}, TextCase{"Zero", "0", lex().words("zero")},
        TextCase{"Teen", "13", lex().words("thirteen")},
        TextCase{"Tens", "40", lex().words("forty")},
        TextCase{"TensAndOnes", "42", lex().words("forty two")},
        TextCase{"Hundreds", "105", lex().words("one hundred five")},
        TextCase{"Thousands", "1234", lex().words("one thousand two hundred thirty four")},
        TextCase{"RoundMillion", "1000000", lex().words("one million")},
        TextCase{"MillionAndOne", "1000001", lex().words("one million one")},
        TextCase{"Largest", "999999999",
                 lex().words("nine hundred ninety nine million nine hundred ninety nine "
                             "thousand nine hundred ninety nine")},
        TextCase{"TenDigits", "1234567890",
                 lex().words("one two three four five six seven eight nine zero")},
        TextCase{"LeadingZero", "007", lex().words("zero zero seven")},
        TextCase{"DecimalPoint", "3.14", lex().words("three point one four")},
        TextCase{"PointEndsSentence", "42. no", lex().words("forty two no")},
        TextCase{"NumberInWords", "it is 12 today", lex().words("it is twelve today")},
        TextCase{"LettersAfterDigits", "2x", cat({lex().words("two"), letter('x')})}),
    [](const testing::TestParamInfo<TextCase> &i) { return std::string(i.param.name); });

// Accented letters as their base letter, in UTF-8 or in Latin-1; other characters break words
// without losing what follows.
INSTANTIATE_TEST_SUITE_P(
    Accents, DemoText,
    testing::Values(TextCase{"Utf8", "h\xC3\xA9llo", lex().words("hello")},
                    TextCase{"Utf8Capital", "\xC3\x89IGHT", lex().words("eight")},
                    TextCase{"Latin1", "h\xE9llo", lex().words("hello")},
                    TextCase{"Latin1AtTheEnd", "\xE9", letter('e')},
                    TextCase{"ExtendedA", "\xC5\xA1ix", lex().words("six")},
                    TextCase{"OtherCharacterBreaksWords", "yes\xE2\x82\xACno",
                             lex().words("yes no")},
                    TextCase{"Emoji", "\xF0\x9F\x99\x82no", lex().words("no")},
                    TextCase{"Latin1Sign", "\xB0no", lex().words("no")},
                    TextCase{"CutSequence", "\xE2\x82yes", lex().words("yes")}),
    [](const testing::TestParamInfo<TextCase> &i) { return std::string(i.param.name); });

// The user's settings through escape sequences: the register values the phonemes go with.
struct SettingCase {
    const char *name;
    const char *text;
    uint8_t reg2, amplitude;
};

void PrintTo(const SettingCase &c, std::ostream *os) { *os << c.name; }

class DemoEscape : public testing::TestWithParam<SettingCase> {};

TEST_P(DemoEscape, SetsRateAndVolume) {
    const std::string text = std::string(GetParam().text) + "yes";
    std::vector<TimedEvent> events = speak(text);
    EXPECT_EQ(echoed(events), text) << "escape sequences are echoed too";
    EXPECT_EQ(said_after_greeting(events), sounds(lex().words("yes")));
    std::vector<Spoken> s = spoken(events);
    ASSERT_GE(s.size(), 3u);
    for (size_t i = s.size() - 3; i < s.size(); ++i) {
        EXPECT_EQ(s[i].reg2, GetParam().reg2) << "phoneme " << i;
        EXPECT_EQ(s[i].reg3 & 0x0F, GetParam().amplitude) << "phoneme " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Settings, DemoEscape,
                         testing::Values(SettingCase{"Defaults", "", 0x6E, 15},
                                         SettingCase{"Slowest", "\x1Br1", 0x0E, 15},
                                         SettingCase{"Fastest", "\x1BR9", 0xCE, 15},
                                         SettingCase{"OneUp", "\x1Br+", 0x8E, 15},
                                         SettingCase{"DownFromTheTop", "\x1Br9\x1Br-", 0xBE, 15},
                                         SettingCase{"NoLevelZero", "\x1Br1\x1Br-", 0x0E, 15},
                                         SettingCase{"Quietest", "\x1Bv1", 0x6E, 3},
                                         SettingCase{"VolumeAndRate", "\x1Bv5\x1Br3", 0x4E, 9},
                                         SettingCase{"DoubleEscape", "\x1B\x1Bv5", 0x6E, 9}),
                         [](const testing::TestParamInfo<SettingCase> &i) {
                             return std::string(i.param.name);
                         });

TEST(DemoEscape, FastestRateIsAtLeastTwiceTheDefault) {
    // A frame lasts 16 - RATE units of the chip's clock.
    EXPECT_LE(2 * (16 - (0xCE >> 4)), 16 - (0x6E >> 4));
}

TEST(DemoEscape, BrokenSequencesGiveTheirLastByteBackAsText) {
    std::vector<TimedEvent> events = speak("\x1Bz \x1Brx \x1Bp0");
    EXPECT_EQ(said_after_greeting(events),
              sounds(cat({letter('z'), letter('x'), lex().words("zero")})));
    for (const Spoken &s : spoken(events))
        if (!s.lead_in) {
            EXPECT_EQ(s.reg2, 0x6E) << "the rate is unchanged";
        }
}

// Pitch and settings follow the user from one utterance to the next.
TEST(DemoEscape, SettingsHoldAcrossUtterances) {
    std::vector<TimedEvent> plain = speak("yes");
    Device dev;
    dev.go_live();
    dev.send_text("\x1Bp9\x1Br7yes");
    dev.run_live(2 * kClockHz, kLivePhoneme);
    dev.send_text("yes");
    dev.run_live(2 * kClockHz, kLivePhoneme);
    ASSERT_EQ(utterances(dev.events).size(), 3u) << "greeting and two utterances";
    auto voiced = [](const std::vector<TimedEvent> &events, size_t from) {
        std::vector<Spoken> s = spoken(events), out;
        for (size_t i = from; i < s.size(); ++i)
            if (s[i].code != PA) out.push_back(s[i]);
        return out;
    };
    const size_t greeting = kGreeting.size();
    std::vector<Spoken> high = voiced(dev.events, greeting), low = voiced(plain, greeting);
    ASSERT_EQ(high.size(), 6u);
    ASSERT_EQ(low.size(), 3u);
    uint8_t low_max = 0;
    for (const Spoken &s : low) low_max = std::max(low_max, s.pitch);
    for (const Spoken &s : high) {
        EXPECT_GT(s.pitch, low_max) << "every phoneme above the default voice";
        EXPECT_EQ(s.reg2, 0xAE);
    }
}

// The settings live in RAM outside what a reset clears, behind a check byte: a saved state
// brings the user's settings back; anything else in their place gives the defaults.
struct StateCase {
    const char *name;
    uint8_t rate, pitch, volume, check_key;
    uint8_t reg2, amplitude;
};

void PrintTo(const StateCase &c, std::ostream *os) { *os << c.name; }

class DemoState : public testing::TestWithParam<StateCase> {};

TEST_P(DemoState, ResetKeepsTheSettingsOfASavedState) {
    const StateCase &c = GetParam();
    TempDir dir;
    {
        // RAM (physical 0x40000, logical 0x8000 up) and a 512 KB erased flash.
        std::string state(0x40000, '\0');
        state[0x5800] = static_cast<char>(c.rate);
        state[0x5801] = static_cast<char>(c.pitch);
        state[0x5802] = static_cast<char>(c.volume);
        state[0x5803] = static_cast<char>((c.rate + c.pitch + c.volume) ^ c.check_key);
        state.append(0x80000, '\xFF');
        std::ofstream(dir.path("state"), std::ios::binary) << state;
    }
    Device dev({"--state-in", dir.path("state")});
    dev.run(2 * kClockHz, 10 * kMs);
    EXPECT_EQ(utterances(dev.events).at(0).codes(), kGreeting);
    for (const Spoken &s : spoken(dev.events)) {
        if (!s.lead_in) {
            EXPECT_EQ(s.reg2, c.reg2);
        }
        EXPECT_EQ(s.reg3 & 0x0F, c.amplitude);
    }
}

INSTANTIATE_TEST_SUITE_P(Settings, DemoState,
                         testing::Values(StateCase{"Saved", 9, 5, 3, 0xA5, 0xCE, 6},
                                         StateCase{"BadCheck", 9, 5, 3, 0x00, 0x6E, 15},
                                         StateCase{"LevelOutOfRange", 10, 5, 3, 0xA5, 0x6E, 15},
                                         StateCase{"ZeroFilled", 0, 0, 0, 0x00, 0x6E, 15}),
                         [](const testing::TestParamInfo<StateCase> &i) {
                             return std::string(i.param.name);
                         });

// The pitch contour: the stressed vowel is accented, a question's last word rises, a
// statement's falls; punctuation makes pauses.
std::vector<Spoken> voiced_after_greeting(const std::vector<TimedEvent> &events) {
    std::vector<Spoken> s = spoken(events), out;
    for (size_t i = kGreeting.size(); i < s.size(); ++i)
        if (s[i].code != PA) out.push_back(s[i]);
    return out;
}

TEST(DemoContour, AccentsTheStressedVowel) {
    std::vector<Spoken> s = voiced_after_greeting(speak("seven, "));  // S 'EH V UH N
    ASSERT_EQ(s.size(), 5u);
    EXPECT_GT(s[1].pitch, s[0].pitch);
    EXPECT_GT(s[1].pitch, s[2].pitch);
}

TEST(DemoContour, QuestionRisesStatementFalls) {
    std::vector<Spoken> q = voiced_after_greeting(speak("is it good?"));
    std::vector<Spoken> st = voiced_after_greeting(speak("is it good."));
    ASSERT_EQ(q.size(), st.size());
    ASSERT_GE(q.size(), 4u);
    EXPECT_EQ(q[0].pitch, st[0].pitch) << "the same until the last word";
    EXPECT_GT(q.back().pitch, q.front().pitch + 10);
    EXPECT_LT(st.back().pitch, st.front().pitch - 8);
}

TEST(DemoContour, PausesLongerAtPunctuation) {
    // Frames of pause between the two words.
    auto pause = [](const std::string &text) {
        std::vector<Spoken> s = spoken(speak(text));
        int frames = 0;
        bool after_first = false;
        for (size_t i = kGreeting.size(); i < s.size(); ++i) {
            if (s[i].code != PA) {
                if (after_first && frames) return frames;
                after_first = true;
                frames = 0;
            } else if (after_first) {
                frames += 4 - (s[i].reg0 >> 6);
            }
        }
        return -1;
    };
    const int space = pause("yes no"), comma = pause("yes, no"), stop = pause("yes. no");
    EXPECT_GT(space, 0);
    EXPECT_GT(comma, space);
    EXPECT_GT(stop, comma);
}

// Stop at once: by escape sequence or chord, speech ends within a phoneme, the text not yet
// spoken is dropped, and what comes after is spoken again.
TEST(DemoStop, EscapeStopsAtOnceAndDropsTheRest) {
    Device dev;
    dev.go_live();
    dev.send_text("one two three four five six seven eight nine ten");
    dev.run_live(10 * kClockHz, kLivePhoneme,
                 [&] { return spoken(dev.events).size() >= kGreeting.size() + 6; });
    const size_t before = spoken(dev.events).size();
    dev.send_text("\x1Bs");
    dev.run_live(kClockHz, kLivePhoneme);
    EXPECT_LE(spoken(dev.events).size(), before + 1);
    EXPECT_TRUE(utterances(dev.events).back().rested);
    dev.send_text("yes");
    dev.run_live(2 * kClockHz, kLivePhoneme);
    Codes last = sounds(utterances(dev.events).back().codes());
    EXPECT_EQ(last, sounds(lex().words("yes")));
}

TEST(DemoStop, ChordStopsAtOnce) {
    const std::string text = "one two three four five six seven eight nine ten";
    auto run = [&](std::vector<std::string> args) {
        Device dev(args);
        dev.go_live();
        dev.send_text(text);
        dev.run_live(8 * kClockHz, 100 * kMs);
        return dev.events;
    };
    std::vector<TimedEvent> full = run({}), stopped = run({"--key", "4000000=7F"});
    const size_t all = spoken(full).size(), cut = spoken(stopped).size();
    EXPECT_GT(cut, kGreeting.size() + 2) << "the chord came while the text was spoken";
    EXPECT_LT(cut + 10, all) << "the rest of the text was dropped";
    EXPECT_TRUE(utterances(stopped).back().rested);
}

TEST(DemoRepeat, EscapeSaysTheLastUtteranceAgain) {
    Device dev;
    dev.go_live();
    dev.run_live(kClockHz, kLivePhoneme);  // the greeting first, an utterance of its own
    dev.send_text("good day.");
    dev.run_live(3 * kClockHz, kLivePhoneme);
    dev.send_text("\x1B"
                  "a");
    dev.run_live(3 * kClockHz, kLivePhoneme);
    std::vector<Utterance> u = utterances(dev.events);
    ASSERT_GE(u.size(), 3u);
    EXPECT_EQ(sounds(u.back().codes()), sounds(lex().words("good day")));
    EXPECT_EQ(u.back().codes(), u[u.size() - 2].codes());
    EXPECT_TRUE(u.back().rested);
}

// More text than the firmware can hold while it speaks: it must hold the host back with XOFF,
// let it go on with XON, and lose nothing in between.
TEST(DemoFirmware, HoldsTheHostBackWhileItsReceiveBufferIsFull) {
    std::string text;
    while (text.size() < 160) text += "yes no ";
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
