// 16-bit mono PCM WAV output, through OutputFile: a regular file is replaced atomically when
// close() succeeds, anything else is streamed.
//
// A file gets the canonical 44-byte header (RIFF chunk, 16-byte fmt chunk, data chunk) with
// its true sizes, filled in by close(). A stream cannot be rewound, so its header carries the
// largest sizes (0xFFFFFFFF), as streaming audio tools write and readers take to mean "until
// the end of the stream"; a stream that is a regular file after all (standard output
// redirected to a file) gets its true sizes patched in where it started. Sizes past the 32-bit
// fields' reach are written as the largest value.
//
// Left out: every other sample format, more than one channel, and chunks besides fmt and data.
#pragma once

#include "output_file.h"

#include <cstdint>
#include <string>

class WavWriter {
public:
    WavWriter() = default;
    WavWriter(const WavWriter &) = delete;
    WavWriter &operator=(const WavWriter &) = delete;

    // Prepares the output and writes the header. False with error() set; nothing of the
    // user's has been touched then.
    bool open(const std::string &path, int sample_rate);
    bool write(const int16_t *samples, size_t count);
    // Completes the header and makes the output final. False (with error()) when anything
    // could not be written; an existing file of that name is then as it was.
    bool close();
    // Gives up: removes what open() created and leaves the rest as it was.
    void discard();

    bool streaming() const { return out_.streaming(); }
    uint64_t samples() const { return samples_; }
    const std::string &error() const { return error_; }

private:
    bool flush();
    bool fail();

    OutputFile out_;
    int rate_ = 0;
    uint64_t samples_ = 0;
    size_t used_ = 0;
    unsigned char buffer_[8192];
    std::string error_;
};
