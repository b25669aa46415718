// Tile strip: a grid of delayed tiles, shifted one tile per frame, with the
// newest frame drawn rotated and scaled into the bottom-right tile.
//
// A frame: derive the grid; if the tile counts changed, rescale the strip
// into the new grid; shift every picture one slot older; draw the input into
// the newest slot; publish the strip and mix it over the input. stripShown
// and stripWork hold the same picture whenever a frame starts.
#include "tile_strip.h"

#include "framework/effect_math.h"
#include "framework/parallel.h"
#include "framework/row_blocks.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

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

// One source row of a move into its destination row, columns reversed if
// asked. d = s when the blend has nothing to blend.
void copyTileRow(uint8_t *destination, const uint8_t *source, int span, int bpp, bool reverse) {
    if (!reverse) {
        std::memcpy(destination, source, (size_t)span * bpp);
        return;
    }
    // Fixed-size pixel copies: a call per pixel would dominate the frame.
    const uint8_t *s = source;
    uint8_t *d = destination + (size_t)(span - 1) * bpp;
    if (bpp == 4) {
        for (int j = 0; j < span; ++j, s += 4, d -= 4) std::memcpy(d, s, 4);
    } else if (bpp == 3) {
        for (int j = 0; j < span; ++j, s += 3, d -= 3) std::memcpy(d, s, 3);
    } else {
        for (int j = 0; j < span; ++j, s += bpp, d -= bpp) std::memcpy(d, s, (size_t)bpp);
    }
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

void insertRows(uint8_t *stripWork, const uint8_t *input, const StripFrame &frame, const TileGrid &grid,
                const InsertWalk &walk, int feedAmount, bool blendFourthByte, int rowBegin, int rowEnd) {
    const int W = frame.width, H = frame.height, bpp = frame.bpp;
    const int bytes = bpp == 4 && blendFourthByte ? 4 : std::min(bpp, 3);
    // The newest slot: bottom-right of the picture.
    const int col0 = W - grid.spanX;
    const int row0 = frame.bottomFirst ? 0 : H - grid.spanY;
    // Each row starts from its own accumulators and writes only its own
    // pixels, so any split of the rows gives the same bytes.
    for (int j = rowBegin; j < rowEnd; ++j) {
        uint32_t accX = walk.originX + (uint32_t)j * walk.stepRowX;
        uint32_t accY = walk.originY + (uint32_t)j * walk.stepRowY;
        uint8_t *d = stripWork + ((size_t)(row0 + j) * W + col0) * bpp;
        for (int i = 0; i < grid.spanX; ++i, d += bpp, accX += walk.stepColX, accY += walk.stepColY) {
            const int sx = wrapSubtract(accX >> 16, W);
            const int sy = wrapSubtract(accY >> 16, H);
            const uint8_t *n = input + ((size_t)sy * W + sx) * bpp;
            for (int k = 0; k < bytes; ++k) {
                const int nv = n[k], ov = d[k];
                d[k] = (uint8_t)(nv + (((ov - nv) * feedAmount) >> 8));
            }
        }
    }
}

void insertFrame(uint8_t *stripWork, const uint8_t *input, const StripFrame &frame, const TileGrid &grid,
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

void shiftAndInsertRows(uint8_t *nextStrip, const uint8_t *stripShown, const uint8_t *input, uint8_t *output,
                        const StripFrame &frame, const TileGrid &grid, bool flipH, bool flipV, const InsertWalk &walk,
                        int feedAmount, bool blendFourthByte, int amount) {
    const int W = frame.width, H = frame.height, bpp = frame.bpp;
    const size_t rowBytes = (size_t)W * bpp;
    // The moves in the shift's order, oldest destination first: where two
    // write the same pixel the later one wins, as in shiftStrip.
    StripMove moves[kMaxMoves];
    const int moveCount = grid.countX * grid.countY - 1;
    for (int m = 0; m < moveCount; ++m) moves[m] = stripMoveInto(grid, frame, moveCount - m, flipH, flipV);
    const int insertRow0 = frame.bottomFirst ? 0 : H - grid.spanY;
    const size_t bytes = frameBytes(W, H, bpp);
    // The insert reads the input anywhere in the frame: an output that is
    // the input is written only after every row has been inserted.
    const bool mixPerRow = output && !buffersOverlap(output, input, bytes);

    auto stripRow = [&](int y) {
        uint8_t *row = nextStrip + (size_t)y * rowBytes;
        const uint8_t *shownRow = stripShown + (size_t)y * rowBytes;
        // Pixels that no move writes (the newest tile, and any pixel
        // between rectangles) keep the picture they had.
        int starts[kMaxMoves], ends[kMaxMoves], count = 0;
        for (int m = 0; m < moveCount; ++m) {
            if (y < moves[m].dRow || y >= moves[m].dRow + grid.spanY) continue;
            int k = count++;
            for (; k > 0 && starts[k - 1] > moves[m].dCol; --k) {
                starts[k] = starts[k - 1];
                ends[k] = ends[k - 1];
            }
            starts[k] = moves[m].dCol;
            ends[k] = moves[m].dCol + grid.spanX;
        }
        int covered = 0;
        for (int k = 0; k <= count; ++k) {
            const int gapEnd = k < count ? starts[k] : W;
            if (gapEnd > covered)
                std::memcpy(row + (size_t)covered * bpp, shownRow + (size_t)covered * bpp,
                            (size_t)(gapEnd - covered) * bpp);
            if (k < count) covered = std::max(covered, ends[k]);
        }
        for (int m = 0; m < moveCount; ++m) {
            const StripMove &move = moves[m];
            if (y < move.dRow || y >= move.dRow + grid.spanY) continue;
            const int i = y - move.dRow;
            const int sourceRow = move.sRow + (move.flipRows ? grid.spanY - 1 - i : i);
            copyTileRow(row + (size_t)move.dCol * bpp, stripShown + (size_t)sourceRow * rowBytes + (size_t)move.sCol * bpp,
                        grid.spanX, bpp, move.flipCols);
        }
        if (y >= insertRow0 && y < insertRow0 + grid.spanY)
            insertRows(nextStrip, input, frame, grid, walk, feedAmount, blendFourthByte, y - insertRow0,
                       y - insertRow0 + 1);
    };

    const int blocks = (H + kRowBlock - 1) / kRowBlock;
    const bool worthSharing = (int64_t)W * H >= kParallelStripPixels;
    parallelFor(blocks, worthSharing ? 0 : 1, [&](int b) {
        const int rowBegin = b * kRowBlock, rowEnd = std::min(rowBegin + kRowBlock, H);
        for (int y = rowBegin; y < rowEnd; ++y) stripRow(y);
        if (mixPerRow) {
            const size_t offset = (size_t)rowBegin * rowBytes;
            fxMix(FxMixForm::standard, output + offset, input + offset, nextStrip + offset, W, rowEnd - rowBegin, bpp,
                  amount, 1, alphaOver, alphaPlus, 1);
        }
    });
    if (output && !mixPerRow)
        fxMix(FxMixForm::standard, output, input, nextStrip, W, H, bpp, amount, 1, alphaOver, alphaPlus, 1);
}

void finishStripFrame(uint8_t *output, const uint8_t *input, uint8_t *stripShown, const uint8_t *stripWork,
                      const StripFrame &frame, int amount) {
    const size_t bytes = frameBytes(frame.width, frame.height, frame.bpp);
    // At the full amount the output is the strip's colour with the input's
    // alpha: one pass both keeps the strip and writes the output.
    if (amount == 255 && frame.bpp == 4) {
        const uint32_t alphaMask = std::endian::native == std::endian::little ? 0xFF000000u : 0x000000FFu;
        const size_t pixels = bytes / 4;
        for (size_t p = 0; p < pixels; ++p) {
            uint32_t strip, dry;
            std::memcpy(&strip, stripWork + p * 4, 4);
            std::memcpy(&dry, input + p * 4, 4);
            std::memcpy(stripShown + p * 4, &strip, 4);
            const uint32_t wet = (strip & ~alphaMask) | (dry & alphaMask);
            std::memcpy(output + p * 4, &wet, 4);
        }
        return;
    }
    std::memcpy(stripShown, stripWork, bytes);
    fxMix(FxMixForm::standard, output, input, stripShown, frame.width, frame.height, frame.bpp, amount, 1, alphaOver,
          alphaPlus, 1);
}

uint32_t createTileStrip(PluginInstance *instance, const TileStripVariant &variant) {
    TileStripInstance *strip = effectOf<TileStripInstance>(instance);
    const int W = instanceWidth(instance), H = instanceHeight(instance);
    const size_t bytes = frameBytes(W, H, instanceBytesPerPixel(instance));
    if (bytes == 0) return FF_FAIL;
    strip->stripShown = (uint8_t *)allocZeroed(bytes, 1);
    strip->stripWork = (uint8_t *)allocZeroed(bytes, 1);
    if (!strip->stripShown || !strip->stripWork) return FF_FAIL;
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

    if (shiftCopiesOnly(grid, feedAmount)) {
        // The next picture is built from stripShown alone into the other
        // buffer, which then becomes stripShown: no copy between the two.
        shiftAndInsertRows(strip->stripWork, strip->stripShown, input->data, output->data, frame, grid, flipH, flipV,
                           walk, feedAmount, blendFourthByte, amount);
        std::swap(strip->stripShown, strip->stripWork);
        strip->stripsEqual = false;
        return FF_SUCCESS;
    }
    // Blended moves read stripWork where the shift has already written.
    if (!strip->stripsEqual) std::memcpy(strip->stripWork, strip->stripShown, bytes);
    shiftStrip(strip->stripShown, strip->stripWork, frame, grid, flipH, flipV, feedAmount);
    insertFrame(strip->stripWork, input->data, frame, grid, walk, feedAmount, blendFourthByte);
    finishStripFrame(output->data, input->data, strip->stripShown, strip->stripWork, frame, amount);
    strip->stripsEqual = true;
    return FF_SUCCESS;
}
