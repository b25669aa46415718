// Nearest-pixel walk along a rotated, scaled rectangle in 16.16 fixed point.
// The feedback effects, the tile strip, the view shake and the tiled
// rotation each build one walk per frame (or tile) and wrap its positions
// back into the source frame by their own rule.
//
// Building a walk:  corners = mapWarpCorners(...);
//                   walk = lowWords(buildWarpWalk(corners, outW, outH, biasX, biasY));
// Sampling pixel (i, j): accumulators walkAccumulator(origin, stepRow, stepCol, j, i),
// high halves wrapped by the user's rule, index column + row * srcW.
#pragma once

#include <cstddef>
#include <cstdint>

// Three corners of the rectangle in source coordinates, single precision.
struct WarpCorners {
    float x00, y00;  // output column 0, row 0
    float x10, y10;  // one rectangle width along the row
    float x01, y01;  // one rectangle height down the column
};

// Steps and origin truncated to 64 bits. 32-bit walks use the low words
// (`low32`, `lowWords`); walks that must not wrap keep all 64.
struct WarpWalk {
    int64_t originX, originY;
    int64_t stepColX, stepColY;
    int64_t stepRowX, stepRowY;
};

// The 32-bit walk every sampling user runs: all sums wrap modulo 2^32.
struct WarpWalk32 {
    uint32_t originX, originY;
    uint32_t stepColX, stepColY;
    uint32_t stepRowX, stepRowY;
};

// Truncates toward zero into 64 bits; NaN and values beyond the 64-bit
// range (never produced by clamped parameters) give 0 rather than an
// undefined conversion.
int64_t truncToInt64(double value);
inline uint32_t low32(int64_t value) { return (uint32_t)(uint64_t)value; }

// A step or origin that does not fit 32 bits keeps its low word, as a
// two's-complement accumulator would have wrapped it anyway.
inline WarpWalk32 lowWords(const WarpWalk &walk) {
    return {low32(walk.originX),  low32(walk.originY),  low32(walk.stepColX),
            low32(walk.stepColY), low32(walk.stepRowX), low32(walk.stepRowY)};
}

// Corner map: s and c are the rotation's single-precision sine and cosine,
// wobble shifts the rectangle along its diagonal.
WarpCorners mapWarpCorners(float sX, float sY, float s, float c, float ox, float oy, int wobble,
                           int rectW, int rectH);

// Steps over outW x outH output pixels, origin with its bias in source
// pixels. An extent below 1 gives a non-finite quotient, which truncates to
// a zero step: callers produce no pixels for an empty output anyway.
WarpWalk buildWarpWalk(const WarpCorners &corners, int outW, int outH, double biasX, double biasY);

// Signed accumulators: floored remainder for anything outside 0..size-1.
// size must be at least 1.
inline int wrapModulo(int32_t position, int size) {
    if ((uint32_t)position < (uint32_t)size) return position;
    int32_t r = position % size;
    return r < 0 ? r + size : r;
}

// Unsigned accumulators: the logical-shift value 0..65535 reduced modulo
// size (equal to subtracting size while it is at least size). One
// remainder, not a loop: tiny sizes would loop thousands of times.
inline int wrapSubtract(uint32_t position, int size) {
    return position < (uint32_t)size ? (int)position : (int)(position % (uint32_t)size);
}

// Accumulator of output (column i, row j) for a 32-bit walk, modulo 2^32:
// row starts need no serial pass, so rows may run in any order.
inline uint32_t walkAccumulator(uint32_t origin, uint32_t stepRow, uint32_t stepCol, uint32_t j, uint32_t i) {
    return origin + j * stepRow + i * stepCol;
}

// The two wrap rules of the feedback walks, each tied to its accumulator
// signedness: `modulo` reads the high half as a signed position (arithmetic
// shift) and takes the floored remainder; `subtract` reads it as 0..65535
// (logical shift) and takes the plain remainder.
enum class WrapRule : uint8_t { modulo, subtract };

// Wrapped source coordinate of one accumulator. The plain per-pixel form:
// the fast paths below must agree with it for every accumulator value.
inline int wrapAccumulator(uint32_t accumulator, WrapRule rule, int size) {
    if (rule == WrapRule::modulo) return wrapModulo((int32_t)accumulator >> 16, size);
    return wrapSubtract(accumulator >> 16, size);
}

// Source pixel index of output (column i, row j), computed step by step.
inline size_t walkSourceIndex(const WarpWalk32 &walk, uint32_t i, uint32_t j, WrapRule rule, int srcW,
                              int srcH) {
    const uint32_t accX = walkAccumulator(walk.originX, walk.stepRowX, walk.stepColX, j, i);
    const uint32_t accY = walkAccumulator(walk.originY, walk.stepRowY, walk.stepColY, j, i);
    return (size_t)wrapAccumulator(accX, rule, srcW) + (size_t)wrapAccumulator(accY, rule, srcH) * (size_t)srcW;
}

// The high half of an accumulator has only 65536 values, so a wrap rule is
// a table: one lookup per coordinate instead of a range test and, for the
// biased positions the feedback walks produce, a division on most pixels.
constexpr size_t kWrapTableEntries = 65536;
inline uint32_t wrapTableSlot(uint32_t accumulator) { return accumulator >> 16; }

// Fills kWrapTableEntries entries: entry k is wrapAccumulator(k << 16, rule,
// size). size must be at least 1.
void fillWrapTable(uint32_t *table, WrapRule rule, int size);
