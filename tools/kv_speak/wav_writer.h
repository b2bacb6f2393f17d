// Streaming writer for 16-bit mono PCM WAV files: the header is written first with empty
// sizes, samples are appended as they are produced, and close() fills the sizes in.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

class WavWriter {
public:
    WavWriter() = default;
    WavWriter(const WavWriter &) = delete;
    WavWriter &operator=(const WavWriter &) = delete;
    ~WavWriter();

    // False with error() set when the file cannot be created.
    bool open(const std::string &path, int sample_rate);
    bool write(const int16_t *samples, size_t count);
    // Completes the header. False (with error()) when anything could not be written.
    bool close();
    // Closes and deletes a file that will not be completed.
    void discard();

    uint64_t samples() const { return samples_; }
    const std::string &error() const { return error_; }

private:
    bool fail(const char *what);

    std::FILE *file_ = nullptr;
    std::string path_;
    int rate_ = 0;
    uint64_t samples_ = 0;
    std::string error_;
};
