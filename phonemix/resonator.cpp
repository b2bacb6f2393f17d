/*
 * Turns a centre angle and bandwidth into the coefficients step_as() applies; A comes last because
 * it depends on B and C.
 */
#include "phonemix/resonator.h"

#include <cmath>

#include "phonemix/params.h"

namespace phonemix {

void Resonator::set_resonance(double theta, double bw) {
    const double r = std::exp(-kPi * bw);
    B = 2.0 * r * std::cos(theta);
    C = r * r;
    A = 1.0 - B + C;
    // A depends on the flag here, so lowpass must be set before the call.
    if (lowpass) A *= 0.25;
}

void Resonator::set_unit_peak_bandpass(double theta, double bw) {
    const double r = std::exp(-kPi * bw);
    B = 2.0 * r * std::cos(theta);
    C = r * r;
    bandpass = 1;
    clear();
    // |H(e^{i theta})| for H(z) = (1 - z^-2) / (1 - B z^-1 + C z^-2).
    const double num = std::hypot(1.0 - std::cos(2.0 * theta), std::sin(2.0 * theta));
    const double den = std::hypot(1.0 - B * std::cos(theta) + C * std::cos(2.0 * theta),
                                  B * std::sin(theta) - C * std::sin(2.0 * theta));
    // Theta must not be 0: num would be 0 and A not finite.
    A = den / num;
}

}  // namespace phonemix
