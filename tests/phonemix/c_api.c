/* The interface used from C: the header compiles as C, the library links and speaks. */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "phonemix/phonemix.h"
#include "phonemix/registers.h"

#include "c_check.h"

int main(void) {
    PhonemixParams params;
    Phonemix *chip;
    double out[4410];
    double state[PHONEMIX_STATE_COUNT];
    int16_t pcm[4410];
    int got, i, nonzero = 0;
    double peak = 0.0;

    /* Compares the structure size this C compiler computes with the one the library was built
       with; a difference would mean the two disagree on the layout. */
    CHECK(phonemix_params_size() == (int)sizeof(PhonemixParams));
    CHECK(phonemix_default_params(&params) == &params);
    CHECK(params.xck_hz == 1000000.0 && params.oversample == 4.0 && params.burst_min_mult == 2.0);
    CHECK(((const PhonemeRom *)phonemix_default_rom())->row[43].voice_amp == 15);

    chip = phonemix_new(&params, phonemix_default_rom(), 44100.0);
    CHECK(chip != NULL);
    if (!chip) return 1;
    CHECK(phonemix_mode(chip) == -1);
    CHECK(phonemix_state(chip, state, PHONEMIX_STATE_COUNT) == 35);
    CHECK(state[PHONEMIX_STATE_LAST_CODE] == -1.0);

    /* FF, inflection, RATE, then leave standby in mode 1 and say a vowel. */
    phonemix_write(chip, SSI263_FILTER_FREQUENCY, 0xE8);
    phonemix_write(chip, SSI263_INFLECTION, 0x60);
    phonemix_write(chip, SSI263_RATE_INFLECTION, 0x50);
    /* The top two bits of 0x42 are 01; written while still in standby, they select the mode that
       the control write below puts into effect. */
    phonemix_write(chip, SSI263_DURATION_PHONEME, 0x42);
    /* The top bit of 0x7C is clear, which ends standby. */
    phonemix_write(chip, SSI263_CONTROL, 0x7C);
    CHECK(phonemix_mode(chip) == 1);
    phonemix_write(chip, SSI263_DURATION_PHONEME, 0x42);

    got = phonemix_run_until_request(chip, 4410, out);
    /* The buffer holds 100 ms, so a smaller count shows that the request stopped the run, not the
       end of the buffer. */
    CHECK(got > 0 && got < 4410);
    CHECK(phonemix_request(chip) == 1);
    /* Writing the next phoneme is what answers the request and clears it. */
    phonemix_write(chip, SSI263_DURATION_PHONEME, 0x40 | 48);
    CHECK(phonemix_request(chip) == 0);
    CHECK(phonemix_run(chip, 4410, out) == 4410);
    pmx_pcm16(out, 4410, 1.0, pcm);
    for (i = 0; i < 4410; ++i) {
        /* Needed besides the peak check: a NaN compares false with everything and would never
           raise the peak. */
        if (!isfinite(out[i])) ++failures;
        if (fabs(out[i]) > peak) peak = fabs(out[i]);
        if (pcm[i] != 0) ++nonzero;
    }
    CHECK(peak > 0.001 && peak < 1.0);
    CHECK(nonzero > 1000);

    phonemix_skip(chip, 1.0);
    CHECK(phonemix_time(chip) > 0.1);
    phonemix_free(chip);
    phonemix_free(NULL);

    if (failures) {
        fprintf(stderr, "%d failures\n", failures);
        return 1;
    }
    return 0;
}
