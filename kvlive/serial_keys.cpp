// Chord keyboard and the serial line to the host.
//
// Key presses come from a schedule set at creation: entry k is presented at port 0x40, with
// INT2 raised, in the first step whose step total reaches its count, at most one entry per step
// and strictly in the given order. Reading port 0x40 takes the chord and releases INT2. A live
// host adds entries as chords are pressed (machine_press_key), each due at once; any other
// change to the schedule must be announced with machine_keys_changed.
//
// Serial channel 0 is the host line. Bytes the firmware sends become 'T' events; bytes for the
// firmware wait in a ring (S command) or in a one-byte slot ahead of it (U command) and reach
// the firmware only in live mode. XOFF (0x13) sent by the firmware holds back the ring until it
// sends XON (0x11); the U slot is never held back, so the host can always get a byte through.
// Channel 1 is not connected.

#include <cstdlib>

#include "kvlive/bus.h"
#include "kvlive/machine.h"

namespace {

constexpr uint8_t kXon = 0x11;
constexpr uint8_t kXoff = 0x13;
constexpr uint8_t kAck = 0x06;
// Largest ring the host may fill; beyond it further bytes are refused. Keeps every count of
// unread bytes within the int that the D command reports.
constexpr uint32_t kMaxRingBytes = 0x40000000;

uint32_t unread(const Machine *m) { return m->rx_write - m->rx_read; }

// Makes room for `more` unread bytes by doubling the ring, keeping the unread bytes in order.
// False when the ring cannot grow that far.
bool reserve_ring(Machine *m, uint32_t more) {
    uint64_t need = uint64_t{unread(m)} + more;
    if (need <= m->rx_size) return true;
    if (need > kMaxRingBytes) return false;
    uint32_t size = m->rx_size;
    while (size < need) size *= 2;
    uint8_t *ring = static_cast<uint8_t *>(std::malloc(size));
    if (!ring) return false;
    // The counts keep running; only the mask changes, so each unread byte moves to the slot its
    // count selects in the bigger ring.
    for (uint32_t c = m->rx_read; c != m->rx_write; ++c)
        ring[c & (size - 1)] = m->rx_ring[c & (m->rx_size - 1)];
    std::free(m->rx_ring);
    m->rx_ring = ring;
    m->rx_size = size;
    return true;
}

}  // namespace

void key_check(Machine *m) {
    if (m->key_next < m->key_count && z180_steps(m->core) >= m->key_instr[m->key_next]) {
        // A chord not read yet is simply replaced; INT2 stays high.
        m->chord = m->key_chord[m->key_next];
        m->key_next += 1;
        m->chord_pending = 1;
        z180_set_line(m->core, Z180_INT2, 1);
    }
}

bool machine_press_key(Machine *m, uint8_t chord) {
    // Entries before key_next have been delivered and are never looked at again.
    if (m->key_next > 0) {
        int waiting = m->key_count - m->key_next;
        for (int k = 0; k < waiting; ++k) {
            m->key_instr[k] = m->key_instr[m->key_next + k];
            m->key_chord[k] = m->key_chord[m->key_next + k];
        }
        m->key_count = waiting;
        m->key_next = 0;
    }
    if (m->key_count == kMaxKeys) return false;
    // Entries that are already due keep their turn; the press goes before the first one that
    // is still to come, so it is not held back by a --key entry far in the future.
    const uint64_t now = z180_steps(m->core);
    int at = 0;
    while (at < m->key_count && m->key_instr[at] <= now) ++at;
    for (int k = m->key_count; k > at; --k) {
        m->key_instr[k] = m->key_instr[k - 1];
        m->key_chord[k] = m->key_chord[k - 1];
    }
    m->key_instr[at] = now;
    m->key_chord[at] = chord;
    m->key_count += 1;
    update_step_work(m);
    return true;
}

uint8_t chord_read(Machine *m) {
    if (!m->chord_pending) return 0x00;
    m->chord_pending = 0;
    z180_set_line(m->core, Z180_INT2, 0);
    return m->chord;
}

namespace bus {

int serial_rx(void *user, int channel) {
    Machine *m = static_cast<Machine *>(user);
    if (!m->live || channel != 0) return -1;
    int v;
    if (m->rx_byte >= 0) {
        v = m->rx_byte;
        m->rx_byte = -1;
    } else {
        if (m->rx_read == m->rx_write || m->rx_paused) return -1;
        v = m->rx_ring[m->rx_read++ & (m->rx_size - 1)];
    }
    update_serial_input(m);
    return v;
}

void serial_tx(void *user, int channel, uint8_t value) {
    Machine *m = static_cast<Machine *>(user);
    if (channel != 0) return;
    push_event(m, 'T', value, 0);
    if (value == kXoff)
        m->rx_paused = 1;
    else if (value == kXon)
        m->rx_paused = 0;
    update_serial_input(m);
}

}  // namespace bus

void machine_queue_serial(Machine *m, const uint8_t *bytes, size_t count) {
    // More than the ring holds grows it instead of overwriting unread bytes; should even that
    // fail, the bytes that do not fit are refused and the ones already queued stay intact.
    uint32_t room = m->rx_size - unread(m);
    if (count > room) {
        uint32_t more = count > kMaxRingBytes ? kMaxRingBytes : static_cast<uint32_t>(count);
        if (reserve_ring(m, more)) room = m->rx_size - unread(m);
    }
    size_t n = count < room ? count : room;
    for (size_t i = 0; i < n; ++i) m->rx_ring[m->rx_write++ & (m->rx_size - 1)] = bytes[i];
    update_serial_input(m);
}

void machine_set_serial_byte(Machine *m, int value) {
    m->rx_byte = value & 0xFF;
    update_serial_input(m);
}

int machine_discard_serial(Machine *m) {
    int acks = 0;
    for (uint32_t c = m->rx_read; c != m->rx_write; ++c)
        acks += m->rx_ring[c & (m->rx_size - 1)] == kAck;
    m->rx_read = m->rx_write;
    update_serial_input(m);
    return acks;
}

// serial_rx gives channel 0 a byte exactly when this holds; channel 1 never has one.
void update_serial_input(Machine *m) {
    if (!m->core) return;
    const bool waiting = m->rx_byte >= 0 || (m->rx_read != m->rx_write && !m->rx_paused);
    z180_serial_input(m->core, 0, m->live && waiting);
}

void machine_keys_changed(Machine *m) { update_step_work(m); }
