/*
 * Lets SDL's audio thread pull samples out of a PlaybackFeed. open() hands SDL the feed's address,
 * start() unpauses the device, and from then on feed_callback runs on SDL's thread until close().
 * The feed must therefore outlive the open device.
 */
#include "live_audio.h"

#ifdef KV_HAVE_SDL2

#    include <SDL2/SDL.h>

#    include <chrono>

namespace {

// Passes on the time the request came in, and turns SDL's byte count into samples: 480 bytes ask
// for 240.
void feed_callback(void *user, Uint8 *stream, int bytes) {
    const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    static_cast<PlaybackFeed *>(user)->fill(reinterpret_cast<int16_t *>(stream),
                                            static_cast<size_t>(bytes) / sizeof(int16_t), now);
}

}  // namespace

bool LiveAudio::open(int rate, int frames, PlaybackFeed &feed) {
    // Reopening releases the earlier device and its feed first.
    close();
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        error_ = std::string("cannot start the audio output: ") + SDL_GetError();
        return false;
    }
    sdl_up_ = true;
    SDL_AudioSpec want{};
    SDL_AudioSpec have{};
    want.freq = rate;
    want.format = AUDIO_S16SYS;
    want.channels = 1;
    want.samples = static_cast<Uint16>(frames);
    want.callback = feed_callback;
    want.userdata = &feed;
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (device_ == 0) {
        // The message is copied before close() makes further SDL calls; close() then undoes the
        // subsystem start.
        error_ = std::string("cannot open the audio output: ") + SDL_GetError();
        close();
        return false;
    }
    frames_ = have.samples;
    const char *d = SDL_GetCurrentAudioDriver();
    driver_ = d ? d : "";
    return true;
}

void LiveAudio::start() {
    if (device_) SDL_PauseAudioDevice(device_, 0);
}

void LiveAudio::close() {
    if (device_) {
        SDL_CloseAudioDevice(device_);  // waits for the callback to return
        device_ = 0;
    }
    // SDL counts subsystem starts, so each successful one is matched by a single quit.
    if (sdl_up_) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        sdl_up_ = false;
    }
}

#else

bool LiveAudio::open(int, int, PlaybackFeed &) {
    error_ = "--play is not available: this kv_speak was built without SDL2 (libsdl2-dev)";
    return false;
}

void LiveAudio::start() {}

void LiveAudio::close() {}

#endif
