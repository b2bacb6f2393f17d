// The live mode's keyboard: a terminal in raw mode, the keys read from it, and the grouping of
// chord keys into chords.
//
// RawTerminal turns off line editing and echo (the device echoes what it receives, so what
// shows on screen is what the device got) and leaves output processing and the signal keys on:
// Ctrl-C still interrupts, as a signal the live loop answers by quitting cleanly. Suspending
// (Ctrl-Z) is switched off while the live mode runs, since a stopped process cannot feed the
// audio. The saved settings come back on every way out: restore() or the destructor, exit(),
// and the fatal signals, whose handlers put the terminal back before the signal goes on.
//
// KeyDecoder turns the bytes into keys. Escape sequences (cursor and function keys) are read
// whole; only F1 (ESC O P, ESC [ 1 1 ~, or the Linux console's ESC [ [ A) means something, the
// rest are dropped, and so is Alt with a key (ESC and the key at once). A lone ESC is the
// Escape key once nothing has followed it for kEscapeMs.
//
// ChordGrouper: a terminal reports presses but no releases, and a held key only repeats once
// its auto-repeat starts. So a chord is the set of chord keys that arrive less than kGapMs
// apart: keys pressed together reach the terminal within a few milliseconds of each other, and
// kGapMs is longer than an auto-repeat interval, so the repeats of held keys keep the chord
// open. The chord is complete, as if all its keys were released, once no chord key has arrived
// for kGapMs. A chord held past the terminal's auto-repeat delay (about half a second) is taken
// on the gap after the press and again when its repeats stop, as a held letter repeats.
//
// Leaves out: key releases (a terminal has none to give), the function keys other than F1,
// the cursor keys and line editing (each character has gone to the device already).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class RawTerminal {
public:
    RawTerminal() = default;
    RawTerminal(const RawTerminal &) = delete;
    RawTerminal &operator=(const RawTerminal &) = delete;
    ~RawTerminal() { restore(); }

    // Enters raw mode on `fd`. False with error() when fd is not a terminal or refuses.
    bool enter(int fd);
    void restore();
    bool active() const { return fd_ >= 0; }
    const std::string &error() const { return error_; }

private:
    int fd_ = -1;
    std::string error_;
};

struct Key {
    enum Kind { Char, Enter, Tab, Escape, EndOfInput, Help };
    Kind kind;
    unsigned char c;  // the byte, for Char
};

class KeyDecoder {
public:
    static constexpr int64_t kEscapeMs = 40;

    // Decodes `count` bytes that arrived at `now_ms`, appending the keys to `keys`.
    void feed(const char *bytes, size_t count, int64_t now_ms, std::vector<Key> &keys);
    // A lone ESC becomes the Escape key once kEscapeMs have passed without a follower.
    void poll(int64_t now_ms, std::vector<Key> &keys);
    // When poll() may next produce a key, or -1.
    int64_t deadline() const;

private:
    void finish_sequence(std::vector<Key> &keys);

    std::string seq_;  // an escape sequence read so far, from its ESC
    int64_t esc_at_ = 0;
};

class ChordGrouper {
public:
    static constexpr int64_t kGapMs = 70;

    // The key bit of a chord key (F D S A J K L: bits 0 to 6, either case), or 0.
    static unsigned bit_of(unsigned char c);

    void key(unsigned bit, int64_t now_ms);
    // The chord completed by now_ms, or 0.
    unsigned poll(int64_t now_ms);
    // When poll() may next complete a chord, or -1.
    int64_t deadline() const;
    bool open() const { return chord_ != 0; }

private:
    unsigned chord_ = 0;
    int64_t last_ = 0;
};
