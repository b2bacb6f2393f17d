// Child processes through posix_spawn and pipes.
#include "kvhost/child_process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Starts a program with posix_spawn and talks to it over three pipes. start creates the pipes and
// keeps the parent's ends; write_all, read_some and read_errors make blocking calls on them, and
// wait closes them and reaps the child. A descriptor or pid_ of -1 means there is nothing to close
// or reap, so cleanup can run more than once. run_child covers a whole run with a poll loop that
// reads and writes the descriptors itself.
extern char **environ;

namespace {

void close_fd(int &fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

}  // namespace

ChildProcess::~ChildProcess() { wait(true); }

bool ChildProcess::start(const std::string &exe, const std::vector<std::string> &args) {
    error_.clear();
    if (pid_ > 0) {
        error_ = "a child process is already running";
        return false;
    }
    std::signal(SIGPIPE, SIG_IGN);

    int pipes[3][2] = {{-1, -1}, {-1, -1}, {-1, -1}};
    for (auto &p : pipes) {
        // O_CLOEXEC keeps the original descriptors out of the child, which gets only the copies
        // dup2 makes on 0, 1 and 2. Were the write end of its own input inherited too, the child
        // would never see that input end.
        if (pipe2(p, O_CLOEXEC) != 0) {
            error_ = std::string("cannot create a pipe: ") + std::strerror(errno);
            for (auto &q : pipes) {
                close_fd(q[0]);
                close_fd(q[1]);
            }
            return false;
        }
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipes[0][0], 0);
    posix_spawn_file_actions_adddup2(&actions, pipes[1][1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipes[2][1], 2);

    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(exe.c_str()));
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent gives up the child's ends whether or not the spawn worked. While it held a write
    // end of the output or error pipe, reading that pipe would never reach its end.
    close_fd(pipes[0][0]);
    close_fd(pipes[1][1]);
    close_fd(pipes[2][1]);
    if (rc != 0) {
        close_fd(pipes[0][1]);
        close_fd(pipes[1][0]);
        close_fd(pipes[2][0]);
        // posix_spawn returns the error number itself, so the text comes from rc and not from
        // errno.
        error_ = "cannot start " + exe + ": " + std::strerror(rc);
        return false;
    }
    pid_ = pid;
    to_child_ = pipes[0][1];
    from_child_ = pipes[1][0];
    child_err_ = pipes[2][0];
    return true;
}

bool ChildProcess::write_all(std::string_view data) {
    if (to_child_ < 0) return false;
    while (!data.empty()) {
        ssize_t n = ::write(to_child_, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A write may take only part of the data: if 4096 of 10000 bytes go through, the next
        // round sends from the remaining 5904.
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

long ChildProcess::read_some(char *buffer, size_t size) {
    if (from_child_ < 0) return -1;
    for (;;) {
        ssize_t n = ::read(from_child_, buffer, size);
        if (n < 0 && errno == EINTR) continue;
        return static_cast<long>(n);
    }
}

void ChildProcess::close_input() { close_fd(to_child_); }

std::string ChildProcess::read_errors() {
    std::string text;
    if (child_err_ < 0) return text;
    char chunk[4096];
    ssize_t n;
    while ((n = ::read(child_err_, chunk, sizeof chunk)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) text.append(chunk, static_cast<size_t>(n));
    return text;
}

void ChildProcess::close_pipes() {
    close_fd(to_child_);
    close_fd(from_child_);
    close_fd(child_err_);
}

int ChildProcess::wait(bool terminate) {
    // The child's input closes first: a child that reads to the end of its input ends by itself.
    close_fd(to_child_);
    int status = -1;
    if (pid_ > 0) {
        if (terminate) ::kill(pid_, SIGTERM);
        int st = 0;
        pid_t r;
        while ((r = ::waitpid(pid_, &st, 0)) < 0 && errno == EINTR) {
        }
        // A child that exits with 3 gives 3; one ended by SIGTERM fails WIFEXITED and leaves -1.
        if (r == pid_ && WIFEXITED(st)) status = WEXITSTATUS(st);
        // Once reaped, the process ID may be given to another process, so it is forgotten here; a
        // later wait, such as the destructor's, then sends no signal.
        pid_ = -1;
    }
    close_pipes();
    return status;
}

ProgramResult run_child(const std::string &exe, const std::vector<std::string> &args,
                        std::string_view input) {
    ProgramResult r;
    ChildProcess child;
    if (!child.start(exe, args)) {
        r.err = child.error();
        return r;
    }
    // Input, output and error move together, so that neither side can block on a full pipe.
    if (input.empty()) child.close_input();
    size_t written = 0;
    bool out_open = true, err_open = true;
    std::string err_text;
    char chunk[65536];
    while (out_open || err_open || written < input.size()) {
        pollfd fds[3];
        int n = 0;
        // Finished streams are left out of fds, so positions shift: with output at its end and
        // input pending, error is at 0 and input at 1. A position of -1 marks a stream not polled
        // this round.
        int out_at = -1, err_at = -1, in_at = -1;
        if (out_open) {
            out_at = n;
            fds[n++] = {child.output_fd(), POLLIN, 0};
        }
        if (err_open) {
            err_at = n;
            fds[n++] = {child.error_fd(), POLLIN, 0};
        }
        if (written < input.size()) {
            in_at = n;
            fds[n++] = {child.input_fd(), POLLOUT, 0};
        }
        if (::poll(fds, static_cast<nfds_t>(n), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (in_at >= 0 && fds[in_at].revents) {
            ssize_t w = ::write(child.input_fd(), input.data() + written,
                                std::min<size_t>(input.size() - written, 65536));
            if (w > 0)
                written += static_cast<size_t>(w);
            else if (w < 0 && errno != EINTR && errno != EAGAIN)
                written = input.size();  // the child does not read any more
            if (written == input.size()) child.close_input();
        }
        // Any revents counts, not just POLLIN: at the end of the stream poll may report only
        // POLLHUP, and it is the read returning 0 that clears out_open.
        if (out_at >= 0 && fds[out_at].revents) {
            ssize_t got = ::read(child.output_fd(), chunk, sizeof chunk);
            if (got > 0)
                r.out.append(chunk, static_cast<size_t>(got));
            else if (got == 0 || errno != EINTR)
                out_open = false;
        }
        if (err_at >= 0 && fds[err_at].revents) {
            ssize_t got = ::read(child.error_fd(), chunk, sizeof chunk);
            if (got > 0)
                err_text.append(chunk, static_cast<size_t>(got));
            else if (got == 0 || errno != EINTR)
                err_open = false;
        }
    }
    r.err = err_text;
    r.status = child.wait();
    return r;
}
