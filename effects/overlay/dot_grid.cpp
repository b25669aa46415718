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
#include "framework/vector_clones.h"

#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

DotSize dotSize(const DotGridFrame &g, int width, int height, int lum) {
    DotSize size;
    const int64_t sx = (g.halfCellWidth * lum) >> 8;
    const int64_t sy = (g.halfCellHeight * lum) >> 8;
    size.halfWidth = sx + ((g.wideMix * g.maxHalfWidth - g.wideMix * sx) >> 8);
    size.halfHeight = sy + ((g.wideMix * g.maxHalfHeight - g.wideMix * sy) >> 8);
    size.width = size.halfWidth >> 13;
    size.height = size.halfHeight >> 13;
    const bool drawn = size.width > 0 && size.height > 0;
    size.shapeStepX = drawn ? ((int64_t)width << 14) / size.width : 0;
    size.shapeStepY = drawn ? ((int64_t)height << 14) / size.height : 0;
    return size;
}

bool placeDot(const DotGridFrame &g, const DotSize &size, int64_t cellLeft, int64_t cellTop, int64_t boxOffset,
              DotBox *box) {
    if (size.width <= 0 || size.height <= 0) return false;
    box->width = size.width;
    box->height = size.height;
    box->x0 = (cellLeft + boxOffset - size.halfWidth) >> 14;
    box->y0 = (cellTop + g.halfCellHeight - size.halfHeight) >> 14;
    box->shapeStepX = size.shapeStepX;
    box->shapeStepY = size.shapeStepY;
    return true;
}

bool dotBox(const DotGridFrame &g, int width, int height, int64_t cellLeft, int64_t cellTop, int64_t boxOffset,
            int lum, DotBox *box) {
    return placeDot(g, dotSize(g, width, height, lum), cellLeft, cellTop, boxOffset, box);
}

// Spread mask bytes (each pixel's mask byte repeated over its bytes, box
// row after box row) of the boxes a pool slot drew lately, one entry per
// box size: a box's size follows from its sample's brightness alone, so a
// frame has few sizes, and the per-pixel mask lookups are done once for
// all boxes of a size. The masks never change after set-up, so an entry
// stays good from frame to frame; when the entries or bytes run out they
// all go and filling starts again.
constexpr int kCachedMasks = 32;
constexpr size_t kMaskCacheBytes = 48 * 1024;

struct DotMaskCache {
    struct Entry {
        const uint8_t *shape;
        int64_t width, height;
        int bytesPerPixel;
        size_t at;  // offset of the entry's bytes
    };
    Entry entries[kCachedMasks];
    int count;    // entries in use
    int latest;   // the entry found or made last
    size_t used;  // bytes in use
    uint8_t bytes[kMaskCacheBytes + 1];  // one spare byte: each pixel's mask is stored as a 4-byte word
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
    const DotSize *dotSizes;   // by brightness, 0..255
    DotMaskCache *maskCaches;  // one per pool slot
    int width, height;
    bool fullWet;  // mix amount 255: the output is the canvas's colour
};

// Pixel rows of grid row i: [top(i), top(i + 1)); the rows below the last
// grid row form one more block. Every dot of grid row i lies inside its
// block (its half height stays below the half cell height), so blocks can
// be finished independently and in any order.
inline int64_t gridRowTop(const DotGridFrame &g, int64_t i) { return (i * g.cellHeight) >> 14; }

// Byte 3 of every 4-byte pixel, in memory order.
inline uint32_t alphaByteOfWord() {
    const uint8_t bytes[4] = {0, 0, 0, 0xFF};
    uint32_t word;
    std::memcpy(&word, bytes, 4);
    return word;
}

// What the fade does to byte 3 of 4-byte pixels.
enum FadeAlpha { fadeAlphaToo, keepAlpha, opaqueAlpha };

// Every byte b of the run becomes (b f) >> 8, f in [1, 256], except byte
// 3 of each pixel where `alpha` says otherwise (4-byte pixels only).
// With SSE2 sixteen bytes at a time: b f <= 65280 fits a 16-bit lane.
void fadeBytes(uint8_t *p, size_t bytes, unsigned f, FadeAlpha alpha) {
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i factor = _mm_set1_epi16((short)f);
    const __m128i alphaLanes = _mm_set1_epi32((int)alphaByteOfWord());
    const __m128i kept = alpha == keepAlpha ? alphaLanes : zero;
    const __m128i set = alpha == opaqueAlpha ? alphaLanes : zero;
    for (; i + 16 <= bytes; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        const __m128i lo = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(x, zero), factor), 8);
        const __m128i hi = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(x, zero), factor), 8);
        const __m128i faded = _mm_packus_epi16(lo, hi);
        const __m128i result = _mm_or_si128(_mm_or_si128(_mm_andnot_si128(kept, faded), _mm_and_si128(kept, x)), set);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p + i), result);
    }
#endif
    for (; i < bytes; i++) {
        if (alpha != fadeAlphaToo && i % 4 == 3) {
            if (alpha == opaqueAlpha) p[i] = 255;
            continue;
        }
        p[i] = (uint8_t)((p[i] * f) >> 8);
    }
}

template <int BPP>
void fadeCanvasRows(uint8_t *canvas, int width, int64_t rowBegin, int64_t rowEnd, int fadeFactor, int alphaMode) {
    uint8_t *p = canvas + (size_t)rowBegin * (size_t)width * BPP;
    const size_t bytes = (size_t)(rowEnd - rowBegin) * (size_t)width * BPP;
    const unsigned f = (unsigned)fadeFactor;
    if (BPP == 3 || alphaMode == 1) {
        // Every byte fades alike.
        if (f == 256) return;
        if (f == 1) {
            std::memset(p, 0, bytes);
            return;
        }
        fadeBytes(p, bytes, f, fadeAlphaToo);
        return;
    }
    fadeBytes(p, bytes, f, alphaMode == 2 ? opaqueAlpha : keepAlpha);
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

// Byte b of a run of dot bytes, straight from the formulas: a byte whose
// mask is 2 or less keeps the canvas's value; byte 3 of a drawn pixel is
// the input's in alpha mode 0 and 255 in mode 2 (mode 1 blends it like the
// colours). PLAIN: no sample colour and no canvas carry-over ("One Color
// Mix" and "Add Blend" 0), where a byte is just (m * input) >> 8.
template <int BPP, int ALPHA_MODE, bool PLAIN>
inline uint8_t runByte(int b, const uint8_t *mask, const uint8_t *in, const uint8_t *canvas, const uint8_t *sample,
                       int oneColorMix, int addBlend) {
    const int m = mask[b];
    if (m <= 2) return canvas[b];
    if (BPP == 4 && ALPHA_MODE != 1 && b % 4 == 3) return ALPHA_MODE == 0 ? in[b] : 255;
    if (PLAIN) return (uint8_t)((m * in[b]) >> 8);
    return dotByte(m, in[b], sample[b], canvas[b], oneColorMix, addBlend);
}

#if defined(__SSE2__)
// Sixteen bytes of a run at once, with the same integer formulas in 16-bit
// lanes. (m x) >> 8 is the high half of the unsigned product (m << 8) x,
// and the floored (k d) >> 8 of the mixes, k <= 255 and |d| <= 255, the
// high half of the signed product (128 k)(2 d): both factors fit 16 bits,
// and every value between stays in [-255, 255] as in the scalar form (v,
// w and the mixed byte lie in [0, 254], the result in [0, 255]).
struct DotRunConstants {
    __m128i oneColorMix128, addBlend128;  // 128 k
    __m128i alphaLanes;                   // byte 3 of every 4-byte pixel
    __m128i two;
};

inline __m128i floorScaled(__m128i k128, __m128i d) { return _mm_mulhi_epi16(k128, _mm_add_epi16(d, d)); }

// The sixteen bytes `canvas` gets; a lane whose mask is 2 or less keeps
// the canvas's byte.
template <int BPP, int ALPHA_MODE, bool PLAIN>
inline __m128i runBytes16(const DotRunConstants &k, __m128i m, __m128i x, __m128i c, __m128i s) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i mLo = _mm_unpacklo_epi8(zero, m), mHi = _mm_unpackhi_epi8(zero, m);
    const __m128i vLo = _mm_mulhi_epu16(mLo, _mm_unpacklo_epi8(x, zero));
    const __m128i vHi = _mm_mulhi_epu16(mHi, _mm_unpackhi_epi8(x, zero));
    __m128i drawn;
    if (PLAIN) {
        drawn = _mm_packus_epi16(vLo, vHi);
    } else {
        const __m128i wLo = _mm_mulhi_epu16(mLo, _mm_unpacklo_epi8(s, zero));
        const __m128i wHi = _mm_mulhi_epu16(mHi, _mm_unpackhi_epi8(s, zero));
        const __m128i mixedLo = _mm_add_epi16(vLo, floorScaled(k.oneColorMix128, _mm_sub_epi16(wLo, vLo)));
        const __m128i mixedHi = _mm_add_epi16(vHi, floorScaled(k.oneColorMix128, _mm_sub_epi16(wHi, vHi)));
        const __m128i cLo = _mm_unpacklo_epi8(c, zero), cHi = _mm_unpackhi_epi8(c, zero);
        drawn = _mm_packus_epi16(_mm_add_epi16(mixedLo, floorScaled(k.addBlend128, _mm_sub_epi16(cLo, mixedLo))),
                                 _mm_add_epi16(mixedHi, floorScaled(k.addBlend128, _mm_sub_epi16(cHi, mixedHi))));
    }
    if (BPP == 4 && ALPHA_MODE == 0)
        drawn = _mm_or_si128(_mm_andnot_si128(k.alphaLanes, drawn), _mm_and_si128(k.alphaLanes, x));
    if (BPP == 4 && ALPHA_MODE == 2) drawn = _mm_or_si128(drawn, k.alphaLanes);
    const __m128i keep = _mm_cmpeq_epi8(_mm_subs_epu8(m, k.two), zero);
    return _mm_or_si128(_mm_and_si128(keep, c), _mm_andnot_si128(keep, drawn));
}

inline __m128i load16(const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
#endif

// A run of box bytes that lie side by side in one frame row. `mask` holds
// each pixel's mask byte repeated over the pixel's bytes, `sample` the
// sample's bytes repeated pixel by pixel (read only when not PLAIN). A box
// covers every pixel at most once, and each byte's result depends on that
// byte's own mask, input, sample and canvas values only. With SSE2 the run
// goes sixteen bytes at a time, and its last sixteen bytes are worked out
// first, from the canvas as it was, and stored last, over bytes the steps
// before gave the same values; so no byte outside the run is touched (the
// next byte of the frame row may be another thread's), and no load reads
// back part of a store just made, which would stall.
template <int BPP, int ALPHA_MODE, bool PLAIN>
void drawRun(const uint8_t *mask, int pixels, const uint8_t *in, uint8_t *canvas, const uint8_t *sample,
             int oneColorMix, int addBlend) {
    const int bytes = pixels * BPP;
#if defined(__SSE2__)
    if (bytes >= 16) {
        DotRunConstants k;
        k.oneColorMix128 = _mm_set1_epi16((short)(128 * oneColorMix));
        k.addBlend128 = _mm_set1_epi16((short)(128 * addBlend));
        k.alphaLanes = _mm_set1_epi32((int)alphaByteOfWord());
        k.two = _mm_set1_epi8(2);
        auto sixteen = [&](int at) {
            const __m128i s = PLAIN ? _mm_setzero_si128() : load16(sample + at);
            return runBytes16<BPP, ALPHA_MODE, PLAIN>(k, load16(mask + at), load16(in + at), load16(canvas + at), s);
        };
        const int last = bytes - 16;
        const __m128i lastBytes = sixteen(last);
        for (int at = 0; at < last; at += 16) _mm_storeu_si128(reinterpret_cast<__m128i *>(canvas + at), sixteen(at));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(canvas + last), lastBytes);
        return;
    }
#endif
    for (int b = 0; b < bytes; b++)
        canvas[b] = runByte<BPP, ALPHA_MODE, PLAIN>(b, mask, in, canvas, sample, oneColorMix, addBlend);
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

// The spread mask of a box of one chunk from the slot's cache, made there
// if it is not yet; null for a box too large to keep.
template <int BPP>
const uint8_t *cachedSpreadMask(const DotFrameContext &c, const DotBox &box, DotMaskCache &cache) {
    if (box.width > kBoxChunk) return nullptr;
    const size_t rowBytes = (size_t)box.width * BPP;
    if ((size_t)box.height > kMaskCacheBytes / rowBytes) return nullptr;
    const size_t bytes = rowBytes * (size_t)box.height;
    auto holdsBox = [&](const DotMaskCache::Entry &e) {
        return e.shape == c.shape && e.width == box.width && e.height == box.height && e.bytesPerPixel == BPP;
    };
    if (cache.count > 0 && holdsBox(cache.entries[cache.latest])) return cache.bytes + cache.entries[cache.latest].at;
    for (int e = 0; e < cache.count; e++)
        if (holdsBox(cache.entries[e])) {
            cache.latest = e;
            return cache.bytes + cache.entries[e].at;
        }
    if (cache.count == kCachedMasks || bytes > kMaskCacheBytes - cache.used) {
        cache.count = 0;
        cache.used = 0;
    }
    uint8_t *spread = cache.bytes + cache.used;
    uint32_t maskColumn[kBoxChunk];
    const int count = (int)box.width;
    for (int q = 0; q < count; q++) maskColumn[q] = (uint32_t)((q * box.shapeStepX) >> 14);
    for (int64_t py = 0; py < box.height; py++)
        spreadMaskRow<BPP>(c, box, maskColumn, count, py, spread + py * rowBytes);
    cache.entries[cache.count] = DotMaskCache::Entry{c.shape, box.width, box.height, BPP, cache.used};
    cache.latest = cache.count++;
    cache.used += bytes;
    return spread;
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
    const int chunkPixels = (int)(box.width < kBoxChunk ? box.width : kBoxChunk);
    if (!PLAIN)
        for (int q = 0; q < chunkPixels; q++) std::memcpy(sampleBytes + q * BPP, sample, BPP);
    const uint8_t *cached = cachedSpreadMask<BPP>(c, box, cache);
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
                spread = cached + py * count * BPP;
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
        int64_t s = ((cellLeft + sampleOffset) >> 14) + sampleRowStart;
        // Clamped parameters keep the sample inside the frame: the
        // remainder is taken only for other values.
        if (s < 0 || s >= pixels) {
            s %= pixels;
            if (s < 0) s += pixels;
        }
        const uint8_t *sample = c.input + (size_t)s * BPP;
        const int lum = c.intensityLut[sample[0] + sample[1] + sample[2]];
        DotBox box;
        if (!placeDot(g, c.dotSizes[lum], cellLeft, cellTop, boxOffset, &box)) continue;
        // Clamped parameters always give a box inside the block and at most
        // one frame width left of column 0; anything else is not drawn
        // rather than written outside the canvas or into another block.
        if (box.y0 < blockBegin || box.y0 + box.height > blockEnd || box.x0 < -width ||
            box.x0 + box.width > width)
            continue;
        drawBoxAnyMode<BPP>(c, box, sample, cache);
    }
}

// Whole pixels as words: colour bytes from the canvas, byte 3 from the
// input, or 255 where `opaque` has it set. The output may be the input.
ORV_VECTOR_KERNEL void canvasColourInputAlpha(uint8_t *out, const uint8_t *canvas, const uint8_t *in, size_t pixels,
                                              uint32_t opaque) {
    const uint32_t alphaByte = alphaByteOfWord();
    for (size_t p = 0; p < pixels; p++) {
        uint32_t canvasWord, inputWord;
        std::memcpy(&canvasWord, canvas + p * 4, 4);
        std::memcpy(&inputWord, in + p * 4, 4);
        const uint32_t word = (canvasWord & ~alphaByte) | (inputWord & alphaByte) | opaque;
        std::memcpy(out + p * 4, &word, 4);
    }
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
    vectorClones<canvasColourInputAlpha>(c.output + start, c.canvas + start, c.input + start, pixels,
                                         c.grid->alphaModeIndex == 2 ? alphaByteOfWord() : 0);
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

void drawDotRun(int bytesPerPixel, int alphaMode, int oneColorMix, int addBlend, const uint8_t *mask, int pixels,
                const uint8_t *input, uint8_t *canvas, const uint8_t *sample) {
    const bool plain = oneColorMix == 0 && addBlend == 0;
    auto run = [&](auto draw) { draw(mask, pixels, input, canvas, sample, oneColorMix, addBlend); };
    if (bytesPerPixel == 3)
        plain ? run(drawRun<3, 1, true>) : run(drawRun<3, 1, false>);
    else if (alphaMode == 0)
        plain ? run(drawRun<4, 0, true>) : run(drawRun<4, 0, false>);
    else if (alphaMode == 1)
        plain ? run(drawRun<4, 1, true>) : run(drawRun<4, 1, false>);
    else
        plain ? run(drawRun<4, 2, true>) : run(drawRun<4, 2, false>);
}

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
    DotSize dotSizes[256];
    for (int lum = 0; lum < 256; lum++) dotSizes[lum] = dotSize(grid, width, height, lum);
    context.dotSizes = dotSizes;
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
