// A program run on a pseudo-terminal, as a person at a terminal would run it: the test types
// into the terminal and reads the screen, and can read the terminal's settings before and
// after, to see that the program put them back. Standard error goes to a file of its own.
#pragma once

#include <string>
#include <termios.h>
#include <vector>

// A program's arguments and environment as the exec and spawn calls take them: arrays of C
// strings ending in a null pointer. The environment is this process's with `env` added
// ("NAME=value" entries). The arrays point into the object, which must outlive the call.
class ExecLists {
public:
    ExecLists(const std::vector<std::string> &argv, const std::vector<std::string> &env);
    ExecLists(const ExecLists &) = delete;
    ExecLists &operator=(const ExecLists &) = delete;

    char *const *argv() { return args_.data(); }
    char *const *envp() { return envp_.data(); }

private:
    std::vector<std::string> arg_strings_, env_strings_;
    std::vector<char *> args_, envp_;
};

class PtyProcess {
public:
    PtyProcess() = default;
    PtyProcess(const PtyProcess &) = delete;
    PtyProcess &operator=(const PtyProcess &) = delete;
    ~PtyProcess();

    // Starts argv[0] with `env` added to the environment ("NAME=value" entries), its standard
    // input and output on the terminal and its standard error into `err_path`.
    bool start(const std::vector<std::string> &argv, const std::vector<std::string> &env,
               const std::string &err_path);
    void type(const std::string &keys);
    // Reads the screen until it contains `text` (true) or `seconds` have passed (false).
    bool wait_for(const std::string &text, double seconds);
    // Waits for the program to end: its exit status, 128 + the signal that ended it, or -1
    // when it has not ended within `seconds` (it is then killed).
    int wait_exit(double seconds);
    void signal(int sig);

    const std::string &screen() const { return screen_; }
    // The terminal's settings: as the program found them, and as they are now.
    const struct termios &initial() const { return initial_; }
    struct termios current() const;

private:
    void read_some(int timeout_ms);

    int master_ = -1;
    int slave_ = -1;  // kept open so the settings can be read after the program ends
    int pid_ = -1;
    struct termios initial_ {};
    std::string screen_;
};
