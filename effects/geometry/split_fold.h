// Split-line mirror: the smaller side of a split column and of a split row
// shows the mirror image of the larger side.
#pragma once

#include "framework/framework.h"

#include <cstdint>

struct SplitFold1Instance {
    uint8_t *workFrame;  // W x H x instance bytes per pixel: the mirrored frame
};

// Which side of each split is replaced, and where the splits lie.
struct SplitFoldSides {
    int splitColumn;
    int splitRow;
    bool mirrorLeft;  // columns 0..c-1 mirrored; else c..W-1
    bool mirrorTop;   // rows 0..r-1 mirrored; else r..H-1
};

SplitFoldSides splitFoldSides(int width, int height, float splitX, float splitY);

// Builds rows [rowBegin, rowEnd) of the mirrored frame (4-byte pixels).
void splitFoldRows(const SplitFoldSides &sides, const uint8_t *input, uint8_t *mirrored, int width, int rowBegin,
                   int rowEnd);
// The same rows with byte 3 of every pixel taken from the input's pixel at
// the same place: the mix at the full amount. `out` must not share bytes
// with `input`.
void splitFoldRowsKeepingAlpha(const SplitFoldSides &sides, const uint8_t *input, uint8_t *out, int width,
                               int rowBegin, int rowEnd);

uint32_t splitFold1Create(PluginInstance *instance);
void splitFold1Release(PluginInstance *instance);
uint32_t splitFold1ProcessFrame(PluginInstance *instance, MultiFrame *frames);
