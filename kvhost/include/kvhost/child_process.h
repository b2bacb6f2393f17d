// The project's one way to start another program: a child process without a shell, its
// standard input, output and error connected to this process through pipes.
//
// A ChildProcess keeps the three pipes open for a conversation (kv_live's line protocol);
// run_child feeds a whole input and collects the whole output, for tests and benchmarks
// that run a program once. Both ignore SIGPIPE for the process, so that writing to a child
// that has just died comes back as an error instead of ending the caller.
//
// Left out: a controlling terminal for the child, environment changes, time limits.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;
    // Closes the pipes and, if the child still runs, ends it with SIGTERM and waits for it.
    ~ChildProcess();

    // Starts `exe` (a path, not looked up in PATH) with `args` after argv[0]. False with a
    // message in error() when it cannot be started.
    bool start(const std::string &exe, const std::vector<std::string> &args);

    // Writes all of `data` to the child's standard input; false once the child has gone.
    bool write_all(std::string_view data);
    // Reads what the child has written to standard output, blocking until there is some;
    // 0 at its end, -1 on an error.
    long read_some(char *buffer, size_t size);
    // Closes the child's standard input (it sees the end of its input).
    void close_input();
    // Everything the child writes to standard error until it closes it (blocks).
    std::string read_errors();
    // Waits for the child (after SIGTERM when `terminate`). Its exit status, or -1 when it
    // was ended by a signal or was not running.
    int wait(bool terminate = false);

    // The pipes' descriptors (-1 once closed), for a caller that polls them.
    int input_fd() const { return to_child_; }
    int output_fd() const { return from_child_; }
    int error_fd() const { return child_err_; }

    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    const std::string &error() const { return error_; }

private:
    void close_pipes();

    pid_t pid_ = -1;
    int to_child_ = -1;
    int from_child_ = -1;
    int child_err_ = -1;
    std::string error_;
};

struct ProgramResult {
    int status = -1;  // exit status; -1 when the program was killed or could not start
    std::string out;
    std::string err;  // the program's standard error, or why it could not be started
};

// Runs `exe` with `args`, `input` as its whole standard input, and waits for it to end.
ProgramResult run_child(const std::string &exe, const std::vector<std::string> &args,
                        std::string_view input = {});
