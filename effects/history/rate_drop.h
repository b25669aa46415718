// Frame-rate reducer: holds one input frame for several host frames and
// cross-blends the newest held frame with the one before it. OrvRateDrop1.
#pragma once

#include "framework/framework.h"

#include <cstdint>

struct RateDropInstance {
    float framePhase;  // below 1 between frames
    bool firstFrame;
    uint8_t *previousHeldFrame;
    uint8_t *currentHeldFrame;
};

// The weight of the previous held frame, 0..254, from "FPS XBlend" and the
// phase after renewal.
inline int crossBlendAmount(float crossBlend, float phase) {
    return ((int)(crossBlend * 255.0f) * (int)(phase * 256.0f)) >> 8;
}

uint32_t createRateDrop(PluginInstance *instance);
void releaseRateDrop(PluginInstance *instance);
uint32_t processRateDrop(PluginInstance *instance, MultiFrame *frames);
