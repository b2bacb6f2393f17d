// The device side of kv_live: its memory callbacks as the core calls them (through the
// Z180Config function pointers, on the regions of the memory map), and the whole machine on the
// busy benchmark firmware (busy.s) as the B and R commands run it.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "kvlive/bus.h"
#include "kvlive/machine.h"

namespace {

Machine *create_machine() {
    char message[256];
    Machine *m = machine_create(KV_BENCH_FIRMWARE, nullptr, 70.0, nullptr, nullptr, 0, message,
                                sizeof message);
    if (!m) std::abort();
    return m;
}

// Physical addresses: ROM, RAM, the upper half as RAM (window off) and as the flash window.
struct Region {
    const char *name;
    uint32_t base;
    uint8_t flash_ctl;
};
constexpr Region kRegions[] = {
    {"rom", 0x01000, 0x00},
    {"ram", 0x41000, 0x00},
    {"ram_behind_window", 0x81000, 0x00},
    {"flash_window", 0x81000, 0x09},
};

// 4096 reads of consecutive addresses per iteration, through the callback pointer.
void BM_MemRead(benchmark::State &state) {
    const Region &r = kRegions[state.range(0)];
    state.SetLabel(r.name);
    Machine *m = create_machine();
    m->flash_ctl = r.flash_ctl;
    uint8_t (*volatile read)(void *, uint32_t) = bus::mem_read;
    uint32_t sum = 0;
    for (auto _ : state) {
        uint8_t (*const f)(void *, uint32_t) = read;
        for (uint32_t a = 0; a < 4096; ++a) sum += f(m, r.base + a);
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 4096);
    machine_free(m);
}
BENCHMARK(BM_MemRead)->DenseRange(0, 3);

// 4096 writes per iteration: to ROM (dropped) and to RAM.
void BM_MemWrite(benchmark::State &state) {
    const Region &r = kRegions[state.range(0)];
    state.SetLabel(r.name);
    Machine *m = create_machine();
    void (*volatile write)(void *, uint32_t, uint8_t) = bus::mem_write;
    for (auto _ : state) {
        void (*const f)(void *, uint32_t, uint8_t) = write;
        for (uint32_t a = 0; a < 4096; ++a) f(m, r.base + a, static_cast<uint8_t>(a));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 4096);
    machine_free(m);
}
BENCHMARK(BM_MemWrite)->DenseRange(0, 1);

// The step hook with nothing pending, as in most steps.
void BM_OnStep(benchmark::State &state) {
    Machine *m = create_machine();
    void (*volatile hook)(void *, uint16_t) = bus::on_step;
    for (auto _ : state) {
        void (*const f)(void *, uint16_t) = hook;
        for (uint16_t pc = 0; pc < 4096; ++pc) f(m, pc);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 4096);
    machine_free(m);
}
BENCHMARK(BM_OnStep);

// The machine on the busy firmware, 61440 clocks (10 ms of the device) per iteration. Reports
// emulated seconds per second of wall time (the multiple of real time) and steps per second.
void BM_MachineBusy(benchmark::State &state) {
    Machine *m = create_machine();
    machine_run_cycles(m, 6144000);  // past the start-up code
    const uint64_t c0 = machine_cycles(m), s0 = z180_steps(m->core);
    for (auto _ : state) {
        machine_run_cycles(m, 61440);
        machine_clear_events(m);
    }
    const double clocks = static_cast<double>(machine_cycles(m) - c0);
    const double steps = static_cast<double>(z180_steps(m->core) - s0);
    state.counters["emulated_seconds"] =
        benchmark::Counter(clocks / 6144000.0, benchmark::Counter::kIsRate);
    state.counters["steps/s"] = benchmark::Counter(steps, benchmark::Counter::kIsRate);
    state.counters["clocks/step"] = clocks / steps;
    machine_free(m);
}
BENCHMARK(BM_MachineBusy)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
