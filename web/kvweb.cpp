// The WebAssembly module's own entry points, beside the host core's C interface that it
// exports as it is: what is easier to do on this side of the boundary than from JavaScript.
//
// - kvweb_open starts an in-process session from files in the module's in-memory file system
//   (the page writes the firmware image and state file there first: nothing leaves the page),
//   so that the page never lays out a KvHostOptions itself.
// - kvweb_next_event_line takes the next exchanged event as the text line kv_speak's --log
//   writes for it (emulated time first), so the page and kv_speak describe a session alike.
#include "kvhost/kvhost.h"

extern "C" {

__attribute__((used)) KvHost *kvweb_open(const char *firmware, const char *state_in, int rate,
                                         char *message, size_t message_size) {
    KvHostOptions o;
    kvhost_default_options(&o);
    o.firmware = firmware;
    o.state_in = state_in && *state_in ? state_in : nullptr;
    o.link = KVHOST_LINK_IN_PROCESS;
    o.rate = rate;
    return kvhost_new(&o, message, message_size);
}

// Emulated seconds so far (the clock total is 64 bits, which JavaScript would get in halves).
__attribute__((used)) double kvweb_seconds(const KvHost *h) {
    return static_cast<double>(kvhost_clocks(h)) / KVHOST_CLOCK_HZ;
}

// Writes the line (NUL-terminated) and returns its length; 0 when no event is waiting. Kinds
// that kv_speak does not log are passed over as it passes them over.
__attribute__((used)) int kvweb_next_event_line(KvHost *h, char *line, size_t size) {
    KvHostEvent e;
    while (kvhost_next_event(h, &e)) {
        const int n = kvhost_event_line(&e, line, size);
        if (n > 0) return n;
    }
    return 0;
}

}  // extern "C"
