// Three-dimensional inverse tiling: a plane turned in three dimensions and
// seen in perspective, tiled with the input, blended into the output.
#pragma once

#include "framework/framework.h"

#include <cstdint>

constexpr int kReciprocalEntries = 8801;  // depth indices 0..8800

struct DepthTesselInstance {
    uint8_t *inputCopy;  // W x H x instance bytes per pixel
    // Held angles in radians; each frame moves them onto their targets.
    float rotationAngleX;
    float rotationAngleY;
    float rotationAngleZ;
    int32_t wobbleState;  // toggled every frame, read by nothing
    // K / i for i = 1..8800 (entry 0 is 0), kept while K stays the same.
    int32_t reciprocalNumerator;  // K the table holds, 0 before the first frame
    int32_t reciprocalTable[kReciprocalEntries];
};

// Everything the pixel pass needs, worked out once per frame. Walk values
// are 24.8 fixed point, kept as 32-bit words that wrap.
struct DepthTesselFrame {
    uint32_t originX, originY, originZ;
    uint32_t columnStepX, columnStepY, columnStepZ;
    uint32_t rowStepX, rowStepY, rowStepZ;
    int32_t depthDistance;  // D
    int32_t projection;     // K
    uint32_t biasX, biasY;
    int blend;              // 0..256
};

// Per-frame set-up from the 13 clamped parameter values; moves the held
// angles (three floats: X, Y, Z) onto their targets.
DepthTesselFrame depthTesselSetup(const float *parameters, int width, int height, uint32_t orientation,
                                  float *heldAngles);

void buildReciprocalTable(int32_t *table, int32_t numerator);

// Blends rows [rowBegin, rowEnd) of the tiling into `output`, sampling
// `source` (never the output itself).
void depthTesselRows(const DepthTesselFrame &frame, const int32_t *reciprocalTable, const uint8_t *source,
                     uint8_t *output, int width, int height, int bytesPerPixel, int rowBegin, int rowEnd);

uint32_t depthTessel1Create(PluginInstance *instance);
void depthTessel1Release(PluginInstance *instance);
uint32_t depthTessel1ProcessFrame(PluginInstance *instance, MultiFrame *frames);
