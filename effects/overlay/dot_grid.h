// Dot grid: one dot per grid cell, sized by the brightness of a sample
// pixel of the cell and shaped by one of seven masks, drawn into a canvas
// that fades from frame to frame and is mixed over the input.
#pragma once

#include "framework/framework.h"

#include <cstdint>

enum { kDotShapeCount = 7, kIntensityLutSize = 768, kDiamondCurveSize = 256 };

struct DotMaskCache;

// The effect's members; they live in the instance's zeroed allocation.
struct SpeckleInstance {
    uint8_t *dotCanvas;                      // W x H x instance bytes per pixel, kept between frames
    uint8_t *dotShapes[kDotShapeCount];      // W x H mask bytes each, row by row
    uint8_t *intensityLut;                   // entry i = i / 3
    DotMaskCache *maskCaches;                // kMaxParallelThreads, one per pool slot
};

// One frame's parameters mapped and the grid in 18.14 fixed point. The
// fixed-point values are 64-bit so that very wide or tall frames cannot
// overflow them; where 32 bits sufficed they hold the same numbers.
struct DotGridFrame {
    int gridCountX, gridCountY;
    int dotType;
    int mixAmount;
    int wideMix;
    int oneColorMix;
    int addBlend;
    int fadeFactor;
    int alphaModeIndex;
    int64_t cellWidth, halfCellWidth;
    int64_t cellHeight, halfCellHeight;
    int64_t maxHalfWidth, maxHalfHeight;
    int64_t slideOffset1, slideOffset2;
};

// `values` are the 12 clamped parameter values in table order.
DotGridFrame dotGridFrame(const float *values, int width, int height);

// The box one dot covers: top-left pixel (x0 may be negative: those
// columns wrap to the right end of the same rows), size in pixels and the
// 18.14 steps through the mask.
struct DotBox {
    int64_t x0, y0;
    int64_t width, height;
    int64_t shapeStepX, shapeStepY;
};

// False when the dot has no size. `boxOffset` is the slide of the cell's
// grid row; `lum` the sample's brightness.
bool dotBox(const DotGridFrame &grid, int width, int height, int64_t cellLeft, int64_t cellTop,
            int64_t boxOffset, int lum, DotBox *box);

void buildDiamondCurve(uint8_t curve[kDiamondCurveSize]);
// Fills the seven masks for a width x height frame (both at least 2);
// false when its scratch table cannot be allocated.
bool buildDotShapes(uint8_t *const shapes[kDotShapeCount], int width, int height);

uint32_t speckleCreate(PluginInstance *instance);
void speckleRelease(PluginInstance *instance);
uint32_t speckleProcessFrame(PluginInstance *instance, MultiFrame *frames);
