// The numbers the device model, its line protocol and the hosts that drive it must agree on:
// the processor clock that turns emulated time into clocks, and the limits of the command
// line and of one protocol line. Nothing else lives here, and it depends on nothing, so any
// host may include it beside its own interface.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kvdevice {

// The Z8S180's clock: processor clocks per emulated second. Emulated time exists only as
// clocks; milliseconds, baud rates and sample positions are all derived from this.
inline constexpr uint64_t kClockHz = 6144000;

// Entries of the key schedule (--key INSTR=CHORD) a machine holds.
inline constexpr int kMaxKeys = 64;

// One protocol line is read into a buffer of this many bytes, newline and terminator included;
// a longer line arrives in pieces.
inline constexpr size_t kLineBytes = 70000;
// Bytes one S line can queue (two hexadecimal digits each). A host keeps its S lines well
// below both limits, so that no line is split.
inline constexpr size_t kSerialBytesPerLine = 35000;

// Room for the one-line message machine_create leaves on failure.
inline constexpr size_t kMessageBytes = 256;

}  // namespace kvdevice
