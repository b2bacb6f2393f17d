/*
 * Turns terminal bytes into keys and groups key bits into chords, with the terminal in raw mode
 * meanwhile. The decoder and the grouper own no clock: the caller passes in now_ms, sleeps no
 * longer than deadline() and then calls poll(). RawTerminal shares its saved settings with the
 * exit hook and the fatal signal handlers through file-level variables.
 */
#include "live_terminal.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <termios.h>
#include <unistd.h>

namespace {

// What the signal handlers and exit() need to put the terminal back. One raw terminal at a
// time; the handlers only read these.
struct termios g_saved;
// -1 means there is nothing to put back.
volatile sig_atomic_t g_fd = -1;

const int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
struct sigaction g_previous[sizeof kFatalSignals / sizeof kFatalSignals[0]];
bool g_handlers_installed = false;

void put_back() {
    const int fd = g_fd;
    if (fd >= 0) ::tcsetattr(fd, TCSANOW, &g_saved);
}

// Restores the terminal, then lets the signal do what it did before (the default action, or
// a sanitizer's report).
void on_fatal(int sig) {
    put_back();
    for (size_t i = 0; i < sizeof kFatalSignals / sizeof kFatalSignals[0]; ++i)
        if (kFatalSignals[i] == sig) ::sigaction(sig, &g_previous[i], nullptr);
    ::raise(sig);
}

void install_handlers() {
    // A second installation would record on_fatal as its own previous action, and its raise()
    // would then loop.
    if (g_handlers_installed) return;
    g_handlers_installed = true;
    std::atexit(put_back);
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_fatal;
    sigemptyset(&sa.sa_mask);
    // Keeps the signal unblocked inside its handler, so raise() in on_fatal acts at once.
    sa.sa_flags = SA_NODEFER;
    for (size_t i = 0; i < sizeof kFatalSignals / sizeof kFatalSignals[0]; ++i)
        ::sigaction(kFatalSignals[i], &sa, &g_previous[i]);
}

}  // namespace

bool RawTerminal::enter(int fd) {
    // Otherwise a second enter() would save the raw settings as the ones to return to.
    restore();
    struct termios t;
    if (!::isatty(fd) || ::tcgetattr(fd, &t) != 0) {
        error_ = std::string("not a terminal: ") + std::strerror(errno);
        return false;
    }
    g_saved = t;
    t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | IEXTEN);
    // Without ICRNL Enter arrives as \r; without IXON Ctrl-S and Ctrl-Q arrive as bytes.
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | ISTRIP);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    t.c_cc[VSUSP] = _POSIX_VDISABLE;
    install_handlers();
    // Set once g_saved is filled but before the mode changes, so a fatal signal in between still
    // finds the terminal to restore.
    g_fd = fd;
    if (::tcsetattr(fd, TCSANOW, &t) != 0) {
        error_ = std::string("cannot set up the terminal: ") + std::strerror(errno);
        g_fd = -1;
        return false;
    }
    fd_ = fd;
    return true;
}

void RawTerminal::restore() {
    if (fd_ < 0) return;
    // put_back() needs g_fd, so it is cleared afterwards.
    put_back();
    g_fd = -1;
    fd_ = -1;
}

void KeyDecoder::feed(const char *bytes, size_t count, int64_t now_ms, std::vector<Key> &keys) {
    // An ESC that has already timed out must not swallow these bytes: ESC at 1000 and [ at 1045
    // give Escape and a Char, while [ at 1020 opens a sequence.
    poll(now_ms, keys);
    for (size_t i = 0; i < count; ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (!seq_.empty()) {
            seq_.push_back(static_cast<char>(c));
            if (seq_.size() == 2) {
                // ESC [ and ESC O open a sequence; ESC and any other key is Alt with it.
                if (c != '[' && c != 'O') seq_.clear();
                continue;
            }
            const bool ss3 = seq_[1] == 'O';
            // The second [ lies within the final-byte range, so ESC [ [ is held open for one more
            // byte.
            const bool console_f = seq_.size() == 3 && seq_[1] == '[' && c == '[';
            // A CSI sequence ends with its final byte, 0x40-0x7E; SS3 is one byte long.
            if (ss3 || (!console_f && c >= 0x40 && c <= 0x7E) || seq_.size() > 16 ||
                (seq_.size() == 4 && seq_[2] == '['))
                finish_sequence(keys);
            continue;
        }
        switch (c) {
        case 0x1B:
            seq_.assign(1, '\x1b');
            esc_at_ = now_ms;
            break;
        case '\r':
        case '\n': keys.push_back({Key::Enter, c}); break;
        case '\t': keys.push_back({Key::Tab, c}); break;
        case 0x04:  // Ctrl-D
            keys.push_back({Key::EndOfInput, c});
            break;
        default: keys.push_back({Key::Char, c}); break;
        }
    }
}

void KeyDecoder::finish_sequence(std::vector<Key> &keys) {
    if (seq_ == "\x1bOP" || seq_ == "\x1b[11~" || seq_ == "\x1b[[A") keys.push_back({Key::Help, 0});
    seq_.clear();
}

void KeyDecoder::poll(int64_t now_ms, std::vector<Key> &keys) {
    // Size 1 means only the ESC has come; a second byte stops this timeout.
    if (seq_.size() == 1 && now_ms - esc_at_ >= kEscapeMs) {
        seq_.clear();
        keys.push_back({Key::Escape, 0x1B});
    }
}

int64_t KeyDecoder::deadline() const { return seq_.size() == 1 ? esc_at_ + kEscapeMs : -1; }

unsigned ChordGrouper::bit_of(unsigned char c) {
    static const char keys[] = "fdsajkl";
    for (unsigned i = 0; keys[i]; ++i)
        if (c == static_cast<unsigned char>(keys[i]) ||
            c == static_cast<unsigned char>(keys[i] - 'a' + 'A'))
            return 1u << i;
    return 0;
}

// A repeated key leaves the set unchanged but restarts the gap. The gap is checked only in poll(),
// so poll before adding a later key.
void ChordGrouper::key(unsigned bit, int64_t now_ms) {
    chord_ |= bit;
    last_ = now_ms;
}

// F at 0 ms and D at 10 ms make chord 3: poll(79) returns 0, poll(80) returns 3 and empties the
// set.
unsigned ChordGrouper::poll(int64_t now_ms) {
    if (chord_ == 0 || now_ms - last_ < kGapMs) return 0;
    const unsigned c = chord_;
    chord_ = 0;
    return c;
}

int64_t ChordGrouper::deadline() const { return chord_ ? last_ + kGapMs : -1; }
