/*
 * Carries samples from one producer thread to one consumer thread and times how soon a press is
 * heard. push() and mark_press() publish through release stores; fill() copies what waits, pads
 * with silence, searches that block for the answer to the newest press, and only then gives the
 * ring space back.
 */
#include "playback_feed.h"

#include <algorithm>
#include <cstring>

namespace {

bool audible(int16_t s) { return s >= PlaybackFeed::kAudible || s <= -PlaybackFeed::kAudible; }

}  // namespace

size_t PlaybackFeed::push(const int16_t *samples, size_t count) {
    const uint64_t w = pushed_.load(std::memory_order_relaxed);
    count = std::min(count, room());
    for (size_t i = 0; i < count; ++i) {
        ring_[(w + i) % kCapacity] = samples[i];
        if (audible(samples[i])) last_audible_end_ = w + i + 1;
    }
    // Stored after the copy, so a consumer that sees the new total also sees the samples.
    pushed_.store(w + count, std::memory_order_release);
    return count;
}

void PlaybackFeed::mark_press(int64_t now_ns) {
    const uint64_t w = pushed_.load(std::memory_order_relaxed);
    // Sound still playing or waiting would be taken for the answer.
    if (last_audible_end_ > taken_.load(std::memory_order_acquire)) return;
    const uint64_t seq = press_seq_.load(std::memory_order_relaxed) + 1;
    presses_[seq % kPressSlots] = Press{w, now_ns};
    press_seq_.store(seq, std::memory_order_release);
}

void PlaybackFeed::fill(int16_t *out, size_t count, int64_t now_ns) {
    const uint64_t r = taken_.load(std::memory_order_relaxed);
    const uint64_t w = pushed_.load(std::memory_order_acquire);
    const size_t have = static_cast<size_t>(std::min<uint64_t>(w - r, count));
    for (size_t i = 0; i < have; ++i) out[i] = ring_[(r + i) % kCapacity];
    if (have < count) {
        std::memset(out + have, 0, (count - have) * sizeof *out);
        // One short call counts once, however much is lacking: 512 asked with 500 waiting adds 1
        // underrun and 12 missing.
        if (running_.load(std::memory_order_acquire)) {
            underruns_.fetch_add(1, std::memory_order_relaxed);
            missing_.fetch_add(count - have, std::memory_order_relaxed);
        }
    }
    look_for_sound(out, r, have, now_ns);
    taken_.store(r + have, std::memory_order_release);
}

void PlaybackFeed::look_for_sound(const int16_t *out, uint64_t from, size_t count, int64_t now_ns) {
    // Read after fill() loaded pushed_, so samples pushed after a press are never seen without
    // that press.
    const uint64_t seq = press_seq_.load(std::memory_order_acquire);
    if (seq == answered_seq_) return;
    const Press p = presses_[seq % kPressSlots];
    const uint64_t end = from + count;
    // A callback 5 ms after the press, with the sample 480 places in at 48000 Hz, gives 5 + 10 =
    // 15 ms.
    auto ms_at = [&](uint64_t pos) {
        const double offset_ms = static_cast<double>(pos - from) * 1000.0 / rate_;
        return static_cast<double>(now_ns - p.time_ns) / 1e6 + offset_ms;
    };
    if (reached_seq_ != seq && p.position < end) {
        reached_seq_ = seq;
        path_ms_ = static_cast<float>(ms_at(std::max(from, p.position)));
    }
    // Silence after a press can span several callbacks, so later ones start at their own first
    // sample.
    for (uint64_t pos = std::max(from, p.position); pos < end; ++pos) {
        if (!audible(out[pos - from])) continue;
        const size_t n = latency_count_.load(std::memory_order_relaxed);
        if (n < kMaxLatencies) {
            latencies_[n] = static_cast<float>(ms_at(pos));
            path_latencies_[n] = path_ms_;
            // Raised last, so a reader finds both entries filled; once full, further presses are
            // answered but not recorded.
            latency_count_.store(n + 1, std::memory_order_release);
        }
        answered_seq_ = seq;
        return;
    }
}

std::vector<double> PlaybackFeed::latencies_ms() const {
    const size_t n = latency_count_.load(std::memory_order_acquire);
    return std::vector<double>(latencies_.begin(), latencies_.begin() + static_cast<long>(n));
}

std::vector<double> PlaybackFeed::path_latencies_ms() const {
    const size_t n = latency_count_.load(std::memory_order_acquire);
    return std::vector<double>(path_latencies_.begin(),
                               path_latencies_.begin() + static_cast<long>(n));
}
