// kv_speak: runs the device's firmware in kv_live and turns what it says to its speech chip
// into a WAV file.
//
// kv_live runs as a child process in live pacing, so the speech chip's request line is ours
// to drive. Emulated time and audio time advance in step, a few milliseconds per exchange:
//   1. the speech-register writes (W events) of the last exchange go to phonemix;
//   2. phonemix runs up to the emulated time, but stops early at the moment its chip asks
//      for the next phoneme, so that the phoneme the firmware sends in answer starts exactly
//      there instead of up to one exchange late;
//   3. a change of the request line is passed on with A 1 / A 0;
//   4. kv_live runs the next few milliseconds (R).
// The text is sent with S once the firmware has announced its receiver (XON). The run ends
// when the firmware has been quiet for a moment after the text, or at --seconds.
#include "kvlive_client.h"
#include "wav_writer.h"

#include "kvdevice/version.h"
#include "kvlive/device_constants.h"
#include "phonemix/phonemix.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint64_t kClockHz = kvdevice::kClockHz;  // processor clocks per emulated second
constexpr uint64_t kChunkClocks = 24576;            // 4 ms per exchange
constexpr uint64_t kQuietClocks = 3686400;          // 0.6 s without a word from the firmware
constexpr uint64_t kReadyWaitClocks = kClockHz;     // send the text anyway after 1 s
constexpr double kDefaultSeconds = 120.0;
constexpr double kProgressSeconds = 5.0;
constexpr size_t kMaxText = 60000;                  // below kv_live's 64 KB serial ring
constexpr size_t kTextPerLine = 16384;              // bytes per S line
constexpr int kMaxKeys = kvdevice::kMaxKeys;
static_assert(kTextPerLine < kvdevice::kSerialBytesPerLine);

const char kUsage[] =
    "usage: kv_speak [--rom FILE] [--state-in FILE] [--key INSTR=CHORD]... [--send TEXT]\n"
    "                [--seconds S] [--rate HZ] [-o FILE] [--kv-live PATH] [--log FILE]\n"
    "\n"
    "Runs the device firmware in kv_live, feeds what it says to its speech chip into the\n"
    "phonemix speech model and writes the sound as a 16-bit mono WAV file.\n"
    "\n"
    "  --rom FILE         firmware image (default: the demo firmware)\n"
    "  --state-in FILE    RAM and flash state for kv_live\n"
    "  --key INSTR=CHORD  press chord CHORD (hex) at processor step INSTR; may repeat\n"
    "  --send TEXT        text sent to the firmware's serial line\n"
    "  --seconds S        stop after S seconds of emulated time at the latest (default 120)\n"
    "  --rate HZ          output sample rate (default 44100)\n"
    "  -o FILE            output file (default speech.wav)\n"
    "  --kv-live PATH     kv_live program (default: the one beside kv_speak)\n"
    "  --log FILE         write every exchanged event with its emulated time to FILE\n"
    "  --help             show this text\n"
    "  --version          show the version\n"
    "\n"
    "An option given twice counts with its later value; --key adds an entry each time.\n";

struct Options {
    std::string rom;
    std::string state_in;
    std::vector<std::string> keys;
    std::string text;
    double seconds = kDefaultSeconds;
    int rate = 44100;
    std::string out = "speech.wav";
    std::string kv_live;
    std::string log;
    bool help = false;
};

[[noreturn]] void die(int status, const std::string &msg) {
    std::fprintf(stderr, "kv_speak: %s\n", msg.c_str());
    std::exit(status);
}

bool parse_key(const std::string &v) {
    size_t eq = v.find('=');
    if (eq == 0 || eq == std::string::npos || eq + 1 == v.size() || v.size() - eq - 1 > 2)
        return false;
    for (size_t i = 0; i < eq; ++i)
        if (v[i] < '0' || v[i] > '9')
            return false;
    if (eq > 19)
        return false;
    for (size_t i = eq + 1; i < v.size(); ++i)
        if (!std::isxdigit(static_cast<unsigned char>(v[i])))
            return false;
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
            if (!parse_key(v))
                die(2, "bad --key " + v + ": expected INSTR=CHORD, a step count and a hex chord");
            if (static_cast<int>(o.keys.size()) == kMaxKeys)
                die(2, "at most 64 --key options");
            o.keys.push_back(v);
        } else if (arg == "--send") {
            o.text = need();
            if (o.text.size() > kMaxText)
                die(2, "--send text is longer than 60000 bytes");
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

bool is_file(const std::string &p) {
    return ::access(p.c_str(), R_OK) == 0;
}

// The demo firmware sits in the build tree beside bin/, or under share/ once installed.
std::string default_rom(const std::string &dir) {
    const std::string candidates[] = {dir + "/../firmware/demo.img",
                                      dir + "/../share/kvdevice/demo.img"};
    for (const std::string &c : candidates)
        if (is_file(c))
            return c;
    die(1, "no firmware image found (looked for " + candidates[0] + " and " + candidates[1] +
               "); give one with --rom");
}

std::string hex_line(const std::string &text, size_t from, size_t count) {
    static const char digits[] = "0123456789ABCDEF";
    std::string line = "S ";
    line.reserve(2 + 2 * count);
    for (size_t i = from; i < from + count; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        line.push_back(digits[c >> 4]);
        line.push_back(digits[c & 15]);
    }
    return line;
}

class Session {
public:
    Session(const Options &o, Phonemix *pm, WavWriter &wav, std::FILE *log)
        : opt_(o), pm_(pm), wav_(wav), log_(log) {}

    // False with a message in error_.
    bool run(KvLive &kv);
    const std::string &error() const { return error_; }
    int phonemes() const { return phonemes_; }

private:
    bool send(KvLive &kv, const std::string &line);
    void take_events();
    bool render_to(uint64_t target, bool stop_at_request);
    double now() const { return static_cast<double>(cycles_) / kClockHz; }
    // Output samples that cover the emulated time so far.
    uint64_t samples_due() const {
        return static_cast<uint64_t>(static_cast<unsigned __int128>(cycles_) *
                                     static_cast<unsigned>(opt_.rate) / kClockHz);
    }

    const Options &opt_;
    Phonemix *pm_;
    WavWriter &wav_;
    std::FILE *log_;
    KvAnswer answer_;
    std::vector<KvEvent> pending_;
    uint64_t cycles_ = 0;
    uint64_t samples_ = 0;
    uint64_t last_activity_ = 0;
    bool told_ready_ = false;  // what kv_live's chip shows the firmware
    bool ctl_ = false;         // CTL bit of the last register-3 write
    bool saw_xon_ = false;
    int phonemes_ = 0;
    std::vector<double> audio_ = std::vector<double>(4096);
    std::vector<int16_t> pcm_ = std::vector<int16_t>(4096);
    std::string error_;
};

bool Session::send(KvLive &kv, const std::string &line) {
    if (!kv.command(line, answer_)) {
        error_ = kv.error();
        return false;
    }
    cycles_ = answer_.cycles;
    pending_.insert(pending_.end(), answer_.events.begin(), answer_.events.end());
    return true;
}

// Hands the firmware's latest register writes to the chip model, at the current audio time.
void Session::take_events() {
    for (const KvEvent &e : pending_) {
        last_activity_ = cycles_;
        if (e.kind == 'W') {
            // kv_live's side of the handshake: a phoneme written with CTL clear makes its chip
            // busy, whatever we last told it, so the next request must be passed on afresh.
            if (e.a == 3)
                ctl_ = (e.b & 0x80) != 0;
            if (e.a == 0 && !ctl_) {
                ++phonemes_;
                told_ready_ = false;
            }
            phonemix_write(pm_, e.a, e.b);
            if (log_)
                std::fprintf(log_, "%.6f W %d %02X\n", now(), e.a, e.b);
        } else {
            if (e.a == 0x11)
                saw_xon_ = true;
            if (log_)
                std::fprintf(log_, "%.6f T %02X\n", now(), e.a);
        }
    }
    pending_.clear();
}

// Produces audio up to sample `target`. With stop_at_request it stops where the chip asks for
// a phoneme that the firmware has not yet been told about.
bool Session::render_to(uint64_t target, bool stop_at_request) {
    while (samples_ < target) {
        int req = phonemix_request(pm_);
        if (stop_at_request && req && !told_ready_)
            return true;
        int n = static_cast<int>(std::min<uint64_t>(target - samples_, audio_.size()));
        int got = (req || !stop_at_request) ? phonemix_run(pm_, n, audio_.data())
                                            : phonemix_run_until_request(pm_, n, audio_.data());
        if (got > 0) {
            pmx_pcm16(audio_.data(), got, 1.0, pcm_.data());
            if (!wav_.write(pcm_.data(), static_cast<size_t>(got))) {
                error_ = wav_.error();
                return false;
            }
            samples_ += static_cast<uint64_t>(got);
        } else if (!phonemix_request(pm_)) {
            break;  // nothing produced and nothing to wait for
        }
    }
    return true;
}

bool Session::run(KvLive &kv) {
    const uint64_t cap = static_cast<uint64_t>(opt_.seconds * static_cast<double>(kClockHz));
    const std::string &text = opt_.text;
    bool text_sent = text.empty();
    double next_progress = kProgressSeconds;

    if (!send(kv, "LIVE"))
        return false;
    for (;;) {
        take_events();
        if (!render_to(samples_due(), true))
            return false;

        int req = phonemix_request(pm_);
        if (req != static_cast<int>(told_ready_)) {
            if (!send(kv, req ? "A 1" : "A 0"))
                return false;
            told_ready_ = req != 0;
            if (log_)
                std::fprintf(log_, "%.6f A %d\n", now(), req);
        }

        if (!text_sent && (saw_xon_ || cycles_ >= kReadyWaitClocks)) {
            for (size_t at = 0; at < text.size(); at += kTextPerLine)
                if (!send(kv, hex_line(text, at, std::min(kTextPerLine, text.size() - at))))
                    return false;
            if (log_)
                std::fprintf(log_, "%.6f S %zu\n", now(), text.size());
            text_sent = true;
            last_activity_ = cycles_;
        }

        if (text_sent && pending_.empty() && cycles_ - last_activity_ >= kQuietClocks)
            break;
        if (cycles_ >= cap)
            break;

        if (!send(kv, "R " + std::to_string(kChunkClocks)))
            return false;
        if (now() >= next_progress) {
            std::fprintf(stderr, "kv_speak: %.0f s emulated, %d phonemes\n", now(), phonemes_);
            next_progress += kProgressSeconds;
        }
    }
    take_events();
    return render_to(samples_due(), false);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("kv_speak %s\n", KVDEVICE_VERSION);
        return 0;
    }
    Options opt = parse_options(argc, argv);
    if (opt.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    const std::string dir = exe_dir();
    if (opt.kv_live.empty())
        opt.kv_live = dir + "/kv_live";
    if (::access(opt.kv_live.c_str(), X_OK) != 0)
        die(1, "cannot run kv_live at " + opt.kv_live + ": " + std::strerror(errno) +
                   " (give its path with --kv-live)");
    if (opt.rom.empty())
        opt.rom = default_rom(dir);

    std::FILE *log = nullptr;
    if (!opt.log.empty()) {
        log = std::fopen(opt.log.c_str(), "w");
        if (!log)
            die(1, "cannot write " + opt.log + ": " + std::strerror(errno));
    }

    WavWriter wav;
    if (!wav.open(opt.out, opt.rate))
        die(1, wav.error());

    std::vector<unsigned char> params(static_cast<size_t>(phonemix_params_size()));
    phonemix_default_params(params.data());
    Phonemix *pm = phonemix_new(params.data(), phonemix_default_rom(), opt.rate);
    if (!pm) {
        wav.discard();
        die(1, "cannot create the speech model");
    }

    std::vector<std::string> args = {opt.rom};
    if (!opt.state_in.empty()) {
        args.push_back("--state-in");
        args.push_back(opt.state_in);
    }
    for (const std::string &k : opt.keys) {
        args.push_back("--key");
        args.push_back(k);
    }

    KvLive kv;
    std::string failure;
    int phonemes = 0;
    if (!kv.start(opt.kv_live, args)) {
        failure = kv.error();
    } else {
        Session session(opt, pm, wav, log);
        if (!session.run(kv))
            failure = session.error();
        phonemes = session.phonemes();
        kv.quit();
    }
    phonemix_free(pm);
    if (log && std::fclose(log) != 0 && failure.empty())
        failure = "cannot write " + opt.log + ": " + std::strerror(errno);

    if (failure.empty() && !wav.close())
        failure = wav.error();
    if (!failure.empty()) {
        wav.discard();
        die(1, failure);
    }
    std::fprintf(stderr, "kv_speak: wrote %s: %.2f s at %d Hz, %d phonemes\n", opt.out.c_str(),
                 static_cast<double>(wav.samples()) / opt.rate, opt.rate, phonemes);
    return 0;
}
