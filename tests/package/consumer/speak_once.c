/* A program outside the project that uses the installed library: the header and the library
 * are found through pkg-config or the CMake package, and the chip speaks one vowel. Prints the
 * library's version; exits 1 when the vowel is silent. */
#include <stdio.h>
#include <stdlib.h>

#include <phonemix/phonemix.h>

int main(void) {
    unsigned char params[PHONEMIX_PARAMS_BYTES];
    double out[1600];
    double peak = 0.0;
    int i, got;
    Phonemix *chip;

    phonemix_default_params(params);
    chip = phonemix_new(params, phonemix_default_rom(), 16000.0);
    if (!chip) return 1;
    /* Standby with request mode 1, filter frequency, out of standby, then a vowel. */
    phonemix_write(chip, 3, 0x80);
    phonemix_write(chip, 0, 0x40);
    phonemix_write(chip, 4, 0xE9);
    phonemix_write(chip, 3, 0x5F);
    phonemix_write(chip, 0, 0x0F);
    got = phonemix_run(chip, 1600, out);
    for (i = 0; i < got; ++i)
        if (out[i] > peak || -out[i] > peak) peak = out[i] > 0 ? out[i] : -out[i];
    phonemix_free(chip);
    printf("%s\n", phonemix_version());
    return got == 1600 && peak > 0.01 ? 0 : 1;
}
