// Stopping a host cleanly on a signal.
//
// SIGINT (Ctrl-C), SIGTERM and SIGHUP only set a flag; the session loop looks at it between
// exchanges, stops the emulation and finishes its outputs as after a normal end (a complete
// WAV header, the device's state saved), then exits with 128 + the signal's number, as a shell
// reports a program killed by it (130, 143, 129). The handlers are installed without
// SA_RESTART, so a read that waits for input (a terminal, a pipe) returns with EINTR and the
// caller sees the flag at once. A second signal of the same kind is no longer caught and ends
// the program at once (a way out of a write that hangs on a pipe nobody reads).
//
// SIGPIPE and SIGXFSZ are ignored, so a reader that went away and a file-size limit come back
// as write errors (EPIPE, EFBIG) that the output reports, instead of killing the program
// half-way through a file.
//
// Left out: SIGQUIT, which keeps its core dump, and SIGKILL, which nothing can catch (atomic
// outputs cover that case).
#pragma once

// Installs the handlers and ignores SIGPIPE and SIGXFSZ.
void install_stop_signals();
// 0 while no stop was asked for, else the signal that asked.
int stop_signal();
// The exit status for a run stopped by stop_signal() (128 + its number).
int stop_exit_status();
