// LiveAudio: the system's audio output for the live mode, through SDL2, fed from a
// PlaybackFeed by SDL's audio thread.
//
// The device is opened for 16-bit mono at the session's rate with a short buffer (SDL converts
// when the hardware wants another format). It stays paused until start(), so the feed can be
// filled ahead first. SDL's own drivers serve the tests: SDL_AUDIODRIVER=dummy discards the
// sound at the device's pace, SDL_AUDIODRIVER=disk with SDL_DISKAUDIOFILE=FILE writes the raw
// samples to FILE.
//
// Built without SDL2 (KV_HAVE_SDL2 undefined), open() fails with a message saying so.
#pragma once

#include "playback_feed.h"

#include <cstdint>
#include <string>

class LiveAudio {
public:
    LiveAudio() = default;
    LiveAudio(const LiveAudio &) = delete;
    LiveAudio &operator=(const LiveAudio &) = delete;
    ~LiveAudio() { close(); }

    // Opens the output with a callback buffer of `frames` samples. False with error() set.
    bool open(int rate, int frames, PlaybackFeed &feed);
    void start();
    // Stops the callback; after this the feed's results are final.
    void close();

    int frames() const { return frames_; }  // the buffer SDL granted
    const std::string &driver() const { return driver_; }
    const std::string &error() const { return error_; }

private:
    uint32_t device_ = 0;
    bool sdl_up_ = false;
    int frames_ = 0;
    std::string driver_;
    std::string error_;
};
