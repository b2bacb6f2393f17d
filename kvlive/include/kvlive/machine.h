// The emulated talking device: a Z8S180 running the firmware ROM, with RAM, a 2 MB flash chip
// behind a banked window, the SSI-263 speech chip's port, a chord keyboard and a serial line.
//
// Physical memory (20-bit addresses from the processor's MMU):
//   0x00000-0x3FFFF  firmware ROM (writes ignored)
//   0x40000-0x7FFFF  RAM
//   0x80000-0xFFFFF  flash window when port 0xE0 bit 3 is set (bank = bits 1-0), else more RAM
// I/O ports (low 8 bits decoded):
//   0x40             chord keyboard: the pending chord, 0x00 when none; reading releases INT2
//   0xC0-0xC4        speech chip: registers 0-4 on write, status (0x80 = wants a phoneme) on read
//   0xE0             flash window control (write only; reads 0xFF)
// Processor inputs driven here: INT1 = speech request, INT2 = chord pending. Serial channel 0
// is the line to the host; channel 1 is not connected.
//
// Left out: the device's clock chip (its saved state in a state file is accepted and ignored),
// any sound (speech register writes are recorded for the host instead), wall-clock time.
//
// Time is the processor's clock total and step total only. Nothing runs between the calls of
// machine_run_to_step / machine_run_cycles.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kvlive/device_constants.h"
#include "kvlive/flash_chip.h"
#include "z180/z180.h"

// What the machine saw while it ran: 'W' register value for a speech-chip register write,
// 'T' byte 0 for a byte the firmware sent on its serial line.
struct EventRecord {
    uint8_t kind;
    uint8_t a;
    uint8_t b;
};
static_assert(sizeof(EventRecord) == 3, "events are stored as three bytes back to back");

constexpr int kMaxKeys = kvdevice::kMaxKeys;
constexpr uint32_t kRomBytes = 0x40000;
constexpr uint32_t kRamBytes = 0x100000;  // indexed by physical address; 0x40000-0xFFFFF used
constexpr uint32_t kRamBase = 0x40000;
constexpr uint32_t kFlashWindow = 0x80000;
constexpr uint32_t kFlashBytes = 0x200000;

// I/O ports (low byte) and their bits.
constexpr uint8_t kPortChord = 0x40;
constexpr uint8_t kPortSpeech = 0xC0;  // speech chip registers 0-4 at 0xC0-0xC4
constexpr uint8_t kPortFlashControl = 0xE0;
constexpr uint8_t kFlashWindowOn = 0x08;  // flash control: the window shows the flash chip
constexpr uint8_t kFlashBank = 0x03;      // flash control: which 512 KB bank
// SSI-263 registers as the port numbers them, and the bits the handshake uses.
constexpr int kSpeechDurationPhoneme = 0;  // DR (bits 7-6) and the phoneme (bits 5-0)
constexpr int kSpeechRegisters = 5;
constexpr int kSpeechControlAmplitude = 3;  // CTL (bit 7), articulation, amplitude
constexpr uint8_t kSpeechCtl = 0x80;
constexpr int kSpeechDrShift = 6;
constexpr uint8_t kSpeechRequest = 0x80;      // status read: the chip wants a phoneme
constexpr uint32_t kFirmwareOffset = 0x3000;  // where the ROM image starts in a firmware file
constexpr uint32_t kSerialRingBytes = 0x10000;
constexpr int kSliceCycles = 10000;

struct Machine {
    // Memory and processor.
    // One block of kRamBytes indexed by physical address: the RAM is not decoded below
    // kRamBase, so the ROM image occupies the block's first kRomBytes and a read below the
    // flash window is one index whichever of the two it reaches.
    uint8_t *ram;  // kRamBytes, zero-filled from kRamBase on
    uint8_t *rom;  // == ram: kRomBytes, 0xFF beyond the firmware's bytes
    FlashChip flash;
    uint8_t flash_ctl;  // last byte written to port 0xE0
    Z180Handle *core;
    double clock_hz;
    double phon_ms;

    // Speech-chip port.
    int32_t speech_line;       // processor input the request drives (INT1)
    uint32_t speech_ctl;       // CTL bit of register 3
    uint32_t speech_ready;     // the chip wants the next phoneme
    uint32_t speech_mode;      // DR bits (7-6) of the last register-0 write under CTL
    uint32_t live;             // the host paces the chip (A command) instead of phon_ms
    uint64_t speech_deadline;  // clock total at which a busy chip becomes ready

    // Serial input from the host. The ring is indexed by the 32-bit counts masked with
    // rx_size - 1; rx_size is a power of two that grows when the host queues more than fits.
    uint8_t *rx_ring;
    uint32_t rx_size;
    uint32_t rx_write;   // bytes ever queued
    uint32_t rx_read;    // bytes ever taken or discarded
    int32_t rx_byte;     // one U byte waiting ahead of the ring, -1 for none
    uint32_t rx_paused;  // the firmware sent XOFF and no XON since

    // Key schedule.
    uint64_t key_instr[kMaxKeys];
    uint8_t key_chord[kMaxKeys];
    int32_t key_count;
    int32_t key_next;
    uint8_t chord;
    uint32_t chord_pending;  // INT2 is high exactly while this is set

    // Set while the step hook has something to look at: pacing of a busy chip outside LIVE,
    // or keys still to come (see update_step_work).
    uint32_t step_work;

    // Events recorded since the last machine_clear_events.
    EventRecord *events;
    int32_t event_count;
    int32_t event_capacity;  // 0 or 256 x 2^k records
};

// Builds a machine from a firmware image and an optional state file. On failure returns null
// and writes one line into `message`: "out of memory", "cannot read state PATH" (followed by
// the accepted sizes when the file's size is the cause), "cannot open PATH", "PATH is not a
// device firmware image: ..." (what an image must hold, and which identity pattern failed),
// "cannot create the Z180".
Machine *machine_create(const char *firmware_path, const char *state_path, double phon_ms,
                        const uint64_t *key_instr, const uint8_t *key_chord, int key_count,
                        char *message, size_t message_size);
void machine_free(Machine *m);

// Run in slices of 10000 clocks until the step total is at least `target` (checked between
// slices only, so a run overshoots by up to a slice).
void machine_run_to_step(Machine *m, uint64_t target);
// Run at least `count` clocks, in slices of at most 10000.
void machine_run_cycles(Machine *m, uint64_t count);

int machine_events(const Machine *m, const EventRecord **first);
void machine_clear_events(Machine *m);
uint64_t machine_cycles(const Machine *m);
// Appends one event; when the array cannot grow the event is lost and nothing else changes.
void push_event(Machine *m, uint8_t kind, uint8_t a, uint8_t b);

// The key schedule (key_instr, key_chord, key_count) changed: the machine recomputes the step at
// which the core must next call its step hook. Every change to the schedule after machine_create
// must be followed by this call (machine_press_key makes it itself).
void machine_keys_changed(Machine *m);

// Speech-chip pacing controlled by the host.
void machine_go_live(Machine *m);
void machine_set_speech_ready(Machine *m, int ready);

// Serial bytes from the host, and the D command's drain.
void machine_queue_serial(Machine *m, const uint8_t *bytes, size_t count);
// A chord pressed now (the K command): a key-schedule entry due at the current step total,
// delivered by the schedule's rules. Delivered entries are dropped first, so only the entries
// still waiting take room; the new entry goes ahead of the first waiting entry that is not yet
// due. False (nothing changes) when all kMaxKeys entries are still waiting.
bool machine_press_key(Machine *m, uint8_t chord);
void machine_set_serial_byte(Machine *m, int value);
int machine_discard_serial(Machine *m);

// Firmware identity: true when `pattern` occurs exactly once in the first `n` bytes of m->rom.
// The pattern is up to 32 two-character tokens, "??" for any byte or two hexadecimal digits,
// separated by blanks or written back to back.
bool find_site(const Machine *m, const char *pattern, uint32_t n);
// printf-style into `buffer`, truncated and always NUL-terminated (when size > 0).
void format_message(char *buffer, size_t size, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
