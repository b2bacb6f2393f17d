// 16-bit mono PCM WAV writer.
#include "wav_writer.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr size_t kHeaderBytes = 44;
constexpr uint32_t kLargest = 0xFFFFFFFF;

void put16(unsigned char *p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

// Low half first, and put16 puts the low byte first, giving little-endian order through shifts
// alone.
void put32(unsigned char *p, uint32_t v) {
    put16(p, v & 0xFFFF);
    put16(p + 2, v >> 16);
}

// The RIFF size counts the 36 header bytes after its own field plus the data.
void make_header(unsigned char *h, int rate, uint64_t data_bytes, bool largest) {
    // 1000 samples are 2000 data bytes, so this is 2036. The sum is 64-bit so that it cannot wrap
    // before the comparison with kLargest.
    const uint64_t riff = data_bytes + 36;
    std::memcpy(h, "RIFF", 4);
    put32(h + 4, largest || riff > kLargest ? kLargest : static_cast<uint32_t>(riff));
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put32(h + 16, 16);
    put16(h + 20, 1);  // PCM
    put16(h + 22, 1);  // mono
    put32(h + 24, static_cast<uint32_t>(rate));
    put32(h + 28, static_cast<uint32_t>(rate) * 2);
    put16(h + 32, 2);   // bytes per frame
    put16(h + 34, 16);  // bits per sample
    std::memcpy(h + 36, "data", 4);
    // Tests riff, not data_bytes, so both size fields switch to the largest value together.
    put32(h + 40, largest || riff > kLargest ? kLargest : static_cast<uint32_t>(data_bytes));
}

}  // namespace

// Copies the output's message, drops the output and returns false, so callers can chain it after a
// failed step.
bool WavWriter::fail() {
    error_ = out_.error();
    out_.abandon();
    return false;
}

bool WavWriter::open(const std::string &path, int sample_rate) {
    rate_ = sample_rate;
    samples_ = 0;
    used_ = 0;
    error_.clear();
    if (!out_.open(path)) {
        error_ = out_.error();
        return false;
    }
    unsigned char h[kHeaderBytes];
    // A replacement file starts with a data size of zero, which close() overwrites.
    make_header(h, sample_rate, 0, out_.streaming());
    return out_.write(h, sizeof h) || fail();
}

bool WavWriter::flush() {
    if (used_ == 0) return true;
    size_t n = used_;
    // Cleared before the write, so a failed block is not sent again.
    used_ = 0;
    return out_.write(buffer_, n) || fail();
}

bool WavWriter::write(const int16_t *samples, size_t count) {
    if (!out_.is_open()) {
        if (error_.empty()) error_ = "cannot write: the output is not open";
        return false;
    }
    // Little-endian on disk whatever the host's byte order.
    while (count > 0) {
        if (used_ == sizeof buffer_ && !flush()) return false;
        // used_ and the buffer size are both even, so at least one sample fits here. 5000 samples
        // into an empty buffer go as 4096, a flush, then 904 left waiting for a later flush.
        size_t n = std::min(count, (sizeof buffer_ - used_) / 2);
        for (size_t i = 0; i < n; ++i)
            put16(buffer_ + used_ + 2 * i, static_cast<uint16_t>(samples[i]));
        used_ += 2 * n;
        samples += n;
        count -= n;
        samples_ += n;
    }
    return true;
}

bool WavWriter::close() {
    if (!out_.is_open()) {
        if (error_.empty()) error_ = "cannot write: the output is not open";
        return false;
    }
    // The last partial block must go out before the output is made final.
    if (!flush()) return false;
    // Where patching is impossible, the header from open() stands.
    if (out_.can_patch()) {
        unsigned char h[kHeaderBytes];
        make_header(h, rate_, samples_ * 2, false);
        if (!out_.patch(0, h, sizeof h)) return fail();
    }
    return out_.commit() || fail();
}

void WavWriter::discard() {
    // Drops buffered samples, so no later flush can write them.
    used_ = 0;
    out_.abandon();
}
