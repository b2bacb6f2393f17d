// kv_live's line protocol: the command loop that reads one command per line and answers each
// with the events recorded meanwhile and "OK clocks" (the commands are listed in main.cpp).
//
// The loop reads and writes the streams it is given, so it runs on standard input and output
// in kv_live and on any other stream elsewhere; it leaves the machine to its caller.
#pragma once

#include <cstdint>
#include <cstdio>

struct Machine;

// How the B and R commands run the machine. kv_live runs it with machine_run_to_step and
// machine_run_cycles (kMachineRunner); a caller that must bound the work can pass its own.
struct CommandRunner {
    void (*run_to_step)(Machine *m, uint64_t target);
    void (*run_cycles)(Machine *m, uint64_t count);
};
extern const CommandRunner kMachineRunner;

// Serves commands from `in` until Q or the end of input, answering on `out` and flushing it
// once per answer. A line longer than the line buffer arrives in pieces, each taken as a line
// of its own.
void serve_commands(Machine *m, std::FILE *in, std::FILE *out,
                    const CommandRunner &runner = kMachineRunner);
