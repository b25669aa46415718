// Tile strip: the frame cut into a grid of delayed tiles. Every frame each
// picture moves one tile older (from the bottom-right tile towards the
// top-left one), the newest tile receives the input rotated and scaled, and
// the strip is mixed over the input. OrvReelRow1 and OrvReelRow1A.
#pragma once

#include "effects/sampling/tile_wrap_sampler.h"
#include "framework/framework.h"

#include <cstdint>

// What differs between the two deliverables besides their tables.
struct TileStripVariant {
    int fxAmountIndex;            // "FX Amount" is the last parameter
    bool insertBlendsFourthByte;  // the strip keeps the alpha byte (never shown)
};

struct TileStripInstance {
    uint8_t *stripShown;  // the strip of the last finished frame
    uint8_t *stripWork;   // the strip being built; equal to stripShown between frames
    uint32_t *wrapTables;  // the insert's wrap tables for the frame size (fillInsertWrapTables)
    float rotationAngle;  // radians, 0..2 pi, of the last insert
    int32_t wobbleState;  // wobble offset of the last insert, or 0
    // The grid the strip holds. 16.16 sizes kept in 64 bits so that frames of
    // 65536 pixels or more across do not wrap the frame width to 0.
    uint64_t prevTileWidth;
    uint64_t prevTileHeight;
    int32_t prevCountX;
    int32_t prevCountY;
    TileStripVariant variant;
    // Whether stripWork holds the picture of stripShown. Frames that move
    // plain copies only leave it stale (the two buffers swap instead of
    // being copied); a frame that reads stripWork first brings it back.
    bool stripsEqual;
};

// The size and row order of the frames the strip works on.
struct StripFrame {
    int width, height;
    int bpp;           // bytes per pixel of input record 0
    bool bottomFirst;  // orientation 2: memory row 0 is the bottom of the picture
};

// A grid of tiles. Counts never exceed the frame's pixels across and down,
// so every tile is at least one whole pixel.
struct TileGrid {
    int countX, countY;
    uint64_t tileWidth, tileHeight;  // 16.16
    int floorX, floorY;              // whole pixels, rounded down
    int spanX, spanY;                // rounded up: the pixels a tile covers
};

int tileCountFromParameter(float value);  // 2..16
bool flipFromParameter(float value);
int feedAmountFromParameter(float value);  // 0..256
TileGrid tileGridFor(int width, int height, int countX, int countY);
// A grid from its recorded counts and 16.16 sizes.
TileGrid tileGridFromSizes(int countX, int countY, uint64_t tileWidth, uint64_t tileHeight);

// Rescales the pictures of oldGrid (read from stripWork) into newGrid
// (written into stripShown), colour bytes only.
void relayoutStrip(uint8_t *stripShown, const uint8_t *stripWork, const StripFrame &frame, const TileGrid &oldGrid,
                   const TileGrid &newGrid);

// One row of a move: span pixels from source to destination (which do not
// overlap), in reverse order when asked.
void copyTileRow(uint8_t *destination, const uint8_t *source, int span, int bpp, bool reverse);

// Moves every picture one slot older: reads stripShown and stripWork,
// writes stripWork. The two must hold the same picture when it starts;
// feedAmount 0..256 blends where this shift has already written.
void shiftStrip(const uint8_t *stripShown, uint8_t *stripWork, const StripFrame &frame, const TileGrid &grid,
                bool flipH, bool flipV, int feedAmount);

// The insert's parameters, clamped values.
struct InsertParameters {
    float scaleX, scaleY, rotation, offsetX, offsetY, wobble;
};

// The 16.16 walk that draws the input into the newest tile: tile pixel
// (i, j) reads the input at the wrapped position origin + j row + i col.
struct InsertWalk {
    uint32_t originX, originY;
    uint32_t stepColX, stepColY;
    uint32_t stepRowX, stepRowY;
};

// Builds this frame's walk; updates rotationAngle and wobbleState.
InsertWalk buildInsertWalk(TileStripInstance *strip, const InsertParameters &p, const StripFrame &frame,
                           const TileGrid &grid);

// Input column and row that tile pixel (i, j) reads.
inline void insertSource(const InsertWalk &walk, uint32_t i, uint32_t j, int width, int height, int *sx, int *sy) {
    const uint32_t accX = walk.originX + j * walk.stepRowX + i * walk.stepColX;
    const uint32_t accY = walk.originY + j * walk.stepRowY + i * walk.stepColY;
    *sx = wrapSubtract(accX >> 16, width);
    *sy = wrapSubtract(accY >> 16, height);
}

// The insert reads the input through the subtract rule's wrap tables
// (insertSource's wrapping, one lookup per coordinate): 2 *
// kWrapTableEntries entries, the columns' table first, filled once for the
// frame size.
void fillInsertWrapTables(uint32_t *tables, int width, int height);

// What the insert draws from.
struct InsertInput {
    const uint8_t *pixels;       // the input frame
    const uint32_t *wrapTables;  // fillInsertWrapTables for its size
};

// Draws the input into the newest tile of stripWork, blended by feedAmount
// with what the tile held. Rows run in parallel.
void insertFrame(uint8_t *stripWork, const InsertInput &input, const StripFrame &frame, const TileGrid &grid,
                 const InsertWalk &walk, int feedAmount, bool blendFourthByte);

// Rows [rowBegin, rowEnd) of the newest tile (tile rows, from 0).
void insertRows(uint8_t *stripWork, const InsertInput &input, const StripFrame &frame, const TileGrid &grid,
                const InsertWalk &walk, int feedAmount, bool blendFourthByte, int rowBegin, int rowEnd);

// True when every move of the shift is a plain copy of stripShown: no feed
// blend, or tiles of whole pixels that never overlap.
bool shiftCopiesOnly(const TileGrid &grid, int feedAmount);

// A frame whose shift copies only, written row by row: frame row y of
// `nextStrip` gets what the shift, then the insert would leave there
// (pixels no move writes keep stripShown's), and, when `output` is given,
// row y of the output is mixed right after. Reads stripShown and the
// input only, so rows run in parallel; with shiftCopiesOnly the bytes are
// those of shiftStrip and insertFrame run on stripWork == stripShown.
void shiftAndInsertRows(uint8_t *nextStrip, const uint8_t *stripShown, const InsertInput &input, uint8_t *output,
                        const StripFrame &frame, const TileGrid &grid, bool flipH, bool flipV, const InsertWalk &walk,
                        int feedAmount, bool blendFourthByte, int amount);

// stripWork becomes stripShown, and the strip is mixed over the input into
// the output by amount 0..255 (alpha from the input).
void finishStripFrame(uint8_t *output, const uint8_t *input, uint8_t *stripShown, const uint8_t *stripWork,
                      const StripFrame &frame, int amount);

uint32_t createTileStrip(PluginInstance *instance, const TileStripVariant &variant);
void releaseTileStrip(PluginInstance *instance);
uint32_t processTileStrip(PluginInstance *instance, MultiFrame *frames);
