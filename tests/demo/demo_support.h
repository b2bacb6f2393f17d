// Test support for the demo firmware and kv_speak: a kv_live session with time-stamped events
// and a stand-in for the speech chip's timing, a reading of the speech-register writes as
// utterances, a child-process runner, and a WAV reader with simple audio measurements.
#pragma once

#include "kvhost/kvlive_client.h"
#include "kvlive/device_constants.h"

#include <cstdint>
#include <string>
#include <vector>

namespace demo {

constexpr uint64_t kClockHz = kvdevice::kClockHz;
constexpr uint64_t kMs = kClockHz / 1000;

// Phoneme codes used by the expectations.
enum Phoneme : uint8_t {
    PA = 0x00,
    E = 0x01,
    Y = 0x03,
    A = 0x08,
    EH = 0x0A,
    EH1 = 0x0B,
    AH1 = 0x0F,
    OU = 0x12,
    U = 0x16,
    U1 = 0x17,
    UH = 0x18,
    ER = 0x1C,
    L = 0x20,
    L1 = 0x21,
    LF = 0x22,
    W = 0x23,
    D = 0x25,
    K = 0x29,
    HF = 0x2C,
    S = 0x30,
    V = 0x33,
    F = 0x34,
    N = 0x38
};

struct TimedEvent {
    uint64_t cycles;  // clock total of the answer that carried the event
    KvEvent event;
};

// kv_live running the demo firmware.
class Device {
public:
    explicit Device(const std::vector<std::string> &extra_args = {});

    // Runs `clocks` more clocks in pieces of `chunk`, keeping the events.
    void run(uint64_t clocks, uint64_t chunk = kMs);
    void command(const std::string &line);
    void go_live() { command("LIVE"); }
    void send_text(const std::string &text);

    // Live pacing with a stand-in for the chip: every phoneme takes `phoneme_clocks`, after
    // which the host reports the chip ready (A 1). Runs until `clocks` have passed or `done`
    // says so after an exchange.
    template <class Done>
    void run_live(uint64_t clocks, uint64_t phoneme_clocks, Done done);
    void run_live(uint64_t clocks, uint64_t phoneme_clocks) {
        run_live(clocks, phoneme_clocks, [] { return false; });
    }

    std::vector<TimedEvent> events;
    uint64_t cycles = 0;

private:
    void take(const KvAnswer &a);
    KvLive kv_;
    bool ctl_ = false;
    bool chip_busy_ = false;
    uint64_t busy_since_ = 0;
};

template <class Done>
void Device::run_live(uint64_t clocks, uint64_t phoneme_clocks, Done done) {
    const uint64_t end = cycles + clocks;
    while (cycles < end) {
        run(kMs);
        if (chip_busy_ && cycles - busy_since_ >= phoneme_clocks) {
            command("A 1");
            chip_busy_ = false;
        }
        if (done()) break;
    }
}

// The firmware's pronunciations, read from the lexicon its word tables are made from, so that
// expectations name words rather than phoneme codes.
class Lexicon {
public:
    Lexicon();
    // Phoneme codes of a dictionary word, or of a named string ("=l_a"); fails the test and
    // gives nothing for a name the lexicon lacks.
    std::vector<uint8_t> codes(const std::string &name) const;
    // The codes of the words of `text`, one after the other.
    std::vector<uint8_t> words(const std::string &text) const;

private:
    std::vector<std::pair<std::string, std::vector<uint8_t>>> entries_;
};

// One stretch of speech between two rests of the chip, read from the register writes.
struct Utterance {
    int mode = -1;                       // DR bits of the last register-0 write in standby
    bool regs_under_ctl = false;         // registers 1, 2 and 4 were written in standby
    int filter = -1;                     // register 4 as written in standby
    std::vector<uint8_t> writes;         // register-0 values written with CTL clear, in order
    bool rested = false;                 // ended in standby with the request mode switched off
    std::vector<uint8_t> codes() const;  // the writes' phoneme codes (bits 5-0)
};
std::vector<Utterance> utterances(const std::vector<TimedEvent> &events);

// The phonemes written while the chip speaks (register 0 with CTL clear), each with the value
// register 1 (the pitch) had when it was written, and register 2 (rate) and 3 (amplitude).
// The first phoneme after CTL is cleared is the utterance's lead-in.
struct Spoken {
    uint8_t code, reg0, pitch, reg2, reg3;
    bool lead_in;
};
std::vector<Spoken> spoken(const std::vector<TimedEvent> &events);

// Cycle stamps of the phoneme writes (register 0 with CTL clear).
std::vector<uint64_t> phoneme_times(const std::vector<TimedEvent> &events);

// The bytes the firmware sent on its serial line, without XON and XOFF.
std::string echoed(const std::vector<TimedEvent> &events);
// Indices (in order) of the serial events carrying `byte`.
std::vector<size_t> serial_positions(const std::vector<TimedEvent> &events, uint8_t byte);

std::string demo_image();
std::string kv_live_path();
std::string kv_speak_path();

// A fresh directory under the test's temporary folder, removed with its contents at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    std::string path(const std::string &name) const { return dir_ + "/" + name; }

private:
    std::string dir_;
};

struct ProcessResult {
    int status = -1;  // exit status, -1 when killed by a signal
    std::string out;
    std::string err;
};
// Runs argv[0] with the rest of argv, `input` as its standard input.
ProcessResult run_process(const std::vector<std::string> &argv, const std::string &input = {});

struct Wav {
    int format = 0, channels = 0, rate = 0, bits = 0;
    std::vector<double> samples;  // -1..1
    double seconds() const { return rate ? static_cast<double>(samples.size()) / rate : 0; }
};
bool read_wav(const std::string &path, Wav &wav);

double rms(const std::vector<double> &x, size_t from, size_t count);
double db(double level);
// Zero crossings per second over the stretch.
double zero_crossing_rate(const std::vector<double> &x, size_t from, size_t count, int rate);
// Strongest periodicity between 60 and 400 Hz by autocorrelation: {frequency, normalized peak}.
std::pair<double, double> pitch(const std::vector<double> &x, size_t from, size_t count, int rate);
// Share of the stretch's energy between lo and hi Hz (DFT of the stretch).
double band_share(const std::vector<double> &x, size_t from, size_t count, int rate, double lo,
                  double hi);

}  // namespace demo
