// The hand-over to the audio callback: order across the ring's wrap, underruns counted only
// while the stream runs, and the key-to-sound time taken at the first audible sample.
#include "playback_feed.h"

#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <vector>

namespace {

constexpr int kRate = 48000;
constexpr int64_t kMs = 1000000;  // nanoseconds

std::vector<int16_t> ramp(size_t n, int16_t first) {
    std::vector<int16_t> v(n);
    std::iota(v.begin(), v.end(), first);
    return v;
}

TEST(PlaybackFeed, SamplesComeOutInOrderAcrossTheWrap) {
    auto feed = std::make_unique<PlaybackFeed>(kRate);
    std::vector<int16_t> out(1000);
    int16_t next = 0;
    int16_t expect = 0;
    // Pushes and takes of unequal sizes, so the ring wraps at odd places.
    for (int round = 0; round < 200; ++round) {
        std::vector<int16_t> in = ramp(700, next);
        ASSERT_EQ(feed->push(in.data(), in.size()), in.size());
        next = static_cast<int16_t>(next + 700);
        while (feed->queued() >= out.size()) {
            feed->fill(out.data(), out.size(), 0);
            for (int16_t s : out) ASSERT_EQ(s, expect++);
        }
    }
    EXPECT_EQ(feed->underruns(), 0u);
}

TEST(PlaybackFeed, PushTakesNoMoreThanTheRoom) {
    auto feed = std::make_unique<PlaybackFeed>(kRate);
    std::vector<int16_t> in(PlaybackFeed::kCapacity - 10, 1);
    ASSERT_EQ(feed->push(in.data(), in.size()), in.size());
    EXPECT_EQ(feed->push(in.data(), 100), 10u);
    EXPECT_EQ(feed->room(), 0u);
}

TEST(PlaybackFeed, UnderrunsCountOnlyWhileTheStreamRuns) {
    auto feed = std::make_unique<PlaybackFeed>(kRate);
    std::vector<int16_t> out(256, 7);
    feed->fill(out.data(), out.size(), 0);  // before start: the device is not fed yet
    EXPECT_EQ(feed->underruns(), 0u);
    EXPECT_EQ(out, std::vector<int16_t>(256, 0));

    feed->start();
    std::vector<int16_t> in(100, 5);
    feed->push(in.data(), in.size());
    feed->fill(out.data(), out.size(), 0);
    EXPECT_EQ(feed->underruns(), 1u);
    EXPECT_EQ(feed->missing(), 156u);
    EXPECT_EQ(out[99], 5);
    EXPECT_EQ(out[100], 0);  // the shortfall is silence

    feed->drain();  // the end of the stream empties it on purpose
    feed->fill(out.data(), out.size(), 0);
    EXPECT_EQ(feed->underruns(), 1u);
    EXPECT_EQ(feed->taken(), 100u);
}

struct Step {
    const char *what;
    size_t silent_before;  // silent samples pushed after the press, before the sound
    size_t fill_size;
    double expect_ms;  // -1: nothing measured
};

// A press at t = 0 in silence; the callback runs every fill_size samples, at the wall time
// those samples are due, starting at 10 ms. The latency is the callback's time plus the
// sound's offset in its buffer.
TEST(PlaybackFeed, KeyToSoundIsTakenAtTheFirstAudibleSample) {
    const Step steps[] = {
        {"sound in the first buffer", 48, 256, 10.0 + 1.0},
        {"sound in the third buffer", 600, 256,
         10.0 + 2 * 256 * 1000.0 / kRate + 88 * 1000.0 / kRate},
        {"sound at the start of a buffer", 512, 256, 10.0 + 2 * 256 * 1000.0 / kRate},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        auto feed = std::make_unique<PlaybackFeed>(kRate);
        std::vector<int16_t> quiet(s.silent_before, 10);  // below the audible level
        feed->mark_press(0);
        feed->push(quiet.data(), quiet.size());
        std::vector<int16_t> loud(2000, 1000);
        feed->push(loud.data(), loud.size());
        std::vector<int16_t> out(s.fill_size);
        int64_t t = 10 * kMs;
        while (feed->queued() > 0) {
            feed->fill(out.data(), out.size(), t);
            t += static_cast<int64_t>(s.fill_size) * 1000000000 / kRate;
        }
        std::vector<double> lat = feed->latencies_ms();
        ASSERT_EQ(lat.size(), 1u);
        EXPECT_NEAR(lat[0], s.expect_ms, 0.05);
        // The press's own position came out with the first buffer.
        EXPECT_NEAR(feed->path_latencies_ms().at(0), 10.0, 1e-9);
    }
}

TEST(PlaybackFeed, PressWhileSoundWaitsOrPlaysIsNotMeasured) {
    auto feed = std::make_unique<PlaybackFeed>(kRate);
    std::vector<int16_t> loud(100, -2000);
    std::vector<int16_t> out(100);
    feed->push(loud.data(), loud.size());
    feed->mark_press(0);  // the sound is still waiting: it is not the press's answer
    feed->fill(out.data(), out.size(), 5 * kMs);
    EXPECT_TRUE(feed->latencies_ms().empty());

    // Once it has all been taken, a press counts, and a later press replaces an earlier one.
    feed->mark_press(10 * kMs);
    feed->mark_press(20 * kMs);
    feed->push(loud.data(), loud.size());
    feed->fill(out.data(), out.size(), 30 * kMs);
    ASSERT_EQ(feed->latencies_ms().size(), 1u);
    EXPECT_NEAR(feed->latencies_ms()[0], 10.0, 1e-9);
    EXPECT_NEAR(feed->path_latencies_ms()[0], 10.0, 1e-9);
}

}  // namespace
