// Output that never destroys what the user has: atomic replacement of regular files,
// streaming to everything else.
#include "output_file.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

// A temporary file's name must stay below the file system's name limit whatever the target's.
constexpr size_t kMaxBaseInTempName = 200;
constexpr int kTempAttempts = 100;

std::string dir_of(const std::string &path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string base_of(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The descriptor a path names when it is one of the kernel's names for an open descriptor of
// this process, else -1. Writing through the descriptor keeps what the shell set up (a pipe,
// a file opened for appending) instead of opening the thing anew.
int descriptor_path(const std::string &path) {
    if (path == "-" || path == "/dev/stdout") return 1;
    if (path == "/dev/stderr") return 2;
    for (const char *prefix : {"/dev/fd/", "/proc/self/fd/"}) {
        size_t n = std::strlen(prefix);
        if (path.compare(0, n, prefix) != 0 || path.size() == n || path.size() > n + 6) continue;
        int fd = 0;
        for (size_t i = n; i < path.size(); ++i) {
            if (path[i] < '0' || path[i] > '9') return -1;
            fd = fd * 10 + (path[i] - '0');
        }
        return fd;
    }
    return -1;
}

// Random enough to make a clash with another writer in the same directory rare; clashes are
// caught by the exclusive create anyway.
std::string temp_suffix(unsigned attempt) {
    static unsigned counter = 0;
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    uint64_t x = static_cast<uint64_t>(::getpid()) * 0x9E3779B97F4A7C15ull;
    x ^= static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&counter));
    x ^= (static_cast<uint64_t>(++counter) << 32) ^ attempt;
    struct timespec ts;
    ::clock_gettime(CLOCK_REALTIME, &ts);
    x ^= static_cast<uint64_t>(ts.tv_nsec) * 0xBF58476D1CE4E5B9ull;
    x ^= x >> 29;
    std::string s;
    for (int i = 0; i < 6; ++i) {
        s.push_back(letters[x % (sizeof letters - 1)]);
        x /= sizeof letters - 1;
    }
    return s;
}

bool write_fully(int fd, const unsigned char *p, size_t count, int &err) {
    while (count > 0) {
        ssize_t n = ::write(fd, p, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
            return false;
        }
        if (n == 0) {
            err = EIO;
            return false;
        }
        p += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

// What a path is, and where a replacement goes.
struct PathKind {
    enum Kind { NEW_FILE, REGULAR, STREAM, REFUSED } kind;
    std::string target;  // the file a replacement renames over
    unsigned mode = 0;   // an existing regular file's permission bits
    int err = 0;         // for REFUSED: errno, or 0 with `why`
    const char *why = nullptr;
};

PathKind classify(const std::string &path) {
    PathKind k{PathKind::REFUSED, path};
    if (path.empty()) {
        k.err = ENOENT;
        return k;
    }
    struct stat lst;
    if (::lstat(path.c_str(), &lst) != 0) {
        if (errno == ENOENT) {
            k.kind = PathKind::NEW_FILE;
            return k;
        }
        k.err = errno;
        return k;
    }
    struct stat st = lst;
    if (S_ISLNK(lst.st_mode)) {
        if (::stat(path.c_str(), &st) != 0) {
            k.err = errno;
            if (errno == ENOENT) {
                k.err = 0;
                k.why = "it is a symbolic link to nothing";
            }
            return k;
        }
        if (S_ISREG(st.st_mode)) {
            char *real = ::realpath(path.c_str(), nullptr);
            if (!real) {
                k.err = errno;
                return k;
            }
            k.target = real;
            std::free(real);
        }
    }
    if (S_ISREG(st.st_mode)) {
        // Replacing a file the user may not write would defeat its protection.
        if (::access(k.target.c_str(), W_OK) != 0) {
            k.err = errno;
            return k;
        }
        k.kind = PathKind::REGULAR;
        k.mode = st.st_mode & 07777;
    } else if (S_ISDIR(st.st_mode)) {
        k.err = EISDIR;
    } else if (S_ISBLK(st.st_mode)) {
        k.why = "it is a block device";
    } else {
        k.kind = PathKind::STREAM;  // pipe, terminal, socket, character device
    }
    return k;
}

}  // namespace

OutputFile::~OutputFile() { abandon(); }

bool OutputFile::fail(const std::string &what, int err) {
    error_ = what + " " + path_ + ": " + std::strerror(err);
    if (replaces_) error_ += " (" + path_ + " is left as it was)";
    return false;
}

void OutputFile::close_fd() {
    if (fd_ >= 0 && owned_fd_) ::close(fd_);
    fd_ = -1;
}

bool OutputFile::open_stream(int fd, bool owned) {
    fd_ = fd;
    owned_fd_ = owned;
    streaming_ = true;
    // A stream that is really a regular file (">" in a shell) can have its header completed
    // in place, as long as writes land where they are aimed (not O_APPEND).
    struct stat st;
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0 && !(flags & O_APPEND) && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        off_t at = ::lseek(fd, 0, SEEK_CUR);
        if (at >= 0) {
            start_ = at;
            patchable_ = true;
        }
    }
    return true;
}

bool OutputFile::open_replacement(const std::string &target, bool exists, unsigned mode) {
    target_ = target;
    replaces_ = exists;
    const std::string dir = dir_of(target);
    std::string base = base_of(target).substr(0, kMaxBaseInTempName);
    for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
        std::string name =
            dir + "/." + base + "." + temp_suffix(static_cast<unsigned>(attempt)) + ".tmp";
        // 0666 less the umask: the mode any new file of the user's gets.
        int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST || errno == EINTR) continue;
            return fail("cannot write", errno);
        }
        temp_ = name;
        fd_ = fd;
        owned_fd_ = true;
        patchable_ = true;
        if (exists && ::fchmod(fd, mode) != 0) {
            int err = errno;
            abandon();
            return fail("cannot write", err);
        }
        return true;
    }
    return fail("cannot write", EEXIST);
}

bool OutputFile::open(const std::string &path) {
    abandon();
    path_ = path;
    error_.clear();
    written_ = 0;
    start_ = 0;
    streaming_ = patchable_ = replaces_ = false;

    int fd = descriptor_path(path);
    if (fd >= 0) {
        if (::fcntl(fd, F_GETFD) < 0) return fail("cannot write", errno);
        return open_stream(fd, false);
    }
    PathKind k = classify(path);
    switch (k.kind) {
    case PathKind::NEW_FILE: return open_replacement(k.target, false, 0);
    case PathKind::REGULAR: return open_replacement(k.target, true, k.mode);
    case PathKind::STREAM: {
        // No O_CREAT, no O_TRUNC: what is there is only written to.
        int sfd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (sfd < 0) return fail("cannot write", errno);
        return open_stream(sfd, true);
    }
    case PathKind::REFUSED: break;
    }
    if (k.why) {
        error_ = "cannot write " + path + ": " + k.why;
        return false;
    }
    return fail("cannot write", k.err);
}

bool OutputFile::write(const void *bytes, size_t count) {
    if (fd_ < 0) return fail("cannot write", EBADF);
    int err = 0;
    if (!write_fully(fd_, static_cast<const unsigned char *>(bytes), count, err))
        return fail("cannot write", err);
    written_ += count;
    return true;
}

bool OutputFile::patch(uint64_t at, const void *bytes, size_t count) {
    if (!can_patch()) return fail("cannot write", ESPIPE);
    const unsigned char *p = static_cast<const unsigned char *>(bytes);
    off_t pos = static_cast<off_t>(start_ + static_cast<int64_t>(at));
    while (count > 0) {
        ssize_t n = ::pwrite(fd_, p, count, pos);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail("cannot write", n < 0 ? errno : EIO);
        p += n;
        pos += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

bool OutputFile::commit() {
    if (fd_ < 0) return fail("cannot write", EBADF);
    if (streaming_) {
        // A regular file behind the stream is flushed too; pipes and terminals refuse fsync.
        bool ok = !patchable_ || ::fsync(fd_) == 0 || errno == EINVAL;
        int err = errno;
        close_fd();
        return ok || fail("cannot write", err);
    }
    if (::fsync(fd_) != 0) {
        int err = errno;
        abandon();
        return fail("cannot write", err);
    }
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
        int err = errno;
        abandon();
        return fail("cannot write", err);
    }
    if (::rename(temp_.c_str(), target_.c_str()) != 0) {
        int err = errno;
        abandon();
        return fail("cannot write", err);
    }
    temp_.clear();
    replaces_ = false;
    // The rename itself reaches the disk with the directory.
    int dfd = ::open(dir_of(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        bool ok = ::fsync(dfd) == 0 || errno == EINVAL;
        int err = errno;
        ::close(dfd);
        if (!ok) return fail("cannot flush the folder of", err);
    }
    return true;
}

void OutputFile::abandon() {
    close_fd();
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
        temp_.clear();
    }
}

bool write_file_atomically(const std::string &path, const void *bytes, size_t count,
                           std::string &error) {
    OutputFile out;
    bool ok = out.open(path) && out.write(bytes, count) && out.commit();
    if (!ok) error = out.error();
    return ok;
}

bool check_output_path(const std::string &path, std::string &error) {
    if (descriptor_path(path) >= 0) {
        if (::fcntl(descriptor_path(path), F_GETFD) < 0) {
            error = "cannot write " + path + ": " + std::strerror(errno);
            return false;
        }
        return true;
    }
    PathKind k = classify(path);
    if (k.kind == PathKind::REFUSED) {
        error = "cannot write " + path + ": " + (k.why ? k.why : std::strerror(k.err));
        return false;
    }
    if (k.kind == PathKind::NEW_FILE || k.kind == PathKind::REGULAR) {
        const std::string dir = dir_of(k.target);
        struct stat st;
        if (::stat(dir.c_str(), &st) != 0) {
            error = "cannot write " + path + ": " + std::strerror(errno);
            return false;
        }
        if (!S_ISDIR(st.st_mode)) {
            error = "cannot write " + path + ": " + std::strerror(ENOTDIR);
            return false;
        }
        if (::access(dir.c_str(), W_OK | X_OK) != 0) {
            error = "cannot write " + path + ": " + std::strerror(errno);
            return false;
        }
    }
    return true;
}
