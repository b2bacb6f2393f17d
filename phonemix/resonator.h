// Second-order resonator section, the building block of the formant cascade.
//
// Models one switched-capacitor filter section of the chip as a two-pole digital resonator
// running at the tick rate: y = A*u + B*y1 - C*y2. The numerator u is one of three forms:
// the plain input, the double zero at Nyquist (1 + z^-1)^2 that makes each section a low-pass
// with a resonant peak (the sampled-data filters of the chip have this shape), or the band-pass
// pair of zeros (1 - z^-2) used for the noise colouring filter. Coefficients come from a centre
// angle in radians per tick and a bandwidth as a fraction of the tick rate, so a section follows
// the tick rate as the chip's capacitor ratios do. Leaves out: any non-ideality of the analogue
// original (clock feedthrough, capacitor mismatch, saturation).
#pragma once

namespace phonemix {

struct Resonator {
    double A = 1.0, B = 0.0, C = 0.0;
    double y1 = 0.0, y2 = 0.0;
    double x1 = 0.0, x2 = 0.0;
    int lowpass = 0;
    int bandpass = 0;

    double step(double x) {
        double u;
        if (bandpass) {
            u = x - x2;
        } else if (lowpass) {
            u = x + 2.0 * x1 + x2;
        } else {
            u = x;
        }
        const double y = A * u + B * y1 - C * y2;
        y2 = y1;
        y1 = y;
        if (bandpass || lowpass) {
            x2 = x1;
            x1 = x;
        }
        return y;
    }

    void clear() { y1 = y2 = x1 = x2 = 0.0; }

    // Pole radius r = exp(-pi * bw) at angle theta; A normalises the gain at DC to 1 (the
    // (1 + z^-1)^2 numerator has a DC gain of 4, hence the extra 1/4). Memories are kept, so a
    // formant can move while it rings.
    void set_resonance(double theta, double bw);

    // Band-pass form with the same poles and A chosen so that the gain at theta is exactly 1.
    void set_unit_peak_bandpass(double theta, double bw);
};

}  // namespace phonemix
