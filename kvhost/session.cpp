// The session behind kvhost.h: the machine (through a Link) paired with the phonemix model.
//
// One exchange, as kvhost_step runs it:
//   - text waiting once the firmware listens goes out (S), and one pressed chord whose time
//     has come (K), at most one per exchange so that the firmware reads each of them;
//   - the machine runs one exchange (R), cut short where the next timed chord falls;
//   - the speech-register writes it made (W events) go to phonemix at the current audio time;
//   - phonemix runs up to the emulated time, but stops early where its chip asks for the next
//     phoneme, so that the phoneme the firmware writes in answer starts at that very sample;
//   - a change of the request line goes back to the machine (A 1 / A 0);
//   - the text is released once the firmware has announced its receiver (its first XON) or
//     one emulated second has passed.
// The samples are handed out at most KVHOST_MAX_STEP_SAMPLES per call; a stretch that came
// out longer (the audio catching up after a stop at a request) waits for the next call.
#include "kvhost/kvhost.h"

#include "kvhost/link.h"
#include "kvlive/bus.h"
#include "kvlive/machine.h"
#include "kvlive/state_file.h"
#include "phonemix/phonemix.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr uint64_t kClockHz = KVHOST_CLOCK_HZ;
constexpr uint64_t kStepClocks = KVHOST_STEP_CLOCKS;
constexpr uint64_t kQuietClocks = 3686400;              // 0.6 s without a word from the firmware
constexpr uint64_t kReadyWaitClocks = KVHOST_CLOCK_HZ;  // send the text anyway after 1 s
constexpr uint8_t kXon = 0x11;
constexpr size_t kMaxQueuedText = size_t{1} << 20;
constexpr size_t kMaxQueuedKeys = 65536;
constexpr size_t kEventRing = 65536;  // events kept for kvhost_next_event
constexpr size_t kRenderBlock = 4096;
constexpr uint32_t kStateBytes = kStateRamBytes + kFlashBytes;

// A speech register write of register 0 starts a phoneme unless register 3's CTL bit is set.
constexpr uint8_t kCtl = 0x80;

struct HostKey {
    uint64_t due;  // clock total from which it is pressed
    uint8_t chord;
};

void copy_message(char *to, size_t size, const std::string &text) {
    if (!to || size == 0) return;
    size_t n = std::min(text.size(), size - 1);
    std::memcpy(to, text.data(), n);
    to[n] = '\0';
}

// The 64-byte trailer of a state file that has one; empty otherwise.
std::vector<uint8_t> read_trailer(const std::string &path) {
    std::vector<uint8_t> trailer;
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return trailer;
    StateFile form;
    if (std::fseek(f, 0, SEEK_END) == 0) {
        long size = std::ftell(f);
        if (size > 0 && state_file_form(static_cast<uint64_t>(size), &form) && form.has_clock &&
            std::fseek(f, size - static_cast<long>(kClockRecordBytes), SEEK_SET) == 0) {
            trailer.resize(kClockRecordBytes);
            if (std::fread(trailer.data(), 1, trailer.size(), f) != trailer.size()) trailer.clear();
        }
    }
    std::fclose(f);
    return trailer;
}

}  // namespace

struct KvHost {
    std::unique_ptr<Link> link;
    Phonemix *pm = nullptr;
    int rate = 44100;

    uint64_t cycles = 0;
    uint64_t rendered = 0;    // samples phonemix has produced
    uint64_t handed_out = 0;  // samples given to the host
    uint64_t last_activity = 0;
    bool told_ready = false;  // what the machine's chip shows the firmware
    bool ctl = false;         // CTL bit of the last register-3 write
    bool saw_xon = false;
    bool text_ready = false;
    bool gone = false;
    bool finished = false;
    int phonemes = 0;

    std::vector<uint8_t> text;
    std::vector<HostKey> keys;  // by due time, presses of the same time in order

    std::vector<KvHostEvent> ring = std::vector<KvHostEvent>(kEventRing);
    size_t ring_first = 0, ring_count = 0;

    std::vector<double> block = std::vector<double>(kRenderBlock);
    std::vector<double> fifo;  // rendered, not yet handed out, from fifo_at on
    size_t fifo_at = 0;

    std::vector<uint8_t> trailer;
    std::string error;

    ~KvHost() {
        if (link) link->quit();
        phonemix_free(pm);
    }

    double now() const { return static_cast<double>(cycles) / static_cast<double>(kClockHz); }
    uint64_t samples_due() const {
        return static_cast<uint64_t>(static_cast<unsigned __int128>(cycles) *
                                     static_cast<unsigned>(rate) / kClockHz);
    }

    void record(char kind, uint8_t a, uint8_t b, uint32_t count = 0) {
        if (ring_count == ring.size()) {  // the oldest gives way
            ring_first = (ring_first + 1) % ring.size();
            --ring_count;
        }
        ring[(ring_first + ring_count) % ring.size()] = KvHostEvent{now(), kind, a, b, count};
        ++ring_count;
    }

    bool fail() {
        error = link->error();
        gone = true;
        return false;
    }

    void take_events();
    void render_to(uint64_t target, bool stop_at_request);
    bool answer_request();
    bool send_text();
    bool end_exchange();
    int hand_out(double *out);
};

// Hands the firmware's latest register writes to the chip model, at the current audio time.
void KvHost::take_events() {
    for (const KvEvent &e : link->events) {
        last_activity = cycles;
        if (e.kind == 'W') {
            // The machine's side of the handshake: a phoneme written with CTL clear makes its
            // chip busy, whatever it was last told, so the next request must be passed on afresh.
            if (e.a == 3) ctl = (e.b & kCtl) != 0;
            if (e.a == 0 && !ctl) {
                ++phonemes;
                told_ready = false;
            }
            phonemix_write(pm, e.a, e.b);
            record('W', e.a, e.b);
        } else {
            if (e.a == kXon) saw_xon = true;
            record('T', e.a, 0);
        }
    }
    link->events.clear();
}

// Produces audio up to sample `target`. With stop_at_request it stops where the chip asks for
// a phoneme that the firmware has not yet been told about.
void KvHost::render_to(uint64_t target, bool stop_at_request) {
    while (rendered < target) {
        int req = phonemix_request(pm);
        if (stop_at_request && req && !told_ready) return;
        int n = static_cast<int>(std::min<uint64_t>(target - rendered, block.size()));
        int got = (req || !stop_at_request) ? phonemix_run(pm, n, block.data())
                                            : phonemix_run_until_request(pm, n, block.data());
        if (got > 0) {
            fifo.insert(fifo.end(), block.begin(), block.begin() + got);
            rendered += static_cast<uint64_t>(got);
        } else if (!phonemix_request(pm)) {
            break;  // nothing produced and nothing to wait for
        }
    }
}

bool KvHost::answer_request() {
    int req = phonemix_request(pm);
    if (req != static_cast<int>(told_ready)) {
        if (!link->set_ready(req != 0)) return fail();
        told_ready = req != 0;
        record('A', static_cast<uint8_t>(req != 0), 0);
    }
    return true;
}

bool KvHost::send_text() {
    if (!text_ready && (saw_xon || cycles >= kReadyWaitClocks)) text_ready = true;
    if (!text_ready || text.empty()) return true;
    if (!link->queue_serial(text.data(), text.size())) return fail();
    record('S', 0, 0, static_cast<uint32_t>(text.size()));
    text.clear();
    last_activity = cycles;
    return true;
}

// What follows every run of the machine: its events into the model, the audio up to the
// emulated time, the request line, the text.
bool KvHost::end_exchange() {
    take_events();
    render_to(samples_due(), true);
    return answer_request() && send_text();
}

int KvHost::hand_out(double *out) {
    size_t n = std::min<size_t>(fifo.size() - fifo_at, KVHOST_MAX_STEP_SAMPLES);
    if (n > 0 && out) std::memcpy(out, fifo.data() + fifo_at, n * sizeof(double));
    fifo_at += n;
    if (fifo_at == fifo.size()) {
        fifo.clear();
        fifo_at = 0;
    } else if (fifo_at >= kRenderBlock) {
        fifo.erase(fifo.begin(), fifo.begin() + static_cast<std::ptrdiff_t>(fifo_at));
        fifo_at = 0;
    }
    handed_out += n;
    return static_cast<int>(n);
}

extern "C" {

void kvhost_default_options(KvHostOptions *o) {
    if (!o) return;
    *o = KvHostOptions{};
    o->link = KVHOST_LINK_IN_PROCESS;
    o->rate = 44100;
}

KvHost *kvhost_new(const KvHostOptions *o, char *message, size_t message_size) {
    if (!o || !o->firmware || !*o->firmware) {
        copy_message(message, message_size, "no firmware image given");
        return nullptr;
    }
    int rate = o->rate == 0 ? 44100 : o->rate;
    if (rate < 8000 || rate > 192000) {
        copy_message(message, message_size,
                     "sample rate " + std::to_string(o->rate) + " Hz is outside 8000-192000");
        return nullptr;
    }
    if (o->key_count < 0 || o->key_count > kMaxKeys ||
        (o->key_count > 0 && (!o->key_steps || !o->key_chords))) {
        copy_message(message, message_size,
                     "at most 64 keys by step, each with a step and a chord");
        return nullptr;
    }
    if (o->link != KVHOST_LINK_IN_PROCESS && o->link != KVHOST_LINK_PROCESS) {
        copy_message(message, message_size, "unknown link " + std::to_string(o->link));
        return nullptr;
    }

    LinkConfig c;
    c.firmware = o->firmware;
    if (o->state_in) c.state_in = o->state_in;
    if (o->kv_live) c.kv_live = o->kv_live;
    c.key_steps.assign(o->key_steps, o->key_steps + o->key_count);
    c.key_chords.assign(o->key_chords, o->key_chords + o->key_count);

    std::unique_ptr<KvHost> h(new KvHost);
    h->rate = rate;
    std::string failure;
    h->link = o->link == KVHOST_LINK_PROCESS ? make_process_link(c, failure)
                                             : make_in_process_link(c, failure);
    if (!h->link) {
        copy_message(message, message_size, failure);
        return nullptr;
    }
    std::vector<unsigned char> params(static_cast<size_t>(phonemix_params_size()));
    phonemix_default_params(params.data());
    h->pm = phonemix_new(params.data(), phonemix_default_rom(), rate);
    if (!h->pm) {
        copy_message(message, message_size, "cannot create the speech model");
        return nullptr;
    }
    h->fifo.reserve(1 << 16);
    if (!c.state_in.empty()) h->trailer = read_trailer(c.state_in);

    // The first answer shows whether kv_live took its firmware and state.
    if (!h->link->go_live()) {
        copy_message(message, message_size, h->link->error());
        return nullptr;
    }
    h->cycles = h->link->cycles;
    if (!h->end_exchange()) {
        copy_message(message, message_size, h->error);
        return nullptr;
    }
    return h.release();
}

void kvhost_free(KvHost *h) { delete h; }

const char *kvhost_error(const KvHost *h) { return h ? h->error.c_str() : "no session"; }

int kvhost_send(KvHost *h, const char *bytes, size_t count) {
    if (!h || (count > 0 && !bytes)) return -1;
    if (count > kMaxQueuedText - h->text.size()) {
        h->error = "the text queue is full (" + std::to_string(kMaxQueuedText) + " bytes)";
        return -1;
    }
    h->text.insert(h->text.end(), bytes, bytes + count);
    return 0;
}

namespace {

int schedule_key(KvHost *h, uint64_t due, unsigned chord) {
    if (chord > 0x7F) {
        h->error = "a chord is seven key bits (00-7F)";
        return -1;
    }
    if (h->keys.size() >= kMaxQueuedKeys) {
        h->error = "too many chords waiting";
        return -1;
    }
    auto at = std::upper_bound(h->keys.begin(), h->keys.end(), due,
                               [](uint64_t d, const HostKey &k) { return d < k.due; });
    h->keys.insert(at, HostKey{due, static_cast<uint8_t>(chord)});
    return 0;
}

}  // namespace

int kvhost_press(KvHost *h, unsigned chord) {
    if (!h) return -1;
    return schedule_key(h, h->cycles, chord);
}

int kvhost_press_at(KvHost *h, double seconds, unsigned chord) {
    if (!h) return -1;
    if (!(seconds >= 0 && seconds <= 1e9)) {
        h->error = "a key time must be a number of seconds from 0";
        return -1;
    }
    return schedule_key(h, static_cast<uint64_t>(std::llround(seconds * kClockHz)), chord);
}

int kvhost_step(KvHost *h, double *out) {
    if (!h || h->gone) return -1;
    if (h->finished) {
        h->error = "the session's audio has been finished";
        return -1;
    }
    Link &link = *h->link;
    if (!h->send_text()) return -1;
    if (!h->keys.empty() && h->keys.front().due <= h->cycles) {
        uint8_t chord = h->keys.front().chord;
        h->keys.erase(h->keys.begin());
        if (!link.press(chord)) {
            h->fail();
            return -1;
        }
        h->record('K', chord, 0);
        h->last_activity = h->cycles;
    }
    uint64_t clocks = kStepClocks;
    if (!h->keys.empty() && h->keys.front().due > h->cycles)
        clocks = std::min(clocks, h->keys.front().due - h->cycles);
    if (!link.run(clocks)) {
        h->fail();
        return -1;
    }
    h->cycles = link.cycles;
    if (!h->end_exchange()) return -1;
    return h->hand_out(out);
}

int kvhost_finish(KvHost *h, double *out) {
    if (!h) return -1;
    if (!h->finished) {
        h->finished = true;
        if (!h->gone) {
            h->take_events();
            h->render_to(h->samples_due(), false);
        }
    }
    return h->hand_out(out);
}

int kvhost_idle(const KvHost *h) {
    if (!h || h->gone) return 1;
    int waiting = h->link->keys_waiting();
    return h->text.empty() && h->keys.empty() && waiting <= 0 && h->link->events.empty() &&
           h->cycles - h->last_activity >= kQuietClocks;
}

int kvhost_keys_pending(const KvHost *h) {
    if (!h) return 0;
    int waiting = h->link->keys_waiting();
    return static_cast<int>(h->keys.size()) + (waiting > 0 ? waiting : 0);
}

int kvhost_next_event(KvHost *h, KvHostEvent *e) {
    if (!h || h->ring_count == 0) return 0;
    if (e) *e = h->ring[h->ring_first];
    h->ring_first = (h->ring_first + 1) % h->ring.size();
    --h->ring_count;
    return 1;
}

int kvhost_event_line(const KvHostEvent *e, char *line, size_t size) {
    if (!e || !line || size == 0) return 0;
    int n = -1;
    switch (e->kind) {
    case 'W': n = std::snprintf(line, size, "%.6f W %d %02X", e->seconds, e->a, e->b); break;
    case 'T': n = std::snprintf(line, size, "%.6f T %02X", e->seconds, e->a); break;
    case 'A': n = std::snprintf(line, size, "%.6f A %d", e->seconds, e->a); break;
    case 'S': n = std::snprintf(line, size, "%.6f S %u", e->seconds, e->count); break;
    case 'K': n = std::snprintf(line, size, "%.6f K %02X", e->seconds, e->a); break;
    default: break;
    }
    if (n < 0 || static_cast<size_t>(n) >= size) {
        line[0] = '\0';
        return 0;
    }
    return n;
}

uint64_t kvhost_clocks(const KvHost *h) { return h ? h->cycles : 0; }
uint64_t kvhost_samples(const KvHost *h) { return h ? h->handed_out : 0; }
int kvhost_rate(const KvHost *h) { return h ? h->rate : 0; }
int kvhost_phonemes(const KvHost *h) { return h ? h->phonemes : 0; }

namespace {

// The machine of a session whose machine runs in this process, for the calls that read its
// memory; nullptr (with the session's error set) otherwise.
Machine *local_machine(KvHost *h) {
    if (!h) return nullptr;
    Machine *m = h->link->machine();
    if (!m) h->error = "the device's memory is reached only with the machine in this process";
    return m;
}

}  // namespace

long kvhost_state(KvHost *h, uint8_t *out, size_t capacity) {
    Machine *m = local_machine(h);
    if (!m) return -1;
    const size_t size = kStateBytes + h->trailer.size();
    if (!out) return static_cast<long>(size);
    if (capacity < size) {
        h->error = "the state needs " + std::to_string(size) + " bytes";
        return -1;
    }
    std::memcpy(out, m->ram + kRamBase, kStateRamBytes);
    std::memcpy(out + kStateRamBytes, m->flash.data, kFlashBytes);
    if (!h->trailer.empty()) std::memcpy(out + kStateBytes, h->trailer.data(), h->trailer.size());
    return static_cast<long>(size);
}

int kvhost_peek(KvHost *h, uint32_t physical, uint8_t *out, size_t count) {
    Machine *m = local_machine(h);
    if (!m) return -1;
    constexpr uint32_t kPhysicalBytes = 0x100000;  // the processor's 20-bit address space
    if (physical > kPhysicalBytes || count > kPhysicalBytes - physical || (count > 0 && !out)) {
        h->error = "peek beyond physical memory (0x00000-0xFFFFF)";
        return -1;
    }
    for (size_t i = 0; i < count; ++i)
        out[i] = bus::mem_read(m, physical + static_cast<uint32_t>(i));
    return 0;
}

}  // extern "C"
