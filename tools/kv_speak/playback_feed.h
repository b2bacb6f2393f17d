// PlaybackFeed: the hand-over between the live mode's emulation (one producer thread) and the
// audio device's callback (one consumer thread), with what the callback sees measured on the
// way: underruns, and the time from a key press to its first audible sample.
//
// Samples are 16-bit mono, in a lock-free ring of kCapacity samples indexed by two running
// totals (pushed by the producer, taken by the consumer), so the number of samples waiting is
// their difference and either side reads the other's total without a lock.
//
// Underruns: the callback asked for more than was waiting, after start() and before drain()
// (before start the device is not yet fed; after drain the end of the stream empties it on
// purpose). The shortfall is played as silence.
//
// Key to sound: mark_press() notes a press while everything pushed so far is silent (nothing
// audible is playing or waiting, so the next sound is the press's answer). The callback then
// looks for the first sample at or after the press's position in the stream whose magnitude
// reaches the audible level, and records the wall time from the press to the moment that
// sample is due out of the device: the callback's time plus its offset in the callback's
// buffer. A later press before the sound replaces the earlier one. The same is recorded for
// the sample at the press's position itself (the first the press could have changed): that
// is the delay of the host's own path, the audio waiting ahead and the device's buffer, without
// the time the device takes to answer.
//
// Leaves out: resampling and channel conversion (the device is opened in this format; SDL
// converts when the hardware differs), and the device's own output latency after the callback.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

class PlaybackFeed {
public:
    static constexpr size_t kCapacity = size_t{1} << 15;  // 170 ms at 192 kHz
    static constexpr size_t kMaxLatencies = 4096;
    // -60 dBFS: below that a sample is silence for the key-to-sound measurement.
    static constexpr int16_t kAudible = 33;

    explicit PlaybackFeed(int rate) : rate_(rate) {}
    PlaybackFeed(const PlaybackFeed &) = delete;
    PlaybackFeed &operator=(const PlaybackFeed &) = delete;

    // Producer side.
    // Appends up to the room left; returns how many samples were taken.
    size_t push(const int16_t *samples, size_t count);
    size_t queued() const {
        return static_cast<size_t>(pushed_.load(std::memory_order_relaxed) -
                                   taken_.load(std::memory_order_acquire));
    }
    size_t room() const { return kCapacity - queued(); }
    uint64_t pushed() const { return pushed_.load(std::memory_order_relaxed); }
    void mark_press(int64_t now_ns);
    void start() { running_.store(true, std::memory_order_release); }
    void drain() { running_.store(false, std::memory_order_release); }

    // Consumer side: fills `out` with `count` samples, silence where nothing is waiting.
    void fill(int16_t *out, size_t count, int64_t now_ns);

    // Results; exact once the consumer has stopped.
    uint64_t taken() const { return taken_.load(std::memory_order_acquire); }
    uint64_t underruns() const { return underruns_.load(std::memory_order_relaxed); }
    uint64_t missing() const { return missing_.load(std::memory_order_relaxed); }
    // Key-to-sound times, milliseconds, in the order they were measured.
    std::vector<double> latencies_ms() const;
    // For the same presses, the times to the first sample after the press.
    std::vector<double> path_latencies_ms() const;

private:
    struct Press {
        uint64_t position;  // stream position of the first sample after the press
        int64_t time_ns;
    };
    static constexpr size_t kPressSlots = 64;

    void look_for_sound(const int16_t *out, uint64_t from, size_t count, int64_t now_ns);

    const int rate_;
    std::array<int16_t, kCapacity> ring_{};
    std::atomic<uint64_t> pushed_{0};
    std::atomic<uint64_t> taken_{0};
    std::atomic<bool> running_{false};
    std::atomic<uint64_t> underruns_{0};
    std::atomic<uint64_t> missing_{0};

    // Presses: the producer fills a slot, then publishes its number; the consumer reads the
    // slot of the newest number it has not answered. 64 slots keep a slot from being refilled
    // while the consumer may still be reading it.
    uint64_t last_audible_end_ = 0;  // producer: stream position after the last audible sample
    std::array<Press, kPressSlots> presses_{};
    std::atomic<uint64_t> press_seq_{0};
    uint64_t answered_seq_ = 0;  // consumer
    uint64_t reached_seq_ = 0;   // consumer: the press whose position has been taken
    float path_ms_ = 0;          // consumer: the time to that position

    std::array<float, kMaxLatencies> latencies_{};
    std::array<float, kMaxLatencies> path_latencies_{};
    std::atomic<size_t> latency_count_{0};
};
