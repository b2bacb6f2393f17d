// kv_live line-protocol client: child process management and answer parsing.
#include "kvlive_client.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

// Storing -1 through the reference makes a second call do nothing, which reap() relies on: it can
// run from quit() and again from the destructor.
void close_fd(int &fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// Text without a newline is taken whole, since find() then gives npos. For example "bad image
// \r\nmore" gives "bad image".
std::string first_line(const std::string &text) {
    size_t end = text.find('\n');
    std::string line = text.substr(0, end);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    return line;
}

}  // namespace

KvLive::~KvLive() {
    reap(true);
}

bool KvLive::start(const std::string &exe, const std::vector<std::string> &args) {
    error_.clear();
    buffer_.clear();
    // A write to a kv_live that has just died must come back as EPIPE, not kill the host.
    std::signal(SIGPIPE, SIG_IGN);

    int in_pipe[2], out_pipe[2], err_pipe[2];
    // With O_CLOEXEC the child keeps only the copies that dup2 makes on 0, 1 and 2. If it also
    // inherited the write end of its own input, it would never see end of file there.
    if (pipe2(in_pipe, O_CLOEXEC) != 0) {
        error_ = std::string("cannot create a pipe: ") + std::strerror(errno);
        return false;
    }
    if (pipe2(out_pipe, O_CLOEXEC) != 0) {
        error_ = std::string("cannot create a pipe: ") + std::strerror(errno);
        ::close(in_pipe[0]);
        ::close(in_pipe[1]);
        return false;
    }
    if (pipe2(err_pipe, O_CLOEXEC) != 0) {
        error_ = std::string("cannot create a pipe: ") + std::strerror(errno);
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1]})
            ::close(fd);
        return false;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);

    // The pointers borrow from exe and args, which outlive the spawn call; the list must end in a
    // null pointer.
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(exe.c_str()));
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    // posix_spawn returns the error number instead of setting errno, so the message below is made
    // from rc. The path is used as given, without a PATH search.
    int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
    // The parent then drops its copies of the child's ends. While it held the write end of
    // out_pipe, read_line() could never see the child's end of file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (rc != 0) {
        ::close(in_pipe[1]);
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        error_ = "cannot start " + exe + ": " + std::strerror(rc);
        return false;
    }
    pid_ = pid;
    to_child_ = in_pipe[1];
    from_child_ = out_pipe[0];
    child_err_ = err_pipe[0];
    return true;
}

// A pipe may take only part of the data: if 4 of 10 bytes go out, the next round writes the other
// 6.
bool KvLive::write_all(std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(to_child_, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Bytes after the newline stay in buffer_ for the next call: a chunk "T 41\nOK 5" gives "T 41" now
// and keeps "OK 5" until its newline comes. An unfinished line at end of file is not returned.
bool KvLive::read_line(std::string &line) {
    for (;;) {
        size_t nl = buffer_.find('\n');
        if (nl != std::string::npos) {
            line.assign(buffer_, 0, nl);
            buffer_.erase(0, nl + 1);
            return true;
        }
        char chunk[65536];
        ssize_t n = ::read(from_child_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        buffer_.append(chunk, static_cast<size_t>(n));
    }
}

// kv_live went away in the middle of the conversation: collect what it said on standard error
// and its exit status.
void KvLive::fail_from_child(const char *what) {
    std::string text;
    if (child_err_ >= 0) {
        char chunk[4096];
        ssize_t n;
        while ((n = ::read(child_err_, chunk, sizeof chunk)) > 0 || (n < 0 && errno == EINTR))
            if (n > 0)
                text.append(chunk, static_cast<size_t>(n));
    }
    // This has to follow the reading above, because reap() closes child_err_.
    int status = reap(false);
    std::string msg = first_line(text);
    if (!msg.empty())
        error_ = msg;
    else if (status >= 0)
        error_ = std::string("kv_live ") + what + " (exit status " + std::to_string(status) + ")";
    else
        error_ = std::string("kv_live ") + what + " (killed by a signal)";
}

// Sends one line and gathers events until the OK line, which alone sets cycles. An answer with
// dropped still at -1 had no DROPPED line, and lines of no known form are skipped.
bool KvLive::command(std::string_view line, KvAnswer &answer) {
    answer.events.clear();
    answer.dropped = -1;
    if (pid_ <= 0) {
        if (error_.empty())
            error_ = "kv_live is not running";
        return false;
    }
    std::string out(line);
    out.push_back('\n');
    if (!write_all(out)) {
        fail_from_child("stopped taking commands");
        return false;
    }
    std::string reply;
    for (;;) {
        if (!read_line(reply)) {
            fail_from_child("ended without answering");
            return false;
        }
        unsigned reg = 0, val = 0;
        unsigned long long total = 0;
        int count = 0;
        // The register is decimal and the value hexadecimal: "W 7 3f" becomes register 7, value
        // 0x3F.
        if (std::sscanf(reply.c_str(), "W %u %x", &reg, &val) == 2) {
            answer.events.push_back({'W', static_cast<uint8_t>(reg), static_cast<uint8_t>(val)});
        } else if (std::sscanf(reply.c_str(), "T %x", &val) == 1) {
            answer.events.push_back({'T', static_cast<uint8_t>(val), 0});
        } else if (std::sscanf(reply.c_str(), "DROPPED %d", &count) == 1) {
            answer.dropped = count;
        } else if (std::sscanf(reply.c_str(), "OK %llu", &total) == 1) {
            answer.cycles = total;
            return true;
        }
    }
}

int KvLive::quit() {
    if (pid_ <= 0)
        return -1;
    // The result can be ignored: reap() closes the pipe and collects the exit status whether or
    // not the command got through.
    write_all("Q\n");
    return reap(false);
}

// Closing the input first gives a child that is waiting for commands an end of file. Without
// kill_first the wait lasts until the child exits by itself.
int KvLive::reap(bool kill_first) {
    close_fd(to_child_);
    int status = -1;
    if (pid_ > 0) {
        if (kill_first)
            ::kill(pid_, SIGTERM);
        int st = 0;
        while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
        }
        // A child ended by a signal has no exit status and gives -1, which fail_from_child() words
        // as killed by a signal.
        status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        pid_ = -1;
    }
    close_fd(from_child_);
    close_fd(child_err_);
    return status;
}
