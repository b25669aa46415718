// Random-walk view shake: the input seen through a zoomed, rotated and
// jolted window that is pulled back inside the frame whenever it would
// show an edge.
#pragma once

#include "effects/sampling/tile_wrap_sampler.h"
#include "framework/framework.h"

#include <cstdint>

enum LensJoltParameter {
    lensJoltShakeAmount,
    lensJoltJumpAmount,
    lensJoltTimeStep,
    lensJoltIntervalMin,
    lensJoltIntervalMax,
    lensJoltRotationAmount,
    lensJoltSidewaysAmount,
    lensJoltUpDownAmount,
    lensJoltAlphaMode,
    lensJoltFxAmount,
    lensJoltParameterCount
};

// One random walk.
struct ShakeAxis {
    float direction;  // +1 or -1
    float countdown;  // time units left in the interval
    float position;   // held in [0, 1]; 0.5 is rest
    float speed;      // drift per frame before the sign
};

struct LensJoltInstance {
    uint8_t *workFrame;  // the shaken view, W x H x bytes per pixel
    ShakeAxis rotationAxis;
    ShakeAxis sidewaysAxis;
    ShakeAxis upDownAxis;
    uint16_t *columnWrap;  // position modulo W for 0..65535
    uint16_t *rowWrap;     // position modulo H
};

// Per-frame values the walks and the window need.
struct ShakeTiming {
    float step;  // time units per frame
    float intervalMin;
    float intervalMax;
    float jumpAmount;
};

ShakeTiming shakeTimingOf(const PluginInstance *instance);

// One frame of one walk: drift, and at the end of an interval four draws
// (jump, interval, direction, speed); then the hold inside [0, 1].
void advanceShakeAxis(ShakeAxis &axis, const ShakeTiming &timing);

// Factor (at most 1) that pulls corner (px, py) toward (hx, hy) onto a
// W x H frame.
float edgeFitFactor(float width, float height, float px, float py, float hx, float hy);

// The whole per-frame set-up on the calling thread: takes this frame's
// draws in their fixed order (draw 1, four per ended interval, draws 2 and
// 3), advances the walks and returns the fitted window's walk with its
// bias of 12 frame sizes.
WarpWalk nextLensJoltWalk(PluginInstance *instance, int width, int height);

uint32_t createLensJolt(PluginInstance *instance);
void releaseLensJolt(PluginInstance *instance);
uint32_t processLensJolt(PluginInstance *instance, MultiFrame *frames);
