/*
 * Turns a rotated, scaled rectangle into a 16.16 fixed-point walk: mapWarpCorners places three
 * corners in source coordinates in single precision, then buildWarpWalk divides the corner
 * differences by the output extent to get per-column and per-row steps, plus a biased origin.
 * fillWrapTable precomputes a wrap rule for every high-half value of an accumulator.
 */
#include "effects/sampling/tile_wrap_sampler.h"

#include <cmath>

int64_t truncToInt64(double value) {
    // 2^63 is exact in double; anything at or beyond it (or NaN) has no
    // 64-bit truncation.
    if (!(value > -9223372036854775808.0 && value < 9223372036854775808.0)) return 0;
    return (int64_t)value;
}

WarpCorners mapWarpCorners(float sX, float sY, float s, float c, float ox, float oy, int wobble,
                           int rectW, int rectH) {
    const float hw = 0.5f * (float)rectW * sX;
    const float hh = 0.5f * (float)rectH * sY;
    const float w = (float)wobble;
    // Wobble adds the same amount to x and y, so the rectangle, centred on (w, w), slides along
    // its diagonal.
    const float x0 = w - hw, x1 = w + hw;
    const float y0 = w - hh, y1 = w + hh;
    // Each product and sum rounded to single precision, in this order.
    auto mapX = [&](float x, float y) {
        float cx = c * x;
        float t = cx + ox;
        float sy = s * y;
        return t + sy;
    };
    auto mapY = [&](float x, float y) {
        float sx = s * x;
        float t = oy - sx;
        float cy = c * y;
        return t + cy;
    };
    WarpCorners k;
    k.x00 = mapX(x0, y0);
    k.y00 = mapY(x0, y0);
    k.x10 = mapX(x1, y0);
    k.y10 = mapY(x1, y0);
    k.x01 = mapX(x0, y1);
    k.y01 = mapY(x0, y1);
    return k;
}

WarpWalk buildWarpWalk(const WarpCorners &k, int outW, int outH, double biasX, double biasY) {
    const float fw = (float)outW, fh = (float)outH;
    auto step = [](float from, float to, float extent) {
        float q = (to - from) / extent;
        // Example: corners 0 and 320 over 320 outputs give q = 1 and a step of 65536, one source
        // pixel per output pixel.
        return truncToInt64((double)q * 65536.0);
    };
    WarpWalk walk;
    walk.stepColX = step(k.x00, k.x10, fw);
    walk.stepColY = step(k.y00, k.y10, fw);
    walk.stepRowX = step(k.x00, k.x01, fh);
    walk.stepRowY = step(k.y00, k.y01, fh);
    // The bias is added in double before scaling, so it is not rounded to single precision.
    walk.originX = truncToInt64((biasX + (double)k.x00) * 65536.0);
    walk.originY = truncToInt64((biasY + (double)k.y00) * 65536.0);
    return walk;
}

void fillWrapTable(uint32_t *table, WrapRule rule, int size) {
    // Shifting k into the high half makes entry k the one that wrapTableSlot selects.
    for (uint32_t k = 0; k < kWrapTableEntries; ++k) table[k] = (uint32_t)wrapAccumulator(k << 16, rule, size);
}
