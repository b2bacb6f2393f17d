// Output that never destroys what the user has.
//
// A host's result (a WAV file, a saved device state) goes to a path the user named. What is
// there already belongs to the user, so the path is handled by what it is:
//
//   "-"                          standard output, streamed
//   /dev/stdout, /dev/fd/N,      the descriptor the program already holds, streamed
//   /proc/self/fd/N
//   a pipe, terminal, socket,    opened for writing as it is (never created, truncated or
//   character device             removed), streamed; nothing is ever seeked
//   a regular file, or a path    replaced atomically: the bytes go to a new temporary file in
//   that does not exist yet      the same directory (created exclusively, with the mode a new
//                                file gets, or the old file's mode), which is flushed to disk
//                                and renamed over the target; then the directory is flushed.
//                                A symbolic link to a regular file replaces the file it names
//                                and keeps the link.
//   a directory, block device,   refused before anything is written
//   dangling link
//
// Until commit() the target is untouched; on any failure only the temporary file is removed.
// A killed program leaves either the old file or the new one, whole, and at worst a stray
// temporary file ".NAME.XXXXXX.tmp" beside it, which is never taken for the target.
//
// Streams cannot be rewound, so a format with a length field writes the largest length up
// front. When the streamed descriptor is after all a regular file (standard output redirected
// with ">"), the writer may patch the header at the position where it started (patch()).
//
// Left out: ownership of a replaced file (the new file belongs to whoever runs the program),
// extended attributes and ACLs, and hard links (the replaced name no longer shares the other
// names' file).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;
    // An output neither committed nor abandoned is abandoned.
    ~OutputFile();

    // Decides what `path` is and prepares it: a temporary file for a replacement, the open
    // descriptor for a stream. Only creates the temporary file. False with error() set.
    bool open(const std::string &path);

    bool write(const void *bytes, size_t count);
    // Overwrites bytes already written, counted from the start of this output. Only where
    // can_patch(); a pure stream is never seeked.
    bool patch(uint64_t at, const void *bytes, size_t count);
    bool can_patch() const { return fd_ >= 0 && patchable_; }

    // Makes the output final: flush to disk, rename over the target, flush the directory.
    // For a stream, only a final flush. False with error() set; the target is then as it was.
    bool commit();
    // Removes the temporary file, if there is one; a stream is left as it is.
    void abandon();

    bool streaming() const { return streaming_; }
    bool is_open() const { return fd_ >= 0; }
    uint64_t written() const { return written_; }
    const std::string &path() const { return path_; }
    const std::string &error() const { return error_; }

private:
    bool fail(const std::string &what, int err);
    bool open_stream(int fd, bool owned);
    bool open_replacement(const std::string &target, bool exists, unsigned mode);
    void close_fd();

    std::string path_;    // as the user gave it, for messages
    std::string target_;  // the file renamed over, after following links
    std::string temp_;    // the temporary file while it exists
    std::string error_;
    int fd_ = -1;
    bool owned_fd_ = false;  // opened here (closed here); false for standard output
    bool streaming_ = false;
    bool replaces_ = false;  // the target existed: failures say it was kept
    bool patchable_ = false;
    int64_t start_ = 0;  // descriptor offset where this output began, for patch()
    uint64_t written_ = 0;
};

// Writes `bytes` to `path` by the rules above (state files, whole at once). False with a
// one-line message in `error`.
bool write_file_atomically(const std::string &path, const void *bytes, size_t count,
                           std::string &error);

// Checks, without creating anything, that open(path) would get as far as creating its
// temporary file (the directory exists and is writable, the path is no directory, ...), so
// that a run can be refused before its work is done. False with a one-line message.
bool check_output_path(const std::string &path, std::string &error);
