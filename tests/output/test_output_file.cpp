// The output module: a regular file is replaced only when the output is committed, and then
// whole; everything else is streamed and never created, truncated, seeked or removed; a WAV
// header carries true sizes where they can be known and the largest ones where they cannot.
#include "output_file.h"
#include "wav_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The folder is made fresh for one object and the destructor deletes it with all its contents, so
// names() lists just what the test and the code under test put there. The tests declare it before
// any OutputFile or WavWriter, so those are destroyed first, while the folder still exists.
class Dir {
public:
    Dir() {
        char tmpl[] = "/tmp/kv_output_XXXXXX";
        // mkdtemp fills in the X's in place and returns the same buffer, so the template has to be
        // a writable array; path_ copies it before the array goes out of scope.
        path_ = ::mkdtemp(tmpl);
    }
    ~Dir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
    std::string path(const std::string &name) const { return path_ + "/" + name; }
    // The names in the folder, sorted.
    std::vector<std::string> names() const {
        std::vector<std::string> v;
        if (DIR *d = ::opendir(path_.c_str())) {
            while (dirent *e = ::readdir(d))
                if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                    v.push_back(e->d_name);
            ::closedir(d);
        }
        // readdir gives no fixed order. Sorting lets tests compare with literal lists, and puts a
        // name starting with a dot ahead of one starting with a letter.
        std::sort(v.begin(), v.end());
        return v;
    }

private:
    std::string path_;
};

void put(const std::string &path, const std::string &bytes) {
    // The stream is a temporary, destroyed at the end of this statement, so the bytes are flushed
    // and the file closed before the caller goes on. Earlier contents are truncated.
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string get(const std::string &path) {
    // A file that cannot be opened reads as an empty string, not as an error.
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

unsigned mode_of(const std::string &path) {
    struct stat st;
    // The mask keeps the permission, set-id and sticky bits, at most 07777. The failure value
    // 0xFFFF lies above that, so a missing file can never match an expected mode.
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0xFFFF;
}

uint32_t le32(const std::string &s, size_t at) {
    // Each byte passes through unsigned char because plain char may be signed: 0xFF would
    // otherwise widen to 0xFFFFFFFF and swamp the other bytes. The bytes 34 12 FF FF give
    // 0xFFFF1234. The caller must ensure that at + 3 is inside the string.
    return static_cast<uint32_t>(static_cast<unsigned char>(s[at])) |
           static_cast<uint32_t>(static_cast<unsigned char>(s[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(s[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(s[at + 3])) << 24;
}

TEST(OutputFile, ReplacesARegularFileOnlyAtCommit) {
    Dir d;
    put(d.path("out"), "old contents");
    ::chmod(d.path("out").c_str(), 0640);
    OutputFile out;
    ASSERT_TRUE(out.open(d.path("out"))) << out.error();
    EXPECT_FALSE(out.streaming());
    ASSERT_TRUE(out.write("new", 3));
    EXPECT_EQ(get(d.path("out")), "old contents") << "the target is untouched until commit";
    ASSERT_EQ(d.names().size(), 2u) << "the temporary file lies beside the target";
    // rfind with position 0 can match only at the start, so this is a prefix test. The temporary
    // name comes first in the sorted list because of its leading dot.
    EXPECT_EQ(d.names()[0].rfind(".out.", 0), 0u) << d.names()[0];
    ASSERT_TRUE(out.commit()) << out.error();
    EXPECT_EQ(get(d.path("out")), "new");
    EXPECT_EQ(mode_of(d.path("out")), 0640u) << "the replaced file keeps its mode";
    EXPECT_EQ(d.names(), std::vector<std::string>{"out"});
}

TEST(OutputFile, NewFileGetsTheModeOfAnyNewFile) {
    Dir d;
    // A plain new file gets 0666 with the mask's bits removed: 0666 & ~027 = 0640. A temporary
    // file left at 0600 would fail this test. The mask belongs to the whole process, so it is put
    // back before the check.
    mode_t old = ::umask(027);
    {
        OutputFile out;
        ASSERT_TRUE(out.open(d.path("new")));
        ASSERT_TRUE(out.write("x", 1) && out.commit()) << out.error();
    }
    ::umask(old);
    EXPECT_EQ(mode_of(d.path("new")), 0640u);
}

TEST(OutputFile, AbandonLeavesOnlyWhatWasThere) {
    Dir d;
    put(d.path("keep"), "keep me");
    {
        // The inner scopes end each OutputFile before the folder is listed, so the destructor's
        // work is checked too: once after an explicit abandon over an existing file, once with
        // nothing but destruction for a new name.
        OutputFile out;
        ASSERT_TRUE(out.open(d.path("keep")));
        ASSERT_TRUE(out.write("partial", 7));
        out.abandon();
    }
    {
        OutputFile out;  // destroyed without commit
        ASSERT_TRUE(out.open(d.path("fresh")));
        ASSERT_TRUE(out.write("partial", 7));
    }
    EXPECT_EQ(get(d.path("keep")), "keep me");
    EXPECT_EQ(d.names(), std::vector<std::string>{"keep"});
}

TEST(OutputFile, SymbolicLinkKeepsTheLinkAndReplacesItsFile) {
    Dir d;
    put(d.path("real"), "old");
    // The link's text is relative, so it resolves against the link's own folder and not the
    // working directory of the test.
    ASSERT_EQ(::symlink("real", d.path("link").c_str()), 0);
    std::string error;
    ASSERT_TRUE(write_file_atomically(d.path("link"), "new", 3, error)) << error;
    struct stat st;
    // lstat looks at the link itself; stat would follow it and report the regular file behind it.
    ASSERT_EQ(::lstat(d.path("link").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(get(d.path("real")), "new");
}

struct Refusal {
    const char *name;
    const char *path;     // inside the test folder
    const char *message;  // part of the error
};

class OutputRefusal : public testing::TestWithParam<Refusal> {};

// Paths that cannot take a file are refused up front, by the check as by open, and nothing
// in the folder changes.
TEST_P(OutputRefusal, ChangesNothing) {
    Dir d;
    ::mkdir(d.path("folder").c_str(), 0755);
    ::symlink("nothing", d.path("dangling").c_str());
    put(d.path("file"), "x");
    const std::vector<std::string> before = d.names();
    const std::string path = d.path(GetParam().path);
    std::string checked;
    // The check runs before open and the folder is compared after both, so a probe file left by
    // either one would show up in the listing.
    EXPECT_FALSE(check_output_path(path, checked));
    OutputFile out;
    EXPECT_FALSE(out.open(path));
    for (const std::string &e : {checked, out.error()}) {
        EXPECT_EQ(e.rfind("cannot write " + path + ": ", 0), 0u) << e;
        EXPECT_NE(e.find(GetParam().message), std::string::npos) << e;
    }
    EXPECT_EQ(d.names(), before);
    EXPECT_EQ(get(d.path("file")), "x");
}

// The lambda turns the name field into the test's suffix, so names must be unique and hold only
// characters that GoogleTest accepts, such as letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Paths, OutputRefusal,
    testing::Values(Refusal{"MissingFolder", "nowhere/out.wav", "No such file"},
                    Refusal{"Folder", "folder", "Is a directory"},
                    Refusal{"DanglingLink", "dangling", "symbolic link to nothing"},
                    Refusal{"FileAsFolder", "file/out.wav", "Not a directory"}),
    [](const testing::TestParamInfo<Refusal> &i) { return std::string(i.param.name); });

TEST(OutputFile, NamedPipeIsStreamedAndKept) {
    Dir d;
    ASSERT_EQ(::mkfifo(d.path("fifo").c_str(), 0600), 0);
    // The reader end first, so that opening for writing does not wait.
    int rd = ::open(d.path("fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(rd, 0);
    {
        OutputFile out;
        ASSERT_TRUE(out.open(d.path("fifo"))) << out.error();
        EXPECT_TRUE(out.streaming());
        EXPECT_FALSE(out.can_patch());
        EXPECT_FALSE(out.patch(0, "z", 1)) << "a pipe is never seeked";
        ASSERT_TRUE(out.write("abc", 3));
        out.abandon();
    }
    char buf[8] = {};
    // The bytes are read after abandon and destruction: what was streamed cannot be taken back.
    // The zeroed buffer supplies the terminator that the string comparison needs.
    EXPECT_EQ(::read(rd, buf, sizeof buf), 3);
    EXPECT_STREQ(buf, "abc");
    ::close(rd);
    struct stat st;
    ASSERT_EQ(::lstat(d.path("fifo").c_str(), &st), 0) << "abandoning a stream removes nothing";
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST(OutputFile, CharacterDeviceIsStreamed) {
    OutputFile out;
    ASSERT_TRUE(out.open("/dev/null")) << out.error();
    EXPECT_TRUE(out.streaming());
    ASSERT_TRUE(out.write("abc", 3));
    out.abandon();
    struct stat st;
    EXPECT_EQ(::stat("/dev/null", &st), 0);
}

// Standard output and its other names go through the descriptor the program already has;
// one that is a regular file opened at some offset can have bytes patched from that offset.
TEST(WavWriter, StreamedHeaderSizes) {
    Dir d;
    const int16_t samples[3] = {1, -2, 3};
    struct Case {
        int flags;
        bool true_sizes;
    };
    // With O_APPEND every write lands at the end of the file whatever the offset, so the header
    // cannot be patched afterwards and keeps the largest sizes.
    for (Case c : {Case{O_WRONLY | O_CREAT, true}, Case{O_WRONLY | O_CREAT | O_APPEND, false}}) {
        SCOPED_TRACE(c.flags);
        put(d.path("redirect"), "12345");
        int fd = ::open(d.path("redirect").c_str(), c.flags, 0644);
        ASSERT_GE(fd, 0);
        // The output starts behind five existing bytes, so patches must count from there: the RIFF
        // size belongs at file offset 5 + 4, not 4.
        ASSERT_EQ(::lseek(fd, 5, SEEK_SET), 5);
        WavWriter wav;
        ASSERT_TRUE(wav.open("/dev/fd/" + std::to_string(fd), 8000)) << wav.error();
        EXPECT_TRUE(wav.streaming());
        ASSERT_TRUE(wav.write(samples, 3));
        ASSERT_TRUE(wav.close()) << wav.error();
        ::close(fd);
        const std::string s = get(d.path("redirect"));
        ASSERT_EQ(s.size(), 5u + 44 + 6);
        EXPECT_EQ(s.substr(0, 5), "12345") << "what came before the output is kept";
        EXPECT_EQ(s.substr(5, 4), "RIFF");
        // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, plus 3 samples of 2 bytes,
        // makes 42.
        EXPECT_EQ(le32(s, 5 + 4), c.true_sizes ? 36u + 6 : 0xFFFFFFFFu);
        EXPECT_EQ(le32(s, 5 + 40), c.true_sizes ? 6u : 0xFFFFFFFFu);
        EXPECT_EQ(le32(s, 5 + 24), 8000u);
    }
}

TEST(WavWriter, PipeGetsTheLargestSizes) {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    const int16_t samples[2] = {0x1234, -1};
    WavWriter wav;
    ASSERT_TRUE(wav.open("/proc/self/fd/" + std::to_string(p[1]), 44100)) << wav.error();
    ASSERT_TRUE(wav.write(samples, 2));
    ASSERT_TRUE(wav.close()) << wav.error();
    ::close(p[1]);
    // The buffer is larger than the expected 44 + 4 bytes, so surplus output would show in the
    // count.
    std::string s(64, '\0');
    ssize_t n = ::read(p[0], s.data(), s.size());
    ::close(p[0]);
    ASSERT_EQ(n, 48);
    s.resize(48);
    EXPECT_EQ(le32(s, 4), 0xFFFFFFFFu);
    EXPECT_EQ(le32(s, 40), 0xFFFFFFFFu);
    EXPECT_EQ(le32(s, 44), 0xFFFF1234u) << "samples little-endian after the header";
}

TEST(WavWriter, FileGetsItsTrueSizes) {
    Dir d;
    std::vector<int16_t> samples(10000, 7);  // more than the writer buffers
    WavWriter wav;
    ASSERT_TRUE(wav.open(d.path("a.wav"), 16000));
    ASSERT_TRUE(wav.write(samples.data(), samples.size()));
    ASSERT_TRUE(wav.close()) << wav.error();
    const std::string s = get(d.path("a.wav"));
    ASSERT_EQ(s.size(), 44u + 20000);
    EXPECT_EQ(le32(s, 4), 36u + 20000);
    EXPECT_EQ(le32(s, 40), 20000u);
}

// A file-size limit (a full disk as far as the writer can tell): the write fails with a
// message naming the cause, the old file stays and no temporary file is left.
TEST(WavWriter, FileSizeLimitKeepsTheOldFile) {
    Dir d;
    put(d.path("a.wav"), "old");
    std::vector<int16_t> samples(100000, 7);
    // Writing past the limit raises SIGXFSZ, which by default ends the process. Ignored, it lets
    // the write fail with EFBIG, the "File too large" checked below.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit old_limit;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    struct rlimit small = old_limit;
    // The samples need 200000 bytes, so the limit strikes partway through. Only the soft limit is
    // lowered, which lets an unprivileged process raise it again.
    small.rlim_cur = 65536;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    WavWriter wav;
    bool opened = wav.open(d.path("a.wav"), 16000);
    // The failure may surface in write or only in close, so either counts. The results are kept
    // and asserted after the limit is restored, since a failed ASSERT returns at once and would
    // leave the limit on later tests.
    bool wrote = opened && wav.write(samples.data(), samples.size()) && wav.close();
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);
    ASSERT_TRUE(opened);
    EXPECT_FALSE(wrote);
    EXPECT_NE(wav.error().find("File too large"), std::string::npos) << wav.error();
    EXPECT_NE(wav.error().find("is left as it was"), std::string::npos) << wav.error();
    EXPECT_EQ(get(d.path("a.wav")), "old");
    EXPECT_EQ(d.names(), std::vector<std::string>{"a.wav"});
}

}  // namespace
