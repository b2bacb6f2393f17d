/*
 * Turns tuning values into working state: glottal taps are divided by their sum and the history
 * cleared, while noise constants follow the register length.
 */
#include "phonemix/sources.h"

#include <cmath>

#include "phonemix/params.h"

namespace phonemix {

void GlottalFilter::configure(const double *fir, double taps) {
    if (!truncated_in(taps, 1, 64, n)) n = 1;
    active = !(n == 1 && fir[0] == 1.0);
    double sum = 0.0;
    for (int k = 0; k < n; ++k) sum += fir[k];
    if (sum == 0.0) sum = 1.0;
    for (int k = 0; k < 64; ++k) coef[k] = k < n ? fir[k] / sum : 0.0;
    clear();
}

void NoiseSource::configure(double lfsr_bits, double step) {
    if (std::isnan(lfsr_bits)) {
        bits = 15;
    } else if (!truncated_in(lfsr_bits, 2, 63, bits)) {
        bits = lfsr_bits < 2 ? 2 : 63;
    }
    // For 15 bits, mask is 0x7FFF and half is 0x2000.
    mask = (uint64_t{1} << bits) - 1;
    half = uint64_t{1} << (bits - 2);
    clock_step = step;
}

}  // namespace phonemix
