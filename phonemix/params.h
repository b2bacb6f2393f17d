// Built-in tuning data and the numeric conventions shared by the model's pieces.
//
// The parameter block is nothing but doubles, so every count, code and flag read from it goes
// through the helpers here: flags are "not 0.0", counts are truncated toward zero, and a value
// that cannot be a count at all (NaN, or outside the range the code can use) takes a stated
// fallback instead of reaching an integer conversion. Leaves out: any validation of musical
// sense; an odd but finite tuning runs as written.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>

#include "phonemix/phonemix.h"

namespace phonemix {

inline constexpr double kPi = std::numbers::pi;

extern const PhonemixParams kDefaultParams;
extern const PhonemeRom kDefaultRom;

// Limits that keep every run finite. A tick never lasts less than 2 / kMaxXck seconds, so the
// number of ticks per output sample stays bounded; an oversampled period never exceeds one
// second. The chip itself runs near 1 MHz and hosts use audio rates, far inside both.
inline constexpr double kMinXck = 1.0;
inline constexpr double kMaxXck = 1e9;
inline constexpr double kMinSampleRate = 1.0;
inline constexpr int kMaxOversample = 1024;

inline bool flag(double v) { return v != 0.0; }

inline bool clock_usable(double hz) { return hz >= kMinXck && hz <= kMaxXck; }

// trunc(v) as an int when it lies in lo..hi; false otherwise (NaN included).
inline bool truncated_in(double v, int lo, int hi, int &out) {
    const double t = std::trunc(v);
    if (!(t >= lo && t <= hi)) return false;
    out = static_cast<int>(t);
    return true;
}

// Round to nearest, ties to even, independent of the floating-point environment. Inline and
// without library calls: it runs for every parameter on every tick.
inline double round_even(double v) {
    if (!(std::fabs(v) < 4503599627370496.0)) return v;  // |v| >= 2^52 is whole; NaN stays
    const double t = static_cast<double>(static_cast<long long>(v));  // toward zero
    const double frac = v - t;  // exact: v and t share sign and exponent range
    if (frac > 0.5) return t + 1.0;
    if (frac < -0.5) return t - 1.0;
    if (frac == 0.5 || frac == -0.5) {
        const bool odd = static_cast<long long>(t) & 1;
        return odd ? t + (frac > 0 ? 1.0 : -1.0) : t;
    }
    return t;
}

// Moves cur toward target by at most step and lands exactly on target when it is no further
// than one step: slides never overshoot, so a parameter that has arrived stays put.
inline double approach(double cur, double target, double step) {
    if (cur == target) return cur;
    const double dist = target - cur;
    if (std::fabs(dist) <= step) return target;
    return dist > 0 ? cur + step : cur - step;
}

// Where approach() surely takes a whole step, so that a slide far from its target needs only
// the addition: for cur <= below it returns cur + step, for cur >= above cur - step. The bounds
// lie three steps from the target; with a step of at least 2^-52 |target| the rounding of the
// bounds and of target - cur cannot bring such a cur within one step. Steps that are tiny,
// huge, zero, negative or NaN get no such range (the bounds are infinite).
struct WholeStepRange {
    double below, above;
};
inline WholeStepRange whole_step_range(double target, double step) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    if (step >= 0x1p-1000 && step <= 0x1p1000 && step >= std::fabs(target) * 0x1p-52)
        return {target - 3.0 * step, target + 3.0 * step};
    return {-kInf, kInf};
}

}  // namespace phonemix
