// Tiled rotation and zoom: the input rotated, scaled and panned, repeated
// as plain or mirrored tiles wherever the view reaches past the frame.
#pragma once

#include "effects/sampling/tile_wrap_sampler.h"
#include "framework/framework.h"

#include <cstdint>

enum SpinScaleParameter {
    spinScaleScaleX,
    spinScaleScaleY,
    spinScaleScaleLinked,
    spinScaleRotation,
    spinScaleMirror,
    spinScalePanX,
    spinScalePanY,
    spinScaleWobble,
    spinScaleParameterCount
};

struct SpinScaleInstance {
    uint8_t *workFrame;     // the view when input and output share memory
    int32_t wobbleState;    // offset applied on the last frame, 0 every other
    uint16_t *columnWrap;   // position modulo W for 0..65535
    uint16_t *rowWrap;      // position modulo H
    uint16_t *columnMirror; // the same with odd tiles read backwards
    uint16_t *rowMirror;
};

// The frame's walk (bias 12 frame sizes) for a given wobble offset, from
// the current parameter values and the instance's orientation.
WarpWalk spinScaleWalk(const PluginInstance *instance, int wobble);

uint32_t createSpinScale(PluginInstance *instance);
void releaseSpinScale(PluginInstance *instance);
uint32_t processSpinScale(PluginInstance *instance, MultiFrame *frames);
