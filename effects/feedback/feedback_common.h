// Pieces the warped and the per-channel feedback share: the parameter
// mappings, the per-frame angle, the wobble toggle, the walk over the whole
// frame, the two per-byte blend formulas and the parallel row-block loop.
#pragma once

#include "effects/sampling/tile_wrap_sampler.h"
#include "framework/effect_math.h"
#include "framework/parallel.h"
#include "framework/row_blocks.h"
#include "framework/vector_clones.h"

#include <algorithm>
#include <cmath>
#include <cstdint>


// Weight of the input, 0..256, taken in double.
inline int feedAmountOf(float value) { return (int)((double)value * 256.0); }
// Scale about 1 over the deliverable's span, single precision.
inline float feedbackScaleOf(float value, float scaleSpan) { return (value - 0.5f) * scaleSpan + 1.0f; }
// Gain factor 0..2550, single precision.
inline int gainFactorOf(float value) { return (int)(value * 2550.0f); }
// 0 feed interpolation, 1..5 frozen, 6..10 gain add/sub; taken in double.
inline int blendModeIndexOf(float value) { return (int)((double)value * 10.0); }

enum class FeedbackBlend { feedLerp, frozen, gainAddSub };
inline FeedbackBlend feedbackBlendOf(int blendModeIndex) {
    if (blendModeIndex == 0) return FeedbackBlend::feedLerp;
    return blendModeIndex <= 5 ? FeedbackBlend::frozen : FeedbackBlend::gainAddSub;
}

// Rotation per frame: +30 degrees at 0, -30 at 1, mirrored for hosts whose
// video is upside down (orientation 2). Degrees in single precision, the
// radian conversion in double, then brought into [0, 2 pi].
inline float feedbackAngleOf(float rotation, uint32_t orientation) {
    const float v = orientation == 2 ? 1.0f - rotation : rotation;
    const float degrees = 30.0f - 60.0f * v;
    return wrapAngle((float)((double)degrees * kPi / 180.0));
}


// Walk of the feedback effects: rectangle, output and source are the whole
// frame, biased by twice its size so ordinary positions stay positive.
// Steps and origin go through 64 bits and keep their low words, so an
// oversized frame wraps instead of converting out of range.
inline WarpWalk32 feedbackWalk(float sX, float sY, float angle, float ox, float oy, int wobble, int width,
                               int height) {
    const WarpCorners corners =
        mapWarpCorners(sX, sY, std::sin(angle), std::cos(angle), ox, oy, wobble, width, height);
    return lowWords(buildWarpWalk(corners, width, height, 2.0 * width, 2.0 * height));
}

// The per-byte blends of the warped history h with the input i, in their
// plain form; the vectorised loops (feedback_blend.cpp) compute the same
// values in 16-bit lanes. Products fit 32 bits (255 x 2550); >> 8 on a
// negative product is the floor of the division, so a fade converges onto
// the input instead of stalling short of it.
inline int feedLerp(int h, int i, int feedAmount) { return h + (((i - h) * feedAmount) >> 8); }
// Gain add/sub: an input above h adds with addGain (capped at 255), else it
// subtracts with subGain (floored at 0); one clamp serves both, since the
// added result is never below h and the subtracted one never above it.
inline int gainAddSub(int h, int i, int addGain, int subGain) {
    const int gain = i > h ? addGain : subGain;
    return std::clamp(h + (((i - h) * gain) >> 8), 0, 255);
}

// Runs kernel(rowBegin, rowEnd) over the row blocks on the worker pool;
// every row's values depend only on its own index, so the bytes are the
// same for any number of threads. A frame of one block runs on the calling
// thread.
template <class Kernel> void runRowBlocks(int height, Kernel kernel) {
    const int blocks = rowBlockCount(height);
    parallelFor(blocks, blocks > 1 ? 0 : 1,
                [&](int block) { kernel(rowBlockBegin(block), rowBlockEnd(block, height)); });
}
