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

// Truncation toward zero of a value that may leave the 32-bit range:
// through 64 bits, low word kept. NaN or beyond 64 bits gives 0.
inline int32_t truncToInt32Wrapped(double value) {
    if (!(value > -9223372036854775808.0 && value < 9223372036854775808.0)) return 0;
    return (int32_t)(uint32_t)(uint64_t)(int64_t)value;
}
