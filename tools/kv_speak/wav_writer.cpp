// 16-bit mono PCM WAV writer.
#include "wav_writer.h"

#include <cerrno>
#include <cstring>

namespace {

void put16(unsigned char *p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

void put32(unsigned char *p, uint32_t v) {
    put16(p, v & 0xFFFF);
    put16(p + 2, v >> 16);
}

// The canonical 44-byte header: RIFF chunk, 16-byte fmt chunk, data chunk.
void make_header(unsigned char *h, int rate, uint32_t data_bytes) {
    std::memcpy(h, "RIFF", 4);
    put32(h + 4, 36 + data_bytes);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put32(h + 16, 16);
    put16(h + 20, 1);  // PCM
    put16(h + 22, 1);  // mono
    put32(h + 24, static_cast<uint32_t>(rate));
    put32(h + 28, static_cast<uint32_t>(rate) * 2);
    put16(h + 32, 2);   // bytes per frame
    put16(h + 34, 16);  // bits per sample
    std::memcpy(h + 36, "data", 4);
    put32(h + 40, data_bytes);
}

}  // namespace

WavWriter::~WavWriter() {
    if (file_)
        std::fclose(file_);
}

bool WavWriter::fail(const char *what) {
    error_ = std::string(what) + " " + path_ + ": " + std::strerror(errno);
    return false;
}

bool WavWriter::open(const std::string &path, int sample_rate) {
    path_ = path;
    rate_ = sample_rate;
    samples_ = 0;
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_)
        return fail("cannot write");
    unsigned char h[44];
    make_header(h, sample_rate, 0);
    if (std::fwrite(h, 1, sizeof h, file_) != sizeof h)
        return fail("cannot write");
    return true;
}

bool WavWriter::write(const int16_t *samples, size_t count) {
    // Little-endian on disk whatever the host's byte order.
    unsigned char buf[8192];
    while (count > 0) {
        size_t n = count < sizeof buf / 2 ? count : sizeof buf / 2;
        for (size_t i = 0; i < n; ++i)
            put16(buf + 2 * i, static_cast<uint16_t>(samples[i]));
        if (std::fwrite(buf, 2, n, file_) != n)
            return fail("cannot write");
        samples += n;
        count -= n;
        samples_ += n;
    }
    return true;
}

bool WavWriter::close() {
    if (!file_)
        return false;
    // The data chunk's size is a 32-bit field; the caller keeps runs well below that.
    unsigned char h[44];
    make_header(h, rate_, static_cast<uint32_t>(samples_ * 2));
    bool ok = std::fflush(file_) == 0 && std::fseek(file_, 0, SEEK_SET) == 0 &&
              std::fwrite(h, 1, sizeof h, file_) == sizeof h;
    if (!ok)
        fail("cannot write");
    if (std::fclose(file_) != 0 && ok)
        ok = fail("cannot write");
    file_ = nullptr;
    return ok;
}

void WavWriter::discard() {
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (!path_.empty())
        std::remove(path_.c_str());
}
