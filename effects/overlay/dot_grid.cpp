// Dot grid. Reads top-down: the masks built once per instance, the
// per-frame values, the row kernels (fade, dots, full-wet copy), the
// frame function and the instance's set-up and release.
//
// Geometry is 18.14 fixed point: a shift right by 14 gives the pixel as
// the floor of the value, also for the negative columns of the first grid
// column, whose dots wrap to the right end of their rows.
#include "effects/overlay/dot_grid.h"

#include "framework/parallel.h"
#include "framework/row_blocks.h"

#include <cmath>
#include <cstring>

namespace {

enum {
    paramGridCountX = 0,
    paramGridCountY = 1,
    paramDotType = 2,
    paramImageStrength = 3,  // clamped with the others, used by nothing
    paramFxAmount = 4,
    paramWideMix = 5,
    paramOneColorMix = 6,
    paramPatternSlide1 = 7,
    paramPatternSlide2 = 8,
    paramAddBlend = 9,
    paramSubBlend = 10,
    paramAlphaMode = 11,
    kParamCount = 12,
};

constexpr double kHalfPi = 1.5707963267948966;
constexpr double kTwoPi = 6.283185307179586;

// Each shape byte truncates its double toward zero; every value lies in
// [0, 255], so the conversion is always in range.
inline uint8_t shapeByte(double value) { return (uint8_t)(int)value; }

// Shapes 0 to 4 depend on the normalised radius only, which is the same at
// columns x and W - x and at rows y and H - y (the offsets from the
// centre are negatives of each other, exactly, in double). So the sines
// run over one quadrant and the rest is mirrored.
void fillRadialRow(uint8_t *const shapes[kDotShapeCount], int width, int height, int y) {
    const double halfWidth = 0.5 * width;
    const double halfHeight = 0.5 * height;
    const double dy = ((double)y - halfHeight) / halfHeight;
    const size_t rowStart = (size_t)y * (size_t)width;
    uint8_t *row0 = shapes[0] + rowStart;
    uint8_t *row1 = shapes[1] + rowStart;
    uint8_t *row2 = shapes[2] + rowStart;
    uint8_t *row3 = shapes[3] + rowStart;
    uint8_t *row4 = shapes[4] + rowStart;
    const int lastComputed = width / 2;
    for (int x = 0; x <= lastComputed; x++) {
        const double dx = ((double)x - halfWidth) / halfWidth;
        const double r = std::sqrt(dx * dx + dy * dy);
        const double r1 = r <= 1.0 ? r : 1.0;
        const double r075 = 0.75 * r <= 1.0 ? 0.75 * r : 1.0;
        const double r05 = 0.5 * r <= 1.0 ? 0.5 * r : 1.0;
        // Sine of (pi/2 - a), as written: a cosine differs in the last bit.
        row0[x] = shapeByte(255.0 * std::sin(kHalfPi - r1 * kHalfPi));
        row1[x] = shapeByte(255.0 * std::sin(r1 * kHalfPi));
        row2[x] = shapeByte(255.0 * std::sin(kHalfPi - r075 * kHalfPi));
        row3[x] = shapeByte(255.0 * std::sin(kHalfPi - r05 * kHalfPi));
        row4[x] = shapeByte(255.0 - (std::sin(kTwoPi * r) + 1.0) * 127.5);
    }
    for (int x = lastComputed + 1; x < width; x++) {
        row0[x] = row0[width - x];
        row1[x] = row1[width - x];
        row2[x] = row2[width - x];
        row3[x] = row3[width - x];
        row4[x] = row4[width - x];
    }
    const int mirrorRow = height - y;
    if (y >= 1 && mirrorRow != y) {
        const size_t mirrorStart = (size_t)mirrorRow * (size_t)width;
        for (int s = 0; s <= 4; s++) std::memcpy(shapes[s] + mirrorStart, shapes[s] + rowStart, (size_t)width);
    }
}

// Distance along one axis toward the diamond's centre line, 0 at the frame
// edge and 256 at column (or row) `half`.
inline int64_t diamondRamp(int64_t position, int64_t half) {
    return position <= half ? (256 * position) / half : (512 * half - 256 * position) / half;
}

}  // namespace

void buildDiamondCurve(uint8_t curve[kDiamondCurveSize]) {
    static const int kStages[7][2] = {{500, 125}, {680, 473}, {790, 640}, {930, 920},
                                      {970, 940}, {1000, 980}, {1024, 1105}};
    int acc = 0;
    for (int i = 0; i < kDiamondCurveSize; i++) {
        int k = 4 * i;
        for (const auto &stage : kStages)
            if (k < stage[0]) k = k * stage[1] / 1024;
        acc = (acc * 31 + k) >> 5;
        const int value = (acc * 210) >> 9;
        curve[i] = (uint8_t)(value < 255 ? value : 255);
    }
}

bool buildDotShapes(uint8_t *const shapes[kDotShapeCount], int width, int height) {
    // Row y also writes its mirror row height - y, which no other computed
    // row writes, so the blocks are independent.
    const int computedRows = height / 2 + 1;
    parallelFor(rowBlockCount(computedRows), 0, [&](int block) {
        for (int y = rowBlockBegin(block); y < rowBlockEnd(block, computedRows); y++)
            fillRadialRow(shapes, width, height, y);
    });

    const size_t maskBytes = (size_t)width * (size_t)height;
    std::memset(shapes[5], 255, maskBytes);

    uint8_t curve[kDiamondCurveSize];
    buildDiamondCurve(curve);
    // The column ramp is the same on every row: divide once per column.
    int32_t *columnRamp = (int32_t *)allocZeroed((size_t)width, sizeof(int32_t));
    if (!columnRamp) return false;
    const int64_t halfWidth = width / 2;
    const int64_t halfHeight = height / 2;
    for (int x = 0; x < width; x++) columnRamp[x] = (int32_t)diamondRamp(x, halfWidth);
    parallelFor(rowBlockCount(height), 0, [&](int block) {
        for (int y = rowBlockBegin(block); y < rowBlockEnd(block, height); y++) {
            const int32_t ty = (int32_t)diamondRamp(y, halfHeight);
            uint8_t *row = shapes[6] + (size_t)y * (size_t)width;
            // The centre sums to 512 and wraps to entry 0: a dark point.
            for (int x = 0; x < width; x++) row[x] = curve[((columnRamp[x] + ty) >> 1) & 255];
        }
    });
    freeBuffer(columnRamp);
    return true;
}

DotGridFrame dotGridFrame(const float *values, int width, int height) {
    DotGridFrame g;
    // Single precision throughout, left to right: a double evaluation
    // picks another count or shape at some slider positions.
    g.gridCountX = (int)(values[paramGridCountX] * 0.25f * (float)(width - 4) + 4.0f);
    g.gridCountY = (int)(0.25f * values[paramGridCountY] * (float)(height - 4) + 4.0f);
    int dotType = (int)(values[paramDotType] / 0.14285715f);
    g.dotType = dotType < 0 ? 0 : (dotType > 6 ? 6 : dotType);
    g.mixAmount = (int)(values[paramFxAmount] * 255.0f);
    g.wideMix = (int)(values[paramWideMix] * 255.0f);
    g.oneColorMix = (int)(values[paramOneColorMix] * 255.0f);
    g.addBlend = (int)(values[paramAddBlend] * 255.0f);
    g.fadeFactor = 256 - (int)(values[paramSubBlend] * 255.0f);
    g.alphaModeIndex = (int)(2.0f * values[paramAlphaMode]);

    const int64_t widthFixed = (int64_t)width << 14;
    const int64_t heightFixed = (int64_t)height << 14;
    g.cellWidth = widthFixed / g.gridCountX;
    g.halfCellWidth = widthFixed / (2 * (int64_t)g.gridCountX);
    g.cellHeight = heightFixed / g.gridCountY;
    g.halfCellHeight = heightFixed / (2 * (int64_t)g.gridCountY);
    g.maxHalfWidth = (g.halfCellWidth * 255) >> 8;
    g.maxHalfHeight = (g.halfCellHeight * 255) >> 8;
    g.slideOffset1 = (int64_t)(values[paramPatternSlide1] * (float)g.halfCellWidth);
    g.slideOffset2 = (int64_t)(values[paramPatternSlide2] * (float)g.halfCellWidth);
    return g;
}

bool dotBox(const DotGridFrame &g, int width, int height, int64_t cellLeft, int64_t cellTop, int64_t boxOffset,
            int lum, DotBox *box) {
    const int64_t sx = (g.halfCellWidth * lum) >> 8;
    const int64_t sy = (g.halfCellHeight * lum) >> 8;
    const int64_t dotHalfWidth = sx + ((g.wideMix * g.maxHalfWidth - g.wideMix * sx) >> 8);
    const int64_t dotHalfHeight = sy + ((g.wideMix * g.maxHalfHeight - g.wideMix * sy) >> 8);
    box->width = dotHalfWidth >> 13;
    box->height = dotHalfHeight >> 13;
    if (box->width <= 0 || box->height <= 0) return false;
    box->x0 = (cellLeft + boxOffset - dotHalfWidth) >> 14;
    box->y0 = (cellTop + g.halfCellHeight - dotHalfHeight) >> 14;
    box->shapeStepX = ((int64_t)width << 14) / box->width;
    box->shapeStepY = ((int64_t)height << 14) / box->height;
    return true;
}

// The mask bytes of the last box a pool slot drew that was small enough,
// spread over the pixel bytes row after row: neighbouring dots mostly have
// the same size, and then the same bytes, so the per-pixel mask lookups are
// done once for all of them. The masks never change after set-up, so an
// entry stays good from frame to frame.
struct DotMaskCache {
    const uint8_t *shape;
    int64_t width, height;
    int bytesPerPixel;
    uint8_t bytes[16384];  // one spare byte: each pixel's mask is stored as a 4-byte word
};

namespace {

// What one frame's kernels need besides the grid.
struct DotFrameContext {
    const DotGridFrame *grid;
    const uint8_t *input;
    uint8_t *canvas;
    uint8_t *output;
    const uint8_t *shape;
    const uint8_t *intensityLut;
    DotMaskCache *maskCaches;  // one per pool slot
    int width, height;
    bool fullWet;  // mix amount 255: the output is the canvas's colour
};

// Pixel rows of grid row i: [top(i), top(i + 1)); the rows below the last
// grid row form one more block. Every dot of grid row i lies inside its
// block (its half height stays below the half cell height), so blocks can
// be finished independently and in any order.
inline int64_t gridRowTop(const DotGridFrame &g, int64_t i) { return (i * g.cellHeight) >> 14; }

template <int BPP>
void fadeCanvasRows(uint8_t *canvas, int width, int64_t rowBegin, int64_t rowEnd, int fadeFactor, int alphaMode) {
    uint8_t *p = canvas + (size_t)rowBegin * (size_t)width * BPP;
    const size_t pixels = (size_t)(rowEnd - rowBegin) * (size_t)width;
    const unsigned f = (unsigned)fadeFactor;
    if (BPP == 3 || alphaMode == 1) {
        // Every byte fades alike.
        if (f == 256) return;
        const size_t bytes = pixels * BPP;
        if (f == 1) {
            std::memset(p, 0, bytes);
            return;
        }
        for (size_t i = 0; i < bytes; i++) p[i] = (uint8_t)((p[i] * f) >> 8);
        return;
    }
    const bool opaque = alphaMode == 2;
    for (size_t i = 0; i < pixels; i++, p += 4) {
        p[0] = (uint8_t)((p[0] * f) >> 8);
        p[1] = (uint8_t)((p[1] * f) >> 8);
        p[2] = (uint8_t)((p[2] * f) >> 8);
        if (opaque) p[3] = 255;
    }
}

// One byte of a dot: v from the input under the dot, w from the sample,
// mixed toward the sample and then into the canvas. The shifts act on
// signed products and floor.
inline uint8_t dotByte(int m, int inputByte, int sampleByte, int canvasByte, int oneColorMix, int addBlend) {
    const int v = (m * inputByte) >> 8;
    const int w = (m * sampleByte) >> 8;
    const int mixed = v + ((oneColorMix * (w - v)) >> 8);
    return (uint8_t)(mixed + ((addBlend * (canvasByte - mixed)) >> 8));
}

// Box columns are handled in chunks whose mask columns are looked up once
// for all rows of the box.
constexpr int kBoxChunk = 256;

// A run of box bytes that lie side by side in one frame row. `mask` holds
// each pixel's mask byte repeated over the pixel's bytes, `sample` the
// sample's bytes repeated pixel by pixel. PLAIN: no sample colour and no
// canvas carry-over ("One Color Mix" and "Add Blend" 0), where a byte is
// just (m * input) >> 8. Every byte is written, a skipped one (m <= 2) with
// its own value, so the loop has no branch and the compiler vectorises it;
// a box covers every pixel at most once and stays in its block's rows, so
// rewriting an unchanged byte is invisible. The alpha bytes of the modes
// that do not blend them are set afterwards.
template <bool PLAIN>
void drawBytes(const uint8_t *__restrict mask, int bytes, const uint8_t *__restrict in, uint8_t *__restrict canvas,
               const uint8_t *__restrict sample, int oneColorMix, int addBlend) {
    for (int b = 0; b < bytes; b++) {
        const int m = mask[b];
        int drawn;
        if (PLAIN)
            drawn = (m * in[b]) >> 8;
        else
            drawn = dotByte(m, in[b], sample[b], canvas[b], oneColorMix, addBlend);
        canvas[b] = m > 2 ? (uint8_t)drawn : canvas[b];
    }
}

// Byte 3 of the drawn pixels of a run in alpha modes 0 (the input's) and 2
// (opaque); `mask` as for drawBytes.
template <int ALPHA_MODE>
void drawAlphaBytes(const uint8_t *mask, int pixels, const uint8_t *in, uint8_t *canvas) {
    for (int q = 0; q < pixels; q++)
        if (mask[q * 4 + 3] > 2) canvas[q * 4 + 3] = ALPHA_MODE == 0 ? in[q * 4 + 3] : 255;
}

template <int BPP, int ALPHA_MODE, bool PLAIN>
void drawRun(const uint8_t *mask, int pixels, const uint8_t *in, uint8_t *canvas, const uint8_t *sample,
             int oneColorMix, int addBlend) {
    drawBytes<PLAIN>(mask, pixels * BPP, in, canvas, sample, oneColorMix, addBlend);
    if (BPP == 4 && ALPHA_MODE != 1) drawAlphaBytes<ALPHA_MODE>(mask, pixels, in, canvas);
}

// Mask bytes of box row py, columns [chunk, chunk + count), spread over
// the pixel bytes of `spread`.
template <int BPP>
void spreadMaskRow(const DotFrameContext &c, const DotBox &box, const uint32_t *maskColumn, int count, int64_t py,
                   uint8_t *spread) {
    const uint8_t *maskRow = c.shape + (size_t)((py * box.shapeStepY) >> 14) * (size_t)c.width;
    for (int q = 0; q < count; q++) {
        const uint32_t word = maskRow[maskColumn[q]] * 0x01010101u;
        std::memcpy(spread + q * BPP, &word, 4);
    }
}

// The box, anchored at its top-left corner, samples the whole mask: box
// column px reads mask column (px * shapeStepX) >> 14, box row py mask row
// (py * shapeStepY) >> 14. Columns left of 0 wrap to the right end of the
// same frame row.
template <int BPP, int ALPHA_MODE, bool PLAIN>
void drawBox(const DotFrameContext &c, const DotBox &box, const uint8_t *sample, DotMaskCache &cache) {
    const DotGridFrame &g = *c.grid;
    const int64_t width = c.width;
    uint32_t maskColumn[kBoxChunk];
    uint8_t maskBytes[kBoxChunk * BPP + 1];
    uint8_t sampleBytes[kBoxChunk * BPP];
    if (!PLAIN)
        for (int b = 0; b < kBoxChunk * BPP; b++) sampleBytes[b] = sample[b % BPP];
    // A box of one chunk whose spread mask fits the cache reads it there.
    const bool cached = box.width <= kBoxChunk && box.width * BPP * box.height < (int64_t)sizeof cache.bytes;
    if (cached && !(cache.shape == c.shape && cache.width == box.width && cache.height == box.height &&
                    cache.bytesPerPixel == BPP)) {
        const int count = (int)box.width;
        for (int q = 0; q < count; q++) maskColumn[q] = (uint32_t)((q * box.shapeStepX) >> 14);
        for (int64_t py = 0; py < box.height; py++)
            spreadMaskRow<BPP>(c, box, maskColumn, count, py, cache.bytes + py * count * BPP);
        cache.shape = c.shape;
        cache.width = box.width;
        cache.height = box.height;
        cache.bytesPerPixel = BPP;
    }
    for (int64_t chunk = 0; chunk < box.width; chunk += kBoxChunk) {
        const int count = (int)(box.width - chunk < kBoxChunk ? box.width - chunk : kBoxChunk);
        if (!cached)
            for (int q = 0; q < count; q++) maskColumn[q] = (uint32_t)(((chunk + q) * box.shapeStepX) >> 14);
        // Columns of this chunk before `split` wrap; the rest do not.
        const int64_t firstColumn = box.x0 + chunk;
        const int split = firstColumn >= 0 ? 0 : (int)(-firstColumn < count ? -firstColumn : count);
        for (int64_t py = 0; py < box.height; py++) {
            const uint8_t *spread = maskBytes;
            if (cached)
                spread = cache.bytes + py * count * BPP;
            else
                spreadMaskRow<BPP>(c, box, maskColumn, count, py, maskBytes);
            const size_t rowStart = (size_t)(box.y0 + py) * (size_t)width;
            if (split > 0) {
                const size_t d = (rowStart + (size_t)(firstColumn + width)) * BPP;
                drawRun<BPP, ALPHA_MODE, PLAIN>(spread, split, c.input + d, c.canvas + d, sampleBytes, g.oneColorMix,
                                                g.addBlend);
            }
            if (split < count) {
                const size_t d = (rowStart + (size_t)(firstColumn + split)) * BPP;
                drawRun<BPP, ALPHA_MODE, PLAIN>(spread + split * BPP, count - split, c.input + d, c.canvas + d,
                                                sampleBytes, g.oneColorMix, g.addBlend);
            }
        }
    }
}

template <int BPP, int ALPHA_MODE>
void drawBoxOf(const DotFrameContext &c, const DotBox &box, const uint8_t *sample, DotMaskCache &cache) {
    if (c.grid->oneColorMix == 0 && c.grid->addBlend == 0)
        drawBox<BPP, ALPHA_MODE, true>(c, box, sample, cache);
    else
        drawBox<BPP, ALPHA_MODE, false>(c, box, sample, cache);
}

template <int BPP>
void drawBoxAnyMode(const DotFrameContext &c, const DotBox &box, const uint8_t *sample, DotMaskCache &cache) {
    if (BPP == 3 || c.grid->alphaModeIndex == 1)
        drawBoxOf<BPP, 1>(c, box, sample, cache);
    else if (c.grid->alphaModeIndex == 0)
        drawBoxOf<BPP, 0>(c, box, sample, cache);
    else
        drawBoxOf<BPP, 2>(c, box, sample, cache);
}

// All cells of grid row i, left to right. The sample offset alternates
// from cell to cell across row ends, so cell k = i * gridCountX + j of
// the frame takes slide 1 when k is even and slide 2 when it is odd.
template <int BPP>
void drawGridRow(const DotFrameContext &c, int64_t i, int64_t blockBegin, int64_t blockEnd, DotMaskCache &cache) {
    const DotGridFrame &g = *c.grid;
    const int64_t width = c.width;
    const int64_t pixels = width * (int64_t)c.height;
    const int64_t cellTop = i * g.cellHeight;
    const int64_t boxOffset = (i & 1) ? g.slideOffset2 : g.slideOffset1;
    const int64_t sampleRowStart = ((cellTop + g.halfCellHeight) >> 14) * width;
    for (int64_t j = 0; j < g.gridCountX; j++) {
        const int64_t cellLeft = j * g.cellWidth;
        const int64_t sampleOffset = ((i * g.gridCountX + j) & 1) ? g.slideOffset2 : g.slideOffset1;
        int64_t s = (((cellLeft + sampleOffset) >> 14) + sampleRowStart) % pixels;
        if (s < 0) s += pixels;
        const uint8_t *sample = c.input + (size_t)s * BPP;
        const int lum = c.intensityLut[sample[0] + sample[1] + sample[2]];
        DotBox box;
        if (!dotBox(g, c.width, c.height, cellLeft, cellTop, boxOffset, lum, &box)) continue;
        // Clamped parameters always give a box inside the block and at most
        // one frame width left of column 0; anything else is not drawn
        // rather than written outside the canvas or into another block.
        if (box.y0 < blockBegin || box.y0 + box.height > blockEnd || box.x0 < -width ||
            box.x0 + box.width > width)
            continue;
        drawBoxAnyMode<BPP>(c, box, sample, cache);
    }
}

// The word whose bytes in memory order are b0, b1, b2, b3.
inline uint32_t littleEndianWord(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
    const uint8_t bytes[4] = {b0, b1, b2, b3};
    uint32_t word;
    std::memcpy(&word, bytes, 4);
    return word;
}

// Mix at amount 255: over and plus both give the canvas's colour bytes
// exactly; alpha is the input's, or 255 in alpha mode 2.
template <int BPP>
void copyCanvasRows(const DotFrameContext &c, int64_t rowBegin, int64_t rowEnd) {
    const size_t start = (size_t)rowBegin * (size_t)c.width * BPP;
    const size_t pixels = (size_t)(rowEnd - rowBegin) * (size_t)c.width;
    if (BPP == 3) {
        std::memcpy(c.output + start, c.canvas + start, pixels * 3);
        return;
    }
    const uint8_t *canvas = c.canvas + start;
    const uint8_t *in = c.input + start;
    uint8_t *out = c.output + start;
    // Whole pixels as words: colour bytes from the canvas, byte 3 from
    // the input (or 255).
    const uint32_t colourBytes = littleEndianWord(0xFF, 0xFF, 0xFF, 0);
    const uint32_t alphaByte = ~colourBytes;
    const uint32_t opaque = c.grid->alphaModeIndex == 2 ? alphaByte : 0;
    for (size_t p = 0; p < pixels; p++) {
        uint32_t canvasWord, inputWord;
        std::memcpy(&canvasWord, canvas + p * 4, 4);
        std::memcpy(&inputWord, in + p * 4, 4);
        const uint32_t word = (canvasWord & colourBytes) | (inputWord & alphaByte) | opaque;
        std::memcpy(out + p * 4, &word, 4);
    }
}

// Fade, dots and (at full wet) the output, one block of rows at a time.
// The input is only read, and a block's dots stay in the block, so the
// result is that of fading the whole canvas, then drawing every cell in
// order, then mixing, whatever the number of threads.
template <int BPP>
void renderBlocks(const DotFrameContext &c) {
    const DotGridFrame &g = *c.grid;
    const int blocks = g.gridCountY + 1;
    parallelForSlots(blocks, 0, [&](int i, int slot) {
        const int64_t begin = gridRowTop(g, i);
        const int64_t end = i < g.gridCountY ? gridRowTop(g, i + 1) : (int64_t)c.height;
        if (begin >= end) return;
        fadeCanvasRows<BPP>(c.canvas, c.width, begin, end, g.fadeFactor, g.alphaModeIndex);
        if (i < g.gridCountY) drawGridRow<BPP>(c, i, begin, end, c.maskCaches[slot]);
        if (c.fullWet) copyCanvasRows<BPP>(c, begin, end);
    });
}

}  // namespace

uint32_t speckleProcessFrame(PluginInstance *instance, MultiFrame *frames) {
    SpeckleInstance *speckle = effectOf<SpeckleInstance>(instance);
    const FrameRecord *input = frames->inputs[0];
    FrameRecord *output = frames->outputs[0];
    const int bytesPerPixel = input->bytesPerPixel;
    // Other pixel sizes come only from a host's own frame set: no fade and
    // no dots, and the mix composites nothing of such pixels either.
    if (bytesPerPixel != 3 && bytesPerPixel != 4) return FF_SUCCESS;
    // An output record of another pixel size would be written past its end.
    if (!frameRecordsMatchInstance(instance, frames)) return FF_FAIL;
    const int width = instanceWidth(instance);
    const int height = instanceHeight(instance);

    float values[kParamCount];
    for (int p = 0; p < kParamCount; p++) values[p] = paramValue(instance, p);
    const DotGridFrame grid = dotGridFrame(values, width, height);

    DotFrameContext context;
    context.grid = &grid;
    context.input = input->data;
    context.canvas = speckle->dotCanvas;
    context.output = output->data;
    context.shape = speckle->dotShapes[grid.dotType];
    context.intensityLut = speckle->intensityLut;
    context.maskCaches = speckle->maskCaches;
    context.width = width;
    context.height = height;
    context.fullWet = grid.mixAmount == 255;
    if (bytesPerPixel == 4)
        renderBlocks<4>(context);
    else
        renderBlocks<3>(context);

    if (!context.fullWet)
        fxMix(FxMixForm::alphaSwitch, output->data, input->data, speckle->dotCanvas, width, height, bytesPerPixel,
              grid.mixAmount, grid.alphaModeIndex < 2 ? 1 : 0, alphaOver, alphaPlus, 1);
    return FF_SUCCESS;
}

uint32_t speckleCreate(PluginInstance *instance) {
    SpeckleInstance *speckle = effectOf<SpeckleInstance>(instance);
    const int width = instanceWidth(instance);
    const int height = instanceHeight(instance);
    // The diamond divides by half the width and half the height.
    if (width < 2 || height < 2) return FF_FAIL;
    const size_t canvasBytes = frameBytes(width, height, instanceBytesPerPixel(instance));
    const size_t maskBytes = frameBytes(width, height, 1);
    if (canvasBytes == 0 || maskBytes == 0) return FF_FAIL;
    speckle->dotCanvas = (uint8_t *)allocZeroed(canvasBytes, 1);
    if (!speckle->dotCanvas) return FF_FAIL;
    for (int s = 0; s < kDotShapeCount; s++) {
        speckle->dotShapes[s] = (uint8_t *)allocZeroed(maskBytes, 1);
        if (!speckle->dotShapes[s]) return FF_FAIL;
    }
    speckle->intensityLut = (uint8_t *)allocZeroed(kIntensityLutSize, 1);
    if (!speckle->intensityLut) return FF_FAIL;
    // Too large for a worker's stack, and a frame allocates nothing.
    speckle->maskCaches = (DotMaskCache *)allocZeroed(kMaxParallelThreads, sizeof(DotMaskCache));
    if (!speckle->maskCaches) return FF_FAIL;
    if (!buildDotShapes(speckle->dotShapes, width, height)) return FF_FAIL;
    for (int i = 0; i < kIntensityLutSize; i++) speckle->intensityLut[i] = (uint8_t)(i / 3);
    return FF_SUCCESS;
}

void speckleRelease(PluginInstance *instance) {
    SpeckleInstance *speckle = effectOf<SpeckleInstance>(instance);
    freeBuffer(speckle->dotCanvas);
    speckle->dotCanvas = nullptr;
    for (int s = 0; s < kDotShapeCount; s++) {
        freeBuffer(speckle->dotShapes[s]);
        speckle->dotShapes[s] = nullptr;
    }
    freeBuffer(speckle->intensityLut);
    speckle->intensityLut = nullptr;
    freeBuffer(speckle->maskCaches);
    speckle->maskCaches = nullptr;
}
