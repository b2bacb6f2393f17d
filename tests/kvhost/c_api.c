/* The interface used from C: the header compiles as C, the library links, a session speaks. */
#include <stdio.h>
#include <string.h>

#include "kvhost/kvhost.h"

#include "c_check.h"

int main(void) {
    KvHostOptions o;
    KvHost *h;
    KvHostEvent e;
    char message[128];
    double out[KVHOST_MAX_STEP_SAMPLES];
    double peak = 0.0;
    int n, i, writes = 0;

    kvhost_default_options(&o);
    CHECK(o.link == KVHOST_LINK_IN_PROCESS && o.rate == 44100 && o.key_count == 0);
    /* A firmware path that cannot be opened must give NULL and leave the reason, path included, in
       message. */
    o.firmware = "/nonexistent.img";
    CHECK(kvhost_new(&o, message, sizeof message) == NULL);
    CHECK(strstr(message, "cannot open /nonexistent.img") != NULL);

    o.firmware = DEMO_IMAGE;
    h = kvhost_new(&o, message, sizeof message);
    CHECK(h != NULL);
    if (!h) return 1;
    /* Five seconds of machine clocks bound the loop, so firmware that never goes idle still ends
       it; the cast makes the product 64-bit. */
    while (!kvhost_idle(h) && kvhost_clocks(h) < 5 * (uint64_t)KVHOST_CLOCK_HZ) {
        n = kvhost_step(h, out);
        CHECK(n >= 0 && n <= KVHOST_MAX_STEP_SAMPLES);
        for (i = 0; i < n; ++i)
            if (out[i] > peak) peak = out[i];
        while (kvhost_next_event(h, &e)) writes += e.kind == 'W';
    }
    /* Runs until no samples are left; these do not count towards peak. */
    while ((n = kvhost_finish(h, out)) > 0) {
    }
    CHECK(kvhost_phonemes(h) > 0);
    CHECK(writes > 0);
    CHECK(peak > 0.1);
    /* With no buffer the call still returns the state's size: 0x40000 of RAM plus 0x200000 of
       flash. */
    CHECK(kvhost_state(h, NULL, 0) == 0x240000);
    kvhost_free(h);
    if (failures) return 1;
    printf("kvhost from C: %d register writes, peak %.3f\n", writes, peak);
    return 0;
}
