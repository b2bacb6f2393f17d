// Sessions of the host core with the demo firmware, through the shared library as every host
// uses it: the two links side by side, keys by time and pressed live, the audio's bounds, the
// device's memory, and the one-line failures.
#include "kvhost/kvhost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Press {
    double seconds;  // < 0: pressed live, once the session has gone idle
    unsigned chord;
};

// Only the text and keys need giving; a run left at the defaults covers at most 20 emulated
// seconds at 44100 samples a second. The limit is emulated time, not wall time: speak turns it
// into a clock count.
struct Script {
    std::string text;
    std::vector<Press> keys;
    double seconds = 20;
    int rate = 44100;
};

// When kvhost_new fails, speak returns with error set and the other fields still at their
// defaults, so the tests assert an empty error before they read anything else.
struct Result {
    std::vector<double> samples;
    std::vector<KvHostEvent> events;
    int phonemes = 0;
    int keys_pending = 0;
    uint64_t clocks = 0;
    // Counts what kvhost_step hands out, not the tail that kvhost_finish adds.
    size_t largest_step = 0;
    std::string error;
};

// The defaults go in first, so that the fields set here win and the ones a test leaves alone still
// hold a defined value. Setting kv_live whatever the link lets a test change sides with one
// argument.
KvHostOptions options(int link, int rate = 44100) {
    KvHostOptions o;
    kvhost_default_options(&o);
    o.firmware = DEMO_IMAGE;
    o.link = link;
    o.kv_live = KV_LIVE;
    o.rate = rate;
    return o;
}

// Steps the session until idle or the time is up, as kv_speak does; collects what came out.
void step_until_idle(KvHost *h, uint64_t cap, Result &r) {
    // kvhost_step is given no length, so the buffer has to hold the largest step it may hand out.
    double out[KVHOST_MAX_STEP_SAMPLES];
    // The cap is a clock total since the start of the session, not a budget for this call: a
    // second call after a live press goes on with what the first one left.
    while (!kvhost_idle(h) && kvhost_clocks(h) < cap) {
        int n = kvhost_step(h, out);
        // Checked before n is used: a negative count would turn huge in the cast to size_t and
        // make out + n point before the buffer.
        if (n < 0) {
            r.error = kvhost_error(h);
            return;
        }
        r.largest_step = std::max(r.largest_step, static_cast<size_t>(n));
        r.samples.insert(r.samples.end(), out, out + n);
        // Emptied after each step, so the events stay in order and the session holds no backlog.
        for (KvHostEvent e; kvhost_next_event(h, &e);) r.events.push_back(e);
    }
}

// Runs one whole session: text and timed keys are queued before the first step, live keys are
// pressed one at a time between runs to idle, then the tail of the audio is fetched and the
// counters are read while the handle still exists.
Result speak(int link, const Script &s) {
    Result r;
    KvHostOptions o = options(link, s.rate);
    char message[256];
    KvHost *h = kvhost_new(&o, message, sizeof message);
    if (!h) {
        r.error = message;
        return r;
    }
    const uint64_t cap = static_cast<uint64_t>(s.seconds * KVHOST_CLOCK_HZ);
    kvhost_send(h, s.text.data(), s.text.size());
    for (const Press &p : s.keys) {
        // Zero counts as a time. Timed keys must be queued before any stepping, as the session
        // could otherwise go idle or run past their moment.
        if (p.seconds >= 0) {
            EXPECT_EQ(kvhost_press_at(h, p.seconds, p.chord), 0);
        }
    }
    step_until_idle(h, cap, r);
    for (const Press &p : s.keys) {
        if (p.seconds < 0) {
            // Each live press gets its own run to idle, so with several of them the next waits
            // until the session has settled again.
            EXPECT_EQ(kvhost_press(h, p.chord), 0);
            step_until_idle(h, cap, r);
        }
    }
    double out[KVHOST_MAX_STEP_SAMPLES];
    // The tail comes in portions of at most one buffer. It has to be collected before the check
    // below, which compares the session's own sample count with everything gathered here.
    for (int n; (n = kvhost_finish(h, out)) > 0;) r.samples.insert(r.samples.end(), out, out + n);
    r.phonemes = kvhost_phonemes(h);
    r.keys_pending = kvhost_keys_pending(h);
    r.clocks = kvhost_clocks(h);
    EXPECT_EQ(kvhost_samples(h), r.samples.size());
    kvhost_free(h);
    return r;
}

// An empty vector gives 0, so a run without audio fails an audibility check like a silent one.
double peak(const std::vector<double> &x) {
    double p = 0;
    for (double v : x) p = std::max(p, std::fabs(v));
    return p;
}

struct LinkCase {
    const char *name;
    Script script;
    int min_phonemes;
};

// GoogleTest finds this by the type of its argument when it prints a parameter, so it must stay in
// the namespace of LinkCase; without it a failing case shows as raw bytes.
void PrintTo(const LinkCase &c, std::ostream *os) { *os << c.name; }

class BothLinks : public testing::TestWithParam<LinkCase> {};

// The machine in this process and kv_live as a child give the same samples, to the bit, and
// the same events at the same times.
TEST_P(BothLinks, GiveIdenticalSamples) {
    const LinkCase &c = GetParam();
    Result in = speak(KVHOST_LINK_IN_PROCESS, c.script);
    Result child = speak(KVHOST_LINK_PROCESS, c.script);
    ASSERT_EQ(in.error, "");
    ASSERT_EQ(child.error, "");
    EXPECT_GE(in.phonemes, c.min_phonemes);
    // Two silent runs would also match to the bit, so the speech itself is checked first.
    EXPECT_GT(peak(in.samples), 0.1) << "audible speech";
    EXPECT_EQ(in.phonemes, child.phonemes);
    EXPECT_EQ(in.clocks, child.clocks);
    // Must be an ASSERT: the memcmp below reads in.samples.size() values from both vectors and
    // would run past a shorter one.
    ASSERT_EQ(in.samples.size(), child.samples.size());
    EXPECT_EQ(
        std::memcmp(in.samples.data(), child.samples.data(), in.samples.size() * sizeof(double)),
        0);
    ASSERT_EQ(in.events.size(), child.events.size());
    for (size_t i = 0; i < in.events.size(); ++i) {
        const KvHostEvent &a = in.events[i], &b = child.events[i];
        // The times are compared with == on purpose, as both links must give the same double.
        // Going field by field keeps any padding in the struct out of the comparison.
        EXPECT_TRUE(a.seconds == b.seconds && a.kind == b.kind && a.a == b.a && a.b == b.b &&
                    a.count == b.count)
            << "event " << i << ": " << a.kind << " / " << b.kind;
    }
}

// Greeting sends nothing and presses nothing, so its five phonemes must come from the firmware by
// itself. The scripts name only text and keys; time and rate keep their defaults.
INSTANTIATE_TEST_SUITE_P(Demo, BothLinks,
                         testing::Values(LinkCase{"Greeting", {}, 5},
                                         LinkCase{"HelloWorld", {"hello world", {}}, 15},
                                         LinkCase{"ChordAtATime", {"", {{0.3017, 0x41}}}, 8},
                                         LinkCase{"ChordPressedLive", {"", {{-1, 0x42}}}, 8}),
                         [](const testing::TestParamInfo<LinkCase> &i) {
                             // The name becomes part of the test's name, where GoogleTest takes
                             // only letters, digits and underscores.
                             return std::string(i.param.name);
                         });

std::vector<KvHostEvent> of_kind(const std::vector<KvHostEvent> &events, char kind) {
    std::vector<KvHostEvent> r;
    for (const KvHostEvent &e : events)
        if (e.kind == kind) r.push_back(e);
    return r;
}

TEST(KeysByTime, ExchangeEndsWhereTheKeyFalls) {
    // 0.3017 s is 75.425 exchanges of 4 ms, well inside one: a press put off to the next boundary
    // would come at 0.304 and miss the 1e-5 bound below.
    Script s{"", {{0.3017, 0x41}, {0.3017, 0x42}, {0.9, 0x43}}};
    Result r = speak(KVHOST_LINK_IN_PROCESS, s);
    ASSERT_EQ(r.error, "");
    std::vector<KvHostEvent> k = of_kind(r.events, 'K');
    ASSERT_EQ(k.size(), 3u);
    // The first is pressed at its time (to within the machine's last step), not at the next
    // 4 ms boundary; presses of one time go one per exchange, in order.
    EXPECT_GE(k[0].seconds, 0.3017);
    EXPECT_LT(k[0].seconds, 0.3017 + 1e-5);
    EXPECT_EQ(k[0].a, 0x41);
    EXPECT_EQ(k[1].a, 0x42);
    // Both keys ask for 0.3017, so the second is due one exchange later, near 0.3057.
    EXPECT_NEAR(k[1].seconds - k[0].seconds, 0.004, 1e-5);
    EXPECT_EQ(k[2].a, 0x43);
    EXPECT_GE(k[2].seconds, 0.9);
    EXPECT_EQ(r.keys_pending, 0);
    // Each chord's speech is heard to its end: the session goes idle 0.6 s after the last word.
    const std::vector<KvHostEvent> w = of_kind(r.events, 'W');
    ASSERT_FALSE(w.empty());
    EXPECT_GT(w.back().seconds, k[2].seconds);
    // The clock total is where stepping stopped, so this measures the idle delay; the 0.01 s of
    // tolerance is wider than two exchanges.
    EXPECT_NEAR(static_cast<double>(r.clocks) / KVHOST_CLOCK_HZ, w.back().seconds + 0.6, 0.01);
}

// The run is capped at 2 s and the key is due at 5 s. A clock total of at least 2 s shows that the
// cap ended the run, not an early idle.
TEST(KeysByTime, AKeyBeyondTheRunStaysPending) {
    Script s{"", {{5.0, 0x41}}, 2};
    Result r = speak(KVHOST_LINK_IN_PROCESS, s);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.keys_pending, 1);
    EXPECT_TRUE(of_kind(r.events, 'K').empty());
    EXPECT_GE(r.clocks, 2u * KVHOST_CLOCK_HZ) << "not idle while a key waits";
}

TEST(KeysByTime, RefusesWhatIsNotAChordOrATime) {
    KvHostOptions o = options(KVHOST_LINK_IN_PROCESS);
    KvHost *h = kvhost_new(&o, nullptr, 0);
    ASSERT_NE(h, nullptr);
    // 0x7F is the largest chord of seven bits, so 0x80 is the first value outside.
    EXPECT_EQ(kvhost_press(h, 0x80), -1);
    EXPECT_NE(std::string(kvhost_error(h)).find("seven key bits"), std::string::npos);
    EXPECT_EQ(kvhost_press_at(h, -1, 0x41), -1);
    // Comparisons with NaN are false, so a plain test for seconds < 0 would let it through; it
    // needs refusing in its own right.
    EXPECT_EQ(kvhost_press_at(h, NAN, 0x41), -1);
    EXPECT_EQ(kvhost_keys_pending(h), 0);
    kvhost_free(h);
}

// At the highest rate an exchange is 768 samples; after a stop at a request the audio catches
// up, and a step still never hands out more than its limit. Nothing is lost on the way: the
// samples cover the emulated time exactly.
TEST(Audio, StepsStayWithinTheirLimitAndCoverTheTime) {
    Script s;
    s.text = "hello world";
    s.rate = 192000;
    Result r = speak(KVHOST_LINK_IN_PROCESS, s);
    ASSERT_EQ(r.error, "");
    EXPECT_LE(r.largest_step, static_cast<size_t>(KVHOST_MAX_STEP_SAMPLES));
    EXPECT_GT(r.largest_step, 768u) << "the catching up did happen";
    // Multiplying before dividing keeps the fraction of a second that clocks / KVHOST_CLOCK_HZ
    // alone would drop. The division rounds down, so a sample only partly due is not expected.
    const uint64_t due =
        static_cast<uint64_t>(static_cast<unsigned __int128>(r.clocks) * 192000 / KVHOST_CLOCK_HZ);
    EXPECT_EQ(r.samples.size(), due);
}

TEST(Text, SentOnceTheFirmwareListens) {
    Script s;
    s.text = "yes";
    Result r = speak(KVHOST_LINK_IN_PROCESS, s);
    ASSERT_EQ(r.error, "");
    std::vector<KvHostEvent> sent = of_kind(r.events, 'S');
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].count, 3u);
    // Stays negative when no XON came, which the ASSERT_GE below turns into a failure. The loop
    // stops at the first XON, as later ones say nothing about when the text could first go.
    double xon = -1;
    for (const KvHostEvent &e : r.events)
        if (e.kind == 'T' && e.a == 0x11) {
            xon = e.seconds;
            break;
        }
    ASSERT_GE(xon, 0);
    EXPECT_EQ(sent[0].seconds, xon) << "sent in the exchange that brought the XON";
    // XON (0x11) and XOFF (0x13) are flow control, not text. What is left must be exactly the text
    // sent, so any other byte from the firmware fails the test too.
    std::string echo;
    for (const KvHostEvent &e : of_kind(r.events, 'T'))
        if (e.a != 0x11 && e.a != 0x13) echo.push_back(static_cast<char>(e.a));
    EXPECT_EQ(echo, "yes");
}

// A folder of its own for each object: the process id keeps test programs running side by side
// apart, the counter keeps objects within one program apart. The destructor removes it with all
// its files.
class Scratch {
public:
    Scratch() {
        dir_ = std::filesystem::temp_directory_path() /
               ("kvhost_test_" + std::to_string(::getpid()) + "_" + std::to_string(++count_));
        std::filesystem::create_directories(dir_);
    }
    ~Scratch() {
        // The overload with an error code does not throw on a file system error; an exception
        // leaving a destructor would end the whole test program.
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::string write(const std::string &name, const std::vector<uint8_t> &bytes) const {
        std::string p = (dir_ / name).string();
        // The stream closes when the function returns, so the bytes are written out before the
        // caller hands the path on.
        std::ofstream f(p, std::ios::binary);
        f.write(reinterpret_cast<const char *>(bytes.data()),
                static_cast<std::streamsize>(bytes.size()));
        return p;
    }
    std::string path(const std::string &name) const { return (dir_ / name).string(); }

private:
    std::filesystem::path dir_;
    static inline int count_ = 0;
};

// i * 7 alone repeats every 256 bytes; adding i >> 16 shifts the values by one in each 64 KB
// block, so swapped or misplaced blocks show. Byte 0 is 0, for example, and byte 0x10000 is 1.
std::vector<uint8_t> pattern(size_t size) {
    std::vector<uint8_t> v(size);
    for (size_t i = 0; i < size; ++i) v[i] = static_cast<uint8_t>(i * 7 + (i >> 16));
    return v;
}

// The state out holds RAM and the whole flash, and the input's trailer when it had one. Read
// before the first step, it is the state that went in (a 512 KB flash image comes back padded
// with erased cells).
TEST(Memory, StateComesBackAsItWentIn) {
    Scratch dir;
    // 0x240000 bytes are 256 KB of RAM and 2 MB of flash; the 0x40 after them are the trailer,
    // which begins with the marker copied in below. The small image, 0xC0000, is the same RAM with
    // 512 KB of flash.
    std::vector<uint8_t> whole = pattern(0x240040);
    std::memcpy(whole.data() + 0x240000, "KVCLOCK1", 8);
    std::vector<uint8_t> small = pattern(0xC0000);
    std::vector<uint8_t> small_out = small;
    // resize fills only the new bytes, 0xC0000 up to 0x240000, and leaves the pattern before them
    // as it is.
    small_out.resize(0x240000, 0xFF);
    struct {
        const char *name;
        std::vector<uint8_t> in;
        std::vector<uint8_t> out;
    } cases[] = {{"2 MB with trailer", whole, whole}, {"512 KB, no trailer", small, small_out}};
    for (const auto &c : cases) {
        KvHostOptions o = options(KVHOST_LINK_IN_PROCESS);
        std::string path = dir.write("state.bin", c.in);
        o.state_in = path.c_str();
        char message[256];
        KvHost *h = kvhost_new(&o, message, sizeof message);
        ASSERT_NE(h, nullptr) << c.name << ": " << message;
        // A null buffer of size 0 asks for the size alone. A buffer one byte short is then refused
        // outright, not filled in part.
        long size = kvhost_state(h, nullptr, 0);
        ASSERT_EQ(size, static_cast<long>(c.out.size())) << c.name;
        std::vector<uint8_t> got(static_cast<size_t>(size));
        EXPECT_EQ(kvhost_state(h, got.data(), got.size() - 1), -1) << c.name << ": too small";
        EXPECT_EQ(kvhost_state(h, got.data(), got.size()), size) << c.name;
        EXPECT_TRUE(got == c.out) << c.name;

        uint8_t ram[16];
        // RAM comes first in the state, so address 0x40000 must show the first bytes of the input
        // file.
        ASSERT_EQ(kvhost_peek(h, 0x40000, ram, sizeof ram), 0);
        EXPECT_EQ(std::memcmp(ram, c.in.data(), sizeof ram), 0) << c.name;
        EXPECT_EQ(kvhost_peek(h, 0xFFFF0, ram, 16), 0) << "the last bytes of the address space";
        // 0xFFFF0 + 16 is exactly 0x100000, the end of the 1 MB space; a 17th byte would lie
        // beyond it.
        EXPECT_EQ(kvhost_peek(h, 0xFFFF0, ram, 17), -1);
        EXPECT_EQ(kvhost_peek(h, 0x100000, ram, 1), -1);
        kvhost_free(h);
    }
}

// The session itself starts well on this link; it is the calls into the machine's memory that are
// refused, with a reason in kvhost_error.
TEST(Memory, OnlyWithTheMachineInProcess) {
    KvHostOptions o = options(KVHOST_LINK_PROCESS);
    KvHost *h = kvhost_new(&o, nullptr, 0);
    ASSERT_NE(h, nullptr);
    uint8_t b;
    EXPECT_EQ(kvhost_state(h, nullptr, 0), -1);
    EXPECT_EQ(kvhost_peek(h, 0x40000, &b, 1), -1);
    EXPECT_NE(std::string(kvhost_error(h)).find("in this process"), std::string::npos);
    kvhost_free(h);
}

struct Failure {
    const char *name;
    int link;
    const char *firmware;  // "@name": a file of the scratch folder
    const char *state;
    const char *kv_live;
    int rate;
    const char *message;
};

void PrintTo(const Failure &c, std::ostream *os) { *os << c.name; }

class NewFails : public testing::TestWithParam<Failure> {};

// A session that cannot start says why in one line, whichever way it reaches the machine.
TEST_P(NewFails, WithOneLine) {
    const Failure &c = GetParam();
    Scratch dir;
    // Both files exist and can be read, so these cases fail on the contents, unlike the "@none"
    // ones, which fail on opening.
    dir.write("bad.img", std::vector<uint8_t>(0x4000, 0));
    dir.write("bad.state", std::vector<uint8_t>(1000, 0));
    // Turns "@name" into a path in the scratch folder without checking that the file is there,
    // which is how the missing-file cases are made. Null becomes an empty string.
    auto at = [&](const char *p) -> std::string {
        if (!p) return {};
        return p[0] == '@' ? dir.path(p + 1) : p;
    };
    // The options hold bare pointers into these strings, so they must live until the second
    // kvhost_new below.
    std::string firmware = at(c.firmware), state = at(c.state), kv_live = at(c.kv_live);
    KvHostOptions o = options(c.link, c.rate);
    // Chosen by the case's own pointer, since at() has already turned null into an empty string
    // and "not given" must reach the library as null.
    o.firmware = c.firmware ? firmware.c_str() : nullptr;
    o.state_in = c.state ? state.c_str() : nullptr;
    o.kv_live = kv_live.c_str();
    char message[256];
    // With no zero byte in the buffer beforehand, the terminator that ends m must come from
    // kvhost_new.
    std::memset(message, 'x', sizeof message);
    EXPECT_EQ(kvhost_new(&o, message, sizeof message), nullptr);
    std::string m = message;
    EXPECT_NE(m.find(c.message), std::string::npos) << m;
    EXPECT_EQ(m.find('\n'), std::string::npos) << m;

    // Room for seven characters and the terminator: the same failure must give the first seven
    // characters of the full message.
    char tiny[8];
    EXPECT_EQ(kvhost_new(&o, tiny, sizeof tiny), nullptr);
    EXPECT_EQ(std::string(tiny), m.substr(0, 7)) << "cut short, and terminated";
}

constexpr int kIn = KVHOST_LINK_IN_PROCESS, kChild = KVHOST_LINK_PROCESS;

// Firmware failures run over both links with the same expected text, so the child's reason has to
// reach the caller too. "@nowhere/kv_live" names no file, while "@bad.img" is there but cannot be
// run. 192001 is one above the rate the audio test uses.
INSTANTIATE_TEST_SUITE_P(
    Cases, NewFails,
    testing::Values(
        Failure{"NoFirmware", kIn, nullptr, nullptr, KV_LIVE, 44100, "no firmware image"},
        Failure{"MissingFirmware", kIn, "@none.img", nullptr, KV_LIVE, 44100, "cannot open"},
        Failure{"MissingFirmwareChild", kChild, "@none.img", nullptr, KV_LIVE, 44100,
                "cannot open"},
        Failure{"BadFirmware", kIn, "@bad.img", nullptr, KV_LIVE, 44100,
                "is not a device firmware image"},
        Failure{"BadFirmwareChild", kChild, "@bad.img", nullptr, KV_LIVE, 44100,
                "is not a device firmware image"},
        Failure{"MissingState", kIn, DEMO_IMAGE, "@none.state", KV_LIVE, 44100,
                "cannot read state"},
        Failure{"BadStateChild", kChild, DEMO_IMAGE, "@bad.state", KV_LIVE, 44100,
                "cannot read state"},
        Failure{"MissingKvLive", kChild, DEMO_IMAGE, nullptr, "@nowhere/kv_live", 44100,
                "cannot run kv_live at"},
        Failure{"KvLiveNotAProgram", kChild, DEMO_IMAGE, nullptr, "@bad.img", 44100,
                "cannot run kv_live at"},
        Failure{"RateTooLow", kIn, DEMO_IMAGE, nullptr, KV_LIVE, 7999, "sample rate"},
        Failure{"RateTooHigh", kIn, DEMO_IMAGE, nullptr, KV_LIVE, 192001, "sample rate"}),
    [](const testing::TestParamInfo<Failure> &i) { return std::string(i.param.name); });

// One key over the limit of 64, with the other options valid, so only the count can be the reason.
// Both arrays really hold key_count entries.
TEST(Session, TooManyKeysByStep) {
    std::vector<uint64_t> steps(65, 1000);
    std::vector<uint8_t> chords(65, 0x41);
    KvHostOptions o = options(kIn);
    o.key_steps = steps.data();
    o.key_chords = chords.data();
    o.key_count = 65;
    char message[256];
    EXPECT_EQ(kvhost_new(&o, message, sizeof message), nullptr);
    EXPECT_NE(std::string(message).find("at most 64"), std::string::npos) << message;
}

}  // namespace
