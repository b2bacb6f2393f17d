/*
 * Runs a program as a child with its whole standard input given up front, and takes the captured
 * output apart for the tests. run_kv_live goes through run_program, which also looks for sanitizer
 * reports; the RunResult then feeds the parsers, which split the output into lines and group them
 * by the OK line that ends each answer. The parsers only read the captured text, so they can be
 * used in any order. Scratch folders and file helpers stand apart from this.
 */
#include "support.h"

#include "kvhost/child_process.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

ScratchDir::ScratchDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kvlive_test_XXXXXX").string();
    // mkdtemp writes the chosen name over the six X's, so it needs the string's own buffer. If it
    // fails, the throw leaves the object unbuilt and the destructor does not run.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

std::string ScratchDir::write(const std::string &name, const std::vector<uint8_t> &bytes) const {
    std::string p = path(name);
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char *>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
    return p;
}

std::string firmware(const std::string &name) {
    return std::string(KV_FIRMWARE_DIR) + "/" + name + ".img";
}

// A file that cannot be opened gives an empty vector, not an error.
std::vector<uint8_t> read_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f),
                                std::istreambuf_iterator<char>());
}

// A last line without a newline still counts, and a newline at the very end adds no empty line.
std::vector<std::string> RunResult::lines() const {
    std::vector<std::string> result;
    std::istringstream s(out);
    std::string line;
    while (std::getline(s, line)) result.push_back(line);
    return result;
}

RunResult run_kv_live(const std::vector<std::string> &args, const std::string &input) {
    return run_program(KV_LIVE_BIN, args, input);
}

RunResult run_program(const std::string &program_path, const std::vector<std::string> &args,
                      const std::string &input) {
    ProgramResult child = run_child(program_path, args, input);
    RunResult r;
    r.status = child.status;
    r.out = std::move(child.out);
    r.err = std::move(child.err);
    // Under the sanitizers a child's report fails the test that ran it, whatever the test
    // itself looks at.
    if (r.err.find("runtime error:") != std::string::npos ||
        r.err.find("Sanitizer") != std::string::npos)
        ADD_FAILURE() << program_path << " reported:\n" << r.err;
    return r;
}

// rfind with position 0 can match only at the start of the line, so the prefix is not searched for
// further on.
std::vector<std::string> lines_with(const RunResult &r, const std::string &prefix) {
    std::vector<std::string> result;
    for (const auto &l : r.lines())
        if (l.rfind(prefix, 0) == 0) result.push_back(l);
    return result;
}

// Skips the three characters of "OK ", so "OK 430080" gives 430080.
std::vector<uint64_t> ok_totals(const RunResult &r) {
    std::vector<uint64_t> result;
    for (const auto &l : lines_with(r, "OK "))
        result.push_back(std::strtoull(l.c_str() + 3, nullptr, 10));
    return result;
}

// Compares whole lines: "W 2 8" does not match "W 2 80".
bool Answer::has(const std::string &line) const {
    for (const auto &l : lines)
        if (l == line) return true;
    return false;
}

// Collects lines until an OK line closes the answer, then starts afresh. Lines after the last OK
// belong to no answer and are left out.
std::vector<Answer> answers(const RunResult &r) {
    std::vector<Answer> result;
    Answer current;
    for (const auto &l : r.lines()) {
        if (l.rfind("OK ", 0) == 0) {
            current.total = std::strtoull(l.c_str() + 3, nullptr, 10);
            result.push_back(current);
            current = Answer{};
        } else {
            current.lines.push_back(l);
        }
    }
    return result;
}

std::string repeat(const std::string &line, int count) {
    std::string s;
    for (int i = 0; i < count; ++i) s += line + "\n";
    return s;
}
