// The host that the phonemix benchmarks speak with: continuous speech at 44100 Hz with the
// built-in tuning, the next phoneme fed each time the chip requests it (mode 1, CTL clear),
// cycling through vowels, fricatives and closures so that every part of the tick and the
// output path is exercised.
//
// Api names the library's entry points (default_params, default_rom, create, destroy, write,
// request, run_until_request), so that the same speech can drive the linked library (Linked) or
// a build loaded at run time.
#pragma once

#include <cstddef>

#include "phonemix/phonemix.h"
#include "phonemix/registers.h"

namespace speech_host {

constexpr double kRate = 44100.0;
constexpr int kChunk = 1024;
// Vowels, fricatives, closures with and without release, and the pause.
constexpr int kCodes[] = {2, 13, 48, 22, 39, 5, 40, 60, 41, 43, 27, 50, 36, 0, 18, 45, 31, 47};

// The library as linked.
struct Linked {
    decltype(&phonemix_default_params) default_params = phonemix_default_params;
    decltype(&phonemix_default_rom) default_rom = phonemix_default_rom;
    decltype(&phonemix_new) create = phonemix_new;
    decltype(&phonemix_free) destroy = phonemix_free;
    decltype(&phonemix_write) write = phonemix_write;
    decltype(&phonemix_request) request = phonemix_request;
    decltype(&phonemix_run_until_request) run_until_request = phonemix_run_until_request;
};

template <typename Api>
class Speaker {
public:
    Speaker(const Api &api, int ff) : api_(api) {
        PhonemixParams k;
        api_.default_params(&k);
        chip_ = api_.create(&k, api_.default_rom(), kRate);
        api_.write(chip_, SSI263_FILTER_FREQUENCY, ff);
        api_.write(chip_, SSI263_INFLECTION, 0x68);
        api_.write(chip_, SSI263_RATE_INFLECTION, 0x60);
        api_.write(chip_, SSI263_DURATION_PHONEME, 0x40);
        api_.write(chip_, SSI263_CONTROL,
                   0x5C);  // leave standby: mode 1, articulation 5, amplitude 12
        feed();
    }
    ~Speaker() { api_.destroy(chip_); }
    Speaker(const Speaker &) = delete;
    Speaker &operator=(const Speaker &) = delete;

    // Renders n samples, answering every request on the way.
    void render(double *out, int n) {
        int done = 0;
        while (done < n) {
            done += api_.run_until_request(chip_, n - done, out + done);
            if (api_.request(chip_)) feed();
        }
    }

private:
    void feed() {
        const int code = kCodes[next_++ % (sizeof kCodes / sizeof kCodes[0])];
        api_.write(chip_, SSI263_INFLECTION, 0x50 + 8 * static_cast<int>(next_ % 7));
        api_.write(chip_, SSI263_DURATION_PHONEME, 0x40 | code);
    }

    const Api &api_;
    Phonemix *chip_;
    size_t next_ = 0;
};

}  // namespace speech_host
