/*
 * Runs an emulated device in real time, playing its sound while typed keys or piped text are sent
 * to it. LivePlayer hands each run to a LiveRun, whose loop steps the session until enough samples
 * wait in the PlaybackFeed, passes on pending text, then sleeps until more samples are needed,
 * input arrives or a timer is due. Samples and events also go to the caller's hooks, and the
 * device's text to the Screen. Two flags end the loop: input_ended_ lets the speech finish first,
 * quit_now_ does not; stop signals arrive through g_stop_signal. A first lead of samples is made
 * before the audio starts.
 */
#include "live.h"

#include "live_terminal.h"

#include "phonemix/phonemix.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t kTextPiece = 1024;  // bytes handed to kvhost_send at a time
// Exchanges run before the input is looked at again (32 ms of emulated time), so that a
// machine too slow to keep up still reads the keys as they come.
constexpr int kStepsPerTurn = 8;
// Exchanges that cover the larger lead taken before the periodic task.
constexpr int kStepsForMaxAhead =
    static_cast<int>(LivePlayer::kMaxAheadMs * KVHOST_CLOCK_HZ / 1000 / KVHOST_STEP_CLOCKS) + 1;

const char kIntro[] = "kv_speak live: type to talk to the device. Tab: chord keys, F1: help, "
                      "Esc: quit.";

const char kHelp[] =
    "Keys of the live mode:\n"
    "  typing        every character goes to the device as you type it; Enter sends a newline\n"
    "  Tab           switches between typing and the chord mode\n"
    "  chord mode    F D S A J K L are the seven chord keys, key bits 0 to 6:\n"
    "                  F = 1, D = 2, S = 4, A = 8, J = 16, K = 32, L = 64\n"
    "                press the keys of a chord together and let go; the chord is taken\n"
    "                when no chord key has come for a moment (70 ms), and the device gets\n"
    "                the sum of its keys (the demo firmware says chords 1 to 26 as a to z)\n"
    "  F1, or ?      this help (? in the chord mode, or as the first character of a line)\n"
    "  Ctrl-D        quit once the device has finished speaking\n"
    "  Esc, Ctrl-C   quit at once\n"
    "What the device sends back is shown as it arrives.";

// Written by the handler and read by the loop, hence volatile sig_atomic_t. Zero means that no
// stop signal has come.
volatile sig_atomic_t g_stop_signal = 0;

void on_stop(int sig) { g_stop_signal = sig; }

// Stop signals end the run through the loop, so that the terminal and the output are finished
// in order; a closed screen must not kill the run either. The previous handlers come back at
// the end of the run.
class StopSignals {
public:
    StopSignals() {
        g_stop_signal = 0;
        struct sigaction sa;
        // Clearing the struct leaves SA_RESTART unset, so a read cut short by a stop signal
        // returns EINTR and the loop gets to look at g_stop_signal.
        std::memset(&sa, 0, sizeof sa);
        sa.sa_handler = on_stop;
        sigemptyset(&sa.sa_mask);
        for (size_t i = 0; i < kCount; ++i) ::sigaction(kSignals[i], &sa, &previous_[i]);
        struct sigaction ignore;
        std::memset(&ignore, 0, sizeof ignore);
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGPIPE, &ignore, &previous_pipe_);
    }
    ~StopSignals() {
        for (size_t i = 0; i < kCount; ++i) ::sigaction(kSignals[i], &previous_[i], nullptr);
        ::sigaction(SIGPIPE, &previous_pipe_, nullptr);
    }

private:
    static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    static constexpr size_t kCount = sizeof kSignals / sizeof kSignals[0];
    struct sigaction previous_[kCount];
    struct sigaction previous_pipe_;
};

// The steady clock does not jump when the wall clock is set, so wake times and intervals built on
// it hold.
int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Same clock as now_ns(), so the loop can turn a key deadline in milliseconds into nanoseconds by
// multiplying by 1000000.
int64_t now_ms() { return now_ns() / 1000000; }

// The screen: the device's echo as it comes, and messages on lines of their own.
class Screen {
public:
    explicit Screen(std::FILE *f) : f_(f) {}

    void echo(uint8_t b) {
        if (b == '\n') {
            std::fputc('\n', f_);
            column_ = 0;
        } else if (b >= 0x20 && b != 0x7F) {  // XON, XOFF and other controls are not shown
            std::fputc(b, f_);
            ++column_;
        }
    }
    void line(const std::string &text) {
        // Device text left in mid-line is ended first, so a message never runs on behind it.
        if (column_ > 0) std::fputc('\n', f_);
        std::fputs(text.c_str(), f_);
        std::fputc('\n', f_);
        column_ = 0;
        flush();
    }
    void flush() { std::fflush(f_); }

private:
    std::FILE *f_;
    size_t column_ = 0;
};

// Bit i of the chord names keys[i]: 5 has bits 0 and 2 set and gives "chord 5: F S".
std::string chord_text(unsigned chord) {
    static const char keys[] = "FDSAJKL";
    std::string s = "chord " + std::to_string(chord) + ":";
    for (int i = 0; i < 7; ++i)
        if (chord & (1u << i)) {
            s += ' ';
            s += keys[i];
        }
    return s;
}

// State of a single run. The configuration, hooks, feed and audio are held by reference, so they
// must outlive it, and the ending flags are never reset.
class LiveRun {
public:
    LiveRun(const LiveConfig &c, KvHost *h, const LiveHooks &hooks, PlaybackFeed &feed,
            LiveAudio &audio)
        : c_(c), h_(h), hooks_(hooks), feed_(feed), audio_(audio), screen_(c.screen),
          rate_(kvhost_rate(h)) {}

    LiveResult run();

private:
    // Rounds to the nearest sample: 25 ms at 22050 Hz is 551.25, so 551.
    size_t samples_for(double ms) const {
        return static_cast<size_t>(std::llround(ms * rate_ / 1000.0));
    }
    bool produce(size_t until, int max_steps = INT_MAX);
    bool take(const double *samples, int n);
    void take_events();
    bool read_input();
    void on_key(const Key &k, int64_t now);
    void press_chord(unsigned chord);
    bool send_pending();
    void send_typed(const char *bytes, size_t n);
    // The limit counts emulated clocks, not time on the wall; zero or less means no limit.
    bool past_limit() const {
        return c_.max_seconds > 0 &&
               static_cast<double>(kvhost_clocks(h_)) >= c_.max_seconds * KVHOST_CLOCK_HZ;
    }
    // Keeps the first error, as later ones may only follow from it. It returns false so that
    // callers can pass the failure on in one statement.
    bool fail(const std::string &msg) {
        if (result_.error.empty()) result_.error = msg;
        return false;
    }

    const LiveConfig &c_;
    KvHost *h_;
    const LiveHooks &hooks_;
    PlaybackFeed &feed_;
    LiveAudio &audio_;
    Screen screen_;
    const int rate_;
    LiveResult result_;

    bool terminal_ = false;
    KeyDecoder decoder_;
    ChordGrouper chords_;
    std::vector<Key> keys_;
    bool chord_mode_ = false;
    // Makes '?' ask for help only as the first character of a line; Enter sets it again.
    bool line_start_ = true;
    bool quit_now_ = false;
    bool input_ended_ = false;  // end of input, or Ctrl-D: quit once the speech is over
    std::string partial_;       // a line of standard input not yet complete
    std::string pending_;       // text waiting for room in the session's queue

    double step_[KVHOST_MAX_STEP_SAMPLES];
    int16_t pcm_[KVHOST_MAX_STEP_SAMPLES];
};

// The feed gets 16-bit samples, the hook the unconverted ones. n must fit pcm_, which is as large
// as the longest step. A hook that returns false ends the run with its message.
bool LiveRun::take(const double *samples, int n) {
    if (n <= 0) return true;
    pmx_pcm16(samples, n, 1.0, pcm_);
    feed_.push(pcm_, static_cast<size_t>(n));
    std::string err;
    if (hooks_.samples && !hooks_.samples(samples, n, err)) return fail(err);
    return true;
}

void LiveRun::take_events() {
    KvHostEvent e;
    bool shown = false;
    while (kvhost_next_event(h_, &e)) {
        if (hooks_.event) hooks_.event(e);
        if (e.kind == 'T') {
            screen_.echo(e.a);
            shown = true;
        }
    }
    // One flush for the whole batch, so that echoed text shows at once without a flush for each
    // character.
    if (shown) screen_.flush();
}

// Runs the session until `until` samples wait for the device, or for max_steps exchanges.
bool LiveRun::produce(size_t until, int max_steps) {
    for (int i = 0; i < max_steps && feed_.queued() < until; ++i) {
        if (past_limit()) {
            // Reaching the limit is an ordinary end, not an error: true is returned, and run()
            // still plays out what is queued.
            input_ended_ = true;
            quit_now_ = true;
            return true;
        }
        const int n = kvhost_step(h_, step_);
        if (n < 0) return fail(kvhost_error(h_));
        take_events();
        if (!take(step_, n)) return false;
    }
    return true;
}

// Sends in order and stops at the first refusal, leaving the rest in pending_ for a later turn.
// With 2500 bytes the pieces are 1024, 1024 and 452.
bool LiveRun::send_pending() {
    while (!pending_.empty()) {
        const size_t n = std::min(pending_.size(), kTextPiece);
        if (kvhost_send(h_, pending_.data(), n) != 0)
            return false;  // the queue is full: again after the next exchanges
        pending_.erase(0, n);
    }
    return true;
}

void LiveRun::send_typed(const char *bytes, size_t n) {
    // Marked before the send, so that the measured latency includes the time the call takes.
    // Unlike piped text, a typed key is not kept in pending_ when the queue is full.
    feed_.mark_press(now_ns());
    if (kvhost_send(h_, bytes, n) != 0)
        screen_.line("(the device is not taking text yet; that key was dropped)");
}

void LiveRun::press_chord(unsigned chord) {
    feed_.mark_press(now_ns());
    if (kvhost_press(h_, chord) != 0) {
        screen_.line("(" + chord_text(chord) + " could not be pressed: " + kvhost_error(h_) + ")");
        return;
    }
    screen_.line(chord_text(chord));
}

void LiveRun::on_key(const Key &k, int64_t now) {
    switch (k.kind) {
    case Key::Escape: quit_now_ = true; return;
    case Key::EndOfInput:
        // The first Ctrl-D waits for the speech to end; a second one quits at once.
        if (input_ended_) {
            quit_now_ = true;
        } else {
            input_ended_ = true;
            screen_.line("Quitting once the device has finished speaking (Esc: at once).");
        }
        return;
    case Key::Help: screen_.line(kHelp); return;
    case Key::Tab:
        // Polling with a time one gap ahead closes a chord still being collected, so its keys are
        // pressed before the mode changes.
        if (unsigned chord = chords_.poll(now + ChordGrouper::kGapMs)) press_chord(chord);
        chord_mode_ = !chord_mode_;
        screen_.line(chord_mode_ ? "Chord mode: keys F D S A J K L. Tab: back to typing."
                                 : "Typing mode.");
        return;
    case Key::Enter:
        if (!chord_mode_) {
            send_typed("\n", 1);
            line_start_ = true;
        }
        return;
    case Key::Char: break;
    }
    if (chord_mode_) {
        // A zero bit means that the character is not a chord key.
        if (unsigned bit = ChordGrouper::bit_of(k.c))
            chords_.key(bit, now);
        else if (k.c == '?')
            screen_.line(kHelp);
        else
            screen_.line("Not a chord key; the chord keys are F D S A J K L, Tab goes back to "
                         "typing.");
        return;
    }
    // The '?' is not sent and line_start_ stays true, so another '?' shows the help again.
    if (k.c == '?' && line_start_) {
        screen_.line(kHelp);
        return;
    }
    const char c = static_cast<char>(k.c);
    send_typed(&c, 1);
    line_start_ = false;
}

// Takes what has arrived on the input. False at a read error.
bool LiveRun::read_input() {
    char buf[4096];
    const ssize_t n = ::read(c_.input_fd, buf, sizeof buf);
    if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) return true;
        return fail(std::string("cannot read the input: ") + std::strerror(errno));
    }
    if (n == 0) {
        if (terminal_) {
            quit_now_ = true;  // the terminal went away
        } else {
            input_ended_ = true;
            // A last line without a newline is still sent when the input ends.
            pending_ += partial_;
            partial_.clear();
        }
        return true;
    }
    if (terminal_) {
        // One time stamp serves all keys of this read, both for decoding and for grouping chords.
        const int64_t now = now_ms();
        keys_.clear();
        decoder_.feed(buf, static_cast<size_t>(n), now, keys_);
        for (const Key &k : keys_) on_key(k, now);
        return true;
    }
    partial_.append(buf, static_cast<size_t>(n));
    // Only whole lines move on: "ab\ncd\nef" puts "ab\ncd\n" into pending_ and keeps "ef" for the
    // next read.
    const size_t end = partial_.rfind('\n');
    if (end != std::string::npos) {
        feed_.mark_press(now_ns());
        pending_.append(partial_, 0, end + 1);
        partial_.erase(0, end + 1);
    }
    return true;
}

LiveResult LiveRun::run() {
    // Declared before the terminal, so it is destroyed after it: the stop handlers stay in place
    // until the terminal has been dealt with.
    StopSignals signals;
    RawTerminal term;
    // Input that is no terminal, or one that cannot be switched over, is read as lines instead of
    // keys.
    terminal_ = ::isatty(c_.input_fd) && term.enter(c_.input_fd);
    if (terminal_) screen_.line(kIntro);

    // At least one sample, as produce() would make nothing for a target of 0.
    size_t ahead = std::max<size_t>(samples_for(c_.ahead_ms), 1);
    const size_t max_ahead = samples_for(LivePlayer::kMaxAheadMs);
    // A configured lead above the growth limit is kept, not cut down to it.
    const size_t ahead_limit = std::max(ahead, samples_for(LivePlayer::kGrowAheadToMs));
    const size_t ahead_step = samples_for(LivePlayer::kGrowAheadMs);
    uint64_t underruns_seen = 0;
    const int64_t period_ns = static_cast<int64_t>(c_.periodic_seconds * 1e9);
    int64_t next_periodic = now_ns() + period_ns;

    // Fills the queue first, so that the device has samples to play as soon as it starts.
    bool ok = produce(ahead);
    feed_.start();
    audio_.start();
    while (ok && !quit_now_) {
        if (g_stop_signal) {
            result_.signal = g_stop_signal;
            break;
        }
        // A machine busier than the lead allows for: more lead from now on.
        if (feed_.underruns() != underruns_seen) {
            underruns_seen = feed_.underruns();
            // The lead only grows during a run, one step for each turn that finds new underruns,
            // up to the limit.
            ahead = std::min(ahead + ahead_step, ahead_limit);
        }
        ok = produce(ahead, kStepsPerTurn);
        if (!ok || quit_now_) break;
        if (hooks_.periodic && period_ns > 0 && now_ns() >= next_periodic) {
            // As many exchanges as the larger lead takes, no more: a machine slower than real
            // time never gets that far ahead, and must still come back to the input.
            ok = produce(max_ahead, kStepsForMaxAhead);
            std::string err;
            if (ok && !hooks_.periodic(err)) ok = fail(err);
            // Counted from the end of the task, so a slow one does not fall due again at once.
            next_periodic = now_ns() + period_ns;
            continue;
        }
        // The result is not needed: whatever was refused is still in pending_, which the next
        // check and the poll setup look at.
        send_pending();
        // All four must hold. Leaving earlier would lose text not yet sent, a chord still being
        // collected or speech not yet finished.
        if (input_ended_ && pending_.empty() && !chords_.open() && kvhost_idle(h_)) break;

        // Sleep until the device has taken enough to need more, or input or a key timer.
        const int64_t now = now_ns();
        const size_t queued = feed_.queued();
        // The surplus over the lead is the time to sleep: 960 queued with a lead of 480 at 48000
        // Hz gives 10 ms. With no surplus the wake time is now.
        int64_t wake =
            now + static_cast<int64_t>(static_cast<double>(queued > ahead ? queued - ahead : 0) *
                                       1e9 / rate_);
        // A negative deadline means that no timer is running.
        for (int64_t d : {decoder_.deadline(), chords_.deadline()})
            if (d >= 0) wake = std::min(wake, d * 1000000);
        if (hooks_.periodic && period_ns > 0) wake = std::min(wake, next_periodic);
        // poll ignores a negative descriptor, which turns the call into a plain sleep. Input at
        // end of file would otherwise count as ready each time and keep the loop spinning.
        struct pollfd p = {c_.input_fd, POLLIN, 0};
        // Text still waiting for the session's queue holds further input back.
        if (input_ended_ || !pending_.empty()) p.fd = -1;
        // A key timer or periodic task may already be overdue; a negative timeout would make ppoll
        // fail.
        const int64_t wait = std::max<int64_t>(wake - now, 0);
        struct timespec ts = {static_cast<time_t>(wait / 1000000000),
                              static_cast<long>(wait % 1000000000)};
        const int r = ::ppoll(&p, 1, &ts, nullptr);
        if (r < 0 && errno != EINTR) {
            ok = fail(std::string("cannot wait for input: ") + std::strerror(errno));
            break;
        }
        // Hang-ups and errors go through read_input() too, where read() tells end of input from a
        // real failure.
        if (r > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR))) ok = read_input();
        // Done even when no input came, since the end of a key timer may be what woke the loop.
        if (terminal_) {
            const int64_t t = now_ms();
            keys_.clear();
            decoder_.poll(t, keys_);
            for (const Key &k : keys_) on_key(k, t);
            if (unsigned chord = chords_.poll(t)) press_chord(chord);
        }
    }

    // The rest of the audio owed for the emulated time so far.
    if (ok) {
        // Events are taken before and after kvhost_finish(), so that those it brings out also
        // reach the hook and the screen.
        take_events();
        int n;
        while (ok && (n = kvhost_finish(h_, step_)) > 0) ok = take(step_, n);
        take_events();
    }
    // Ended by the user or the input: let the device play what waits; otherwise stop now.
    const bool drain = ok && !result_.signal;
    feed_.drain();
    // A stop signal during this wait ends it with samples still queued, and is recorded below.
    if (drain) {
        while (feed_.queued() > 0 && !g_stop_signal) ::usleep(2000);
        // The device's last buffer.
        ::usleep(static_cast<useconds_t>(1e6 * std::max(audio_.frames(), 1) / rate_));
    }
    if (g_stop_signal && !result_.signal) result_.signal = g_stop_signal;
    audio_.close();
    term.restore();

    // Still true after a stop signal or a quit by the user; result_.signal tells the first of
    // these apart.
    result_.ok = ok;
    result_.played_seconds = static_cast<double>(feed_.taken()) / rate_;
    result_.underruns = feed_.underruns();
    result_.underrun_seconds = static_cast<double>(feed_.missing()) / rate_;
    result_.ahead_ms = static_cast<double>(ahead) * 1000.0 / rate_;
    result_.latencies_ms = feed_.latencies_ms();
    result_.path_latencies_ms = feed_.path_latencies_ms();
    return result_;
}

}  // namespace

bool LivePlayer::open_audio(int rate) {
    feed_ = std::make_unique<PlaybackFeed>(rate);
    // Without a configured size the device buffer is 5 ms: 48000 / 200 = 240 frames.
    const int frames = config_.device_frames > 0 ? config_.device_frames : rate / 200;
    if (!audio_.open(rate, frames, *feed_)) {
        error_ = audio_.error();
        return false;
    }
    return true;
}

LiveResult LivePlayer::run(KvHost *h, const LiveHooks &hooks) {
    // The caller may have opened the audio beforehand; otherwise it is opened here at the
    // session's rate. A failure returns before anything is reported.
    if (!feed_ && !open_audio(kvhost_rate(h))) {
        LiveResult r;
        r.error = error_;
        return r;
    }
    LiveRun live(config_, h, hooks, *feed_, audio_);
    LiveResult r = live.run();
    std::fprintf(config_.report, "kv_speak: %s\n", live_summary(r).c_str());
    return r;
}

namespace {

// "median M ms (LO to HI ms)"
std::string spread(std::vector<double> v) {
    // v is a copy, so sorting leaves the caller's order alone. It must hold at least one value.
    // For 4, 10, 6 and 8 the median is (6 + 8) / 2 = 7.
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    const double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    char buf[128];
    std::snprintf(buf, sizeof buf, "median %.1f ms (%.1f to %.1f ms)", median, v.front(), v.back());
    return buf;
}

}  // namespace

std::string live_summary(const LiveResult &r) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "played %.2f s, %llu underruns (%.0f ms of silence put in)",
                  r.played_seconds, static_cast<unsigned long long>(r.underruns),
                  r.underrun_seconds * 1000);
    std::string s = buf;
    // The lead changes only after underruns, so without them the figure would just repeat the
    // starting lead.
    if (r.underruns > 0) {
        std::snprintf(buf, sizeof buf, ", %.0f ms ahead at the end", r.ahead_ms);
        s += buf;
    }
    if (!r.latencies_ms.empty())
        s += "; over " + std::to_string(r.latencies_ms.size()) +
             " presses, key to first audible sample " + spread(r.latencies_ms) +
             ", key to the first sample after it " + spread(r.path_latencies_ms);
    return s;
}
