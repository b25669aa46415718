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

// A dot's half sizes in 18.14, its size in pixels and its steps through
// the mask: they follow from the sample's brightness `lum` alone, so a
// frame works them out once per brightness. No dot when `width` or
// `height` is 0 or less (the steps are then 0).
struct DotSize {
    int64_t halfWidth, halfHeight;
    int64_t width, height;
    int64_t shapeStepX, shapeStepY;
};
DotSize dotSize(const DotGridFrame &grid, int width, int height, int lum);

// The box of a dot of `size` in the cell at (cellLeft, cellTop), 18.14;
// false when the dot has no size. `boxOffset` is the slide of the cell's
// grid row.
bool placeDot(const DotGridFrame &grid, const DotSize &size, int64_t cellLeft, int64_t cellTop, int64_t boxOffset,
              DotBox *box);
// Both at once; `lum` is the sample's brightness.
bool dotBox(const DotGridFrame &grid, int width, int height, int64_t cellLeft, int64_t cellTop,
            int64_t boxOffset, int lum, DotBox *box);

// One run of dot bytes side by side in a frame row, as the frame draws
// them: `mask` holds each pixel's mask byte repeated over the pixel's
// bytes, `sample` the sample pixel's bytes repeated pixel by pixel (read
// only when "One Color Mix" or "Add Blend" is on). Bytes whose mask is 2
// or less keep the canvas's value; in alpha modes 0 and 2 byte 3 of a
// drawn 4-byte pixel is the input's or 255. Nothing outside the run's
// bytes is read or written.
void drawDotRun(int bytesPerPixel, int alphaMode, int oneColorMix, int addBlend, const uint8_t *mask, int pixels,
                const uint8_t *input, uint8_t *canvas, const uint8_t *sample);

void buildDiamondCurve(uint8_t curve[kDiamondCurveSize]);
// Fills the seven masks for a width x height frame (both at least 2);
// false when its scratch table cannot be allocated.
bool buildDotShapes(uint8_t *const shapes[kDotShapeCount], int width, int height);

uint32_t speckleCreate(PluginInstance *instance);
void speckleRelease(PluginInstance *instance);
uint32_t speckleProcessFrame(PluginInstance *instance, MultiFrame *frames);
