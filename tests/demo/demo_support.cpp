// Test support for the demo firmware and kv_speak.
#include "demo_support.h"

#include "kvhost/child_process.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <unistd.h>

namespace demo {

std::string demo_image() { return DEMO_IMAGE; }
std::string kv_live_path() { return KV_LIVE; }
std::string kv_speak_path() { return KV_SPEAK; }

// A failed start is recorded as a test failure, not thrown, so the object exists either way and
// the test body still runs.
Device::Device(const std::vector<std::string> &extra_args) {
    std::vector<std::string> args = {demo_image()};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    if (!kv_.start(kv_live_path(), args)) ADD_FAILURE() << kv_.error();
}

// Stamps each event of an answer with that answer's cycle count, so events that arrive together
// share one time. Events are taken in order because a register-3 write decides how a later
// register-0 write in the same answer is read: with bit 7 clear, it marks the chip busy from this
// time.
void Device::take(const KvAnswer &a) {
    cycles = a.cycles;
    for (const KvEvent &e : a.events) {
        events.push_back({cycles, e});
        if (e.kind != 'W') continue;
        if (e.a == 3) ctl_ = (e.b & 0x80) != 0;
        if (e.a == 0 && !ctl_) {
            chip_busy_ = true;
            busy_since_ = cycles;
        }
    }
}

void Device::command(const std::string &line) {
    KvAnswer a;
    if (!kv_.command(line, a)) {
        ADD_FAILURE() << line << ": " << kv_.error();
        return;
    }
    take(a);
}

// The end is fixed first, then each answer moves `cycles` on through take(). With answers that
// advance exactly as asked, run(250, 100) sends 100, 100 and 50. A smaller chunk gives finer event
// times.
void Device::run(uint64_t clocks, uint64_t chunk) {
    const uint64_t end = cycles + clocks;
    while (cycles < end) command("R " + std::to_string(std::min(chunk, end - cycles)));
}

// Sends the whole text as one command of hex pairs: "AB" becomes "S 4142". The unsigned loop
// variable keeps bytes from 0x80 up from becoming negative indexes into `hex`.
void Device::send_text(const std::string &text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string line = "S ";
    for (unsigned char c : text) {
        line.push_back(hex[c >> 4]);
        line.push_back(hex[c & 15]);
    }
    command(line);
}

// The phoneme names must be read before the lexicon, whose tokens are turned into codes by looking
// them up in `names`.
Lexicon::Lexicon() {
    std::map<std::string, uint8_t> names;
    std::ifstream inc(DEMO_PHONEMES);
    std::string line;
    while (std::getline(inc, line)) {
        std::istringstream is(line);
        std::string equ, name, value;
        is >> equ >> name >> value;
        // Strips the "P_" prefix and the one character that ends the name field: "P_AH," is stored
        // as "AH". The size test ensures that something is left. The value is read as hex, with or
        // without 0x.
        if (equ == ".equ" && name.rfind("P_", 0) == 0 && name.size() > 3)
            names[name.substr(2, name.size() - 3)] =
                static_cast<uint8_t>(std::stoi(value, nullptr, 16));
    }
    if (names.empty()) ADD_FAILURE() << "no phoneme names in " << DEMO_PHONEMES;
    std::ifstream lex(DEMO_LEXICON);
    while (std::getline(lex, line)) {
        std::istringstream is(line.substr(0, line.find('#')));
        std::string key, token;
        if (!(is >> key)) continue;
        std::vector<uint8_t> codes;
        while (is >> token) {
            // Reduces a token to its bare name: "'AH:2" loses the quote and the suffix and becomes
            // "AH". Names not in the table are skipped silently, and count() comes first because
            // operator[] would insert a zero code for them.
            if (token[0] == '\'') token.erase(0, 1);
            const std::string name = token.substr(0, token.find(':'));
            if (names.count(name)) codes.push_back(names[name]);
        }
        // A key without known tokens still gets an entry, with no codes. A repeated key is kept
        // too, but codes() returns the first match.
        entries_.emplace_back(key, codes);
    }
    if (entries_.empty()) ADD_FAILURE() << "no entries in " << DEMO_LEXICON;
}

std::vector<uint8_t> Lexicon::codes(const std::string &name) const {
    for (const auto &e : entries_)
        if (e.first == name) return e.second;
    ADD_FAILURE() << "the lexicon has no " << name;
    return {};
}

std::vector<uint8_t> Lexicon::words(const std::string &text) const {
    std::vector<uint8_t> out;
    std::istringstream is(text);
    std::string w;
    while (is >> w) {
        std::vector<uint8_t> c = codes(w);
        out.insert(out.end(), c.begin(), c.end());
    }
    return out;
}

// Keeps a running copy of registers 0 to 4 and emits one entry per register-0 write made while CTL
// is clear, with the other registers as they stand then. Writes above register 4 are dropped,
// which also keeps the index inside `regs`.
std::vector<Spoken> spoken(const std::vector<TimedEvent> &events) {
    std::vector<Spoken> out;
    bool ctl = true, first = false;
    uint8_t regs[5] = {0, 0, 0, 0, 0};
    for (const TimedEvent &t : events) {
        if (t.event.kind != 'W' || t.event.a > 4) continue;
        const uint8_t r = t.event.a, v = t.event.b;
        regs[r] = v;
        if (r == 3) {
            const bool now = (v & 0x80) != 0;
            // Set when CTL falls and held until the next phoneme takes it. After 3=0x00, the
            // writes 0=0x45 and 0=0x06 give codes 5 and 6, and only the first is flagged.
            first = first || (ctl && !now);
            ctl = now;
        }
        if (r == 0 && !ctl) {
            out.push_back({static_cast<uint8_t>(v & 0x3F), v, regs[1], regs[2], regs[3], first});
            first = false;
        }
    }
    return out;
}

std::vector<uint8_t> Utterance::codes() const {
    std::vector<uint8_t> c;
    for (uint8_t w : writes) c.push_back(w & 0x3F);
    return c;
}

// Replays the register writes: the writes made in standby are the setup of the utterance that
// begins when CTL is cleared; the phonemes follow; entering standby ends it, and a register-0
// write of 0 in standby (request mode 0) marks the chip as put to rest.
std::vector<Utterance> utterances(const std::vector<TimedEvent> &events) {
    std::vector<Utterance> out;
    bool ctl = true;  // the chip starts in standby
    bool open = false;
    Utterance setup;
    // Bit mask of the setup registers written in this standby: 1, 2 and 4 stand for registers 1, 2
    // and 4, so 7 means that all three were written.
    int regs = 0;
    for (const TimedEvent &t : events) {
        if (t.event.kind != 'W') continue;
        const uint8_t r = t.event.a, v = t.event.b;
        if (r == 3) {
            const bool now = (v & 0x80) != 0;
            // Only a real change into standby clears the setup; repeating the CTL bit while
            // already in standby keeps what was gathered.
            if (now && !ctl) {
                open = false;
                setup = Utterance();
                regs = 0;
            }
            if (!now && ctl) {
                setup.regs_under_ctl = regs == 7;
                out.push_back(setup);
                open = true;
            }
            ctl = now;
        } else if (ctl) {
            if (r == 0) {
                setup.mode = v >> 6;
                // The last utterance stays in `out` after it ends, so it can still be marked here.
                // A zero written before any utterance has nothing to mark.
                if (v == 0 && !open && !out.empty()) out.back().rested = true;
            }
            regs |= r == 1 ? 1 : r == 2 ? 2 : r == 4 ? 4 : 0;
            if (r == 4) setup.filter = v;
        } else if (r == 0 && open) {
            out.back().writes.push_back(v);
        }
    }
    return out;
}

// Selects writes by the same rule as spoken(), so entry i here is the time of entry i there.
std::vector<uint64_t> phoneme_times(const std::vector<TimedEvent> &events) {
    std::vector<uint64_t> times;
    bool ctl = true;
    for (const TimedEvent &t : events) {
        if (t.event.kind != 'W') continue;
        if (t.event.a == 3)
            ctl = (t.event.b & 0x80) != 0;
        else if (t.event.a == 0 && !ctl)
            times.push_back(t.cycles);
    }
    return times;
}

// Leaves out 0x11 and 0x13, the XON and XOFF flow-control bytes.
std::string echoed(const std::vector<TimedEvent> &events) {
    std::string s;
    for (const TimedEvent &t : events)
        if (t.event.kind == 'T' && t.event.a != 0x11 && t.event.a != 0x13)
            s.push_back(static_cast<char>(t.event.a));
    return s;
}

// Positions count every serial byte, flow control included, so they are not indexes into the
// string from echoed().
std::vector<size_t> serial_positions(const std::vector<TimedEvent> &events, uint8_t byte) {
    std::vector<size_t> pos;
    size_t n = 0;
    for (const TimedEvent &t : events) {
        if (t.event.kind != 'T') continue;
        if (t.event.a == byte) pos.push_back(n);
        ++n;
    }
    return pos;
}

TempDir::TempDir() {
    std::string base = std::filesystem::temp_directory_path().string() + "/kv_demo_XXXXXX";
    // mkdtemp() overwrites the X characters in place and so needs a writable, null-terminated
    // buffer.
    std::vector<char> buf(base.begin(), base.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) ADD_FAILURE() << "cannot create a temporary directory";
    dir_ = buf.data();
}

TempDir::~TempDir() {
    // The error_code overload reports a failed removal through `ec` instead of throwing out of the
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

namespace {
std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
}  // namespace

// `argv` must hold at least the program path. A negative status counts as a test failure only when
// there was no output; otherwise the caller gets it to judge.
ProcessResult run_process(const std::vector<std::string> &argv, const std::string &input) {
    ProgramResult child =
        run_child(argv[0], std::vector<std::string>(argv.begin() + 1, argv.end()), input);
    ProcessResult r;
    r.status = child.status;
    r.out = std::move(child.out);
    r.err = std::move(child.err);
    if (r.status < 0 && r.out.empty()) ADD_FAILURE() << "cannot run " << argv[0] << ": " << r.err;
    return r;
}

// Walks the RIFF chunks until it has read a 16-bit data chunk that follows a format chunk. A file
// that cannot be opened reads as empty and fails the size test. On false, `wav` may already hold
// format fields.
bool read_wav(const std::string &path, Wav &wav) {
    const std::string data = slurp(path);
    // Little-endian reads without a bounds check. The unsigned char casts stop bytes from 0x80 up
    // from sign-extending into the high bits.
    auto u16 = [&](size_t at) {
        return static_cast<unsigned>(static_cast<unsigned char>(data[at]) |
                                     static_cast<unsigned char>(data[at + 1]) << 8);
    };
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    if (data.size() < 12 || data.compare(0, 4, "RIFF") != 0 || data.compare(8, 4, "WAVE") != 0)
        return false;
    // The stored size leaves out the first 8 bytes: a 144-byte file must say 136.
    if (u32(4) + 8 != data.size()) return false;
    size_t at = 12;
    bool have_fmt = false;
    while (at + 8 <= data.size()) {
        const std::string id = data.substr(at, 4);
        const size_t len = u32(at + 4);
        if (at + 8 + len > data.size()) return false;
        if (id == "fmt ") {
            wav.format = static_cast<int>(u16(at + 8));
            wav.channels = static_cast<int>(u16(at + 10));
            wav.rate = static_cast<int>(u32(at + 12));
            wav.bits = static_cast<int>(u16(at + 22));
            have_fmt = true;
        } else if (id == "data" && have_fmt && wav.bits == 16) {
            // Two bytes per sample, channels left interleaved. Dividing by 32768 maps -32768 to
            // -1.0 and 16384 to 0.5.
            wav.samples.resize(len / 2);
            for (size_t i = 0; i < len / 2; ++i)
                wav.samples[i] = static_cast<int16_t>(u16(at + 8 + 2 * i)) / 32768.0;
            return true;
        }
        // Chunks are padded to even length, so one of 5 bytes advances 8 + 5 + 1 = 14.
        at += 8 + len + (len & 1);
    }
    return false;
}

// The sum stops at the end of `x` but is divided by the full count, so a window running past the
// end counts the rest as silence.
double rms(const std::vector<double> &x, size_t from, size_t count) {
    double s = 0;
    for (size_t i = from; i < from + count && i < x.size(); ++i) s += x[i] * x[i];
    return count ? std::sqrt(s / static_cast<double>(count)) : 0;
}

// The small offset keeps log10 finite: a level of 0 gives -240 dB.
double db(double level) { return 20 * std::log10(level + 1e-12); }

// Counts sign changes in both directions, so a 100 Hz tone gives about 200 per second. Zero counts
// as positive, and `count` must not be 0.
double zero_crossing_rate(const std::vector<double> &x, size_t from, size_t count, int rate) {
    size_t n = 0;
    for (size_t i = from + 1; i < from + count && i < x.size(); ++i)
        n += (x[i - 1] < 0) != (x[i] < 0);
    return static_cast<double>(n) * rate / static_cast<double>(count);
}

// Autocorrelation over lags for 400 Hz down to 60 Hz; at 8000 samples per second these are 20 to
// 133, and a best lag of 80 gives 100 Hz. The second result is the peak relative to the window's
// energy, near 1 for strongly periodic sound. The window must lie inside `x`.
std::pair<double, double> pitch(const std::vector<double> &x, size_t from, size_t count, int rate) {
    double e0 = 0;
    for (size_t i = from; i < from + count; ++i) e0 += x[i] * x[i];
    double best = 0;
    size_t best_lag = 0;
    for (size_t lag = static_cast<size_t>(rate / 400); lag <= static_cast<size_t>(rate / 60);
         ++lag) {
        double c = 0;
        for (size_t i = from; i + lag < from + count; ++i) c += x[i] * x[i + lag];
        if (c > best) {
            best = c;
            best_lag = lag;
        }
    }
    // Silence, or no lag with a positive correlation, gives {0, 0} and avoids dividing by zero.
    if (!best_lag || e0 <= 0) return {0, 0};
    return {static_cast<double>(rate) / static_cast<double>(best_lag), best / e0};
}

// Plain DFT, with work growing as the square of `count`, so windows should be short. Bins are rate
// / count apart: 800 samples at 8000 per second put k = 20 at 200 Hz. Starting at k = 1 leaves out
// the constant offset. The window must lie inside `x`.
double band_share(const std::vector<double> &x, size_t from, size_t count, int rate, double lo,
                  double hi) {
    double in = 0, total = 0;
    for (size_t k = 1; k < count / 2; ++k) {
        std::complex<double> s = 0;
        const double w = -2 * M_PI * static_cast<double>(k) / static_cast<double>(count);
        for (size_t i = 0; i < count; ++i)
            s += x[from + i] * std::polar(1.0, w * static_cast<double>(i));
        const double p = std::norm(s);
        const double f = static_cast<double>(k) * rate / static_cast<double>(count);
        total += p;
        // The upper limit is excluded, so adjoining bands never count a bin twice.
        if (f >= lo && f < hi) in += p;
    }
    return total > 0 ? in / total : 0;
}

}  // namespace demo
