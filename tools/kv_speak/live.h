// The live mode of kv_speak (--play): a kvhost session played through the audio output as it is
// produced, with the keyboard or standard input talking to the device.
//
// Pacing: the audio device's consumption is the clock. The emulation runs exchange by exchange
// only while fewer than `ahead_ms` of audio wait for the device, then sleeps until the device
// has taken enough or input arrives. So the sound follows the wall clock (the device plays at
// its rate) without drifting from the sound card's own clock, and a key press is heard after
// about ahead_ms plus the device's buffer. Before the periodic task (a state save, which may
// take a while on a busy disk) the emulation runs further ahead, to kMaxAheadMs, so the task
// has that long before the sound would break up. Each underrun of the device (the machine was
// busier than the lead allowed for) adds kGrowAheadMs to the lead, up to kGrowAheadToMs.
//
// Input, when standard input is a terminal (see live_terminal.h for how keys are read):
//   typed characters   go to the device's serial line as they are typed; Enter sends a newline
//   Tab                toggles the chord mode: F D S A J K L are the seven key bits (F = bit 0
//                      ... L = bit 6); keys pressed together form one chord, pressed on the
//                      device when they are released
//   ? or F1            the help (? as the first character of a line, or in the chord mode)
//   Ctrl-D             quits once the device has finished speaking; Esc quits at once
//   Ctrl-C             quits at once, as the signal it is
// What the device sends back on its serial line (its echo) is shown as it arrives; the live
// mode's own messages are whole lines of their own, so that a screen reader reads them as they
// come, and nothing on screen is redrawn.
// Otherwise standard input is read as lines of text, each sent to the device as it arrives; at
// the end of input the live mode quits once the device has finished speaking.
//
// SIGINT, SIGTERM, SIGHUP and SIGQUIT end the run at once, with the terminal restored and the
// audio produced so far handed to the samples hook, and are reported in the result.
//
// Leaves out: a full-screen display (on purpose: plain lines serve screen readers), choosing
// among several audio outputs (SDL's default is used; SDL_AUDIODRIVER picks the driver), and
// changing the pacing while it runs.
#pragma once

#include "live_audio.h"
#include "playback_feed.h"

#include "kvhost/kvhost.h"

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct LiveConfig {
    int input_fd = 0;
    std::FILE *screen = stdout;    // the echo and the live mode's messages
    std::FILE *report = stderr;    // the statistics line at the end
    double ahead_ms = 15;          // audio kept waiting for the device
    int device_frames = 0;         // the device's callback buffer, in samples (0: 5 ms)
    double periodic_seconds = 30;  // wall time between calls of the periodic hook
    double max_seconds = 0;        // end at this emulated time (0: no limit)
};

struct LiveHooks {
    // Every event the session yields, in order (kv_speak's --log).
    std::function<void(const KvHostEvent &)> event;
    // Every sample the session produces, as played (kv_speak's -o); false stops the run with
    // the message left in the string.
    std::function<bool(const double *samples, int count, std::string &error)> samples;
    // Called every periodic_seconds of wall time, and not at the end (the caller does what it
    // does at the end itself); false stops the run with the message left in the string.
    std::function<bool(std::string &error)> periodic;
};

struct LiveResult {
    bool ok = false;
    int signal = 0;     // the signal that ended the run, or 0
    std::string error;  // why it failed, when !ok
    double played_seconds = 0;
    uint64_t underruns = 0;
    double underrun_seconds = 0;            // the silence the underruns put in
    double ahead_ms = 0;                    // the lead at the end
    std::vector<double> latencies_ms;       // key press to first audible sample
    std::vector<double> path_latencies_ms;  // key press to the first sample after it
};

class LivePlayer {
public:
    static constexpr double kMaxAheadMs = 100;
    static constexpr double kGrowAheadMs = 5;     // more lead after an underrun ...
    static constexpr double kGrowAheadToMs = 50;  // ... up to this

    explicit LivePlayer(const LiveConfig &config) : config_(config) {}

    // Opens the audio output; a separate step so that it is checked before any output file
    // is touched. False with error().
    bool open_audio(int rate);
    // Runs the session until the user quits, the input ends and the speech is over, a signal
    // arrives, or a hook or the machine fails. Prints the statistics line at the end.
    LiveResult run(KvHost *h, const LiveHooks &hooks);

    const std::string &error() const { return error_; }

private:
    LiveConfig config_;
    std::unique_ptr<PlaybackFeed> feed_;
    LiveAudio audio_;
    std::string error_;
};

// The statistics line: what was played, the underruns, and the key-to-sound times.
std::string live_summary(const LiveResult &r);
