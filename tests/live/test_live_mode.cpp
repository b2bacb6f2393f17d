// kv_speak --play end to end, with SDL's disk and dummy audio drivers (no sound card): typing
// at a terminal, lines from a pipe, the chord mode, and the ways out, each leaving the terminal
// as it was.
//
// Typing happens at wall-clock times, so the speech starts at other moments than in a run of
// kv_speak --send; what must match is what the device said (the phonemes it wrote, in order)
// and how the sound came out (its voiced length and level), not the timing.
// The speech sounds compared keep their duration bits, so a wrong speed would show.
#include "demo_support.h"
#include "pty_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace demo;

namespace {

constexpr double kPatience = 120;  // seconds a step may take on a loaded machine

// The speech sounds of a --log: register 0 written while register 3's CTL bit is clear, without
// the pauses (phoneme PA), since the chip rests between utterances, or not, depending on when
// the text comes.
std::vector<int> phonemes_in_log(const std::string &path) {
    std::vector<int> out;
    std::ifstream in(path);
    std::string line;
    bool ctl = false;
    while (std::getline(in, line)) {
        std::istringstream is(line);
        double t;
        std::string kind;
        int reg = 0;
        unsigned value = 0;
        if (!(is >> t >> kind) || kind != "W" || !(is >> reg >> std::hex >> value)) continue;
        if (reg == 3)
            ctl = (value & 0x80) != 0;
        else if (reg == 0 && !ctl && (value & 0x3F) != PA)
            out.push_back(static_cast<int>(value));
    }
    return out;
}

std::string slurp_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Raw 16-bit mono samples, as the disk driver writes them.
std::vector<double> raw_samples(const std::string &path) {
    const std::string data = slurp_file(path);
    std::vector<double> out(data.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) {
        const auto lo = static_cast<unsigned char>(data[2 * i]);
        const auto hi = static_cast<unsigned char>(data[2 * i + 1]);
        out[i] = static_cast<int16_t>(lo | hi << 8) / 32768.0;
    }
    return out;
}

// The sound's samples above -40 dBFS: how long they last together and their level. Silence
// put in anywhere (an underrun of the audio output on a slow machine) changes neither.
struct Voiced {
    double seconds = 0;
    double level_db = -200;
};

Voiced voiced(const std::vector<double> &x, int rate) {
    const double floor = std::pow(10.0, -40.0 / 20);
    double energy = 0;
    size_t count = 0;
    for (double s : x)
        if (std::fabs(s) > floor) {
            energy += s * s;
            ++count;
        }
    Voiced v;
    v.seconds = static_cast<double>(count) / rate;
    if (count) v.level_db = db(std::sqrt(energy / static_cast<double>(count)));
    return v;
}

// A run with the contents of `input_path` as its standard input (a pipe, not a terminal) and the
// environment extended by `env` for as long as it runs.
ProcessResult run_with_input(const std::vector<std::string> &argv,
                             const std::vector<std::string> &env, const std::string &input_path) {
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    for (const std::string &entry : env) {
        const size_t eq = entry.find('=');
        const std::string name = entry.substr(0, eq);
        const char *old = std::getenv(name.c_str());
        saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(name.c_str(), entry.substr(eq + 1).c_str(), 1);
    }
    ProcessResult r = run_process(argv, slurp_file(input_path));
    for (const auto &[name, old] : saved) {
        if (old)
            ::setenv(name.c_str(), old->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    return r;
}

// A typist's pace, well inside the 250 ms after which the demo firmware takes a word as ended.
void type_slowly(PtyProcess &p, const std::string &keys) {
    for (char c : keys) {
        p.type(std::string(1, c));
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
}

const char kIntro[] = "kv_speak live:";

void expect_terminal_restored(const PtyProcess &p) {
    const struct termios a = p.initial(), b = p.current();
    EXPECT_EQ(a.c_lflag, b.c_lflag);
    EXPECT_EQ(a.c_iflag, b.c_iflag);
    EXPECT_EQ(a.c_oflag, b.c_oflag);
    EXPECT_EQ(a.c_cc[VMIN], b.c_cc[VMIN]);
    EXPECT_EQ(a.c_cc[VSUSP], b.c_cc[VSUSP]);
}

TEST(LiveMode, TypedYesIsTheSameSpeechAsSendYes) {
    TempDir dir;
    const ProcessResult ref = run_process({kv_speak_path(), "--send", "yes", "-o",
                                           dir.path("ref.wav"), "--log", dir.path("ref.log")});
    ASSERT_EQ(ref.status, 0) << ref.err;

    PtyProcess p;
    ASSERT_TRUE(p.start({kv_speak_path(), "--play", "--log", dir.path("live.log")},
                        {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + dir.path("disk.raw")},
                        dir.path("live.err")));
    ASSERT_TRUE(p.wait_for(kIntro, kPatience)) << p.screen();
    type_slowly(p, "yes");
    ASSERT_TRUE(p.wait_for("yes", kPatience)) << p.screen();  // the device's echo
    p.type("\x04");                                           // quit once the device has said it
    ASSERT_EQ(p.wait_exit(kPatience), 0) << slurp_file(dir.path("live.err"));
    expect_terminal_restored(p);

    const std::vector<int> said = phonemes_in_log(dir.path("live.log"));
    ASSERT_FALSE(said.empty());
    EXPECT_EQ(said, phonemes_in_log(dir.path("ref.log")));

    Wav wav;
    ASSERT_TRUE(read_wav(dir.path("ref.wav"), wav));
    const Voiced want = voiced(wav.samples, wav.rate);
    const Voiced got = voiced(raw_samples(dir.path("disk.raw")), 44100);
    ASSERT_GT(want.seconds, 0.3);
    EXPECT_NEAR(got.seconds, want.seconds, 0.1 * want.seconds);
    EXPECT_NEAR(got.level_db, want.level_db, 1.5);
}

TEST(LiveMode, LinesFromStandardInputAreSpoken) {
    TempDir dir;
    const std::string text = "yes\nno\n";
    const ProcessResult ref = run_process(
        {kv_speak_path(), "--send", text, "-o", dir.path("ref.wav"), "--log", dir.path("ref.log")});
    ASSERT_EQ(ref.status, 0) << ref.err;
    { std::ofstream(dir.path("lines.txt")) << text; }
    const ProcessResult live = run_with_input(
        {kv_speak_path(), "--play", "--log", dir.path("live.log"), "-o", dir.path("live.wav")},
        {"SDL_AUDIODRIVER=dummy"}, dir.path("lines.txt"));
    ASSERT_EQ(live.status, 0) << live.err;
    EXPECT_NE(live.err.find("underruns"), std::string::npos) << live.err;
    EXPECT_NE(live.out.find("yes\nno\n"), std::string::npos) << live.out;  // the echo

    const std::vector<int> said = phonemes_in_log(dir.path("live.log"));
    ASSERT_FALSE(said.empty());
    EXPECT_EQ(said, phonemes_in_log(dir.path("ref.log")));
    // -o holds the sound as it was played.
    Wav wav;
    ASSERT_TRUE(read_wav(dir.path("live.wav"), wav));
    EXPECT_GT(voiced(wav.samples, wav.rate).seconds, 0.5);
}

TEST(LiveMode, ChordModeSendsAChord) {
    TempDir dir;
    // Chord 5 (F and S) is the letter e to the demo firmware.
    const ProcessResult ref = run_process({kv_speak_path(), "--key-at", "2=05", "-o",
                                           dir.path("ref.wav"), "--log", dir.path("ref.log")});
    ASSERT_EQ(ref.status, 0) << ref.err;

    PtyProcess p;
    ASSERT_TRUE(p.start({kv_speak_path(), "--play", "--log", dir.path("live.log")},
                        {"SDL_AUDIODRIVER=dummy"}, dir.path("live.err")));
    ASSERT_TRUE(p.wait_for(kIntro, kPatience)) << p.screen();
    p.type("\t");
    ASSERT_TRUE(p.wait_for("Chord mode", kPatience)) << p.screen();
    p.type("fS");  // pressed together, in either case
    ASSERT_TRUE(p.wait_for("chord 5: F S", kPatience)) << p.screen();
    p.type("\x04");
    ASSERT_EQ(p.wait_exit(kPatience), 0) << slurp_file(dir.path("live.err"));

    EXPECT_NE(slurp_file(dir.path("live.log")).find(" K 05\n"), std::string::npos);
    const std::vector<int> said = phonemes_in_log(dir.path("live.log"));
    EXPECT_EQ(said, phonemes_in_log(dir.path("ref.log")));
}

struct Quit {
    const char *what;
    const char *keys;  // typed, or nullptr to send `sig`
    int sig;
    int status;
};

TEST(LiveMode, EveryWayOutRestoresTheTerminal) {
    const Quit quits[] = {
        {"Esc", "\x1b", 0, 0},
        {"Ctrl-D twice: the second quits at once", "\x04\x04", 0, 0},
        {"Ctrl-C", "\x03", 0, 128 + SIGINT},
        {"SIGTERM", nullptr, SIGTERM, 128 + SIGTERM},
    };
    for (const Quit &q : quits) {
        SCOPED_TRACE(q.what);
        TempDir dir;
        PtyProcess p;
        // A long text keeps the device talking, so no way out waits for it to end.
        ASSERT_TRUE(p.start({kv_speak_path(), "--play", "--send",
                             "one two three four five six seven eight nine ten"},
                            {"SDL_AUDIODRIVER=dummy"}, dir.path("live.err")));
        ASSERT_TRUE(p.wait_for(kIntro, kPatience)) << p.screen();
        p.type("\x1bOP");  // F1
        ASSERT_TRUE(p.wait_for("Keys of the live mode", kPatience)) << p.screen();
        if (q.keys)
            p.type(q.keys);
        else
            p.signal(q.sig);
        EXPECT_EQ(p.wait_exit(kPatience), q.status);
        expect_terminal_restored(p);
        EXPECT_NE(slurp_file(dir.path("live.err")).find("underruns"), std::string::npos);
    }
}

struct Refusal {
    const char *what;
    std::vector<std::string> args;
    const char *driver;
    int status;
    const char *message;
};

// Failures are one line and leave an existing output file as it was.
TEST(LiveMode, RefusesWithOneLineAndLeavesTheOutputAlone) {
    const Refusal refusals[] = {
        {"no usable audio output", {}, "SDL_AUDIODRIVER=no-such-driver", 1, "audio output"},
        {"standard input wanted twice", {"--send", "-"}, "SDL_AUDIODRIVER=dummy", 2, "--send -"},
        {"too little time ahead",
         {"--play-ahead", "1"},
         "SDL_AUDIODRIVER=dummy",
         2,
         "--play-ahead"},
    };
    for (const Refusal &r : refusals) {
        SCOPED_TRACE(r.what);
        TempDir dir;
        const std::string keep = dir.path("keep.wav");
        std::ofstream(keep) << "keep";
        std::vector<std::string> argv = {kv_speak_path(), "--play", "-o", keep};
        argv.insert(argv.end(), r.args.begin(), r.args.end());
        std::ofstream(dir.path("empty"));
        const ProcessResult res = run_with_input(argv, {r.driver}, dir.path("empty"));
        EXPECT_EQ(res.status, r.status);
        EXPECT_NE(res.err.find(r.message), std::string::npos) << res.err;
        EXPECT_EQ(std::count(res.err.begin(), res.err.end(), '\n'), 1) << res.err;
        EXPECT_EQ(slurp_file(keep), "keep");
    }
}

}  // namespace
