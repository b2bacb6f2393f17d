// A session's steady state allocates nothing: once the first exchanges have sized the buffers,
// stepping the machine in this process while the firmware speaks makes no heap allocation. The
// test binary's operator new counts every allocation, the library's included (it resolves to
// this definition at load time).
#include "kvhost/kvhost.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<long> allocations{0};

}  // namespace

void *operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void *p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }

namespace {

TEST(SteadyState, StepsAllocateNothing) {
    KvHostOptions o;
    kvhost_default_options(&o);
    o.firmware = DEMO_IMAGE;
    char message[256];
    KvHost *h = kvhost_new(&o, message, sizeof message);
    ASSERT_NE(h, nullptr) << message;
    static const char text[] = "hello world";
    kvhost_send(h, text, sizeof text - 1);
    double out[KVHOST_MAX_STEP_SAMPLES];
    KvHostEvent e;
    // The first second: the greeting, the text going out.
    while (kvhost_clocks(h) < KVHOST_CLOCK_HZ)
        ASSERT_GE(kvhost_step(h, out), 0);
    const int phonemes = kvhost_phonemes(h);
    const long before = allocations.load();
    for (int i = 0; i < 200; ++i) {
        kvhost_step(h, out);
        while (kvhost_next_event(h, &e)) {
        }
    }
    const long made = allocations.load() - before;
    EXPECT_GT(kvhost_phonemes(h), phonemes) << "the firmware spoke meanwhile";
    EXPECT_EQ(made, 0);
    kvhost_free(h);
}

}  // namespace
