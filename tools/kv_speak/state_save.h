// Saving the device's memory: the RAM and the whole flash of an in-process session, in the
// state-file form the device reads back (kvhost_state lays it out, the input state's clock
// trailer included), written through OutputFile so that a crash at any moment leaves either the
// old state file or the new one, whole.
//
// A host saves at the end of a run, when a signal stops it, and in the live mode at an
// interval; StateSaver keeps its buffer between saves, so saving again allocates nothing.
//
// Left out: the process link, which has no way to the device's memory; the clock chip, whose
// saved record is only carried over from the input.
#pragma once

#include "kvhost/kvhost.h"

#include <cstdint>
#include <string>
#include <vector>

class StateSaver {
public:
    // Saves to `path`. False with a one-line message in error(): a session without the
    // in-process machine, or a file that could not be written (the old one is then kept).
    bool save(KvHost *h, const std::string &path);
    const std::string &error() const { return error_; }

private:
    std::vector<uint8_t> bytes_;
    std::string error_;
};
