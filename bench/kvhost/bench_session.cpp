// One whole kv_speak-style session per iteration: the demo firmware greets and says "hello
// world", the session steps until idle. The counter "x_real_time" is the emulated time covered
// per second of wall time, so the two links (the machine in this process, kv_live as a child)
// compare directly; the difference is the cost of the line protocol and the process switches.
#include "kvhost/kvhost.h"

#include <benchmark/benchmark.h>

#include <cstring>

namespace {

void BM_Session(benchmark::State &state) {
    const int link = static_cast<int>(state.range(0));
    const int rate = static_cast<int>(state.range(1));
    double out[KVHOST_MAX_STEP_SAMPLES];
    double emulated = 0;
    for (auto _ : state) {
        KvHostOptions o;
        kvhost_default_options(&o);
        o.firmware = DEMO_IMAGE;
        o.kv_live = KV_LIVE;
        o.link = link;
        o.rate = rate;
        char message[256];
        KvHost *h = kvhost_new(&o, message, sizeof message);
        if (!h) {
            state.SkipWithError(message);
            return;
        }
        static const char text[] = "hello world";
        kvhost_send(h, text, std::strlen(text));
        while (!kvhost_idle(h)) {
            if (kvhost_step(h, out) < 0) {
                state.SkipWithError(kvhost_error(h));
                break;
            }
            while (kvhost_next_event(h, nullptr)) {
            }
        }
        while (kvhost_finish(h, out) > 0) {
        }
        emulated += static_cast<double>(kvhost_clocks(h)) / KVHOST_CLOCK_HZ;
        kvhost_free(h);
    }
    state.counters["x_real_time"] = benchmark::Counter(emulated, benchmark::Counter::kIsRate);
}

BENCHMARK(BM_Session)
    ->ArgNames({"link", "rate"})
    ->Args({KVHOST_LINK_IN_PROCESS, 44100})
    ->Args({KVHOST_LINK_PROCESS, 44100})
    ->Args({KVHOST_LINK_IN_PROCESS, 16000})
    ->Args({KVHOST_LINK_PROCESS, 16000})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
