// Sampling a rotated-rectangle walk with 64-bit accumulators, shared by the
// view shake and the tiled rotation. The classic 16.16 walk keeps the
// biased position in 32 unsigned bits and reads (position >> 16) modulo the
// frame size; once a position leaves 0..65535 whole pixels that wraps and
// the tiling jumps (a seam hundreds of rows high at ordinary settings).
// Here positions are exact 64-bit values, floored, and reduced by a floored
// modulo with the same tile parity, so every pixel whose 32-bit position
// stayed in range is read exactly as before.
#pragma once

#include "effects/sampling/tile_wrap_sampler.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

// Positions 0..65535 whole pixels, the range of the 16.16 walk, go through
// a table instead of a division per pixel.
constexpr int kWrapTableSize = 65536;

// Floored reduction of a whole-pixel position into 0..size-1. Mirrored:
// odd tiles (the bias keeps the frame's own tile even) read backwards.
inline int64_t wrapWidePosition(int64_t position, int64_t size, bool mirrored) {
    int64_t tile = position / size;
    int64_t place = position % size;
    if (place < 0) {
        place += size;
        --tile;
    }
    if (mirrored && (tile & 1)) place = size - 1 - place;
    return place;
}

// table[v] = the column (or row) that position v reads, v in 0..65535.
inline void fillWideWrapTable(uint16_t *table, int size, bool mirrored) {
    for (int v = 0; v < kWrapTableSize; ++v) table[v] = (uint16_t)wrapWidePosition(v, size, mirrored);
}

struct WideWalkSource {
    const uint8_t *pixels;
    int width, height;
    const uint16_t *columnWrap;  // wrap tables of this frame's rule
    const uint16_t *rowWrap;
    bool mirrored;
};

template <int kBytes> inline void copyPixel(uint8_t *to, const uint8_t *from) {
    if constexpr (kBytes == 4) {
        memcpy(to, from, 4);
    } else {
        to[0] = from[0];
        to[1] = from[1];
        to[2] = from[2];
    }
}

// Whole-pixel position of output column i on the row starting at `start`.
// Sums are taken in unsigned 64 bits (no signed overflow), read back signed.
inline int64_t wideWalkPixel(int64_t start, int64_t step, int64_t i) {
    return (int64_t)((uint64_t)start + (uint64_t)i * (uint64_t)step) >> 16;
}

// Writes output row y (W pixels of kBytes, kBytes 3 or 4) from the walk.
// The source is read with kBytes per pixel too.
template <int kBytes>
void sampleWideWalkRow(const WarpWalk &walk, const WideWalkSource &source, uint8_t *row, int y) {
    const int width = source.width;
    const size_t rowBytes = (size_t)width * kBytes;
    const int64_t startX = (int64_t)((uint64_t)walk.originX + (uint64_t)(int64_t)y * (uint64_t)walk.stepRowX);
    const int64_t startY = (int64_t)((uint64_t)walk.originY + (uint64_t)(int64_t)y * (uint64_t)walk.stepRowY);
    // Positions are linear along the row, so its two ends bound it.
    const int64_t firstX = startX >> 16, lastX = wideWalkPixel(startX, walk.stepColX, width - 1);
    const int64_t firstY = startY >> 16, lastY = wideWalkPixel(startY, walk.stepColY, width - 1);
    const bool inTable = (uint64_t)firstX < kWrapTableSize && (uint64_t)lastX < kWrapTableSize &&
                         (uint64_t)firstY < kWrapTableSize && (uint64_t)lastY < kWrapTableSize;
    if (inTable) {
        // The whole row lies in 0..2^32 in 16.16: plain 32-bit accumulators.
        uint32_t ax = (uint32_t)startX, ay = (uint32_t)startY;
        const uint32_t dx = (uint32_t)walk.stepColX, dy = (uint32_t)walk.stepColY;
        const uint16_t *columnWrap = source.columnWrap, *rowWrap = source.rowWrap;
        const uint8_t *pixels = source.pixels;
        // A turned view reads each source cache line for a few pixels only
        // and in no order the hardware foresees; ask for lines well ahead.
        constexpr int kAhead = 48, kGroup = 4;
        int x = 0;
        for (; x + kAhead + kGroup <= width; x += kGroup) {
            const uint32_t px = ax + kAhead * dx, py = ay + kAhead * dy;
            __builtin_prefetch(pixels + (size_t)rowWrap[py >> 16] * rowBytes + (size_t)columnWrap[px >> 16] * kBytes);
            for (int k = 0; k < kGroup; ++k, ax += dx, ay += dy) {
                const size_t sx = columnWrap[ax >> 16], sy = rowWrap[ay >> 16];
                copyPixel<kBytes>(row + (size_t)(x + k) * kBytes, pixels + sy * rowBytes + sx * kBytes);
            }
        }
        for (; x < width; ++x, ax += dx, ay += dy) {
            const size_t sx = columnWrap[ax >> 16], sy = rowWrap[ay >> 16];
            copyPixel<kBytes>(row + (size_t)x * kBytes, pixels + sy * rowBytes + sx * kBytes);
        }
        return;
    }
    // Part of the row (or all of it) lies outside the table's range.
    auto place = [&source](int64_t position, const uint16_t *table, int size) {
        return (uint64_t)position < kWrapTableSize ? (size_t)table[position]
                                                   : (size_t)wrapWidePosition(position, size, source.mirrored);
    };
    for (int x = 0; x < width; ++x) {
        const size_t sx = place(wideWalkPixel(startX, walk.stepColX, x), source.columnWrap, width);
        const size_t sy = place(wideWalkPixel(startY, walk.stepColY, x), source.rowWrap, source.height);
        copyPixel<kBytes>(row + (size_t)x * kBytes, source.pixels + sy * rowBytes + sx * kBytes);
    }
}

// Rows [rowBegin, rowEnd) of a W x H frame of 3 or 4 bytes per pixel.
inline void sampleWideWalkRows(const WarpWalk &walk, const WideWalkSource &source, uint8_t *frame,
                               int bytesPerPixel, int rowBegin, int rowEnd) {
    const size_t rowBytes = (size_t)source.width * bytesPerPixel;
    for (int y = rowBegin; y < rowEnd; ++y) {
        if (bytesPerPixel == 4)
            sampleWideWalkRow<4>(walk, source, frame + (size_t)y * rowBytes, y);
        else
            sampleWideWalkRow<3>(walk, source, frame + (size_t)y * rowBytes, y);
    }
}
