/*
 * Runs a program on a pseudo-terminal and gives a test its keyboard, screen and exit status.
 * `start` opens both ends, notes the settings and forks; the child takes the slave end as its
 * terminal and execs, while the parent works through the master. The two waits poll the master in
 * short steps and gather output in `screen_`, so it is read only while a test waits. A positive
 * `pid_` stands for a child not yet reaped.
 */
#include "pty_process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

ExecLists::ExecLists(const std::vector<std::string> &argv, const std::vector<std::string> &env)
    : arg_strings_(argv) {
    for (char **e = environ; *e; ++e) env_strings_.emplace_back(*e);
    env_strings_.insert(env_strings_.end(), env.begin(), env.end());
    // The pointers are taken only once the string vectors are complete, since growing a vector
    // moves its strings and would leave the pointers dangling.
    for (std::string &a : arg_strings_) args_.push_back(a.data());
    args_.push_back(nullptr);
    for (std::string &e : env_strings_) envp_.push_back(e.data());
    envp_.push_back(nullptr);
}

PtyProcess::~PtyProcess() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
}

bool PtyProcess::start(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                       const std::string &err_path) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return false;
    const char *name = ::ptsname(master_);
    if (!name) return false;
    const std::string slave_name = name;
    slave_ = ::open(slave_name.c_str(), O_RDWR | O_NOCTTY);
    // Read before the fork, so these are the settings the program finds.
    if (slave_ < 0 || ::tcgetattr(slave_, &initial_) != 0) return false;
    struct winsize ws {};
    ws.ws_row = 24;
    ws.ws_col = 80;
    ::ioctl(master_, TIOCSWINSZ, &ws);

    // Built before the fork, so that the child need not allocate memory between fork and exec.
    ExecLists lists(argv, env);

    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        // A session of its own with the terminal as its controlling terminal, so that the
        // terminal's signal keys reach it.
        ::setsid();
        const int tty = ::open(slave_name.c_str(), O_RDWR);
        const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // `start` still returns true after a failure here; it shows up as exit status 126, or 127
        // when the exec fails.
        if (tty < 0 || err < 0) ::_exit(126);
        ::ioctl(tty, TIOCSCTTY, 0);
        ::dup2(tty, 0);
        ::dup2(tty, 1);
        ::dup2(err, 2);
        ::close(master_);
        ::close(slave_);
        ::close(tty);
        ::close(err);
        ::execve(lists.argv()[0], lists.argv(), lists.envp());
        ::_exit(127);
    }
    pid_ = pid;
    return true;
}

void PtyProcess::type(const std::string &keys) {
    size_t at = 0;
    while (at < keys.size()) {
        const ssize_t n = ::write(master_, keys.data() + at, keys.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        at += static_cast<size_t>(n);
    }
}

void PtyProcess::read_some(int timeout_ms) {
    struct pollfd p = {master_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return;
    char buf[4096];
    const ssize_t n = ::read(master_, buf, sizeof buf);
    if (n > 0) screen_.append(buf, static_cast<size_t>(n));
}

bool PtyProcess::wait_for(const std::string &text, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // The whole screen since the start is searched, so text split between two reads is found and
    // text shown earlier matches at once.
    while (screen_.find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= end) return false;
        read_some(20);
    }
    return true;
}

int PtyProcess::wait_exit(double seconds) {
    if (pid_ <= 0) return -1;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        int st = 0;
        const pid_t r = ::waitpid(pid_, &st, WNOHANG);
        if (r == pid_) {
            // Once reaped, the number may pass to another process; -1 keeps `signal` and the
            // destructor away from it.
            pid_ = -1;
            read_some(0);
            // An exit status is passed on as it is; death by SIGTERM (15) gives 143.
            return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        }
        if (std::chrono::steady_clock::now() >= end) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
            return -1;
        }
        read_some(20);  // keeps the terminal's output from filling up
    }
}

void PtyProcess::signal(int sig) {
    if (pid_ > 0) ::kill(pid_, sig);
}

struct termios PtyProcess::current() const {
    struct termios t {};
    ::tcgetattr(slave_, &t);
    return t;
}
