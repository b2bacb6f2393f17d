/* kvhost: the host side of the talking device, shared by every program that lets it speak
 * (kv_speak and its live mode, the Python package, the web page).
 *
 * A session pairs the device's machine with the phonemix speech model. Each speech-register
 * write the firmware makes is replayed into the model at its emulated time; the model's request
 * line is passed back to the machine's speech port (live pacing: the chip asks for a phoneme
 * when the model does); audio is produced for exactly the emulated time that has passed.
 * Emulated time advances one exchange (4 ms, 24576 processor clocks) per kvhost_step; when the
 * model asks for its next phoneme inside an exchange, the audio stops there so that the phoneme
 * the firmware writes in answer starts at that very sample.
 *
 * The machine is reached in one of two ways, with the same samples for the same input:
 *   KVHOST_LINK_PROCESS     a kv_live program started as a child process, over its line protocol;
 *   KVHOST_LINK_IN_PROCESS  the machine linked into this process (no process is started; the
 *                           device's memory can be read and saved).
 *
 * Time exists only as processor clocks, 6144000 per emulated second; nothing here looks at the
 * wall clock, so a host paces a session itself (or does not, to render offline).
 *
 * An offline render, as kv_speak does it (a host that must give the same samples does the same):
 *     kvhost_new; kvhost_send / kvhost_press_at as wanted;
 *     while (!kvhost_idle(h) && kvhost_clocks(h) < seconds * KVHOST_CLOCK_HZ) kvhost_step(h, out);
 *     while (kvhost_finish(h, out) > 0) {}
 *
 * Plain C, usable from C, C++, Python's ctypes and WebAssembly. A session must be used from one
 * thread at a time. Every function that can fail returns a negative value or NULL and leaves a
 * one-line message for kvhost_error.
 */
#ifndef KVHOST_KVHOST_H
#define KVHOST_KVHOST_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#    define KVHOST_API __attribute__((visibility("default")))
#else
#    define KVHOST_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KvHost KvHost;

enum { KVHOST_LINK_IN_PROCESS = 0, KVHOST_LINK_PROCESS = 1 };

#define KVHOST_CLOCK_HZ         6144000 /* processor clocks per emulated second */
#define KVHOST_STEP_CLOCKS      24576   /* one exchange: 4 ms */
#define KVHOST_MAX_STEP_SAMPLES 1024 /* a kvhost_step never yields more samples (up to 192 kHz) */

typedef struct KvHostOptions {
    const char *firmware; /* device image file; required */
    const char *state_in; /* state file to start from, or NULL */
    int link;             /* KVHOST_LINK_IN_PROCESS or KVHOST_LINK_PROCESS */
    const char *kv_live;  /* the kv_live program, for KVHOST_LINK_PROCESS */
    int rate;             /* output sample rate, Hz (8000..192000); default 44100 */
    /* Keys by processor step, as kv_live's --key INSTR=CHORD: */
    const uint64_t *key_steps;
    const uint8_t *key_chords;
    int key_count; /* at most 64 */
} KvHostOptions;

/* One thing exchanged with the machine, stamped with its emulated time. */
typedef struct KvHostEvent {
    double seconds; /* emulated time of the exchange it came in */
    char kind;      /* 'W' speech register write (a = register, b = value),
                        'T' byte the firmware sent on its serial line (a = byte),
                        'A' request line passed to the machine (a = 1 or 0),
                        'S' text sent to the serial line (a, b unused; count = bytes),
                        'K' chord pressed (a = chord) */
    uint8_t a;
    uint8_t b;
    uint32_t count;
} KvHostEvent;

/* Fills *o with the defaults (in-process, 44100 Hz, no state, no keys). */
KVHOST_API void kvhost_default_options(KvHostOptions *o);

/* Starts a session: checks the firmware and state file, creates the machine (or starts
 * kv_live) and the speech model, and enters live pacing. NULL on failure, with a one-line
 * message in `message` (firmware that is not a device image, an unreadable state file, a
 * kv_live that cannot be run, ...). */
KVHOST_API KvHost *kvhost_new(const KvHostOptions *o, char *message, size_t message_size);
/* Ends the session (quits kv_live). NULL is allowed. */
KVHOST_API void kvhost_free(KvHost *h);
KVHOST_API const char *kvhost_error(const KvHost *h);

/* Queues bytes for the firmware's serial line. They are sent once the firmware has announced
 * its receiver (its first XON) or one emulated second has passed, whichever comes first; after
 * that, at the next exchange. Returns 0, or -1 when the session's queue is full. */
KVHOST_API int kvhost_send(KvHost *h, const char *bytes, size_t count);
/* Presses a chord (the seven key bits) now: delivered at the next exchange. */
KVHOST_API int kvhost_press(KvHost *h, unsigned chord);
/* Presses a chord when emulated time reaches `seconds` (kv_speak's --key-at). */
KVHOST_API int kvhost_press_at(KvHost *h, double seconds, unsigned chord);

/* Runs one exchange: emulated time advances by KVHOST_STEP_CLOCKS (less when a scheduled key
 * falls inside it) and the samples produced meanwhile are written to `out` (room for
 * KVHOST_MAX_STEP_SAMPLES). Returns the number of samples, or -1 when the machine is gone. */
KVHOST_API int kvhost_step(KvHost *h, double *out);
/* Ends the session's audio: the samples still owed for the emulated time so far, without
 * stopping at a request. Returns the count written to out (room for KVHOST_MAX_STEP_SAMPLES).
 * What is owed can exceed one call's room (at high rates, after a stop at a request): call it
 * until it returns 0. kvhost_step is refused after the first call. */
KVHOST_API int kvhost_finish(KvHost *h, double *out);

/* True once the session has nothing left to do: the text has been sent, every scheduled key
 * has been delivered, and the firmware has been quiet (no event) for 0.6 emulated seconds. */
KVHOST_API int kvhost_idle(const KvHost *h);
/* Scheduled keys the machine has not yet taken (for a report when a run ends). Over
 * KVHOST_LINK_PROCESS the entries of key_steps are kv_live's own, and the protocol does not
 * show their progress: they are not counted there, and kvhost_idle does not wait for them. */
KVHOST_API int kvhost_keys_pending(const KvHost *h);

/* Takes the oldest event not yet taken; 1 when there was one, else 0. */
KVHOST_API int kvhost_next_event(KvHost *h, KvHostEvent *e);
/* The event as one line of text, emulated time first ("0.004000 W 3 80", "T 41", "A 1",
 * "S 11" for the byte count, "K 05"), without a newline, NUL-terminated in `line`. Returns its
 * length, or 0 for a kind that has no line. Every host's log and the web page use this form. */
KVHOST_API int kvhost_event_line(const KvHostEvent *e, char *line, size_t size);

KVHOST_API uint64_t kvhost_clocks(const KvHost *h);  /* processor clock total */
KVHOST_API uint64_t kvhost_samples(const KvHost *h); /* output samples handed out so far */
KVHOST_API int kvhost_rate(const KvHost *h);
KVHOST_API int kvhost_phonemes(const KvHost *h); /* phonemes the firmware has started */

/* The device's memory, KVHOST_LINK_IN_PROCESS only (-1 otherwise).
 * kvhost_state: the state file the device reads (RAM physical 0x40000-0x7FFFF, then the whole
 * 2 MB flash, then the input state's 64-byte trailer when it had one) into `out`; returns the
 * size (0x240000 or 0x240040). With out == NULL only returns the size. */
KVHOST_API long kvhost_state(KvHost *h, uint8_t *out, size_t capacity);
/* Reads physical memory as the processor would see it with the flash window as it is now. */
KVHOST_API int kvhost_peek(KvHost *h, uint32_t physical, uint8_t *out, size_t count);

#ifdef __cplusplus
}
#endif

#endif
