// Shared helpers of the device tests: scratch files, the test firmware images, and running the
// kv_live program as a child process on a given standard input.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A fresh scratch folder per test, removed at the end of the test.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;

    std::string path(const std::string &name) const { return dir_ + "/" + name; }
    // Writes `bytes` to `name` and returns the full path.
    std::string write(const std::string &name, const std::vector<uint8_t> &bytes) const;

private:
    std::string dir_;
};

// Full path of a test firmware image built from fw/ (kvt_count, kvt_speech, ...).
std::string firmware(const std::string &name);
std::vector<uint8_t> read_file(const std::string &path);

struct RunResult {
    int status = -1;  // exit status, or -1 when the program did not exit normally
    std::string out;
    std::string err;
    std::vector<std::string> lines() const;  // `out` split at the line ends
};

// Runs `program` with `args` and `input` as its standard input.
RunResult run_program(const std::string &program, const std::vector<std::string> &args,
                      const std::string &input);
// Runs kv_live with `args` (the firmware path first).
RunResult run_kv_live(const std::vector<std::string> &args, const std::string &input);

// Lines of `out` that begin with `prefix`.
std::vector<std::string> lines_with(const RunResult &r, const std::string &prefix);
// The clock totals of the OK lines, in order.
std::vector<uint64_t> ok_totals(const RunResult &r);

// One answer of kv_live: the lines before its OK line, and the clock total on it.
struct Answer {
    std::vector<std::string> lines;
    uint64_t total = 0;
    bool has(const std::string &line) const;
};
std::vector<Answer> answers(const RunResult &r);

// `line` repeated `count` times, each with its newline.
std::string repeat(const std::string &line, int count);
