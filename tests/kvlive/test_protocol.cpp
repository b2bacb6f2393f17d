// kv_live's command line and line protocol, run as the host runs it: a child process fed on
// standard input. Most cases use the counter firmware (fw/count.s), whose every loop pass is
// three steps and one "W 1 nn" line with nn counting up.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "kvlive/machine.h"
#include "kvlive/protocol.h"
#include "support.h"

namespace {

const char kUsage[] =
    "usage: kv_live FIRMWARE [--live] [--state-in STATE] [--phon-ms MS] [--key INSTR=CHORD]...\n";
// The usage line is followed by the list of command lines.
const char kCommands[] =
    "commands (one per line): B n, LIVE, A n, R n, S hh.., U hh, K hh (press chord hh now),\n"
    "D, Q\n";

std::string count_fw() { return firmware("kvt_count"); }

// --- command line and creation ---------------------------------------------------------------

TEST(CommandLine, UsageWithoutFirmware) {
    RunResult r = run_kv_live({}, "R 1\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, std::string(kUsage) + kCommands);
    EXPECT_EQ(r.out, "");
}

// --help and --version answer on standard output only as the one argument; anywhere else the
// first argument is the firmware path, as always.
TEST(CommandLine, HelpAndVersion) {
    struct {
        std::vector<std::string> args;
        int status;
        std::string out;  // the whole output, or for --help its first line
        std::string err;
    } cases[] = {
        {{"--help"}, 0, kUsage, ""},
        {{"--version"}, 0, "kv_live " KV_EXPECTED_VERSION "\n", ""},
        {{"--help", "--live"}, 2, "", "kv_live: cannot open --help\n"},
        {{"--version", "--version"}, 2, "", "unknown or incomplete option: --version\n"},
    };
    for (const auto &c : cases) {
        RunResult r = run_kv_live(c.args, "R 1\n");
        EXPECT_EQ(r.status, c.status) << c.args[0];
        EXPECT_EQ(c.args[0] == "--help" && c.status == 0 ? r.out.substr(0, c.out.size()) : r.out,
                  c.out)
            << c.args[0];
        EXPECT_EQ(r.err, c.err) << c.args[0];
    }
}

TEST(CommandLine, BadOptions) {
    std::vector<std::string> keys65;
    for (int i = 0; i < 65; ++i) {
        keys65.push_back("--key");
        keys65.push_back("100=1");
    }
    struct {
        const char *name;
        std::vector<std::string> options;
        const char *offender;
    } cases[] = {
        {"unknown", {"--bogus"}, "--bogus"},
        {"value without option", {"--live", "70"}, "70"},
        {"state without path", {"--state-in"}, "--state-in"},
        {"phoneme time without value", {"--phon-ms"}, "--phon-ms"},
        {"key without value", {"--key"}, "--key"},
        {"65th key", keys65, "--key"},
        {"single dash", {"-live"}, "-live"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {count_fw()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        RunResult r = run_kv_live(args, "R 1\n");
        EXPECT_EQ(r.status, 2) << c.name;
        EXPECT_EQ(r.err, std::string("unknown or incomplete option: ") + c.offender + "\n")
            << c.name;
        EXPECT_EQ(r.out, "") << c.name;
    }
}

TEST(CommandLine, AcceptedOptions) {
    std::vector<std::string> args = {count_fw(),   "--live",       "--key",      "abc",
                                     "--phon-ms",  "12.5",         "--key",      "5=zz",
                                     "--state-in", "/nonexistent", "--state-in", ""};
    // The last --state-in replaces the first; an empty path still cannot be read.
    RunResult r = run_kv_live(args, "");
    EXPECT_EQ(r.err, "kv_live: cannot read state \n");
    args.resize(args.size() - 4);
    std::vector<std::string> keys64 = args;
    for (int i = 0; i < 64; ++i) {
        keys64.push_back("--key");
        keys64.push_back("100=1");
    }
    for (const auto &a : {args, keys64}) {
        RunResult ok = run_kv_live(a, "R 1\n");
        EXPECT_EQ(ok.status, 0);
        EXPECT_EQ(ok.err, "");
        EXPECT_EQ(ok.out, "W 1 00\nOK 20\n");
    }
}

TEST(Creation, FailureMessages) {
    ScratchDir dir;
    std::vector<uint8_t> image = read_file(count_fw());
    std::vector<uint8_t> duplicated = image;
    for (uint8_t b : {0xF6, 0x40, 0xD3, 0xC0})  // site 1 once more
        duplicated.push_back(b);
    std::vector<uint8_t> missing = image;
    for (size_t i = kFirmwareOffset; i + 8 <= missing.size(); ++i)
        if (missing[i] == 0xDB && missing[i + 1] == 0x40 && missing[i + 2] == 0xD3)  // site 5
            missing[i] = 0x00;
    // The identity bytes sit before the ROM in the file: not seen.
    std::vector<uint8_t> before_rom(image.begin() + kFirmwareOffset, image.end());
    before_rom.resize(kFirmwareOffset, 0xFF);

    const std::string bad_state = dir.write("state.bin", std::vector<uint8_t>(786433, 0));
    const std::string good_state = dir.write("good.bin", std::vector<uint8_t>(786432, 0));
    const std::string missing_fw = dir.path("missing.img");
    // Refused images: the message says what an image holds (after the image's path).
    const std::string kNoCode =
        ": its code starts at file offset 0x3000, and the file ends before that";
    const std::string kRepeated =
        ": its code (up to 256 KB from file offset 0x3000) must hold each of "
        "the device's 5 identity patterns once, and pattern ";
    struct {
        const char *name;
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {"missing firmware", {missing_fw}, "cannot open " + missing_fw},
        {"bad state before bad firmware",
         {missing_fw, "--state-in", bad_state},
         "cannot read state " + bad_state +
             ": it is 786433 bytes, and a state file is 786432, 786496, 2359296 or 2359360 bytes"},
        {"good state, missing firmware",
         {missing_fw, "--state-in", good_state},
         "cannot open " + missing_fw},
        {"duplicated site",
         {dir.write("dup.img", duplicated)},
         kRepeated + "1 occurs more than once"},
        {"missing site", {dir.write("miss.img", missing)}, kRepeated + "5 is missing"},
        {"exactly the header",
         {dir.write("head.img", std::vector<uint8_t>(0x3000, 0xFF))},
         kNoCode},
        {"sites only before the ROM", {dir.write("before.img", before_rom)}, kNoCode},
        {"empty file", {dir.write("empty.img", {})}, kNoCode},
    };
    for (auto &c : cases) {
        if (c.message[0] == ':')
            c.message = c.args[0] + " is not a device firmware image" + c.message;
        RunResult r = run_kv_live(c.args, "R 1\n");
        EXPECT_EQ(r.status, 2) << c.name;
        EXPECT_EQ(r.err, "kv_live: " + c.message + "\n") << c.name;
        EXPECT_EQ(r.out, "") << c.name;
    }
}

TEST(Creation, AcceptedImages) {
    ScratchDir dir;
    std::vector<uint8_t> padded = read_file(count_fw());
    padded.resize(kFirmwareOffset + kRomBytes + 4096, 0x00);  // bytes past the ROM are not read
    padded.insert(padded.end(), {0xF6, 0x40, 0xD3, 0xC0});
    for (const std::string &path : {firmware("kvt_count_alt4"), dir.write("padded.img", padded)}) {
        RunResult r = run_kv_live({path}, "R 1\n");
        EXPECT_EQ(r.status, 0) << path << r.err;
        EXPECT_EQ(r.out, "W 1 00\nOK 20\n") << path;
    }
}

// --- commands ----------------------------------------------------------------------------------

TEST(Commands, RunControl) {
    RunResult r = run_kv_live({count_fw()}, "R 1\nB 1\nR 1\nR 0\nB 0\nR 1\n");
    EXPECT_EQ(r.status, 0);
    // One step each for the R 1 lines, nothing for the rest.
    EXPECT_EQ(r.out, "W 1 00\nOK 20\nOK 20\nOK 27\nOK 27\nOK 27\nOK 41\n");
}

TEST(Commands, StepTargetIsCheckedBetweenSlices) {
    RunResult r = run_kv_live({count_fw()}, "B 10\nB 11\nB 12\n");
    std::vector<uint64_t> ok = ok_totals(r);
    ASSERT_EQ(ok.size(), 3u);
    // One slice of 10000 clocks (plus the last step's excess) carries the step total far past
    // 12, so the later targets are already reached.
    EXPECT_GE(ok[0], 10000u);
    EXPECT_LT(ok[0], 10100u);
    EXPECT_EQ(ok[1], ok[0]);
    EXPECT_EQ(ok[2], ok[0]);
}

TEST(Commands, NumbersAreReadInAnyBase) {
    RunResult dec = run_kv_live({count_fw()}, "R 256\n");
    for (const char *line : {"R 0x100\n", "R 0400\n", "R  256\n", "R\t256 junk\n"}) {
        RunResult r = run_kv_live({count_fw()}, line);
        EXPECT_EQ(r.out, dec.out) << line;
    }
    // No blank after the letter: the argument starts at the third character all the same.
    for (const char *line : {"B5000\n", "Rx\n", "R abc\n", "R\n", "R", "B"}) {
        RunResult r = run_kv_live({count_fw()}, line);
        EXPECT_EQ(r.out, "OK 0\n") << line;
    }
    EXPECT_EQ(run_kv_live({count_fw()}, "R99\n").out, "W 1 00\nOK 20\n")
        << "argument \"9\": one step";
}

TEST(Commands, LinesThatDoNothing) {
    RunResult r = run_kv_live({count_fw()}, "R 1\n\nL\nr 100\nb 100\nX\nlive\n \n");
    EXPECT_EQ(r.out, "W 1 00\nOK 20\nOK 20\nOK 20\nOK 20\nOK 20\nOK 20\nOK 20\nOK 20\n");
}

TEST(Commands, QuitPrintsNothingAndEndsAtOnce) {
    for (const char *input : {"R 1\nQ\nR 1\n", "R 1\nQuit\nR 1\n", "R 1\nQ"}) {
        RunResult r = run_kv_live({count_fw()}, input);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "W 1 00\nOK 20\n") << input;
    }
    RunResult r = run_kv_live({count_fw()}, "Q\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
}

TEST(Commands, LastLineWithoutNewlineIsAnswered) {
    RunResult r = run_kv_live({count_fw()}, "R 1\nR 1");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "W 1 00\nOK 20\nOK 27\n");
}

TEST(Commands, DrainPrintsDroppedBeforeOk) {
    RunResult r = run_kv_live({count_fw()}, "R 1\nS 064106\nD\nD\nS 0606 6\nD\n");
    EXPECT_EQ(
        r.out,
        "W 1 00\nOK 20\nOK 20\nDROPPED 2\nOK 20\nDROPPED 0\nOK 20\nOK 20\nDROPPED 3\nOK 20\n");
}

// Every byte of an S argument starts at its fixed place, two characters after the last.
// K presses a chord at once. The polling firmware (fw/key_poll.s) reports each chord it reads
// as "W 1 cc"; the cases list what it read after the first K line.
TEST(Commands, LiveChordKeys) {
    auto keys = [](int count, const char *entry) {
        std::vector<std::string> o;
        for (int i = 0; i < count; ++i) {
            o.push_back("--key");
            o.push_back(entry);
        }
        return o;
    };
    std::vector<std::string> delivered64 = keys(64, "1=01");
    std::string many_input, many_read;
    for (int i = 0; i < 1000; ++i) {
        char chord[3];
        std::snprintf(chord, sizeof chord, "%02X", 1 + i % 0x7F);
        many_input += std::string("K ") + chord + "\nR 100\n";
        many_read += std::string("W 1 ") + chord + "\n";
    }
    struct {
        const char *name;
        std::vector<std::string> options;
        std::string input;
        std::string read;  // the W lines after the first K line
    } cases[] = {
        {"before the first step", {}, "K 41\nR 100\n", "W 1 41\n"},
        {"one after the other",
         {},
         "R 50\nK 41\nR 100\nK 42\nR 100\nK 7F\nR 100\n",
         "W 1 41\nW 1 42\nW 1 7F\n"},
        {"ahead of a --key entry still to come",
         {"--key", "1000000=33"},
         "R 100\nK 41\nR 100\n",
         "W 1 41\n"},
        {"after 64 delivered --key entries", delivered64, "R 2000\nK 41\nR 100\n", "W 1 41\n"},
        {"refused while 64 entries wait", keys(64, "1000000=01"), "R 100\nK 41\nR 100\n", ""},
        {"no hexadecimal digits", {}, "R 100\nK zz\nR 100\nK\nR 100\n", ""},
        {"far more presses than the schedule holds", {}, many_input, many_read},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {firmware("kvt_key_poll")};
        args.insert(args.end(), c.options.begin(), c.options.end());
        RunResult r = run_kv_live(args, c.input);
        EXPECT_EQ(r.status, 0) << c.name;
        std::vector<Answer> a = answers(r);
        std::vector<std::string> lines;
        for (size_t at = 0, next; at < c.input.size(); at = next + 1) {
            next = c.input.find('\n', at);
            lines.push_back(c.input.substr(at, next - at));
        }
        ASSERT_EQ(a.size(), lines.size()) << c.name << ": every line is answered";
        std::string read;
        bool after_k = false;
        for (size_t i = 0; i < lines.size(); ++i) {
            if (lines[i][0] == 'K') {
                // The press itself runs nothing.
                EXPECT_EQ(a[i].total, i ? a[i - 1].total : 0) << c.name << " line " << i;
                EXPECT_TRUE(a[i].lines.empty()) << c.name << " line " << i;
                after_k = true;
            }
            for (const std::string &l : a[i].lines)
                if (after_k) read += l + "\n";
        }
        EXPECT_EQ(read, c.read) << c.name;
    }
}

TEST(Commands, SerialByteFields) {
    struct {
        const char *line;
        int acks;
    } cases[] = {
        {"S 06", 1}, {"S 0606", 2}, {"S 060", 1},       // the odd last digit is a byte 0x00
        {"S 6", 1},  {"S 06 6", 2}, {"S 0606xx06", 2},  // the first field without a number ends it
        {"S", 0},    {"S ", 0},     {"S 6 6 6", 3},     // a blank before a digit is skipped
        {"S60", 0},  {"S06", 1},                        // the second character never counts
        {"S  6", 1}, {"S 60", 0},
    };
    for (const auto &c : cases) {
        RunResult r = run_kv_live({count_fw()}, std::string(c.line) + "\nD\n");
        EXPECT_EQ(r.out, "OK 0\nDROPPED " + std::to_string(c.acks) + "\nOK 0\n") << c.line;
    }
}

TEST(Commands, LongLinesArriveInPieces) {
    struct {
        size_t padding;  // blanks after "R 1"
        int answers;
    } cases[] = {
        {69995, 1},  // 69998 characters and the newline: one read
        {69996, 2},  // the newline is left for a second read
        {140000, 3},
    };
    for (const auto &c : cases) {
        std::string line = "R 1" + std::string(c.padding, ' ') + "\n";
        RunResult r = run_kv_live({count_fw()}, line);
        std::vector<std::string> expect = {"W 1 00", "OK 20"};
        for (int i = 1; i < c.answers; ++i) expect.push_back("OK 20");
        EXPECT_EQ(r.lines(), expect) << c.padding;
    }
    // A second piece that begins with a command letter is that command.
    // The S piece ends in one digit of its own: 34998 bytes 0x66, then 0x06.
    std::string line = "S " + std::string(69997, '6') + "R 1\nD\n";
    RunResult r = run_kv_live({count_fw()}, line);
    EXPECT_EQ(r.lines(),
              (std::vector<std::string>{"OK 0", "W 1 00", "OK 20", "DROPPED 1", "OK 20"}));
}

// More than the serial ring's 65536 bytes queued at once: none is lost.
TEST(Commands, SerialQueueBeyondTheRing) {
    std::string s = "S " + std::string(69996, '6') + "\n";  // 34998 bytes of 0x66
    std::string acks = "S " + [] {
        std::string t;
        for (int i = 0; i < 34998; ++i) t += "06";
        return t;
    }() + "\n";
    RunResult r = run_kv_live({count_fw()}, acks + s + acks + "D\n");
    EXPECT_EQ(lines_with(r, "DROPPED"), (std::vector<std::string>{"DROPPED 69996"}));
}

TEST(Commands, ManyEventsInOneAnswerInOrder) {
    RunResult r = run_kv_live({count_fw()}, "R 100000\nR 1\n");
    std::vector<std::string> w = lines_with(r, "W ");
    ASSERT_GT(w.size(), 2048u);
    for (size_t i = 0; i < w.size(); ++i) {
        char expect[16];
        std::snprintf(expect, sizeof expect, "W 1 %02X", static_cast<unsigned>(i & 0xFF));
        ASSERT_EQ(w[i], expect) << i;
    }
    std::vector<std::string> lines = r.lines();
    EXPECT_EQ(lines[w.size()].rfind("OK ", 0), 0u);
}

// Whatever the host writes, kv_live answers every line and exits normally at the end.
TEST(Commands, ArbitraryInputIsSafe) {
    std::mt19937 rng(1234);
    std::string input;
    for (int i = 0; i < 20000; ++i) {
        unsigned v = rng() % 300;
        input += v < 256 ? static_cast<char>(v) : '\n';
    }
    input += "\nS\n\nU\nU -\nS -1-1\nS 0x0x\nA\nA 99999999999999\nD";
    input.push_back('\0');
    input += "x\nB";
    input.push_back('\0');
    input += "5\nS ";
    input.push_back('\0');
    input += "41\nU";
    // Leave out what runs long or ends early: B, R and Q at the start of a line.
    for (size_t i = 0; i < input.size(); ++i)
        if ((i == 0 || input[i - 1] == '\n') &&
            (input[i] == 'B' || input[i] == 'R' || input[i] == 'Q'))
            input[i] = 'x';
    RunResult r = run_kv_live({count_fw()}, input);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    std::vector<std::string> lines = r.lines();
    ASSERT_FALSE(lines.empty());
    for (const auto &l : lines) ASSERT_TRUE(l == "OK 0" || l.rfind("DROPPED ", 0) == 0) << l;
}

// --- the command loop on other streams -----------------------------------------------------------

struct RunCall {
    char kind;
    uint64_t value;
};
std::vector<RunCall> run_calls;

// Serves `input` through serve_commands with a runner that only records what B and R asked for;
// returns the answers and leaves what the loop did not read in `rest`.
std::string serve(const std::string &input, std::string *rest = nullptr) {
    char message[256];
    Machine *m = machine_create(count_fw().c_str(), nullptr, 70.0, nullptr, nullptr, 0, message,
                                sizeof message);
    EXPECT_NE(m, nullptr) << message;
    std::FILE *in = std::tmpfile();
    std::FILE *out = std::tmpfile();
    std::fwrite(input.data(), 1, input.size(), in);
    std::rewind(in);
    run_calls.clear();
    const CommandRunner recorder = {
        [](Machine *, uint64_t n) {
            run_calls.push_back({'B', n});
        },
        [](Machine *, uint64_t n) {
            run_calls.push_back({'R', n});
        },
    };
    serve_commands(m, in, out, recorder);
    if (rest) {
        rest->clear();
        for (int c; (c = std::fgetc(in)) != EOF;) rest->push_back(static_cast<char>(c));
    }
    std::string answers;
    std::rewind(out);
    for (int c; (c = std::fgetc(out)) != EOF;) answers.push_back(static_cast<char>(c));
    std::fclose(in);
    std::fclose(out);
    machine_free(m);
    return answers;
}

TEST(CommandLoop, RunnerGetsTheCountsAndQStopsReading) {
    std::string rest;
    EXPECT_EQ(serve("B 0x10\nR 99\nR\nB 18446744073709551615\nS 06\nD\nQ\nR 5\n", &rest),
              "OK 0\nOK 0\nOK 0\nOK 0\nOK 0\nDROPPED 1\nOK 0\n");
    EXPECT_EQ(rest, "R 5\n");
    ASSERT_EQ(run_calls.size(), 4u);
    const RunCall expect[] = {{'B', 16}, {'R', 99}, {'R', 0}, {'B', UINT64_MAX}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(run_calls[i].kind, expect[i].kind) << i;
        EXPECT_EQ(run_calls[i].value, expect[i].value) << i;
    }
}

}  // namespace
