// Tile strip: a grid of delayed tiles, shifted one tile per frame, with the
// newest frame drawn rotated and scaled into the bottom-right tile.
//
// A frame: derive the grid; if the tile counts changed, rescale the strip
// into the new grid; shift every picture one slot older; draw the input into
// the newest slot; publish the strip and mix it over the input. stripShown
// and stripWork hold the same picture whenever a frame starts.
#include "tile_strip.h"

#include "effects/sampling/warp_gather.h"
#include "framework/effect_math.h"
#include "framework/parallel.h"
#include "framework/row_blocks.h"
#include "framework/vector_clones.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

// Rows of 3-byte pixels are turned around five pixels at a time by a byte
// shuffle where the processor has one (checked once at run time); the
// plain loops give the same bytes everywhere.
#if defined(ORV_VECTOR_DISPATCH)
#define TILE_STRIP_SHUFFLE 1
#include <immintrin.h>
#endif

namespace {

// Below this many pixels the insert runs on the calling thread: waking the
// workers and handing the rows out costs more than the gather of a tile
// this size (a 5 x 5 or 4 x 4 grid at 1920x1080), and much more
// when the host keeps the other cores busy.
constexpr int64_t kParallelInsertPixels = 1 << 17;
// Below this many pixels a whole frame of the strip is written on the
// calling thread.
constexpr int64_t kParallelStripPixels = 1 << 15;

enum {
    paramFeedBlend = 0,
    paramCountX,
    paramCountY,
    paramFlipH,
    paramFlipV,
    paramScaleX,
    paramScaleY,
    paramRotation,
    paramOffsetX,
    paramOffsetY,
    paramWobble,
};

// Slot positions, 16.16 in memory coordinates. Age 0 is the bottom-right
// slot of the picture; ages grow leftwards, then one row of slots up.
uint64_t slotX(const TileGrid &grid, int width, int age) {
    return ((uint64_t)width << 16) - grid.tileWidth * (uint64_t)(1 + age % grid.countX);
}

// The re-layout and the insert align the rows of slots on the bottom of the
// picture...
uint64_t slotYBottomAligned(const TileGrid &grid, int height, bool bottomFirst, int age) {
    const uint64_t r = (uint64_t)(age / grid.countX);
    return bottomFirst ? grid.tileHeight * r : ((uint64_t)height << 16) - grid.tileHeight * (1 + r);
}

// ...the shift on the top. The two agree for bottom-first frames and may
// be one memory row apart otherwise; both are kept as they are.
uint64_t slotYTopAligned(const TileGrid &grid, bool bottomFirst, int age) {
    const uint64_t r = (uint64_t)(age / grid.countX);
    return bottomFirst ? grid.tileHeight * r : grid.tileHeight * (uint64_t)(grid.countY - 1 - (int)r);
}

// First pixel of the span-sized rectangle at a 16.16 position, inside the frame.
int rectStart(uint64_t position, int size, int span) {
    return (int)std::min(position >> 16, (uint64_t)(size - span));
}

// The move into age a: where it reads and writes, and how it turns.
struct StripMove {
    int dCol, dRow;  // destination rectangle's first pixel
    int sCol, sRow;  // source rectangle's first pixel
    bool rowCrossing, flipRows, flipCols;
};

StripMove stripMoveInto(const TileGrid &grid, const StripFrame &frame, int a, bool flipH, bool flipV) {
    StripMove m;
    m.rowCrossing = a % grid.countX == 0;
    m.flipRows = flipV && m.rowCrossing;
    m.flipCols = flipH && (!m.rowCrossing || grid.countX % 2 == 0);
    m.dCol = rectStart(slotX(grid, frame.width, a), frame.width, grid.spanX);
    m.dRow = rectStart(slotYTopAligned(grid, frame.bottomFirst, a), frame.height, grid.spanY);
    m.sCol = rectStart(slotX(grid, frame.width, a - 1), frame.width, grid.spanX);
    m.sRow = rectStart(slotYTopAligned(grid, frame.bottomFirst, a - 1), frame.height, grid.spanY);
    return m;
}

constexpr int kMaxMoves = 16 * 16 - 1;

// A row turned around, its destination written front to back from the
// source's last pixel on. 4-byte pixels: a plain loop, which the compiler
// vectorises.
ORV_VECTOR_KERNEL void reversePixels4(uint8_t *__restrict out, const uint8_t *__restrict source, int span) {
    for (int j = 0; j < span; ++j) {
        uint32_t pixel;
        std::memcpy(&pixel, source + (size_t)(span - 1 - j) * 4, 4);
        std::memcpy(out + (size_t)j * 4, &pixel, 4);
    }
}

// 3-byte pixels take steps of several pixels. Each step kernel writes
// source pixels [0, left), last first, from `out` on, and returns the
// pixels it leaves for the next kernel.
#ifdef TILE_STRIP_SHUFFLE
// Five 3-byte pixels a step, loaded with the byte before them. That spare
// byte is stored on the first byte of the next destination pixel, which a
// later step writes: so one pixel is always left for the loops after.
__attribute__((target("ssse3"))) int reverseFives3(uint8_t *out, const uint8_t *source, int left) {
    const __m128i order = _mm_setr_epi8(13, 14, 15, 10, 11, 12, 7, 8, 9, 4, 5, 6, 1, 2, 3, 0);
    for (; left > 5; left -= 5, out += 15) {
        const __m128i pixels = _mm_loadu_si128((const __m128i *)(const void *)(source + (size_t)(left - 5) * 3 - 1));
        _mm_storeu_si128((__m128i *)(void *)out, _mm_shuffle_epi8(pixels, order));
    }
    return left;
}
#endif

// Four 3-byte pixels a step as three little-endian words: bytes
// a0 a1 a2 b0 | b1 b2 c0 c1 | c2 d0 d1 d2 become d0 d1 d2 c0 | c1 c2 b0 b1 |
// b2 a0 a1 a2.
int reverseFours3(uint8_t *out, const uint8_t *source, int left) {
    if constexpr (std::endian::native != std::endian::little) return left;
    for (; left >= 4; left -= 4, out += 12) {
        const uint8_t *p = source + (size_t)(left - 4) * 3;
        uint32_t w0, w1, w2;
        std::memcpy(&w0, p, 4);
        std::memcpy(&w1, p + 4, 4);
        std::memcpy(&w2, p + 8, 4);
        const uint32_t o0 = (w2 >> 8) | (w1 >> 16 & 0xFF) << 24;
        const uint32_t o1 = (w1 >> 24) | (w2 & 0xFF) << 8 | (w0 >> 24) << 16 | (w1 & 0xFF) << 24;
        const uint32_t o2 = (w1 >> 8 & 0xFF) | w0 << 8;
        std::memcpy(out, &o0, 4);
        std::memcpy(out + 4, &o1, 4);
        std::memcpy(out + 8, &o2, 4);
    }
    return left;
}

void reversePixels3(uint8_t *destination, const uint8_t *source, int span) {
    int left = span;
#ifdef TILE_STRIP_SHUFFLE
    if (vectorLevel() >= VectorLevel::ssse3) left = reverseFives3(destination, source, left);
#endif
    left = reverseFours3(destination + (size_t)(span - left) * 3, source, left);
    for (; left > 0; --left) std::memcpy(destination + (size_t)(span - left) * 3, source + (size_t)(left - 1) * 3, 3);
}

// The general move of one row: source pixels left to right, byte by byte,
// t read from stripWork just before the store (it may be a pixel this shift
// has already written). d = s + floor((t - s) feed / 256).
void blendTileRow(uint8_t *destination, const uint8_t *shown, const uint8_t *work, int span, int bpp, bool reverse,
                  int feed) {
    for (int j = 0; j < span; ++j) {
        const uint8_t *s = shown + (size_t)j * bpp;
        const uint8_t *t = work + (size_t)j * bpp;
        uint8_t *d = destination + (size_t)(reverse ? span - 1 - j : j) * bpp;
        for (int k = 0; k < bpp; ++k) {
            const int sv = s[k], tv = t[k];
            d[k] = (uint8_t)(sv + (((tv - sv) * feed) >> 8));
        }
    }
}

}  // namespace

void copyTileRow(uint8_t *destination, const uint8_t *source, int span, int bpp, bool reverse) {
    if (!reverse) {
        std::memcpy(destination, source, (size_t)span * bpp);
        return;
    }
    if (bpp == 4) {
        vectorClones<reversePixels4>(destination, source, span);
    } else if (bpp == 3) {
        reversePixels3(destination, source, span);
    } else {
        for (int j = 0; j < span; ++j)
            std::memcpy(destination + (size_t)(span - 1 - j) * bpp, source + (size_t)j * bpp, (size_t)bpp);
    }
}

int tileCountFromParameter(float value) { return (int)((double)value * 14.0 + 2.0); }

// The half is added in single precision: 0.49999997f already switches on.
bool flipFromParameter(float value) { return (int)(value + 0.5f) != 0; }

int feedAmountFromParameter(float value) { return (int)((double)value * 256.0); }

TileGrid tileGridFromSizes(int countX, int countY, uint64_t tileWidth, uint64_t tileHeight) {
    TileGrid g;
    g.countX = countX;
    g.countY = countY;
    g.tileWidth = tileWidth;
    g.tileHeight = tileHeight;
    g.floorX = (int)(tileWidth >> 16);
    g.floorY = (int)(tileHeight >> 16);
    g.spanX = g.floorX + ((tileWidth & 0xFFFF) != 0);
    g.spanY = g.floorY + ((tileHeight & 0xFFFF) != 0);
    return g;
}

// A frame narrower or lower than the tile count would get tiles of less
// than a pixel (a floor of 0 to divide by): it gets one tile per pixel.
TileGrid tileGridFor(int width, int height, int countX, int countY) {
    countX = std::min(countX, width);
    countY = std::min(countY, height);
    return tileGridFromSizes(countX, countY, ((uint64_t)width << 16) / (uint64_t)countX,
                             ((uint64_t)height << 16) / (uint64_t)countY);
}

void relayoutStrip(uint8_t *stripShown, const uint8_t *stripWork, const StripFrame &frame, const TileGrid &oldGrid,
                   const TileGrid &newGrid) {
    const int W = frame.width, H = frame.height, bpp = frame.bpp;
    // The old 16.16 tile size walked in steps of the new whole-pixel size.
    const uint64_t stepX = oldGrid.tileWidth / (uint64_t)newGrid.floorX;
    const uint64_t stepY = oldGrid.tileHeight / (uint64_t)newGrid.floorY;
    const int newCount = newGrid.countX * newGrid.countY;
    const int oldCount = oldGrid.countX * oldGrid.countY;
    // Ages ascending: where rectangles overlap the older slot wins.
    for (int a = 0; a < newCount; ++a) {
        const int col0 = rectStart(slotX(newGrid, W, a), W, newGrid.spanX);
        const int row0 = rectStart(slotYBottomAligned(newGrid, H, frame.bottomFirst, a), H, newGrid.spanY);
        const int oldAge = std::min(a, oldCount - 1);
        const uint64_t xOld = slotX(oldGrid, W, oldAge);
        const uint64_t yOld = slotYBottomAligned(oldGrid, H, frame.bottomFirst, oldAge);
        for (int i = 0; i < newGrid.spanY; ++i) {
            const uint64_t sy = std::min((yOld + (uint64_t)i * stepY) >> 16, (uint64_t)(H - 1));
            const uint8_t *sourceRow = stripWork + (size_t)sy * W * bpp;
            uint8_t *d = stripShown + ((size_t)(row0 + i) * W + col0) * bpp;
            for (int j = 0; j < newGrid.spanX; ++j, d += bpp) {
                const uint64_t sx = std::min((xOld + (uint64_t)j * stepX) >> 16, (uint64_t)(W - 1));
                std::memcpy(d, sourceRow + (size_t)sx * bpp, 3);
            }
        }
    }
}

void shiftStrip(const uint8_t *stripShown, uint8_t *stripWork, const StripFrame &frame, const TileGrid &grid,
                bool flipH, bool flipV, int feedAmount) {
    const int bpp = frame.bpp;
    const size_t rowBytes = (size_t)frame.width * bpp;
    const size_t spanBytes = (size_t)grid.spanX * bpp;
    // Whole-pixel tiles never overlap: no move reads what another wrote.
    const bool tilesApart = ((grid.tileWidth | grid.tileHeight) & 0xFFFF) == 0;
    // Oldest destination first; the move into age a takes age a - 1.
    for (int a = grid.countX * grid.countY - 1; a >= 1; --a) {
        const StripMove m = stripMoveInto(grid, frame, a, flipH, flipV);
        // A row-crossing move whose two rectangles share pixels can read,
        // later in a row, a pixel it wrote earlier in that row: such a move
        // is always blended pixel by pixel. Within-row moves never can.
        const bool movesOverlap = m.rowCrossing && std::abs(m.dCol - m.sCol) < grid.spanX &&
                                  std::abs(m.dRow - m.sRow) < grid.spanY;
        for (int i = 0; i < grid.spanY; ++i) {
            const size_t sourceOffset = (size_t)(m.sRow + i) * rowBytes + (size_t)m.sCol * bpp;
            const uint8_t *s = stripShown + sourceOffset;
            const uint8_t *t = stripWork + sourceOffset;
            uint8_t *d = stripWork + (size_t)(m.dRow + (m.flipRows ? grid.spanY - 1 - i : i)) * rowBytes +
                         (size_t)m.dCol * bpp;
            // Where t still equals s the blend gives s: a plain copy.
            const bool plainCopy = feedAmount == 0 || tilesApart ||
                                   (!movesOverlap && std::memcmp(s, t, spanBytes) == 0);
            if (plainCopy)
                copyTileRow(d, s, grid.spanX, bpp, m.flipCols);
            else
                blendTileRow(d, s, t, grid.spanX, bpp, m.flipCols, feedAmount);
        }
    }
}

bool shiftCopiesOnly(const TileGrid &grid, int feedAmount) {
    return feedAmount == 0 || ((grid.tileWidth | grid.tileHeight) & 0xFFFF) == 0;
}

InsertWalk buildInsertWalk(TileStripInstance *strip, const InsertParameters &p, const StripFrame &frame,
                           const TileGrid &grid) {
    const float sX = (p.scaleX - 0.5f) * 4.0f + 1.0f;
    const float sY = (p.scaleY - 0.5f) * 4.0f + 1.0f;
    // Both orientations turn the picture the same way.
    const float degrees = frame.bottomFirst ? 180.0f - 360.0f * p.rotation : 180.0f - 360.0f * (1.0f - p.rotation);
    strip->rotationAngle = wrapAngle((float)((double)degrees * kPi / 180.0));
    const float s = std::sin(strip->rotationAngle);
    const float c = std::cos(strip->rotationAngle);
    const float ox = (float)frame.width * p.offsetX;
    // "Offset Y" is measured from the bottom of the picture.
    const float oy = frame.bottomFirst ? (float)frame.height * p.offsetY : (1.0f - p.offsetY) * (float)frame.height;
    const int wobble = toggleWobble(strip->wobbleState, p.wobble);
    // The whole frame, scaled, spread over one tile; no origin bias.
    const WarpCorners corners = mapWarpCorners(sX, sY, s, c, ox, oy, wobble, frame.width, frame.height);
    const WarpWalk walk = buildWarpWalk(corners, grid.floorX, grid.floorY, 0.0, 0.0);
    return {low32(walk.originX), low32(walk.originY), low32(walk.stepColX),
            low32(walk.stepColY), low32(walk.stepRowX), low32(walk.stepRowY)};
}

void fillInsertWrapTables(uint32_t *tables, int width, int height) {
    fillWrapTable(tables, WrapRule::subtract, width);
    fillWrapTable(tables + kWrapTableEntries, WrapRule::subtract, height);
}

namespace {

// The insert draws a tile row a chunk at a time: the input pixels the walk
// reads are gathered into a small buffer, then blended into the strip.
constexpr int kInsertChunk = 1024;

// n input pixels along the walk from accumulators (accX, accY), packed in
// the frame's pixel size (3 or 4 bytes).
void gatherInput(const InsertInput &input, const StripFrame &frame, uint32_t accX, uint32_t accY, uint32_t stepX,
                 uint32_t stepY, int n, uint8_t *out) {
    const uint32_t *wrapColumn = input.wrapTables, *wrapRow = input.wrapTables + kWrapTableEntries;
    if (frame.bpp == 4) {
        const WarpGatherSource<uint32_t> source = {(const uint32_t *)(const void *)input.pixels, frame.width,
                                                   frame.height, wrapColumn, wrapRow, WrapRule::subtract};
        gatherWarpedRow(source, accX, accY, stepX, stepY, n, (uint32_t *)(void *)out);
        return;
    }
    const size_t width = (size_t)frame.width;
    for (int k = 0; k < n; ++k, accX += stepX, accY += stepY) {
        const size_t pixel = (size_t)wrapRow[wrapTableSlot(accY)] * width + wrapColumn[wrapTableSlot(accX)];
        std::memcpy(out + (size_t)k * 3, input.pixels + pixel * 3, 3);
    }
}

// New colour bytes over a strip's 4-byte pixels, the strip's fourth byte kept.
ORV_VECTOR_KERNEL void replaceColourBytes(uint8_t *strip, const uint8_t *fresh, int pixels) {
    const uint32_t fourthByte = std::endian::native == std::endian::little ? 0xFF000000u : 0x000000FFu;
    for (int p = 0; p < pixels; ++p) {
        uint32_t kept, drawn;
        std::memcpy(&kept, strip + (size_t)p * 4, 4);
        std::memcpy(&drawn, fresh + (size_t)p * 4, 4);
        const uint32_t merged = (drawn & ~fourthByte) | (kept & fourthByte);
        std::memcpy(strip + (size_t)p * 4, &merged, 4);
    }
}

// Bytes of each pixel the insert blends; the rest keep what the strip held.
int insertedBytes(int bpp, bool blendFourthByte) { return bpp == 4 && blendFourthByte ? 4 : std::min(bpp, 3); }

// Gathered pixels into the strip: d = n + floor((o - n) feed / 256) on the
// first `bytes` bytes of each pixel (n new, o what the strip held); the
// rest of the pixel is kept. Feed 0 takes the new bytes as they are.
void blendIntoStrip(uint8_t *strip, const uint8_t *fresh, int pixels, int bpp, int bytes, int feed) {
    if (feed == 0 && bytes == bpp) {
        std::memcpy(strip, fresh, (size_t)pixels * bpp);
        return;
    }
    if (feed == 0 && bpp == 4) {
        vectorClones<replaceColourBytes>(strip, fresh, pixels);
        return;
    }
    for (int p = 0; p < pixels; ++p) {
        uint8_t *d = strip + (size_t)p * bpp;
        const uint8_t *n = fresh + (size_t)p * bpp;
        for (int k = 0; k < bytes; ++k) {
            const int nv = n[k], ov = d[k];
            d[k] = (uint8_t)(nv + (((ov - nv) * feed) >> 8));
        }
    }
}

}  // namespace

void insertRows(uint8_t *stripWork, const InsertInput &input, const StripFrame &frame, const TileGrid &grid,
                const InsertWalk &walk, int feedAmount, bool blendFourthByte, int rowBegin, int rowEnd) {
    const int W = frame.width, H = frame.height, bpp = frame.bpp;
    const int bytes = insertedBytes(bpp, blendFourthByte);
    // The newest slot: bottom-right of the picture.
    const int col0 = W - grid.spanX;
    const int row0 = frame.bottomFirst ? 0 : H - grid.spanY;
    alignas(32) uint32_t gathered[kInsertChunk];
    // Each row starts from its own accumulators and writes only its own
    // pixels, so any split of the rows gives the same bytes.
    for (int j = rowBegin; j < rowEnd; ++j) {
        uint32_t accX = walk.originX + (uint32_t)j * walk.stepRowX;
        uint32_t accY = walk.originY + (uint32_t)j * walk.stepRowY;
        uint8_t *d = stripWork + ((size_t)(row0 + j) * W + col0) * bpp;
        for (int i = 0; i < grid.spanX; i += kInsertChunk) {
            const int n = std::min(kInsertChunk, grid.spanX - i);
            gatherInput(input, frame, accX, accY, walk.stepColX, walk.stepColY, n, (uint8_t *)gathered);
            blendIntoStrip(d + (size_t)i * bpp, (const uint8_t *)gathered, n, bpp, bytes, feedAmount);
            accX += (uint32_t)n * walk.stepColX;
            accY += (uint32_t)n * walk.stepColY;
        }
    }
}

void insertFrame(uint8_t *stripWork, const InsertInput &input, const StripFrame &frame, const TileGrid &grid,
                 const InsertWalk &walk, int feedAmount, bool blendFourthByte) {
    const int spanY = grid.spanY;
    // Rows are handed out in chunks so that one late worker cannot hold up
    // the frame.
    const bool worthSharing = (int64_t)grid.spanX * spanY >= kParallelInsertPixels;
    parallelFor(rowBlockCount(spanY), worthSharing ? 0 : 1, [&](int block) {
        insertRows(stripWork, input, frame, grid, walk, feedAmount, blendFourthByte, rowBlockBegin(block),
                   rowBlockEnd(block, spanY));
    });
}

namespace {

// The strip's colour bytes with the input's fourth byte: the standard mix
// at the full amount for 4-byte pixels. The output may be the input.
ORV_VECTOR_KERNEL void stripColourInputAlpha(uint8_t *output, const uint8_t *input, const uint8_t *strip,
                                             size_t pixels) {
    const uint32_t alphaMask = std::endian::native == std::endian::little ? 0xFF000000u : 0x000000FFu;
    for (size_t p = 0; p < pixels; ++p) {
        uint32_t colour, dry;
        std::memcpy(&colour, strip + p * 4, 4);
        std::memcpy(&dry, input + p * 4, 4);
        const uint32_t wet = (colour & ~alphaMask) | (dry & alphaMask);
        std::memcpy(output + p * 4, &wet, 4);
    }
}

// `rows` rows of the output: the strip mixed over the input by amount
// 0..255, the standard form, alpha from the input. At the full amount the
// mix is the strip's colour bytes, written here in one pass.
void mixStripRows(uint8_t *output, const uint8_t *input, const uint8_t *strip, int width, int rows, int bpp,
                  int amount) {
    if (amount == kFullAmount && bpp == 4) {
        vectorClones<stripColourInputAlpha>(output, input, strip, (size_t)width * rows);
    } else if (amount == kFullAmount && bpp == 3) {
        std::memcpy(output, strip, frameBytes(width, rows, bpp));
    } else {
        fxMix(FxMixForm::standard, output, input, strip, width, rows, bpp, amount, 1, alphaOver, alphaPlus, 1);
    }
}

// Everything a row of a plain-copy frame needs, worked out once per frame.
struct StripRowJob {
    uint8_t *nextStrip;
    const uint8_t *stripShown;
    InsertInput input;
    StripFrame frame;
    TileGrid grid;
    InsertWalk walk;
    int feedAmount;
    bool blendFourthByte;
    // The moves in the shift's order, oldest destination first: where two
    // write the same pixel the later one wins, as in shiftStrip.
    StripMove moves[kMaxMoves];
    int moveCount;
    int leftToRight[kMaxMoves];  // the moves by destination column
    int insertRow0;              // first frame row of the newest tile
};

bool moveCrossesRow(const StripMove &move, int spanY, int y) { return y >= move.dRow && y < move.dRow + spanY; }

// Frame row y of the next strip: what the shift, then the insert, would
// leave there.
void buildStripRow(const StripRowJob &job, int y) {
    const int W = job.frame.width, bpp = job.frame.bpp, spanX = job.grid.spanX, spanY = job.grid.spanY;
    const size_t rowBytes = (size_t)W * bpp;
    uint8_t *row = job.nextStrip + (size_t)y * rowBytes;
    const uint8_t *shownRow = job.stripShown + (size_t)y * rowBytes;
    const bool insertRow = y >= job.insertRow0 && y < job.insertRow0 + spanY;
    // Pixels that no move writes (the newest tile, and any pixel between
    // rectangles) keep the picture they had, unless the insert is about to
    // overwrite every byte of them.
    const bool insertReplaces = job.feedAmount == 0 && insertedBytes(bpp, job.blendFourthByte) == bpp;
    const int keptEnd = insertRow && insertReplaces ? W - spanX : W;
    int covered = 0;
    for (int k = 0; k < job.moveCount; ++k) {
        const StripMove &move = job.moves[job.leftToRight[k]];
        if (!moveCrossesRow(move, spanY, y)) continue;
        if (move.dCol > covered)
            std::memcpy(row + (size_t)covered * bpp, shownRow + (size_t)covered * bpp,
                        (size_t)(move.dCol - covered) * bpp);
        covered = std::max(covered, move.dCol + spanX);
    }
    if (keptEnd > covered)
        std::memcpy(row + (size_t)covered * bpp, shownRow + (size_t)covered * bpp,
                    (size_t)(keptEnd - covered) * bpp);
    for (int m = 0; m < job.moveCount; ++m) {
        const StripMove &move = job.moves[m];
        if (!moveCrossesRow(move, spanY, y)) continue;
        const int i = y - move.dRow;
        const int sourceRow = move.sRow + (move.flipRows ? spanY - 1 - i : i);
        copyTileRow(row + (size_t)move.dCol * bpp,
                    job.stripShown + (size_t)sourceRow * rowBytes + (size_t)move.sCol * bpp, spanX, bpp,
                    move.flipCols);
    }
    if (insertRow)
        insertRows(job.nextStrip, job.input, job.frame, job.grid, job.walk, job.feedAmount, job.blendFourthByte,
                   y - job.insertRow0, y - job.insertRow0 + 1);
}

}  // namespace

void shiftAndInsertRows(uint8_t *nextStrip, const uint8_t *stripShown, const InsertInput &input, uint8_t *output,
                        const StripFrame &frame, const TileGrid &grid, bool flipH, bool flipV, const InsertWalk &walk,
                        int feedAmount, bool blendFourthByte, int amount) {
    const int W = frame.width, H = frame.height, bpp = frame.bpp;
    StripRowJob job;
    job.nextStrip = nextStrip;
    job.stripShown = stripShown;
    job.input = input;
    job.frame = frame;
    job.grid = grid;
    job.walk = walk;
    job.feedAmount = feedAmount;
    job.blendFourthByte = blendFourthByte;
    job.moveCount = grid.countX * grid.countY - 1;
    for (int m = 0; m < job.moveCount; ++m) {
        job.moves[m] = stripMoveInto(grid, frame, job.moveCount - m, flipH, flipV);
        job.leftToRight[m] = m;
    }
    std::sort(job.leftToRight, job.leftToRight + job.moveCount,
              [&](int a, int b) { return job.moves[a].dCol < job.moves[b].dCol; });
    job.insertRow0 = frame.bottomFirst ? 0 : H - grid.spanY;
    const size_t rowBytes = (size_t)W * bpp;
    const int insertEnd = job.insertRow0 + grid.spanY;
    // The insert reads the input anywhere in the frame, every other row
    // only its own input row: an output that is the input is written only
    // after the newest tile's rows are built.
    const bool insertFirst = output && buffersOverlap(output, input.pixels, frameBytes(W, H, bpp));

    const int blocks = rowBlockCount(H);
    const int threads = (int64_t)W * H >= kParallelStripPixels ? 0 : 1;
    if (insertFirst)
        parallelFor(blocks, threads, [&](int b) {
            for (int y = std::max(rowBlockBegin(b), job.insertRow0); y < std::min(rowBlockEnd(b, H), insertEnd); ++y)
                buildStripRow(job, y);
        });
    // Each row is mixed as soon as it is built, while it is still in the
    // cache.
    parallelFor(blocks, threads, [&](int b) {
        for (int y = rowBlockBegin(b); y < rowBlockEnd(b, H); ++y) {
            if (!insertFirst || y < job.insertRow0 || y >= insertEnd) buildStripRow(job, y);
            if (output)
                mixStripRows(output + (size_t)y * rowBytes, input.pixels + (size_t)y * rowBytes,
                             nextStrip + (size_t)y * rowBytes, W, 1, bpp, amount);
        }
    });
}

void finishStripFrame(uint8_t *output, const uint8_t *input, uint8_t *stripShown, const uint8_t *stripWork,
                      const StripFrame &frame, int amount) {
    const int W = frame.width, H = frame.height;
    const size_t rowBytes = (size_t)W * frame.bpp;
    const int threads = (int64_t)W * H >= kParallelStripPixels ? 0 : 1;
    // Row blocks: each block's copy is mixed while it is in the cache.
    parallelFor(rowBlockCount(H), threads, [&](int b) {
        const int begin = rowBlockBegin(b), rows = rowBlockEnd(b, H) - begin;
        const size_t at = (size_t)begin * rowBytes;
        std::memcpy(stripShown + at, stripWork + at, (size_t)rows * rowBytes);
        mixStripRows(output + at, input + at, stripShown + at, W, rows, frame.bpp, amount);
    });
}

uint32_t createTileStrip(PluginInstance *instance, const TileStripVariant &variant) {
    TileStripInstance *strip = effectOf<TileStripInstance>(instance);
    const int W = instanceWidth(instance), H = instanceHeight(instance);
    const size_t bytes = frameBytes(W, H, instanceBytesPerPixel(instance));
    if (bytes == 0) return FF_FAIL;
    strip->stripShown = (uint8_t *)allocZeroed(bytes, 1);
    strip->stripWork = (uint8_t *)allocZeroed(bytes, 1);
    strip->wrapTables = (uint32_t *)allocZeroed(2 * kWrapTableEntries, sizeof(uint32_t));
    if (!strip->stripShown || !strip->stripWork || !strip->wrapTables) return FF_FAIL;
    fillInsertWrapTables(strip->wrapTables, W, H);
    strip->rotationAngle = 0.0f;
    strip->wobbleState = 0;
    // The strip starts as a black 2 by 2 grid.
    const TileGrid grid = tileGridFor(W, H, 2, 2);
    strip->prevCountX = grid.countX;
    strip->prevCountY = grid.countY;
    strip->prevTileWidth = grid.tileWidth;
    strip->prevTileHeight = grid.tileHeight;
    strip->variant = variant;
    strip->stripsEqual = true;
    return FF_SUCCESS;
}

void releaseTileStrip(PluginInstance *instance) {
    TileStripInstance *strip = effectOf<TileStripInstance>(instance);
    freeBuffer(strip->stripShown);
    strip->stripShown = nullptr;
    freeBuffer(strip->stripWork);
    strip->stripWork = nullptr;
    freeBuffer(strip->wrapTables);
    strip->wrapTables = nullptr;
}

uint32_t processTileStrip(PluginInstance *instance, MultiFrame *frames) {
    if (!frameRecordsMatchInstance(instance, frames)) return FF_FAIL;
    TileStripInstance *strip = effectOf<TileStripInstance>(instance);
    const FrameRecord *input = frames->inputs[0];
    FrameRecord *output = frames->outputs[0];
    const StripFrame frame = {instanceWidth(instance), instanceHeight(instance), input->bytesPerPixel,
                              instance->fVideoInfo.Orientation == 2};

    const int feedAmount = feedAmountFromParameter(paramValue(instance, paramFeedBlend));
    const TileGrid grid = tileGridFor(frame.width, frame.height,
                                      tileCountFromParameter(paramValue(instance, paramCountX)),
                                      tileCountFromParameter(paramValue(instance, paramCountY)));
    const bool flipH = flipFromParameter(paramValue(instance, paramFlipH));
    const bool flipV = flipFromParameter(paramValue(instance, paramFlipV));

    const size_t bytes = frameBytes(frame.width, frame.height, frame.bpp);
    if (grid.countX != strip->prevCountX || grid.countY != strip->prevCountY) {
        // The re-layout reads stripWork as the strip's picture.
        if (!strip->stripsEqual) std::memcpy(strip->stripWork, strip->stripShown, bytes);
        const TileGrid recorded =
            tileGridFromSizes(strip->prevCountX, strip->prevCountY, strip->prevTileWidth, strip->prevTileHeight);
        relayoutStrip(strip->stripShown, strip->stripWork, frame, recorded, grid);
        std::memcpy(strip->stripWork, strip->stripShown, bytes);
        strip->stripsEqual = true;
    }
    strip->prevCountX = grid.countX;
    strip->prevTileWidth = grid.tileWidth;
    strip->prevTileHeight = grid.tileHeight;
    strip->prevCountY = grid.countY;

    const InsertParameters insert = {
        paramValue(instance, paramScaleX),  paramValue(instance, paramScaleY),  paramValue(instance, paramRotation),
        paramValue(instance, paramOffsetX), paramValue(instance, paramOffsetY), paramValue(instance, paramWobble),
    };
    const InsertWalk walk = buildInsertWalk(strip, insert, frame, grid);
    const int amount = (int)(paramValue(instance, strip->variant.fxAmountIndex) * 255.0f);
    const bool blendFourthByte = strip->variant.insertBlendsFourthByte;
    const InsertInput insertInput = {input->data, strip->wrapTables};

    if (shiftCopiesOnly(grid, feedAmount)) {
        // The next picture is built from stripShown alone into the other
        // buffer, which then becomes stripShown: no copy between the two.
        shiftAndInsertRows(strip->stripWork, strip->stripShown, insertInput, output->data, frame, grid, flipH, flipV,
                           walk, feedAmount, blendFourthByte, amount);
        std::swap(strip->stripShown, strip->stripWork);
        strip->stripsEqual = false;
        return FF_SUCCESS;
    }
    // Blended moves read stripWork where the shift has already written.
    if (!strip->stripsEqual) std::memcpy(strip->stripWork, strip->stripShown, bytes);
    shiftStrip(strip->stripShown, strip->stripWork, frame, grid, flipH, flipV, feedAmount);
    insertFrame(strip->stripWork, insertInput, frame, grid, walk, feedAmount, blendFourthByte);
    finishStripFrame(output->data, input->data, strip->stripShown, strip->stripWork, frame, amount);
    strip->stripsEqual = true;
    return FF_SUCCESS;
}
