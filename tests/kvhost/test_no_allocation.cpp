// A session's steady state allocates nothing: once the first exchanges have sized the buffers,
// stepping the machine in this process while the firmware speaks makes no heap allocation. The
// test binary's operator new counts every allocation, the library's included (it resolves to
// this definition at load time).
#include "kvhost/kvhost.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

// Under AddressSanitizer the sanitizer owns operator new and delete; the count is left to the
// plain build.
#if defined(__SANITIZE_ADDRESS__)
#    define KVHOST_COUNT_ALLOCATIONS 0
#elif defined(__has_feature)
#    if __has_feature(address_sanitizer)
#        define KVHOST_COUNT_ALLOCATIONS 0
#    endif
#endif
#ifndef KVHOST_COUNT_ALLOCATIONS
#    define KVHOST_COUNT_ALLOCATIONS 1
#endif

namespace {

std::atomic<long> allocations{0};

void *counted(std::size_t size) noexcept {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size ? size : 1);
}

}  // namespace

#if KVHOST_COUNT_ALLOCATIONS
void *operator new(std::size_t size) {
    if (void *p = counted(size)) return p;
    throw std::bad_alloc();
}
void *operator new[](std::size_t size) {
    if (void *p = counted(size)) return p;
    throw std::bad_alloc();
}
void *operator new(std::size_t size, const std::nothrow_t &) noexcept { return counted(size); }
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept { return counted(size); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { std::free(p); }
#endif

namespace {

TEST(SteadyState, StepsAllocateNothing) {
    if (!KVHOST_COUNT_ALLOCATIONS)
        GTEST_SKIP() << "allocations are counted without AddressSanitizer only";
    KvHostOptions o;
    kvhost_default_options(&o);
    o.firmware = DEMO_IMAGE;
    char message[256];
    KvHost *h = kvhost_new(&o, message, sizeof message);
    ASSERT_NE(h, nullptr) << message;
    double out[KVHOST_MAX_STEP_SAMPLES];
    KvHostEvent e;
    // The first second: the greeting. The text then goes out in the first counted exchange.
    while (kvhost_clocks(h) < KVHOST_CLOCK_HZ) ASSERT_GE(kvhost_step(h, out), 0);
    while (kvhost_next_event(h, &e)) {
    }
    static const char text[] = "hello world";
    kvhost_send(h, text, sizeof text - 1);
    const int phonemes = kvhost_phonemes(h);
    const long before = allocations.load();
    for (int i = 0; i < 500; ++i) {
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
