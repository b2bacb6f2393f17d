// kv_speak: runs the device's firmware and turns what it says to its speech chip into a WAV
// file, through the host core (kvhost.h): the machine in this process by default, or a kv_live
// program with --kv-live.
//
// The run: options parsed, every input checked (firmware, state, text, kv_live) by opening the
// session and the output paths checked, all before any output is touched; then the outputs
// opened; the session then steps one exchange at a time, each step's samples going to the
// file, until the session is idle (the text sent, every key delivered, the firmware quiet for
// 0.6 s), --seconds has passed or a signal asks to stop; the audio still owed closes it, and
// the device's memory is saved with --state-out. With --play the live mode (live.h) runs the
// session instead, and saves the memory every 30 s as well.
//
// Outputs never destroy what the user has (output_file.h): a file is replaced whole once it is
// complete, or left as it was; a pipe or terminal is streamed. SIGINT and SIGTERM end the run
// as its end would, then exit with 130 and 143.
#include "live.h"
#include "output_file.h"
#include "state_save.h"
#include "stop_signals.h"
#include "wav_writer.h"

#include "kvdevice/version.h"
#include "kvhost/kvhost.h"
#include "kvlive/device_constants.h"
#include "phonemix/phonemix.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

constexpr double kDefaultSeconds = 120.0;
constexpr double kProgressSeconds = 5.0;
constexpr size_t kMaxText = 60000;                // --send TEXT, as always
constexpr size_t kMaxTextFile = size_t{1} << 20;  // --send-file, --send -
constexpr int kMaxKeys = kvdevice::kMaxKeys;
static_assert(KVHOST_CLOCK_HZ == kvdevice::kClockHz,
              "the host core and the machine count the same clock");
constexpr unsigned kMaxChord = 0x7F;  // the seven key bits

const char kUsage[] =
    "usage: kv_speak [--rom FILE] [--state-in FILE] [--key INSTR=CHORD]...\n"
    "                [--key-at SECONDS=CHORD]... [--send TEXT | --send - | --send-file FILE]\n"
    "                [--seconds S] [--rate HZ] [-o FILE] [--state-out FILE]\n"
    "                [--kv-live PATH] [--log FILE] [--play] [--play-ahead MS]\n"
    "                [--save-every S]\n"
    "\n"
    "Runs the device firmware, feeds what it says to its speech chip into the phonemix\n"
    "speech model and writes the sound as a 16-bit mono WAV file, or with --play plays it\n"
    "as it is produced.\n"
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
    "  -o FILE               output file (default speech.wav); - for standard output\n"
    "  --state-out FILE      save the device's RAM and flash to FILE at the end (may be\n"
    "                        the --state-in file: the next run continues from there)\n"
    "  --kv-live PATH        run the machine in the kv_live program PATH instead of in\n"
    "                        kv_speak itself (the same sound either way)\n"
    "  --log FILE            write every exchanged event with its emulated time to FILE\n"
    "  --play                the live mode: play through the audio output in real time\n"
    "                        (to a file as well with -o FILE), talking to the device from\n"
    "                        the keyboard, or line by line from standard input\n"
    "  --play-ahead MS       audio the live mode keeps ready for the audio output, 2 to\n"
    "                        100 ms (default 15): more copes with a busier machine, less\n"
    "                        answers a key sooner\n"
    "  --save-every S        in the live mode, save --state-out every S seconds of wall\n"
    "                        time as well as at the end (default 30)\n"
    "  --help                show this text\n"
    "  --version             show the version\n"
    "\n"
    "An option given twice counts with its later value (--send and --send-file are one\n"
    "option); --key and --key-at add an entry each time. The run lasts until every key has\n"
    "been pressed and the firmware has been quiet for 0.6 s, or --seconds; a key that could\n"
    "not be pressed in that time is reported.\n"
    "\n"
    "The live mode, in a terminal: what you type goes to the device as you type it (Enter\n"
    "sends a newline), Tab switches to the chord keys F D S A J K L (key bits 0 to 6,\n"
    "pressed together and let go), F1 shows the keys, Ctrl-D quits once the device has\n"
    "finished speaking and Esc at once. With standard input not a terminal, each line read\n"
    "is sent as it arrives, and the run ends once the input has ended and the device has\n"
    "finished speaking. It lasts until then, or --seconds when that is given. At the end it\n"
    "reports the time played, the audio output's underruns and the times from a key to\n"
    "its sound. With --state-out it saves the device's memory every 30 s (--save-every) as\n"
    "well, so that a crash loses at most that much.\n"
    "\n"
    "A file is written whole or not at all: an existing one is replaced only once the new one\n"
    "is complete. A pipe, terminal or device is written as a stream. Ctrl-C (SIGINT) or\n"
    "SIGTERM stops the run and finishes the WAV and the state with what was produced.\n";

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
    std::string state_out;
    std::string kv_live;  // set: the process link
    std::string log;
    bool help = false;
    bool play = false;
    double play_ahead_ms = 15;
    bool seconds_given = false;  // the live mode has no time limit of its own
    bool out_given = false;      // the live mode writes a file only when asked to
    double save_every = 30;      // the live mode's saves of --state-out, wall seconds
    bool save_every_given = false;
};

// A failure that a stop signal caused (a wait for input or a pipe cut short) exits as the
// signal asks.
[[noreturn]] void die(int status, const std::string &msg) {
    std::fprintf(stderr, "kv_speak: %s\n", msg.c_str());
    std::exit(stop_signal() ? stop_exit_status() : status);
}

// The regular file a path names, as device and inode; {0, 0} for anything else.
std::pair<dev_t, ino_t> file_id(const std::string &path) {
    struct stat st;
    if (path.empty() || path == "-" || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return {0, 0};
    return {st.st_dev, st.st_ino};
}

bool same_file(const std::string &a, const std::string &b) {
    if (a.empty() || b.empty() || a == "-" || b == "-") return false;
    auto ia = file_id(a), ib = file_id(b);
    if (ia.second != 0 && ib.second != 0) return ia == ib;
    // Two outputs to be created under one name; one stream (/dev/null) may take both.
    struct stat st;
    return a == b && ::lstat(a.c_str(), &st) != 0;
}

// An output that names one of the run's inputs, or another output, would destroy it: refused.
// Only --state-out may name the --state-in file (the run then continues the saved state).
void check_distinct_paths(const Options &o) {
    struct Named {
        const char *option;
        const std::string *path;
    };
    const Named outputs[] = {{"-o", &o.out}, {"--log", &o.log}, {"--state-out", &o.state_out}};
    const Named inputs[] = {{"--rom", &o.rom},
                            {"--state-in", &o.state_in},
                            {o.text_file == "-" ? "" : "--send-file", &o.text_file}};
    for (size_t i = 0; i < 3; ++i) {
        for (size_t j = i + 1; j < 3; ++j)
            if (same_file(*outputs[i].path, *outputs[j].path))
                die(2, std::string(outputs[i].option) + " and " + outputs[j].option +
                           " name the same file " + *outputs[i].path);
        for (const Named &in : inputs) {
            if (!*in.option || (outputs[i].path == &o.state_out && in.path == &o.state_in))
                continue;
            if (same_file(*outputs[i].path, *in.path))
                die(2, std::string(outputs[i].option) + " " + *outputs[i].path + " is the " +
                           in.option + " file: an input is never overwritten");
        }
    }
}

bool all_of(const std::string &v, size_t from, size_t to, int (*is)(int)) {
    for (size_t i = from; i < to; ++i)
        if (!is(static_cast<unsigned char>(v[i]))) return false;
    return from < to;
}

// CHORD: one or two hex digits.
bool parse_chord(const std::string &v, unsigned &chord) {
    if (v.size() > 2 || !all_of(v, 0, v.size(), isxdigit)) return false;
    chord = static_cast<unsigned>(std::strtoul(v.c_str(), nullptr, 16));
    return true;
}

bool parse_number(const std::string &v, double lo, double hi, double &out) {
    char *end = nullptr;
    errno = 0;
    double d = std::strtod(v.c_str(), &end);
    if (v.empty() || *end != '\0' || errno != 0 || !(d >= lo && d <= hi)) return false;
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
            if (inline_value) return value;
            if (i + 1 >= argc) die(2, "option " + arg + " needs a value (see --help)");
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
                if (v.size() > kMaxText) die(2, "--send text is longer than 60000 bytes");
                o.text = v;
                o.text_file.clear();
            }
        } else if (arg == "--send-file") {
            o.text_file = need();
            if (o.text_file.empty()) die(2, "--send-file needs a file name");
        } else if (arg == "--seconds") {
            std::string v = need();
            if (!parse_number(v, 0.001, 3600.0, o.seconds))
                die(2, "bad --seconds " + v + ": expected a number of seconds up to 3600");
            o.seconds_given = true;
        } else if (arg == "--rate") {
            std::string v = need();
            double r = 0;
            if (!parse_number(v, 8000, 192000, r) || r != static_cast<int>(r))
                die(2, "bad --rate " + v + ": expected a whole number of Hz, 8000 to 192000");
            o.rate = static_cast<int>(r);
        } else if (arg == "-o" || arg == "--output") {
            o.out = need();
            o.out_given = true;
        } else if (arg == "--state-out") {
            o.state_out = need();
            if (o.state_out.empty()) die(2, "--state-out needs a file name");
        } else if (arg == "--save-every") {
            std::string v = need();
            if (!parse_number(v, 0.1, 3600.0, o.save_every))
                die(2, "bad --save-every " + v + ": expected a number of seconds, 0.1 to 3600");
            o.save_every_given = true;
        } else if (arg == "--kv-live") {
            o.kv_live = need();
        } else if (arg == "--log") {
            o.log = need();
        } else if (arg == "--play") {
            o.play = true;
        } else if (arg == "--play-ahead") {
            std::string v = need();
            if (!parse_number(v, 2, 100, o.play_ahead_ms))
                die(2, "bad --play-ahead " + v + ": expected milliseconds, 2 to 100");
        } else {
            die(2, "unknown option " + std::string(argv[i]) + " (see --help)");
        }
    }
    return o;
}

std::string exe_dir() {
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    std::string p(buf, static_cast<size_t>(n));
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? "." : p.substr(0, slash);
}

// The demo firmware sits in the build tree beside bin/, or under share/ once installed.
std::string default_rom(const std::string &dir) {
    const std::string candidates[] = {dir + "/../firmware/demo.img",
                                      dir + "/../share/kvdevice/demo.img"};
    for (const std::string &c : candidates)
        if (::access(c.c_str(), R_OK) == 0) return c;
    die(1, "no firmware image found (looked for " + candidates[0] + " and " + candidates[1] +
               "); give one with --rom");
}

// The text of --send-file FILE or --send -, read whole.
std::string read_text(const std::string &file) {
    const bool stdin_text = file == "-";
    const std::string name = stdin_text ? "standard input" : file;
    std::FILE *f = stdin_text ? stdin : std::fopen(file.c_str(), "rb");
    if (!f) die(1, "cannot read " + name + ": " + std::strerror(errno));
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
    if (!stdin_text) std::fclose(f);
    if (failed) die(1, "cannot read " + name + ": " + std::strerror(err));
    return text;
}

// The exchanged events, one line each, as they come out of the session, into --log FILE; counts
// the chords pressed.
class EventLog {
public:
    bool open(const std::string &path) { return out_.open(path); }
    bool is_open() const { return out_.is_open(); }

    // Takes the session's events; writes them when a log is open. False on a write error.
    bool take(KvHost *h) {
        KvHostEvent e;
        while (kvhost_next_event(h, &e)) add(e);
        return !failed_;
    }
    // One event (the live mode hands them over one by one); a write error is kept for
    // failed() and close().
    void add(const KvHostEvent &e) {
        pressed_ += e.kind == 'K';
        if (!out_.is_open()) return;
        char line[64];
        const int n = kvhost_event_line(&e, line, sizeof line);
        if (n > 0) {
            buffer_.append(line, static_cast<size_t>(n));
            buffer_.push_back('\n');
        }
        if (buffer_.size() >= kFlushAt) flush();
    }
    bool failed() const { return failed_; }
    size_t pressed() const { return pressed_; }
    bool close() { return !out_.is_open() || (flush() && out_.commit()); }
    void discard() { out_.abandon(); }
    const std::string &error() const { return out_.error(); }

private:
    static constexpr size_t kFlushAt = 65536;
    bool flush() {
        if (!failed_ && !buffer_.empty() && !out_.write(buffer_.data(), buffer_.size()))
            failed_ = true;
        buffer_.clear();
        return !failed_;
    }
    OutputFile out_;
    std::string buffer_;
    bool failed_ = false;
    size_t pressed_ = 0;
};

// Converts a step's samples and appends them to the file. False with the writer's message.
bool write_samples(WavWriter &wav, const double *samples, int count) {
    int16_t pcm[KVHOST_MAX_STEP_SAMPLES];
    pmx_pcm16(samples, count, 1.0, pcm);
    return wav.write(pcm, static_cast<size_t>(count));
}

// Steps the session until it is idle, `seconds` of emulated time have passed or a signal asks
// to stop, then closes its audio. Empty on success, else the failure.
std::string run(KvHost *h, WavWriter &wav, EventLog &log, double seconds) {
    const uint64_t cap = static_cast<uint64_t>(seconds * KVHOST_CLOCK_HZ);
    double next_progress = kProgressSeconds;
    double samples[KVHOST_MAX_STEP_SAMPLES];
    while (!kvhost_idle(h) && kvhost_clocks(h) < cap && !stop_signal()) {
        int n = kvhost_step(h, samples);
        if (n < 0) {
            // A Ctrl-C at the terminal reaches a kv_live child too; its end is then the stop.
            if (stop_signal()) break;
            return kvhost_error(h);
        }
        if (!log.take(h)) return log.error();
        if (!write_samples(wav, samples, n)) return wav.error();
        const double now = static_cast<double>(kvhost_clocks(h)) / KVHOST_CLOCK_HZ;
        if (now >= next_progress) {
            std::fprintf(stderr, "kv_speak: %.0f s emulated, %d phonemes\n", now,
                         kvhost_phonemes(h));
            next_progress += kProgressSeconds;
        }
    }
    int n;
    while ((n = kvhost_finish(h, samples)) > 0)
        if (!write_samples(wav, samples, n)) return wav.error();
    if (!log.take(h)) return log.error();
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
    install_stop_signals();
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("kv_speak %s\n", KVDEVICE_VERSION);
        return 0;
    }
    Options opt = parse_options(argc, argv);
    if (opt.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (opt.save_every_given && (!opt.play || opt.state_out.empty()))
        die(2, "--save-every is for the live mode's saves: it needs --play and --state-out");
    if (!opt.state_out.empty() && !opt.kv_live.empty())
        die(2, "--state-out needs the machine in this process: the device's memory cannot be "
               "read through --kv-live");
    if (opt.rom.empty()) opt.rom = default_rom(exe_dir());
    if (opt.play && opt.text_file == "-")
        die(2, "--send - reads standard input, which --play reads as it goes");
    if (opt.play && !opt.out_given) opt.out.clear();  // the live mode writes no WAV unless asked to
    check_distinct_paths(opt);
    if (!opt.text_file.empty()) opt.text = read_text(opt.text_file);
    if (stop_signal()) return stop_exit_status();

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
    if (!h) die(1, message);
    for (const KeyAt &k : opt.keys_at)
        if (kvhost_press_at(h, k.seconds, k.chord) != 0) die(1, kvhost_error(h));
    if (kvhost_send(h, opt.text.data(), opt.text.size()) != 0) die(1, kvhost_error(h));
    // Every output is checked before any is opened, so that one that cannot be written leaves
    // the others as they were too.
    std::string bad_path;
    for (const std::string *p : {&opt.out, &opt.log, &opt.state_out})
        if (!p->empty() && !check_output_path(*p, bad_path)) die(1, bad_path);

    LiveConfig live;
    live.max_seconds = opt.seconds_given ? opt.seconds : 0;
    live.ahead_ms = opt.play_ahead_ms;
    live.periodic_seconds = opt.save_every;
    if (opt.out == "-") live.screen = stderr;  // the sound goes to standard output
    LivePlayer player(live);
    if (opt.play && !player.open_audio(opt.rate)) die(1, player.error());
    const bool to_file = !opt.play || opt.out_given;

    EventLog log;
    if (!opt.log.empty() && !log.open(opt.log)) die(1, log.error());
    WavWriter wav;
    if (to_file && !wav.open(opt.out, opt.rate)) {
        log.discard();
        die(1, wav.error());
    }

    std::string failure;
    int stopped = 0;
    StateSaver saver;
    if (opt.play) {
        LiveHooks hooks;
        hooks.event = [&log](const KvHostEvent &e) { log.add(e); };
        // Every 30 s (--save-every) the device's memory is saved, so that a crash loses at most
        // that much.
        if (!opt.state_out.empty())
            hooks.periodic = [&saver, h, &opt](std::string &error) {
                if (saver.save(h, opt.state_out)) return true;
                error = saver.error();
                return false;
            };
        if (to_file)
            hooks.samples = [&wav](const double *samples, int n, std::string &error) {
                if (write_samples(wav, samples, n)) return true;
                error = wav.error();
                return false;
            };
        // A signal that came before the live mode took the signals over ends the run at once.
        LiveResult r;
        if (!stop_signal()) r = player.run(h, hooks);
        failure = r.error;
        if (failure.empty() && log.failed()) failure = log.error();
        stopped = r.signal ? r.signal : stop_signal();
    } else {
        failure = run(h, wav, log, opt.seconds);
        stopped = stop_signal();
    }
    const int phonemes = kvhost_phonemes(h);
    const int pending = kvhost_keys_pending(h);
    const double ended = static_cast<double>(kvhost_clocks(h)) / KVHOST_CLOCK_HZ;
    // The device's memory is saved even when the sound could not be: it is the user's data,
    // and the next run may continue from it.
    std::string state_failure;
    if (!opt.state_out.empty() && !saver.save(h, opt.state_out)) state_failure = saver.error();
    kvhost_free(h);
    if (failure.empty() && !log.close()) failure = log.error();
    if (failure.empty() && to_file && !wav.close()) failure = wav.error();
    if (!failure.empty()) {
        wav.discard();
        log.discard();
        std::fprintf(stderr, "kv_speak: %s\n", failure.c_str());
    }
    if (!state_failure.empty()) std::fprintf(stderr, "kv_speak: %s\n", state_failure.c_str());
    if (!failure.empty() || !state_failure.empty()) return 1;
    if (!stopped) report_keys_not_pressed(opt.keys_at, log.pressed(), pending, ended);
    if (to_file)
        std::fprintf(stderr, "kv_speak: wrote %s: %.2f s at %d Hz, %d phonemes%s\n",
                     opt.out.c_str(), static_cast<double>(wav.samples()) / opt.rate, opt.rate,
                     phonemes, stopped ? " (stopped by a signal)" : "");
    return stopped ? 128 + stopped : 0;
}
