// kv_live's line protocol: the command loop that reads one command per line and answers each
// with the events recorded meanwhile and "OK clocks".
//
// A command is chosen by the line's first character (LIVE by its first four; B is checked
// before LIVE, LIVE before the rest). Its argument starts at the third character, whatever the
// second is (normally a blank); a line that ends before that has an empty argument.
//
//   B n     run until the processor's step total is at least n (strtoull, base 0: decimal,
//           0x-hexadecimal or 0-octal; text that is not a number reads 0)
//   LIVE    the host paces the speech chip from now on (cannot be undone)
//   A n     the speech chip is ready for a phoneme (n != 0) or busy (n == 0); n decimal
//   R n     run at least n more processor clocks (n read as for B)
//   S hh..  queue bytes for the firmware's serial line: byte k is read "%2x"-style from the
//           text 2k characters into the argument, until a field yields no number or
//           kvdevice::kSerialBytesPerLine bytes are read, so the bytes are written as one
//           unbroken run of digit pairs
//   U hh    one byte ahead of the queue (nothing when no hexadecimal number is read)
//   K hh    press chord hh now: a key-schedule entry due at the current step total, delivered
//           like a --key entry (INT2 raised, the port read once); refused, silently, while
//           kvdevice::kMaxKeys entries are still waiting
//   D       drop the unread queued bytes: print the events, then "DROPPED n" with n the
//           number of ACK (0x06) bytes among those dropped, then the usual answer
//   Q       quit at once, printing nothing
// Every other line (blank, unknown or lower-case letters) does nothing but answer.
//
// The answer to every line but Q, then one flush of the output (and no flush at any other
// time):
//   W r vv  the firmware wrote value vv (two upper-case hexadecimal digits) to speech-chip
//           register r (decimal), oldest first, mixed in order with
//   T vv    a byte the firmware sent on its serial line
//   OK n    the processor's clock total since the machine was created
// A line longer than the line buffer (kvdevice::kLineBytes, newline included) arrives in
// pieces, each dispatched and answered as a line of its own. Bad argument text is never an
// error: it reads as 0 or as nothing, and the line is answered as usual.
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
