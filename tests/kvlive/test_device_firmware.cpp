// The device as firmware sees it, through kv_live and test firmwares from fw/: speech-chip
// pacing, the key schedule, the serial line and the memory map behind the MMU.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.h"

namespace {

// Index of the first answer holding `line`, or -1.
int find_answer(const std::vector<Answer> &a, const std::string &line, size_t from = 0) {
    for (size_t i = from; i < a.size(); ++i)
        if (a[i].has(line)) return static_cast<int>(i);
    return -1;
}

std::vector<std::string> all_events(const std::vector<Answer> &a, size_t from = 0,
                                    size_t to = SIZE_MAX) {
    std::vector<std::string> ev;
    for (size_t i = from; i < a.size() && i < to; ++i)
        ev.insert(ev.end(), a[i].lines.begin(), a[i].lines.end());
    return ev;
}

int count_of(const std::vector<std::string> &lines, const std::string &line) {
    int n = 0;
    for (const auto &l : lines) n += l == line;
    return n;
}

// --- speech chip ---------------------------------------------------------------------------------

// The setup of fw/speech.s takes fewer steps than this; each R 1 is one step.
constexpr int kSetupSteps = 60;

// A negative phon_ms leaves the option out.
std::vector<std::string> speech_args(double phon_ms, int mode_bits) {
    std::vector<std::string> args = {firmware("kvt_speech")};
    if (phon_ms >= 0) {
        args.push_back("--phon-ms");
        args.push_back(std::to_string(phon_ms));
    }
    char key[16];
    std::snprintf(key, sizeof key, "1=%02X", mode_bits);
    args.push_back("--key");
    args.push_back(key);
    return args;
}

TEST(Speech, EveryRegisterWriteIsReported) {
    RunResult r = run_kv_live(speech_args(70, 0x40), repeat("R 1", kSetupSteps));
    std::vector<std::string> ev = all_events(answers(r));
    EXPECT_EQ(ev, (std::vector<std::string>{"W 1 80", "W 3 80", "W 0 40", "W 3 00", "W 4 00",
                                            "W 0 05", "W 2 00"}));
}

// Built-in pacing: the phoneme lasts phon_ms x 6144000 / 1000 clocks from its write; then the
// status turns 0x80 and, in a request mode other than 0, INT1 interrupts the firmware.
TEST(Speech, BuiltInPacing) {
    struct {
        double phon_ms;
        int mode;
        uint64_t clocks;
    } cases[] = {
        {-1, 0x40, 430080},  // 70 ms without the option
        {70, 0x00, 430080}, {70, 0x40, 430080}, {10, 0x80, 61440},
        {10, 0xC0, 61440},  {10, 0x3F, 61440},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.phon_ms << " ms, mode bits " << std::hex << c.mode);
        std::string input = repeat("R 1", kSetupSteps) + "R " + std::to_string(c.clocks - 5000) +
                            "\n" + repeat("R 50", 400);
        std::vector<Answer> a = answers(run_kv_live(speech_args(c.phon_ms, c.mode), input));
        int write = find_answer(a, "W 0 05");
        ASSERT_GT(write, 0);
        int ready = find_answer(a, "W 2 80");
        ASSERT_GT(ready, write);
        // The write fell within the one step of answer `write`; the ready is seen within a few
        // steps of the deadline by the firmware's polling loop.
        uint64_t earliest = a[write - 1].total + c.clocks;
        uint64_t latest = a[write].total + c.clocks;
        EXPECT_GE(a[ready].total, earliest);
        EXPECT_LT(a[ready - 1].total, latest + 400);
        bool interrupts = (c.mode >> 6) != 0;
        int handler = find_answer(a, "W 2 11");
        if (interrupts) {
            // The handler runs in the step after the one that found the chip ready.
            ASSERT_GT(handler, 0);
            EXPECT_LE(handler, ready);
            EXPECT_GE(a[handler].total, earliest);
            EXPECT_EQ(count_of(all_events(a), "W 2 11"), 1);
        } else {
            EXPECT_EQ(handler, -1);
        }
    }
}

TEST(Speech, ZeroPhonemeTimeIsReadyAtTheNextStep) {
    std::vector<Answer> a = answers(run_kv_live(speech_args(0, 0x40), repeat("R 1", kSetupSteps)));
    std::vector<std::string> ev = all_events(a);
    ASSERT_GE(ev.size(), 7u);
    EXPECT_EQ(ev[5], "W 0 05");
    EXPECT_EQ(count_of(ev, "W 2 00"), 0);
    EXPECT_EQ(count_of(ev, "W 2 80"), 1);
}

TEST(Speech, HostSetsTheRequestState) {
    // Built-in pacing: A 1 ends the phoneme early and A 0 makes the chip busy again until the
    // deadline; A 0 once the deadline has passed is undone by the next step's pacing check,
    // before the firmware can see it.
    std::string input =
        repeat("R 1", kSetupSteps) + "A 1\nR 1000\nA 0\nR 1000\nR 70000\nA 0\nR 1000\n";
    std::vector<Answer> a = answers(run_kv_live(speech_args(10, 0x40), input));
    ASSERT_EQ(a.size(), static_cast<size_t>(kSetupSteps + 7));
    const size_t base = kSetupSteps;
    EXPECT_EQ(a[base + 1].lines, (std::vector<std::string>{"W 2 11", "W 2 80"}));
    EXPECT_EQ(a[base + 3].lines, (std::vector<std::string>{"W 2 00"}));
    EXPECT_EQ(a[base + 4].lines, (std::vector<std::string>{"W 2 80"}));
    EXPECT_TRUE(a[base + 6].lines.empty());
}

TEST(Speech, LivePacingWaitsForTheHost) {
    // LIVE after the phoneme has ended: the chip turns busy and stays so, however long it runs,
    // until A says otherwise.
    std::string input = repeat("R 1", kSetupSteps) +
                        "R 500000\nLIVEX\nR 1000\nR 1000000\nA 1\nR 1000\n"
                        "A 0\nR 1000\nA 12\nR 1000\n";
    std::vector<Answer> a = answers(run_kv_live(speech_args(10, 0x00), input));
    ASSERT_EQ(a.size(), static_cast<size_t>(kSetupSteps + 10));
    const size_t base = kSetupSteps;
    EXPECT_EQ(a[base].lines, (std::vector<std::string>{"W 2 80"}));
    EXPECT_EQ(a[base + 2].lines, (std::vector<std::string>{"W 2 00"}));
    EXPECT_TRUE(a[base + 3].lines.empty());
    EXPECT_EQ(a[base + 5].lines, (std::vector<std::string>{"W 2 80"}));
    EXPECT_EQ(a[base + 7].lines, (std::vector<std::string>{"W 2 00"}));
    EXPECT_EQ(a[base + 9].lines, (std::vector<std::string>{"W 2 80"}));
}

TEST(Speech, PhonemeWrittenInLiveModeNeverEndsByItself) {
    std::string input = "LIVE\n" + repeat("R 1", kSetupSteps) + "R 1000000\nA 1\nR 1000\n";
    std::vector<Answer> a = answers(run_kv_live(speech_args(0, 0x40), input));
    std::vector<std::string> ev = all_events(a, 0, a.size() - 1);
    EXPECT_EQ(count_of(ev, "W 0 05"), 1);
    EXPECT_EQ(count_of(ev, "W 2 00"), 1);
    EXPECT_EQ(count_of(ev, "W 2 80"), 0);
    EXPECT_EQ(a.back().lines, (std::vector<std::string>{"W 2 11", "W 2 80"}));
}

// The request follows ready-and-mode at every change of either: a mode set while the chip is
// ready raises INT1 at once, and each phoneme written takes it away until the phoneme is over.
TEST(Speech, RequestInterruptPacesThePhonemes) {
    std::string input = repeat("R 1", 40) + "R 200000\n";
    std::vector<Answer> a =
        answers(run_kv_live({firmware("kvt_speech_irq"), "--phon-ms", "10"}, input));
    std::vector<std::string> ev = all_events(a);
    std::vector<std::string> expect = {"W 3 80", "W 0 40", "W 3 00"};
    // 61440 clocks a phoneme: the first at once, then one each time the last one ends.
    for (int i = 0; i < 1 + 200000 / 61440; ++i) {
        expect.push_back("W 2 11");
        expect.push_back("W 0 05");
    }
    EXPECT_EQ(ev, expect);
    EXPECT_TRUE(all_events(a, 0, 40).size() >= 5) << "the first request came late";
}

// --- keys ------------------------------------------------------------------------------------------

// fw/keys.s reads the chord port in steps 2-7 and reports the six values; its INT2 handler,
// enabled later, reads the port twice. Each R 1 is one step, so answer k is step k + 1.
TEST(Keys, ScheduleDeliversInOrderOnePerStep) {
    std::vector<std::string> args = {
        firmware("kvt_keys"), "--key", "3=01", "--key", "2=102", "--key", "40=41"};
    std::vector<Answer> a = answers(run_kv_live(args, repeat("R 1", 60)));
    std::vector<std::string> reads;
    for (const auto &l : all_events(a))
        if (l.rfind("W 1 ", 0) == 0) reads.push_back(l.substr(4));
    // Step 3 delivers 01 and its read takes it; the entry for step 2, given after it, follows in
    // step 4 (only the low byte of its chord counts); every read after that finds nothing.
    EXPECT_EQ(reads, (std::vector<std::string>{"00", "01", "02", "00", "00", "00"}));
    // INT2 rises in step 40; step 41 takes the interrupt and the handler's first read, step 42
    // reports it; the second read finds the chord gone.
    EXPECT_EQ(find_answer(a, "W 2 41"), 42 - 1);
    EXPECT_EQ(find_answer(a, "W 2 00"), 44 - 1);
}

// --- serial line -------------------------------------------------------------------------------------

TEST(Serial, ByteReachesTheHostAfterOneCharacterTime) {
    std::string input = repeat("R 1", 30) + repeat("R 20", 100);
    std::vector<Answer> a = answers(run_kv_live({firmware("kvt_serial")}, input));
    // W 1 48 comes in the step right after the write to TDR0, which is answer marker - 1.
    int marker = find_answer(a, "W 1 48");
    ASSERT_GE(marker, 2);
    int sent = find_answer(a, "T 48");
    ASSERT_GT(sent, marker);
    // Ten bit times of 160 clocks at 8N1: 1440 to 1600 clocks after the write.
    EXPECT_GE(a[sent].total, a[marker - 2].total + 1440);
    EXPECT_LT(a[sent - 1].total, a[marker - 1].total + 1600);
    // Channel 1 is not connected: its byte goes nowhere and nothing ever arrives on it.
    EXPECT_EQ(all_events(a), (std::vector<std::string>{"W 1 48", "T 48"}));
}

TEST(Serial, NothingArrivesBeforeLive) {
    for (const char *live : {"LIVE", "LIVEX"}) {
        std::string input =
            std::string("S 41\nU 42\nR 100000\nL\nLIV\nR 100000\n") + live + "\nR 100000\n";
        std::vector<Answer> a = answers(run_kv_live({firmware("kvt_serial")}, input));
        ASSERT_EQ(a.size(), 8u);
        EXPECT_EQ(all_events(a, 0, 7), (std::vector<std::string>{"W 1 48", "T 48"})) << live;
        // The U byte goes ahead of the queue.
        EXPECT_EQ(a[7].lines, (std::vector<std::string>{"T 42", "T 41"})) << live;
    }
}

TEST(Serial, UByteConversion) {
    std::string input =
        "LIVE\nR 20000\nU\nU zz\nR 20000\nU 4\nR 20000\nU 123\nR 20000\nU 7\nU 8\nR 20000\n";
    std::vector<Answer> a = answers(run_kv_live({firmware("kvt_serial")}, input));
    std::vector<std::string> t = all_events(a, 2);
    EXPECT_EQ(t, (std::vector<std::string>{"T 04", "T 12", "T 08"}));
}

// XOFF from the firmware holds back the queued bytes but not a U byte; XON lets them flow. The
// firmware echoes what it gets, so the host's 0x13 and 0x11 come back as the firmware's own.
TEST(Serial, FlowControl) {
    const int n = 40;
    std::string queued;
    for (int i = 0; i < n; ++i) queued += "06";
    std::string input =
        "LIVE\nR 20000\nS 13" + queued + "\nR 300000\nU 55\nR 20000\nU 11\nR 300000\nD\n";
    std::vector<Answer> a = answers(run_kv_live({firmware("kvt_serial")}, input));
    ASSERT_EQ(a.size(), 9u);
    EXPECT_EQ(a[1].lines, (std::vector<std::string>{"W 1 48", "T 48"}));
    std::vector<std::string> paused = a[3].lines;
    ASSERT_FALSE(paused.empty());
    EXPECT_EQ(paused[0], "T 13");
    int through = count_of(paused, "T 06");
    EXPECT_EQ(through + 1, static_cast<int>(paused.size()));
    EXPECT_LE(through, 4) << "bytes already on the way when XOFF went out";
    EXPECT_EQ(a[5].lines, (std::vector<std::string>{"T 55"}));
    std::vector<std::string> resumed = a[7].lines;
    ASSERT_FALSE(resumed.empty());
    EXPECT_EQ(resumed[0], "T 11");
    EXPECT_EQ(count_of(resumed, "T 06"), n - through);
    EXPECT_EQ(a[8].lines, (std::vector<std::string>{"DROPPED 0"}));
}

TEST(Serial, DrainDropsWhatThePauseHeldBack) {
    const int n = 40;
    std::string queued;
    for (int i = 0; i < n; ++i) queued += "06";
    std::string input = "LIVE\nR 20000\nS 13" + queued + "\nR 300000\nD\nU 11\nR 300000\n";
    std::vector<Answer> a = answers(run_kv_live({firmware("kvt_serial")}, input));
    ASSERT_EQ(a.size(), 7u);
    int through = count_of(a[3].lines, "T 06");
    ASSERT_EQ(a[4].lines.size(), 1u);
    EXPECT_EQ(a[4].lines[0], "DROPPED " + std::to_string(n - through));
    EXPECT_EQ(a[6].lines, (std::vector<std::string>{"T 11"}));
}

// --- memory map ------------------------------------------------------------------------------------

TEST(Memory, FirmwareSeesRomRamAndFlashWindow) {
    std::vector<Answer> a = answers(run_kv_live({firmware("kvt_memory")}, "R 5000\n"));
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].lines,
              (std::vector<std::string>{"W 1 A7", "W 1 5A", "W 1 FF", "W 1 FF", "W 1 3C", "W 1 01",
                                        "W 1 AD", "W 1 3C", "W 1 FF", "W 1 A5"}));
}

}  // namespace
