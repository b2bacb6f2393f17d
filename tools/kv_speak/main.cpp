// kv_speak: runs the device's firmware and turns what it says to its speech chip into a WAV
// file, through the host core (kvhost.h): the machine in this process by default, or a kv_live
// program with --kv-live.
//
// The run: options parsed, every input checked (firmware, state, text, kv_live) by opening the
// session, then the output opened; the session then steps one exchange at a time, each step's
// samples going to the file, until the session is idle (the text sent, every key delivered,
// the firmware quiet for 0.6 s) or --seconds has passed; the audio still owed closes it.
#include "wav_writer.h"

#include "kvhost/kvhost.h"
#include "phonemix/phonemix.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr double kDefaultSeconds = 120.0;
constexpr double kProgressSeconds = 5.0;
constexpr size_t kMaxText = 60000;            // --send TEXT, as always
constexpr size_t kMaxTextFile = size_t{1} << 20;  // --send-file, --send -
constexpr int kMaxKeys = 64;
constexpr unsigned kMaxChord = 0x7F;          // the seven key bits

const char kUsage[] =
    "usage: kv_speak [--rom FILE] [--state-in FILE] [--key INSTR=CHORD]...\n"
    "                [--key-at SECONDS=CHORD]... [--send TEXT | --send - | --send-file FILE]\n"
    "                [--seconds S] [--rate HZ] [-o FILE] [--kv-live PATH] [--log FILE]\n"
    "\n"
    "Runs the device firmware, feeds what it says to its speech chip into the phonemix\n"
    "speech model and writes the sound as a 16-bit mono WAV file.\n"
    "\n"
    "  --rom FILE            firmware image (default: the demo firmware)\n"
    "  --state-in FILE       RAM and flash state to start from\n"
    "  --key INSTR=CHORD     press chord CHORD (hex) at processor step INSTR; may repeat\n"
    "                        (at most 64)\n"
    "  --key-at S=CHORD      press chord CHORD (hex, 00-7F) at S seconds of emulated time;\n"
    "                        may repeat\n"
    "  --send TEXT           text sent to the firmware's serial line; - reads it from\n"
    "                        standard input\n"
    "  --send-file FILE      the text from FILE\n"
    "  --seconds S           stop after S seconds of emulated time at the latest (default 120)\n"
    "  --rate HZ             output sample rate (default 44100)\n"
    "  -o FILE               output file (default speech.wav)\n"
    "  --kv-live PATH        run the machine in the kv_live program PATH instead of in\n"
    "                        kv_speak itself (the same sound either way)\n"
    "  --log FILE            write every exchanged event with its emulated time to FILE\n"
    "  --help                show this text\n"
    "\n"
    "An option given twice counts with its later value (--send and --send-file are one\n"
    "option); --key and --key-at add an entry each time. The run lasts until every key has\n"
    "been pressed and the firmware has been quiet for 0.6 s, or --seconds; a key that could\n"
    "not be pressed in that time is reported.\n";

struct KeyAt {
    double seconds;
    unsigned chord;
    std::string option;  // as given, for the report of a key not pressed
    // The clock total it is due at, as the session rounds it.
    long long due() const { return std::llround(seconds * KVHOST_CLOCK_HZ); }
};

struct Options {
    std::string rom;
    std::string state_in;
    std::vector<uint64_t> key_steps;
    std::vector<uint8_t> key_chords;
    std::vector<KeyAt> keys_at;
    std::string text;
    std::string text_file;  // "-" for standard input; empty: `text` is the text
    double seconds = kDefaultSeconds;
    int rate = 44100;
    std::string out = "speech.wav";
    std::string kv_live;    // set: the process link
    std::string log;
    bool help = false;
};

[[noreturn]] void die(int status, const std::string &msg) {
    std::fprintf(stderr, "kv_speak: %s\n", msg.c_str());
    std::exit(status);
}

bool all_of(const std::string &v, size_t from, size_t to, int (*is)(int)) {
    for (size_t i = from; i < to; ++i)
        if (!is(static_cast<unsigned char>(v[i])))
            return false;
    return from < to;
}

// CHORD: one or two hex digits.
bool parse_chord(const std::string &v, unsigned &chord) {
    if (v.size() > 2 || !all_of(v, 0, v.size(), isxdigit))
        return false;
    chord = static_cast<unsigned>(std::strtoul(v.c_str(), nullptr, 16));
    return true;
}

bool parse_number(const std::string &v, double lo, double hi, double &out) {
    char *end = nullptr;
    errno = 0;
    double d = std::strtod(v.c_str(), &end);
    if (v.empty() || *end != '\0' || errno != 0 || !(d >= lo && d <= hi))
        return false;
    out = d;
    return true;
}

// INSTR=CHORD: a step count of up to 19 digits and a chord.
bool parse_key(const std::string &v, uint64_t &step, unsigned &chord) {
    size_t eq = v.find('=');
    if (eq == std::string::npos || eq > 19 || !all_of(v, 0, eq, isdigit) ||
        !parse_chord(v.substr(eq + 1), chord))
        return false;
    step = std::strtoull(v.c_str(), nullptr, 10);
    return true;
}

// SECONDS=CHORD with a chord of the seven key bits.
bool parse_key_at(const std::string &v, KeyAt &k) {
    size_t eq = v.find('=');
    return eq != std::string::npos && parse_number(v.substr(0, eq), 0, 3600, k.seconds) &&
           parse_chord(v.substr(eq + 1), k.chord) && k.chord <= kMaxChord;
}

Options parse_options(int argc, char **argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        bool inline_value = false;
        if (arg.rfind("--", 0) == 0) {
            size_t eq = arg.find('=');
            if (eq != std::string::npos) {
                value = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
                inline_value = true;
            }
        }
        auto need = [&]() -> std::string {
            if (inline_value)
                return value;
            if (i + 1 >= argc)
                die(2, "option " + arg + " needs a value (see --help)");
            return argv[++i];
        };
        if (arg == "--help" || arg == "-h") {
            o.help = true;
        } else if (arg == "--rom") {
            o.rom = need();
        } else if (arg == "--state-in") {
            o.state_in = need();
        } else if (arg == "--key") {
            std::string v = need();
            uint64_t step;
            unsigned chord;
            if (!parse_key(v, step, chord))
                die(2, "bad --key " + v + ": expected INSTR=CHORD, a step count and a hex chord");
            if (static_cast<int>(o.key_steps.size()) == kMaxKeys)
                die(2, "at most 64 --key options");
            o.key_steps.push_back(step);
            o.key_chords.push_back(static_cast<uint8_t>(chord));
        } else if (arg == "--key-at") {
            std::string v = need();
            KeyAt k;
            k.option = v;
            if (!parse_key_at(v, k))
                die(2, "bad --key-at " + v +
                           ": expected SECONDS=CHORD, a time up to 3600 s and a hex chord 00-7F");
            o.keys_at.push_back(k);
        } else if (arg == "--send") {
            std::string v = need();
            if (v == "-") {
                o.text_file = "-";
            } else {
                if (v.size() > kMaxText)
                    die(2, "--send text is longer than 60000 bytes");
                o.text = v;
                o.text_file.clear();
            }
        } else if (arg == "--send-file") {
            o.text_file = need();
            if (o.text_file.empty())
                die(2, "--send-file needs a file name");
        } else if (arg == "--seconds") {
            std::string v = need();
            if (!parse_number(v, 0.001, 3600.0, o.seconds))
                die(2, "bad --seconds " + v + ": expected a number of seconds up to 3600");
        } else if (arg == "--rate") {
            std::string v = need();
            double r = 0;
            if (!parse_number(v, 8000, 192000, r) || r != static_cast<int>(r))
                die(2, "bad --rate " + v + ": expected a whole number of Hz, 8000 to 192000");
            o.rate = static_cast<int>(r);
        } else if (arg == "-o" || arg == "--output") {
            o.out = need();
        } else if (arg == "--kv-live") {
            o.kv_live = need();
        } else if (arg == "--log") {
            o.log = need();
        } else {
            die(2, "unknown option " + std::string(argv[i]) + " (see --help)");
        }
    }
    return o;
}

std::string exe_dir() {
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return ".";
    std::string p(buf, static_cast<size_t>(n));
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? "." : p.substr(0, slash);
}

// The demo firmware sits in the build tree beside bin/, or under share/ once installed.
std::string default_rom(const std::string &dir) {
    const std::string candidates[] = {dir + "/../firmware/demo.img",
                                      dir + "/../share/kvdevice/demo.img"};
    for (const std::string &c : candidates)
        if (::access(c.c_str(), R_OK) == 0)
            return c;
    die(1, "no firmware image found (looked for " + candidates[0] + " and " + candidates[1] +
               "); give one with --rom");
}

// The text of --send-file FILE or --send -, read whole.
std::string read_text(const std::string &file) {
    const bool stdin_text = file == "-";
    const std::string name = stdin_text ? "standard input" : file;
    std::FILE *f = stdin_text ? stdin : std::fopen(file.c_str(), "rb");
    if (!f)
        die(1, "cannot read " + name + ": " + std::strerror(errno));
    std::string text;
    char chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
        text.append(chunk, n);
        if (text.size() > kMaxTextFile)
            die(2, "the text of " + name + " is longer than 1048576 bytes");
    }
    bool failed = std::ferror(f) != 0;
    int err = errno;
    if (!stdin_text)
        std::fclose(f);
    if (failed)
        die(1, "cannot read " + name + ": " + std::strerror(err));
    return text;
}

// The exchanged events, one line each, as they come out of the session; counts the chords
// pressed.
void write_log(KvHost *h, std::FILE *log, size_t &pressed) {
    KvHostEvent e;
    while (kvhost_next_event(h, &e)) {
        pressed += e.kind == 'K';
        if (!log)
            continue;
        switch (e.kind) {
        case 'W': std::fprintf(log, "%.6f W %d %02X\n", e.seconds, e.a, e.b); break;
        case 'T': std::fprintf(log, "%.6f T %02X\n", e.seconds, e.a); break;
        case 'A': std::fprintf(log, "%.6f A %d\n", e.seconds, e.a); break;
        case 'S': std::fprintf(log, "%.6f S %u\n", e.seconds, e.count); break;
        case 'K': std::fprintf(log, "%.6f K %02X\n", e.seconds, e.a); break;
        default: break;
        }
    }
}

// Converts a step's samples and appends them to the file. False with the writer's message.
bool write_samples(WavWriter &wav, const double *samples, int count) {
    int16_t pcm[KVHOST_MAX_STEP_SAMPLES];
    pmx_pcm16(samples, count, 1.0, pcm);
    return wav.write(pcm, static_cast<size_t>(count));
}

// Steps the session until it is idle or `seconds` of emulated time have passed, then closes
// its audio. Empty on success, else the failure.
std::string run(KvHost *h, WavWriter &wav, std::FILE *log, double seconds, size_t &pressed) {
    const uint64_t cap = static_cast<uint64_t>(seconds * KVHOST_CLOCK_HZ);
    double next_progress = kProgressSeconds;
    double samples[KVHOST_MAX_STEP_SAMPLES];
    while (!kvhost_idle(h) && kvhost_clocks(h) < cap) {
        int n = kvhost_step(h, samples);
        if (n < 0)
            return kvhost_error(h);
        write_log(h, log, pressed);
        if (!write_samples(wav, samples, n))
            return wav.error();
        const double now = static_cast<double>(kvhost_clocks(h)) / KVHOST_CLOCK_HZ;
        if (now >= next_progress) {
            std::fprintf(stderr, "kv_speak: %.0f s emulated, %d phonemes\n", now,
                         kvhost_phonemes(h));
            next_progress += kProgressSeconds;
        }
    }
    int n;
    while ((n = kvhost_finish(h, samples)) > 0)
        if (!write_samples(wav, samples, n))
            return wav.error();
    write_log(h, log, pressed);
    return {};
}

// One line for each --key-at chord the run did not press, and the count of --key entries.
// The session presses the --key-at chords in the order of their times (one time's in the order
// given), so the ones not pressed are the last of that order.
void report_keys_not_pressed(std::vector<KeyAt> keys, size_t pressed, int pending, double ended) {
    std::stable_sort(keys.begin(), keys.end(),
                     [](const KeyAt &a, const KeyAt &b) { return a.due() < b.due(); });
    const size_t first_left = std::min(pressed, keys.size());
    for (size_t k = first_left; k < keys.size(); ++k)
        std::fprintf(stderr, "kv_speak: --key-at %s was not pressed: the run ended at %.2f s\n",
                     keys[k].option.c_str(), ended);
    const long by_step = pending - static_cast<long>(keys.size() - first_left);
    if (by_step > 0)
        std::fprintf(stderr, "kv_speak: %ld --key entr%s not pressed: the run ended at %.2f s\n",
                     by_step, by_step == 1 ? "y was" : "ies were", ended);
}

}  // namespace

int main(int argc, char **argv) {
    Options opt = parse_options(argc, argv);
    if (opt.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (opt.rom.empty())
        opt.rom = default_rom(exe_dir());
    if (!opt.text_file.empty())
        opt.text = read_text(opt.text_file);

    KvHostOptions ko;
    kvhost_default_options(&ko);
    ko.firmware = opt.rom.c_str();
    ko.state_in = opt.state_in.empty() ? nullptr : opt.state_in.c_str();
    ko.link = opt.kv_live.empty() ? KVHOST_LINK_IN_PROCESS : KVHOST_LINK_PROCESS;
    ko.kv_live = opt.kv_live.c_str();
    ko.rate = opt.rate;
    ko.key_steps = opt.key_steps.data();
    ko.key_chords = opt.key_chords.data();
    ko.key_count = static_cast<int>(opt.key_steps.size());
    char message[512];
    KvHost *h = kvhost_new(&ko, message, sizeof message);
    if (!h)
        die(1, message);
    for (const KeyAt &k : opt.keys_at)
        if (kvhost_press_at(h, k.seconds, k.chord) != 0)
            die(1, kvhost_error(h));
    if (kvhost_send(h, opt.text.data(), opt.text.size()) != 0)
        die(1, kvhost_error(h));

    std::FILE *log = nullptr;
    if (!opt.log.empty()) {
        log = std::fopen(opt.log.c_str(), "w");
        if (!log)
            die(1, "cannot write " + opt.log + ": " + std::strerror(errno));
    }
    WavWriter wav;
    if (!wav.open(opt.out, opt.rate))
        die(1, wav.error());

    size_t pressed = 0;
    std::string failure = run(h, wav, log, opt.seconds, pressed);
    const int phonemes = kvhost_phonemes(h);
    const int pending = kvhost_keys_pending(h);
    const double ended = static_cast<double>(kvhost_clocks(h)) / KVHOST_CLOCK_HZ;
    kvhost_free(h);
    if (log && std::fclose(log) != 0 && failure.empty())
        failure = "cannot write " + opt.log + ": " + std::strerror(errno);
    if (failure.empty() && !wav.close())
        failure = wav.error();
    if (!failure.empty()) {
        wav.discard();
        die(1, failure);
    }
    report_keys_not_pressed(opt.keys_at, pressed, pending, ended);
    std::fprintf(stderr, "kv_speak: wrote %s: %.2f s at %d Hz, %d phonemes\n", opt.out.c_str(),
                 static_cast<double>(wav.samples()) / opt.rate, opt.rate, phonemes);
    return 0;
}
