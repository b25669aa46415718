// Line mirror: the pixels on one side of a line through two points show the
// mirror image of the other side, through a table of directions and a table
// of sines and cosines.
#pragma once

#include "framework/framework.h"

#include <cstdint>

// Offsets beyond this from the reference point are computed directly.
constexpr int kAngleTableReach = 2048;
constexpr int kSinCosEntries = 65536;

// Direction of offset (ox right, oy down) in 1/65536 turns from straight
// down toward the right, plus two turns: 98304..163840.
int32_t lineAngleOfOffset(int ox, int oy);

// The line of one frame.
struct LineMirrorSetup {
    int referenceX;    // -1..W
    int referenceY;    // -1..H
    int32_t mirrorAngle;
};

// Columns [begin, end) of a row.
struct ColumnRun {
    int begin, end;
};

struct SplitFold2Instance {
    // Directions of the offsets a frame of this size can reach, clipped to
    // -2048..2047 on each axis: angleTableHeight rows of angleTableWidth
    // entries; offset (0, 0) sits at row angleTableCentreY, column
    // angleTableCentreX. Each entry keeps the low 16 bits of the direction:
    // only its difference to the line's modulo one turn (65536) is used.
    uint16_t *angleTable;
    int32_t angleTableWidth;
    int32_t angleTableHeight;
    int32_t angleTableCentreX;
    int32_t angleTableCentreY;
    uint8_t *workFrame;   // W x H x instance bytes per pixel: the mirrored frame
    float *sinCosTable;   // kSinCosEntries pairs {-sin, -cos}
    // The source of every mirrored pixel (its index in the frame) at the
    // pixel's own place, W x H, and each row's mirrored run, H, as worked
    // out for `mappedLine` once `mapReady`: a line held still is only
    // copied through them. Null for frames whose indices would not fit.
    uint32_t *sourceMap;
    ColumnRun *mappedRuns;
    LineMirrorSetup mappedLine;
    bool mapReady;
    LineMirrorSetup previousLine;  // the line of the frame before, once seen
    bool previousLineSeen;
};

LineMirrorSetup lineMirrorSetup(int width, int height, float x1, float y1, float x2, float y2);

// Moves the start back by the steps, pass after pass in single precision,
// until it leaves the open rectangle (0, width) x (0, height), or until a
// pass moves neither coordinate.
void walkBackToBorder(float &startX, float &startY, float stepX, float stepY, float width, float height);

// Reflects v back into 0..n-1: about pixel 0 at the low edge, about the
// border behind pixel n-1 at the high edge.
int foldIndex(int64_t v, int n);

// Fills the instance's tables for a frame of width x height.
bool buildAngleTable(SplitFold2Instance *mirror, int width, int height);
bool buildSinCosTable(SplitFold2Instance *mirror);

// How a frame's passes use the instance's source map: not at all, filling
// it as they work the pixels out, or copying through it.
enum class SourceMapUse { none, record, replay };

// Mirrors rows [rowBegin, rowEnd) of input into `output` (3 or 4 bytes),
// which must not share memory with the input. With `inputAlpha` a 4-byte
// pixel keeps the input's alpha at its own place instead of its source
// pixel's.
void lineMirrorRows(const SplitFold2Instance *mirror, const LineMirrorSetup &line, const uint8_t *input,
                    uint8_t *output, int width, int height, int bytesPerPixel, bool inputAlpha, int rowBegin,
                    int rowEnd, SourceMapUse mapUse = SourceMapUse::none);

// The same for each row's mirrored pixels only: the others of `output`
// are left as they are.
void lineMirrorRuns(const SplitFold2Instance *mirror, const LineMirrorSetup &line, const uint8_t *input,
                    uint8_t *output, int width, int height, int bytesPerPixel, bool inputAlpha, int rowBegin,
                    int rowEnd, SourceMapUse mapUse = SourceMapUse::none);

// Each row's mirrored pixels of `from` into `to`, frames of width x height.
void copyMirroredRuns(const SplitFold2Instance *mirror, const LineMirrorSetup &line, const uint8_t *from,
                      uint8_t *to, int width, int height, int bytesPerPixel, int rowBegin, int rowEnd,
                      SourceMapUse mapUse = SourceMapUse::none);

uint32_t splitFold2Create(PluginInstance *instance);
void splitFold2Release(PluginInstance *instance);
uint32_t splitFold2ProcessFrame(PluginInstance *instance, MultiFrame *frames);
