// kv_speak end to end: the demo firmware in kv_live, its speech through phonemix, into a WAV
// file that must hold clearly audible speech; the order of what was exchanged on the way; and
// the one-line failure reports.
#include "demo_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>
#include <sys/stat.h>

using namespace demo;

namespace {

struct LogLine {
    double t;
    char kind;
    int a, b;
};

std::vector<LogLine> read_log(const std::string &path) {
    std::vector<LogLine> lines;
    std::ifstream in(path);
    std::string s;
    while (std::getline(in, s)) {
        std::istringstream is(s);
        LogLine l{0, 0, 0, 0};
        std::string kind;
        is >> l.t >> kind;
        l.kind = kind.empty() ? 0 : kind[0];
        if (l.kind == 'W')
            is >> l.a >> std::hex >> l.b;
        else if (l.kind == 'T')
            is >> std::hex >> l.a;
        else
            is >> l.a;
        lines.push_back(l);
    }
    return lines;
}

bool exists(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// Speech of the demo firmware for one text, kept for the tests that look at it.
class SpeakHelloWorld : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        result_ =
            new ProcessResult(run_process({kv_speak_path(), "--send", "hello world", "-o",
                                           dir_->path("hw.wav"), "--log", dir_->path("hw.log")}));
        wav_ = new Wav;
        read_ok_ = read_wav(dir_->path("hw.wav"), *wav_);
        log_ = new std::vector<LogLine>(read_log(dir_->path("hw.log")));
    }
    static void TearDownTestSuite() {
        delete log_;
        delete wav_;
        delete result_;
        delete dir_;
    }
    void SetUp() override {
        ASSERT_EQ(result_->status, 0) << result_->err;
        ASSERT_TRUE(read_ok_) << "not a readable WAV file";
    }

    static TempDir *dir_;
    static ProcessResult *result_;
    static Wav *wav_;
    static bool read_ok_;
    static std::vector<LogLine> *log_;
};

TempDir *SpeakHelloWorld::dir_;
ProcessResult *SpeakHelloWorld::result_;
Wav *SpeakHelloWorld::wav_;
bool SpeakHelloWorld::read_ok_;
std::vector<LogLine> *SpeakHelloWorld::log_;

TEST_F(SpeakHelloWorld, WritesSixteenBitMonoPcm) {
    EXPECT_EQ(wav_->format, 1);
    EXPECT_EQ(wav_->channels, 1);
    EXPECT_EQ(wav_->bits, 16);
    EXPECT_EQ(wav_->rate, 44100);
}

// The audio in 20 ms frames: speech must be loud where the words are, silent between them,
// voiced at a speaking pitch, and the whole of plausible length for a greeting and two words.
TEST_F(SpeakHelloWorld, SoundsLikeSpeech) {
    const std::vector<double> &x = wav_->samples;
    const size_t frame = static_cast<size_t>(wav_->rate / 50);
    EXPECT_GT(wav_->seconds(), 1.0);
    EXPECT_LT(wav_->seconds(), 4.0);

    size_t loud = 0, silent_runs = 0, first = 0, last = 0;
    bool in_silence = false;
    double loudest = 0;
    size_t loudest_at = 0;
    for (size_t at = 0; at + frame <= x.size(); at += frame) {
        const double level = db(rms(x, at, frame));
        if (level > -30) {
            if (!loud) first = at;
            last = at;
            ++loud;
            if (in_silence) ++silent_runs;
            in_silence = false;
        } else if (loud && level < -50) {
            in_silence = true;
        }
        if (level > db(loudest)) {
            loudest = rms(x, at, frame);
            loudest_at = at;
        }
    }
    // The chip's clock leakage alone sits near -80 dBFS; speech is tens of dB above it.
    EXPECT_GT(db(loudest), -20);
    EXPECT_GE(loud * frame, static_cast<size_t>(wav_->rate) / 2) << "at least 0.5 s of speech";
    EXPECT_GE(silent_runs, 2u) << "pauses between the words, not a steady noise";
    EXPECT_GT(db(rms(x, first, last - first + frame)), -30);

    auto [f0, strength] = pitch(x, loudest_at, frame * 2, wav_->rate);
    EXPECT_GT(f0, 80);
    EXPECT_LT(f0, 200);
    EXPECT_GT(strength, 0.4) << "the loudest part is voiced, not noise";
    EXPECT_GT(band_share(x, loudest_at, 1024, wav_->rate, 200, 3000), 0.7)
        << "voiced energy lies in the formant range";
    const double zcr = zero_crossing_rate(x, loudest_at, frame, wav_->rate);
    EXPECT_GT(zcr, 200);
    EXPECT_LT(zcr, 4000);
}

// What was exchanged, in order: the firmware announces its receiver, the text goes out, comes
// back as echo, and its words are spoken after the chip was set up; at the end the chip rests.
TEST_F(SpeakHelloWorld, ExchangesEventsInOrder) {
    const std::vector<LogLine> &log = *log_;
    ASSERT_FALSE(log.empty());
    std::string echo;
    size_t xon = log.size(), sent = log.size(), echo_done = log.size(), setup = log.size();
    size_t phonemes = 0, phonemes_after_echo = 0, first_phoneme = log.size();
    bool ctl = true;
    double last_t = 0;
    for (size_t i = 0; i < log.size(); ++i) {
        const LogLine &l = log[i];
        EXPECT_GE(l.t, last_t) << "line " << i;
        last_t = l.t;
        if (l.kind == 'T' && l.a == 0x11 && xon == log.size()) xon = i;
        if (l.kind == 'S') sent = i;
        if (l.kind == 'T' && l.a != 0x11 && l.a != 0x13) {
            echo.push_back(static_cast<char>(l.a));
            if (echo == "hello world") echo_done = i;
        }
        if (l.kind == 'W' && l.a == 4 && ctl && setup == log.size()) setup = i;
        if (l.kind == 'W' && l.a == 3) ctl = (l.b & 0x80) != 0;
        if (l.kind == 'W' && l.a == 0 && !ctl) {
            first_phoneme = std::min(first_phoneme, i);
            ++phonemes;
            phonemes_after_echo += i > echo_done;
        }
    }
    EXPECT_LT(xon, sent) << "text sent only once the firmware listens";
    EXPECT_EQ(echo, "hello world");
    EXPECT_LT(sent, echo_done);
    EXPECT_LT(setup, first_phoneme) << "the chip is programmed before it speaks";
    EXPECT_GE(phonemes_after_echo, 9u) << "hello and world are spoken after their echo";
    ASSERT_GE(log.size(), 3u);
    const LogLine &rest0 = log[log.size() - 1].kind == 'A' ? log[log.size() - 2] : log.back();
    EXPECT_EQ(rest0.kind, 'W');
    EXPECT_EQ(rest0.a, 0);
    EXPECT_EQ(rest0.b, 0) << "the chip is put to rest at the end";
    EXPECT_TRUE(ctl);
}

TEST(KvSpeak, FollowsTheOutputRateAndChordKeys) {
    TempDir dir;
    ProcessResult plain =
        run_process({kv_speak_path(), "--rate", "16000", "-o", dir.path("a.wav")});
    ProcessResult keyed = run_process(
        {kv_speak_path(), "--rate", "16000", "--key", "1500000=41", "-o", dir.path("b.wav")});
    ASSERT_EQ(plain.status, 0) << plain.err;
    ASSERT_EQ(keyed.status, 0) << keyed.err;
    Wav a, b;
    ASSERT_TRUE(read_wav(dir.path("a.wav"), a));
    ASSERT_TRUE(read_wav(dir.path("b.wav"), b));
    EXPECT_EQ(a.rate, 16000);
    EXPECT_GT(db(rms(a.samples, 0, a.samples.size())), -40) << "the greeting alone";
    EXPECT_GT(b.seconds(), a.seconds() + 0.2) << "the chord adds a spoken letter";
}

std::string file_bytes(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The same run asked for in different ways writes the same bytes: the text from a file or
// from standard input, and the machine in kv_live instead of in kv_speak.
TEST(KvSpeak, TextSourcesAndLinksAgree) {
    TempDir dir;
    {
        std::ofstream f(dir.path("text"), std::ios::binary);
        f << "hi there";
    }
    const std::vector<std::string> base = {kv_speak_path(), "--rate", "16000", "-o"};
    ProcessResult ref = run_process(
        {kv_speak_path(), "--rate", "16000", "--send", "hi there", "-o", dir.path("ref.wav")});
    ASSERT_EQ(ref.status, 0) << ref.err;
    const std::string expected = file_bytes(dir.path("ref.wav"));
    ASSERT_GT(expected.size(), 16000u) << "at least half a second";
    struct {
        const char *name;
        std::vector<std::string> args;
        std::string input;
    } cases[] = {
        {"file", {"--send-file", dir.path("text")}, ""},
        {"standard input", {"--send", "-"}, "hi there"},
        {"the later of --send-file and --send",
         {"--send-file", "/nonexistent", "--send", "hi there"},
         ""},
        {"kv_live", {"--send", "hi there", "--kv-live", kv_live_path()}, ""},
    };
    for (const auto &c : cases) {
        std::vector<std::string> argv = base;
        argv.push_back(dir.path("out.wav"));
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        ProcessResult r = run_process(argv, c.input);
        ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
        EXPECT_TRUE(file_bytes(dir.path("out.wav")) == expected) << c.name;
    }
}

// A chord by emulated time is pressed at that time and spoken; the run waits for it, and one
// that falls after --seconds is reported.
TEST(KvSpeak, KeysByTime) {
    TempDir dir;
    ProcessResult keyed = run_process({kv_speak_path(), "--rate", "16000", "--key-at", "2.5=41",
                                       "-o", dir.path("k.wav"), "--log", dir.path("k.log")});
    ASSERT_EQ(keyed.status, 0) << keyed.err;
    Wav k;
    ASSERT_TRUE(read_wav(dir.path("k.wav"), k));
    EXPECT_GT(k.seconds(), 2.5 + 0.6) << "not over before the key";
    std::vector<LogLine> log = read_log(dir.path("k.log"));
    auto press =
        std::find_if(log.begin(), log.end(), [](const LogLine &l) { return l.kind == 'K'; });
    ASSERT_NE(press, log.end());
    EXPECT_NEAR(press->t, 2.5, 1e-4);
    size_t phonemes_after = 0;
    for (auto l = press; l != log.end(); ++l) phonemes_after += l->kind == 'W' && l->a == 0;
    EXPECT_GE(phonemes_after, 2u) << "the chord's letter is spoken";
    // And it sounds at once: the first sample above -40 dBFS comes within 20 ms of the key
    // (the firmware's share is its short lead-in pause; the rest is the host's 4 ms pacing).
    const size_t key_at = static_cast<size_t>(2.5 * k.rate);
    size_t heard = key_at;
    while (heard < k.samples.size() && std::abs(k.samples[heard]) < 0.01) ++heard;
    EXPECT_LT(static_cast<double>(heard - key_at) / k.rate, 0.020);
    EXPECT_EQ(keyed.err.find("not pressed"), std::string::npos) << keyed.err;

    ProcessResult late =
        run_process({kv_speak_path(), "--rate", "16000", "--key-at", "6=42", "--key-at", "0.5=43",
                     "--key-at", "5=41", "--seconds", "2", "-o", dir.path("late.wav")});
    EXPECT_EQ(late.status, 0) << late.err;
    EXPECT_NE(late.err.find("kv_speak: --key-at 5=41 was not pressed"), std::string::npos)
        << late.err;
    EXPECT_NE(late.err.find("kv_speak: --key-at 6=42 was not pressed"), std::string::npos)
        << late.err;
    EXPECT_EQ(late.err.find("0.5=43"), std::string::npos) << "that one was pressed";
    Wav l;
    ASSERT_TRUE(read_wav(dir.path("late.wav"), l));
    EXPECT_NEAR(l.seconds(), 2.0, 0.01);
}

struct FailureCase {
    const char *name;
    std::vector<std::string> args;  // "@" stands for the test's own directory
    const char *message;
};

void PrintTo(const FailureCase &c, std::ostream *os) { *os << c.message; }

class KvSpeakFailure : public testing::TestWithParam<FailureCase> {};

// Each failure is one line on standard error, a non-zero status, and no output file left.
TEST_P(KvSpeakFailure, ReportsOneLineAndFails) {
    TempDir dir;
    {
        std::ofstream bad(dir.path("bad.img"), std::ios::binary);
        bad << std::string(0x4000, '\0');
    }
    std::vector<std::string> argv = {kv_speak_path(), "-o", dir.path("out.wav")};
    for (std::string a : GetParam().args) {
        if (!a.empty() && a[0] == '@') a = dir.path(a.substr(1));
        argv.push_back(a);
    }
    ProcessResult r = run_process(argv);
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.err.rfind("kv_speak: ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
    EXPECT_FALSE(exists(dir.path("out.wav")));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KvSpeakFailure,
    testing::Values(
        FailureCase{"MissingKvLive", {"--kv-live", "@nowhere/kv_live"}, "cannot run kv_live"},
        FailureCase{"RefusedFirmware", {"--rom", "@bad.img"}, "is not a device firmware image"},
        FailureCase{"MissingFirmware", {"--rom", "@none.img"}, "cannot open"},
        FailureCase{"BadStateFile", {"--state-in", "@bad.img"}, "cannot read state"},
        FailureCase{"UnwritableOutput", {"-o", "@nowhere/out.wav"}, "cannot write"},
        FailureCase{"UnwritableLog", {"--log", "@nowhere/log"}, "cannot write"},
        FailureCase{"UnknownOption", {"--loud"}, "unknown option --loud"},
        FailureCase{"MissingValue", {"--send"}, "needs a value"},
        FailureCase{"BadKey", {"--key", "12:41"}, "bad --key"},
        FailureCase{"BadKeyAt", {"--key-at", "1=80"}, "bad --key-at"},
        FailureCase{"BadKeyTime", {"--key-at", "soon=41"}, "bad --key-at"},
        FailureCase{"MissingSendFile", {"--send-file", "@none.txt"}, "cannot read"},
        FailureCase{"BadRate", {"--rate", "44.1k"}, "bad --rate"},
        FailureCase{"BadSeconds", {"--seconds", "-1"}, "bad --seconds"}),
    [](const testing::TestParamInfo<FailureCase> &i) { return std::string(i.param.name); });

TEST(KvSpeak, HelpGoesToStandardOutput) {
    ProcessResult r = run_process({kv_speak_path(), "--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("usage: kv_speak", 0), 0u) << r.out;
    EXPECT_TRUE(r.err.empty()) << r.err;
}

TEST(KvSpeak, VersionIsTheProjects) {
    ProcessResult r = run_process({kv_speak_path(), "--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "kv_speak " KV_EXPECTED_VERSION "\n");
    EXPECT_TRUE(r.err.empty()) << r.err;
}

}  // namespace
