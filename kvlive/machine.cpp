#include "kvlive/machine.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>

#include "kvlive/bus.h"
#include "kvlive/firmware_sites.h"
#include "kvlive/state_file.h"

namespace {

constexpr int kFirstEventCapacity = 256;

// Reads up to kRomBytes from the firmware file, starting at kFirmwareOffset; returns how many.
// A file too short to reach the ROM, or one that cannot be positioned, yields none.
uint32_t load_rom(std::FILE *f, uint8_t *rom) {
    if (std::fseek(f, kFirmwareOffset, SEEK_SET) != 0) return 0;
    size_t total = 0;
    while (total < kRomBytes) {
        size_t got = std::fread(rom + total, 1, kRomBytes - total, f);
        if (got == 0) break;
        total += got;
    }
    return static_cast<uint32_t>(total);
}

// A state file that could not be restored. When the cause is its size, the message names the
// sizes a state file can have; a file that cannot be opened or read gets the short form.
void describe_bad_state(const char *path, char *message, size_t message_size) {
    std::error_code error;
    const std::filesystem::path file(path);
    StateFile form;
    if (std::filesystem::is_regular_file(file, error)) {
        uint64_t size = std::filesystem::file_size(file, error);
        if (!error && !state_file_form(size, &form)) {
            format_message(message, message_size,
                           "cannot read state %s: it is %llu bytes, and a state file is %u, %u, %u "
                           "or %u bytes",
                           path, static_cast<unsigned long long>(size), kStateFileSizes[0],
                           kStateFileSizes[1], kStateFileSizes[2], kStateFileSizes[3]);
            return;
        }
    }
    format_message(message, message_size, "cannot read state %s", path);
}

// A file whose code does not hold the identity patterns: says what a device image is and which
// pattern failed, so that someone bringing their own firmware knows what to mend.
void describe_bad_image(const Machine *m, const char *path, int site, uint32_t n, char *message,
                        size_t message_size) {
    if (n == 0) {
        format_message(message, message_size,
                       "%s is not a device firmware image: its code starts at file offset 0x%X, "
                       "and the file ends before that",
                       path, kFirmwareOffset);
        return;
    }
    const FirmwareSite &pattern = kFirmwareSites[site];
    uint32_t matches = count_site_matches(m->rom, n, pattern.pattern);
    if (matches == 0 && pattern.alternate)
        matches = count_site_matches(m->rom, n, pattern.alternate);
    format_message(message, message_size,
                   "%s is not a device firmware image: its code (up to %u KB from file offset "
                   "0x%X) must hold each of the device's %d identity patterns once, and "
                   "pattern %d %s",
                   path, kRomBytes / 1024, kFirmwareOffset, kFirmwareSiteCount, site + 1,
                   matches == 0 ? "is missing" : "occurs more than once");
}

// Creation failed after the message was written: release whatever was made so far.
Machine *fail(Machine *m) {
    machine_free(m);
    return nullptr;
}

}  // namespace

void format_message(char *buffer, size_t size, const char *format, ...) {
    if (!buffer || size == 0) return;
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, size, format, args);
    va_end(args);
}

Machine *machine_create(const char *firmware_path, const char *state_path, double phon_ms,
                        const uint64_t *key_instr, const uint8_t *key_chord, int key_count,
                        char *message, size_t message_size) {
    Machine *m = new (std::nothrow) Machine{};
    if (!m) {
        format_message(message, message_size, "out of memory");
        return fail(nullptr);
    }

    m->ram = static_cast<uint8_t *>(std::calloc(kRamBytes, 1));
    m->rom = m->ram;
    m->flash.data = static_cast<uint8_t *>(std::malloc(kFlashBytes));
    m->rx_ring = static_cast<uint8_t *>(std::malloc(kSerialRingBytes));
    if (!m->rom || !m->ram || !m->flash.data || !m->rx_ring) {
        format_message(message, message_size, "out of memory");
        return fail(m);
    }

    m->flash.size = kFlashBytes;
    m->flash.maker_code = 0x01;
    m->flash.device_code = 0xAD;
    m->speech_line = Z180_INT1;
    m->speech_ready = 1;
    m->rx_size = kSerialRingBytes;
    m->rx_byte = -1;
    m->clock_hz = static_cast<double>(kvdevice::kClockHz);
    m->phon_ms = phon_ms;

    int keys = key_count < 0 ? 0 : key_count > kMaxKeys ? kMaxKeys : key_count;
    for (int k = 0; k < keys; ++k) {
        m->key_instr[k] = key_instr[k];
        m->key_chord[k] = key_chord[k];
    }
    m->key_count = keys;
    update_step_work(m);

    std::memset(m->rom, 0xFF, kRomBytes);
    std::memset(m->flash.data, 0xFF, kFlashBytes);

    // The state file comes first, so that a bad one is reported even when the firmware path is
    // bad as well.
    if (state_path && !state_file_restore(state_path, m->ram + kRamBase, m->flash)) {
        describe_bad_state(state_path, message, message_size);
        return fail(m);
    }

    std::FILE *f = std::fopen(firmware_path, "rb");
    if (!f) {
        format_message(message, message_size, "cannot open %s", firmware_path);
        return fail(m);
    }
    uint32_t n = load_rom(f, m->rom);
    std::fclose(f);

    for (int site = 0; site < kFirmwareSiteCount; ++site) {
        if (!firmware_site_found(m, site, n)) {
            describe_bad_image(m, firmware_path, site, n, message, message_size);
            return fail(m);
        }
    }

    Z180Config config{};
    config.user = m;
    config.mem_read = bus::mem_read;
    config.mem_write = bus::mem_write;
    config.io_read = bus::io_read;
    config.io_write = bus::io_write;
    config.serial_rx = bus::serial_rx;
    config.serial_tx = bus::serial_tx;
    config.serial_dcd = bus::serial_dcd;
    config.on_step = bus::on_step;
    m->core = z180_create(&config);
    if (!m->core) {
        format_message(message, message_size, "cannot create the Z180");
        return fail(m);
    }
    // What the core may leave out: the memory it can reach in place, the per-step hook between
    // the machine's events, the carrier poll (the line is wired asserted) and the receive polls
    // while the host has nothing queued (channel 1 is not connected).
    declare_plain_memory(m);
    update_step_work(m);
    z180_carrier_stable_until(m->core, Z180_NEVER);
    update_serial_input(m);
    z180_serial_input(m->core, 1, 0);
    return m;
}

void machine_free(Machine *m) {
    if (!m) return;
    if (m->core) z180_free(m->core);
    std::free(m->ram);  // rom included
    std::free(m->flash.data);
    std::free(m->rx_ring);
    std::free(m->events);
    delete m;
}

void machine_run_to_step(Machine *m, uint64_t target) {
    while (z180_steps(m->core) < target) {
        uint64_t remaining = kSliceCycles;
        for (;;) {
            uint64_t ran = z180_run(m->core, remaining);
            if (ran >= remaining) break;
            remaining -= ran;
        }
    }
}

void machine_run_cycles(Machine *m, uint64_t count) {
    while (count > 0) {
        uint64_t ran = z180_run(m->core, count < kSliceCycles ? count : kSliceCycles);
        if (ran >= count) break;
        count -= ran;
    }
}

int machine_events(const Machine *m, const EventRecord **first) {
    *first = m->events;
    return m->event_count;
}

void machine_clear_events(Machine *m) { m->event_count = 0; }

uint64_t machine_cycles(const Machine *m) { return z180_cycles(m->core); }

void push_event(Machine *m, uint8_t kind, uint8_t a, uint8_t b) {
    if (m->event_count == m->event_capacity) {
        // Doubling stops before the byte size or the count could overflow; past that, as when
        // the allocation fails, the one record is lost.
        if (m->event_capacity > (0x7FFFFFFF / 3) / 2) return;
        int32_t capacity = m->event_capacity == 0 ? kFirstEventCapacity : m->event_capacity * 2;
        void *grown = std::realloc(m->events, size_t{3} * static_cast<size_t>(capacity));
        if (!grown) return;
        m->events = static_cast<EventRecord *>(grown);
        m->event_capacity = capacity;
    }
    m->events[m->event_count++] = EventRecord{kind, a, b};
}
