// Small numeric pieces several effects share, written once so that every
// effect rounds the same way.
#pragma once

#include <cstdint>

constexpr double kTwoPi = 6.283185307179586;
constexpr double kPi = 3.141592653589793;

// Brings a per-frame angle into [0, 2 pi] the way the effects always have:
// each step is taken in double and rounded back to single precision, and
// the upper loop is not re-run after the lower one, so float(2 pi), just
// above 2 pi, can come out. Not an fmod: the rounding differs.
inline float wrapAngle(float angle) {
    while ((double)angle > kTwoPi) angle = (float)((double)angle - kTwoPi);
    while (angle < 0.0f) angle = (float)((double)angle + kTwoPi);
    return angle;
}

// Wobble offset in whole pixels, 0..20, taken in double.
inline int wobbleOffsetOf(float value) { return (int)((double)value * 20.0); }

// The wobble moves a warp on every other frame only: a pending offset is
// cleared, otherwise the new one is applied and remembered. Returns the
// offset for this frame.
inline int toggleWobble(int32_t &wobbleState, float wobble) {
    if (wobbleState != 0) {
        wobbleState = 0;
        return 0;
    }
    wobbleState = wobbleOffsetOf(wobble);
    return wobbleState;
}

// Truncation toward zero of a value that may leave the 32-bit range:
// through 64 bits, low word kept. NaN or beyond 64 bits gives 0.
inline int32_t truncToInt32Wrapped(double value) {
    if (!(value > -9223372036854775808.0 && value < 9223372036854775808.0)) return 0;
    return (int32_t)(uint32_t)(uint64_t)(int64_t)value;
}
