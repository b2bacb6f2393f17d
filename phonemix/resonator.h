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

    enum class Form { plain, lowpass, bandpass };

    // y = A*u + B*y1 - C*y2 with u = x + 2*x1 + x2 (or x - x2, or x), grouped so that
    // everything but A*x is known before x arrives: in a cascade only one multiply and one add
    // per section stand between one section's output and the next one's.
    template <Form F>
    double step_as(double x) {
        double past = 0.0;
        if constexpr (F == Form::bandpass) past = -x2;
        if constexpr (F == Form::lowpass) past = 2.0 * x1 + x2;
        const double y = A * x + (A * past + B * y1 - C * y2);
        y2 = y1;
        y1 = y;
        if constexpr (F != Form::plain) {
            x2 = x1;
            x1 = x;
        }
        return y;
    }

    double step(double x) {
        if (bandpass) return step_as<Form::bandpass>(x);
        if (lowpass) return step_as<Form::lowpass>(x);
        return step_as<Form::plain>(x);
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
