/*
 * Asks for the state's size, fills a reused buffer, and touches the target only once the whole
 * state is in memory.
 */
#include "state_save.h"

#include "output_file.h"

bool StateSaver::save(KvHost *h, const std::string &path) {
    long size = kvhost_state(h, nullptr, 0);
    if (size <= 0) {
        error_ = "cannot save the state to " + path +
                 ": the device's memory is only reachable with the in-process machine";
        return false;
    }
    bytes_.resize(static_cast<size_t>(size));
    // Any length other than the one first reported counts as failure.
    if (kvhost_state(h, bytes_.data(), bytes_.size()) != size) {
        error_ = "cannot save the state to " + path + ": " + kvhost_error(h);
        return false;
    }
    return write_file_atomically(path, bytes_.data(), bytes_.size(), error_);
}
