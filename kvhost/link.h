// The session's way to the machine, behind one interface with two implementations:
//   ProcessLink (link_process.cpp): a kv_live program over its line protocol;
//   InProcessLink (link_in_process.cpp): the kvlive/ machine called directly, each operation
//   doing exactly what the protocol command of the same letter does in kvlive/protocol.cpp.
// Every operation appends the events recorded while it ran to `events` and leaves the clock
// total after it in `cycles`, as the answer to a protocol line does.
//
// A build without processes (the web build) compiles link_no_process.cpp instead of
// link_process.cpp; make_process_link then fails with a message.
//
// Left out: the protocol's B, U and D commands, which a session has no use for.
#pragma once

#include "kvhost/kvlive_client.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct Machine;

struct LinkConfig {
    std::string firmware;
    std::string state_in;  // empty for none
    std::string kv_live;   // the program, for the process link
    std::vector<uint64_t> key_steps;
    std::vector<uint8_t> key_chords;
};

class Link {
public:
    virtual ~Link() = default;

    // False when the machine is gone; error() says why.
    virtual bool go_live() = 0;                                         // LIVE
    virtual bool set_ready(bool ready) = 0;                             // A 1 / A 0
    virtual bool run(uint64_t clocks) = 0;                              // R n
    virtual bool queue_serial(const uint8_t *bytes, size_t count) = 0;  // S hh..
    virtual bool press(uint8_t chord) = 0;                              // K hh
    // Entries of the machine's own key schedule not yet delivered, or -1 when the link cannot
    // see them (the process link: the protocol does not report the schedule).
    virtual int keys_waiting() const = 0;
    // The machine itself, in-process only.
    virtual Machine *machine() { return nullptr; }
    // Ends the machine (Q for kv_live).
    virtual void quit() = 0;

    const std::string &error() const { return error_; }

    std::vector<KvEvent> events;  // appended to by every operation; the session empties it
    uint64_t cycles = 0;

protected:
    std::string error_;
};

// Null with a one-line message when the machine cannot be made.
std::unique_ptr<Link> make_in_process_link(const LinkConfig &c, std::string &message);
std::unique_ptr<Link> make_process_link(const LinkConfig &c, std::string &message);
