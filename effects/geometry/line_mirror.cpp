// Line mirror. The two points span a box; the line is its falling diagonal,
// extended backwards to the frame border to find a reference point. Per
// pixel, the direction from the reference point (angle table) decides the
// side, and a reflection (sine and cosine table) gives the source pixel,
// folded back into the frame. The mirrored frame is mixed with the input by
// "FX Amount" (over for 3-byte, plus for 4-byte pixels).
#include "effects/geometry/line_mirror.h"

#include "framework/parallel.h"
#include "framework/row_blocks.h"
#include "framework/effect_math.h"

#include <cmath>
#include <cstring>

// The mirrored pixels go through AVX2 where the processor has it (picked
// once at run time); the plain loop gives the same bytes everywhere.
#include "framework/vector_clones.h"

#if defined(ORV_VECTOR_DISPATCH)
#define LINE_MIRROR_AVX2 1
#include <immintrin.h>
#endif

namespace {

enum { paramX1 = 0, paramY1 = 1, paramX2 = 2, paramY2 = 3, paramFxAmount = 4 };

inline int minInt(int a, int b) { return a < b ? a : b; }
inline int maxInt(int a, int b) { return a > b ? a : b; }

}  // namespace

// Radians to table units, evaluated in exactly this order: a precomputed
// 65536 / (2 pi) changes a whole diagonal of entries.
static inline int32_t tableUnits(double radians) { return (int32_t)((radians + 4.0 * kPi) * 65536.0 / kTwoPi); }
static inline uint16_t tableEntry(double radians) { return (uint16_t)tableUnits(radians); }

int32_t lineAngleOfOffset(int ox, int oy) {
    // Taken as odd in the column offset, as the table build does, so that
    // offsets beyond the table get exactly the entries the table would hold.
    const double radians = ox < 0 ? -std::atan2(-(double)ox, (double)oy) : std::atan2((double)ox, (double)oy);
    return tableUnits(radians);
}

namespace {

// One coordinate's run of passes that can be taken at once. While the
// value v stays inside its binade [2^(e-1), 2^e), where floats are u apart,
// every pass rounds v - s to v - k u with the same k; only the pass that
// leaves the binade, and a first pass that ends on a tie, need doing one
// at a time.
struct PassRun {
    int64_t passes;  // passes known to take k units each; 0: none
    int64_t units;   // k
};

constexpr int64_t kForever = INT64_MAX;

PassRun passRunOf(float v, float s) {
    if (s == 0.0f) return PassRun{kForever, 0};
    if (!(v >= 0x1p-125f)) return PassRun{0, 0};  // the floor below would not be a normal float
    int exponent;
    std::frexp(v, &exponent);
    const double spacing = std::ldexp(1.0, exponent - 24);
    const int64_t value = (int64_t)((double)v / spacing);  // 2^23 .. 2^24 - 1 spacings
    const double q = (double)s / spacing;                   // exact: scaled by a power of two
    if (q >= 0x1p24) return PassRun{0, 0};                  // leaves the binade at once
    const int64_t whole = (int64_t)q;
    const double fraction = q - (double)whole;
    int64_t units;
    if (fraction < 0.5) {
        units = whole;
    } else if (fraction > 0.5) {
        units = whole + 1;
    } else {
        // A tie rounds to the even neighbour: from an even value that is
        // always the same step, from an odd one the first pass differs.
        if (value & 1) return PassRun{0, 0};
        units = whole + (whole & 1);
    }
    const int64_t floorValue = (int64_t)1 << 23;
    // A step under half a spacing never moves v, unless v sits on the
    // binade's floor, where the finer spacing below can take it.
    if (units == 0) return value > floorValue ? PassRun{kForever, 0} : PassRun{0, 0};
    // Each pass must end at least one spacing above the binade's floor, so
    // that the exact difference v - s never reaches the finer binade below.
    const int64_t passes = (value - floorValue - 1) / units;
    return PassRun{passes > 0 ? passes : 0, units};
}

float afterPasses(float v, const PassRun &run, int64_t passes) {
    if (run.units == 0) return v;
    int exponent;
    std::frexp(v, &exponent);
    const double spacing = std::ldexp(1.0, exponent - 24);
    const int64_t value = (int64_t)((double)v / spacing);
    return (float)((double)(value - passes * run.units) * spacing);
}

}  // namespace

void walkBackToBorder(float &startX, float &startY, float stepX, float stepY, float width, float height) {
    // The walk ends when the start leaves the open frame rectangle. When a
    // pass moves neither coordinate (coinciding points, or steps below the
    // float spacing) no later pass would either, so the walk ends there.
    // Runs of passes that round alike are taken at once, so nearly
    // coinciding points cost no more than distant ones.
    while (startX > 0.0f && startY > 0.0f && startX < width && startY < height) {
        const PassRun runX = passRunOf(startX, stepX);
        const PassRun runY = passRunOf(startY, stepY);
        const int64_t passes = runX.passes < runY.passes ? runX.passes : runY.passes;
        if (passes > 0 && passes != kForever) {
            // The coordinates only fall and stay above their binades'
            // floors, so the walk stays inside the frame throughout.
            startX = afterPasses(startX, runX, passes);
            startY = afterPasses(startY, runY, passes);
        }
        const float nextX = startX - stepX;
        const float nextY = startY - stepY;
        if (nextX == startX && nextY == startY) break;
        startX = nextX;
        startY = nextY;
    }
}

LineMirrorSetup lineMirrorSetup(int width, int height, float x1, float y1, float x2, float y2) {
    const float w = (float)width;
    const float h = (float)height;
    const float pointX1 = x1 * w, pointY1 = y1 * h, pointX2 = x2 * w, pointY2 = y2 * h;
    // The smaller column goes with the smaller row: the line always runs
    // down and to the right, whatever order the points were given in.
    float startX = pointX1 < pointX2 ? pointX1 : pointX2;
    const float endX = pointX1 < pointX2 ? pointX2 : pointX1;
    float startY = pointY1 < pointY2 ? pointY1 : pointY2;
    const float endY = pointY1 < pointY2 ? pointY2 : pointY1;
    const float dx = endX - startX;
    const float dy = endY - startY;
    const float stepX = dx / w;
    const float stepY = dy / h;
    walkBackToBorder(startX, startY, stepX, stepY, w, h);
    LineMirrorSetup line;
    // 0..W and 0..H, except that a start a hair above 0 can round to -1 on
    // its last step of one whole pixel; lookups cope with either.
    line.referenceX = (int)startX;
    line.referenceY = (int)startY;
    line.mirrorAngle =
        (int32_t)((std::atan2((double)dx, (double)dy) + 4.0 * kPi) * 65536.0 / kTwoPi) + 131072;
    return line;
}

int foldIndex(int64_t v, int n) {
    if (v >= 0 && v < n) return (int)v;
    // The two reflections compose to a shift by 2n - 1: reduce by that
    // period, then reflect the upper half about the high border.
    const int64_t period = 2 * (int64_t)n - 1;
    int64_t r = v % period;
    if (r < 0) r += period;
    return (int)(r < n ? r : period - r);
}

bool buildAngleTable(SplitFold2Instance *mirror, int width, int height) {
    // Offsets from a reference point in 0..W reach -W..W-1 (rows likewise);
    // only those that the table's -2048..2047 range covers are stored.
    const int centreX = minInt(width, kAngleTableReach);
    const int centreY = minInt(height, kAngleTableReach);
    mirror->angleTableWidth = 2 * centreX;
    mirror->angleTableHeight = 2 * centreY;
    mirror->angleTableCentreX = centreX;
    mirror->angleTableCentreY = centreY;
    mirror->angleTable =
        (uint16_t *)allocZeroed((size_t)mirror->angleTableWidth * mirror->angleTableHeight, sizeof(uint16_t));
    if (!mirror->angleTable) return false;
    uint16_t *table = mirror->angleTable;
    const int tableWidth = mirror->angleTableWidth;
    // One arc tangent serves the four offsets (+-ox, +-oy): the column
    // offset's sign negates the angle, the row offset's sign takes it from
    // pi. Both give exactly the entries of their own arc tangents over the
    // whole -2048..2048 reach (a test compares every entry), and the build
    // takes a quarter of the arc tangents. Row offsets go out 16 at a time.
    constexpr int kOffsetRowsPerItem = 16;
    const int offsetRows = centreY + 1;
    parallelFor((offsetRows + kOffsetRowsPerItem - 1) / kOffsetRowsPerItem, 0, [&](int item) {
        const int first = item * kOffsetRowsPerItem;
        const int last = minInt(first + kOffsetRowsPerItem, offsetRows);
        for (int oy = first; oy < last; oy++) {
            uint16_t *below = oy < centreY ? table + (size_t)(centreY + oy) * tableWidth + centreX : nullptr;
            uint16_t *above = oy > 0 ? table + (size_t)(centreY - oy) * tableWidth + centreX : nullptr;
            for (int ox = 0; ox <= centreX; ox++) {
                const double radians = std::atan2((double)ox, (double)oy);
                if (below) {
                    if (ox < centreX) below[ox] = tableEntry(radians);
                    if (ox > 0) below[-ox] = tableEntry(-radians);
                }
                if (above) {
                    const double turned = kPi - radians;
                    if (ox < centreX) above[ox] = tableEntry(turned);
                    if (ox > 0) above[-ox] = tableEntry(-turned);
                }
            }
        }
    });
    return true;
}

bool buildSinCosTable(SplitFold2Instance *mirror) {
    mirror->sinCosTable = (float *)allocZeroed((size_t)2 * kSinCosEntries, sizeof(float));
    if (!mirror->sinCosTable) return false;
    for (int k = 0; k < kSinCosEntries; k++) {
        const double angle = (double)k * kTwoPi / 65536.0;
        mirror->sinCosTable[2 * k] = (float)-std::sin(angle);
        mirror->sinCosTable[2 * k + 1] = (float)-std::cos(angle);
    }
    return true;
}

// ---- The mirror pass ------------------------------------------------------

namespace {

// Beyond these sizes offsets, reflections and pixel indices may leave the
// 32 bits the vector pass keeps them in; such frames take the plain pass.
constexpr int kVectorSizeLimit = 1 << 24;
constexpr int64_t kVectorPixelBytesLimit = (int64_t)1 << 31;

bool vectorSizedFrame(int width, int height) {
    return width < kVectorSizeLimit && height < kVectorSizeLimit &&
           (int64_t)width * height * 4 < kVectorPixelBytesLimit;
}

// One frame's mirror pass: rows of `input` into `output` (the output frame
// or the work frame, never the input's memory).
struct MirrorPass {
    const SplitFold2Instance *mirror;
    LineMirrorSetup line;
    const uint8_t *input;
    uint8_t *output;
    int width, height;
    bool inputAlpha;   // 4-byte pixels keep their own alpha, not their source's
    bool vectorSizes;  // the frame fits the vector pass
    SourceMapUse mapUse;
    // Roughly how far, in pixels of the input, the sources of the pixels
    // kRowsAhead rows further down lie from a pixel's own source: the
    // reflection of a step down. Only for fetching ahead.
    int64_t sourceAhead[2];
};

constexpr int kRowsAhead[2] = {12, 20};

// The table's entries for pixels [begin, end) of row y, or null where some
// of them lie beyond the table.
const uint16_t *tableEntries(const MirrorPass &pass, int y, int begin, int end) {
    const SplitFold2Instance *mirror = pass.mirror;
    const int column = begin - pass.line.referenceX + mirror->angleTableCentreX;
    const int row = y - pass.line.referenceY + mirror->angleTableCentreY;
    if (column < 0 || column + (end - begin) > mirror->angleTableWidth || row < 0 || row >= mirror->angleTableHeight)
        return nullptr;
    return mirror->angleTable + (size_t)row * mirror->angleTableWidth + column;
}

// Direction of pixel (x, y) from the reference point: the table's entry, or
// the same value worked out where the offset lies beyond the table.
uint32_t directionAt(const MirrorPass &pass, int x, int y) {
    const uint16_t *entry = tableEntries(pass, y, x, x + 1);
    return entry ? *entry : (uint32_t)lineAngleOfOffset(x - pass.line.referenceX, y - pass.line.referenceY);
}

// The direction's angle from the line modulo one turn: below half a turn,
// the pixel shows the mirror image.
inline uint32_t relativeAngle(const MirrorPass &pass, uint32_t direction) {
    return (direction - (uint32_t)pass.line.mirrorAngle) & 0xFFFFu;
}

inline bool mirroredAt(const MirrorPass &pass, int x, int y) {
    return relativeAngle(pass, directionAt(pass, x, y)) < 32768u;
}

// The mirrored pixels of row y. Seen from the reference point, the pixels
// of a row, left to right, turn one way through half a turn at most: the
// arc tangent turns monotonically along a row, the rounded steps that make
// it table units keep that order, and the entries run from a quarter turn
// on one side to a quarter turn on the other, through straight down below
// the reference point and through straight up (where they wrap by one
// turn) above it. The mirrored directions are half a turn too, so they
// hold one run of the row, possibly empty: both end pixels mirrored means
// every pixel, neither means none, and just one means a run from that end,
// whose other end is found by halving. (A test walks every row of the
// largest table.)
ColumnRun mirroredRun(const MirrorPass &pass, int y) {
    const int width = pass.width;
    const bool first = mirroredAt(pass, 0, y), last = mirroredAt(pass, width - 1, y);
    if (first == last) return first ? ColumnRun{0, width} : ColumnRun{0, 0};
    // Column `same` is on the side of column 0, column `other` is not.
    int same = 0, other = width - 1;
    while (other - same > 1) {
        const int middle = same + (other - same) / 2;
        if (mirroredAt(pass, middle, y) == first)
            same = middle;
        else
            other = middle;
    }
    return first ? ColumnRun{0, other} : ColumnRun{other, width};
}

// Row y of the source map while the pass records it, else null.
inline uint32_t *recordedSources(const MirrorPass &pass, int y) {
    return pass.mapUse == SourceMapUse::record ? pass.mirror->sourceMap + (size_t)y * pass.width : nullptr;
}

// Row y's mirrored run: the map's while the pass copies through it.
inline ColumnRun mirroredRunOf(const MirrorPass &pass, int y) {
    return pass.mapUse == SourceMapUse::replay ? pass.mirror->mappedRuns[y] : mirroredRun(pass, y);
}

// Asks for the cache lines that the pixels kRowsAhead rows below are
// likely to read, given pixel `index` of the input read here. Along the
// edge that the sources move toward as the rows go down, every row reads
// lines that no row has read yet, in an order the processor does not
// foresee; the first row of a step asks for them early.
template <int Bytes> inline void fetchAhead(const MirrorPass &pass, int64_t index) {
    for (int i = 0; i < 2; i++)
        __builtin_prefetch((const void *)((uintptr_t)pass.input + (uintptr_t)((index + pass.sourceAhead[i]) * Bytes)));
}

// Pixel x of the output row from input pixel `source`; with InputAlpha
// its alpha stays the input's own.
template <int Bytes, bool InputAlpha>
inline void copyPixel(const MirrorPass &pass, size_t source, const uint8_t *inputRow, uint8_t *outputRow, int x) {
    const uint8_t *from = pass.input + source * Bytes;
    uint8_t *to = outputRow + (size_t)x * Bytes;
    if (InputAlpha) {
        std::memcpy(to, from, 3);
        to[3] = inputRow[(size_t)x * Bytes + 3];
    } else {
        std::memcpy(to, from, Bytes);
    }
}

// Pixels [begin, end) of row y, all mirrored, one at a time: each one's
// doubled angle turns its offset into its reflection, which is folded back
// into the frame however far out it lands.
template <int Bytes, bool InputAlpha>
void reflectPixelsPlain(const MirrorPass &pass, int y, int begin, int end, bool fetchingAhead) {
    const LineMirrorSetup &line = pass.line;
    const float *sinCos = pass.mirror->sinCosTable;
    const size_t rowBytes = (size_t)pass.width * Bytes;
    const uint8_t *inputRow = pass.input + (size_t)y * rowBytes;
    uint8_t *outputRow = pass.output + (size_t)y * rowBytes;
    const float foy = (float)(y - line.referenceY);
    const uint16_t *directions = tableEntries(pass, y, begin, end);
    uint32_t *sourceRow = recordedSources(pass, y);
    for (int x = begin; x < end; x++) {
        const uint32_t relative = relativeAngle(pass, directions ? directions[x - begin] : directionAt(pass, x, y));
        const float s = sinCos[4 * relative];
        const float c = sinCos[4 * relative + 1];
        const float fox = (float)(x - line.referenceX);
        const float reflectedX = c * fox - s * foy;
        const float reflectedY = c * foy + s * fox;
        const int sourceX = foldIndex((int64_t)line.referenceX - (int64_t)reflectedX, pass.width);
        const int sourceY = foldIndex((int64_t)line.referenceY - (int64_t)reflectedY, pass.height);
        const size_t source = (size_t)sourceY * pass.width + sourceX;
        if (fetchingAhead) fetchAhead<Bytes>(pass, (int64_t)source);
        if (sourceRow) sourceRow[x] = (uint32_t)source;
        copyPixel<Bytes, InputAlpha>(pass, source, inputRow, outputRow, x);
    }
}

#ifdef LINE_MIRROR_AVX2

// foldIndex for |v| <= 2n - 1 (`last` n - 1, `end` 2n - 1): one reflection
// at each end; negative where v lay further out.
__attribute__((target("avx2"))) inline __m256i foldOnce(__m256i v, __m256i last, __m256i end) {
    v = _mm256_abs_epi32(v);
    return _mm256_blendv_epi8(v, _mm256_sub_epi32(end, v), _mm256_cmpgt_epi32(v, last));
}

// fetchAhead for the eight pixel indices of `index`.
template <int Bytes>
__attribute__((target("avx2"))) inline void fetchAheadOfLanes(const MirrorPass &pass, __m256i index) {
    alignas(32) int32_t indices[8];
    _mm256_store_si256((__m256i *)indices, index);
    for (int lane = 0; lane < 8; lane++) fetchAhead<Bytes>(pass, indices[lane]);
}

// Eight pixels of the input, by pixel index, to the output at `to`.
template <int Bytes, bool InputAlpha>
__attribute__((target("avx2"))) inline void copyPixels(const MirrorPass &pass, __m256i index, const uint8_t *own,
                                                       uint8_t *to);

template <>
__attribute__((target("avx2"))) inline void copyPixels<4, false>(const MirrorPass &pass, __m256i index,
                                                                 const uint8_t *, uint8_t *to) {
    _mm256_storeu_si256((__m256i *)to, _mm256_i32gather_epi32((const int *)pass.input, index, 4));
}

template <>
__attribute__((target("avx2"))) inline void copyPixels<4, true>(const MirrorPass &pass, __m256i index,
                                                                const uint8_t *own, uint8_t *to) {
    const __m256i alphaMask = _mm256_set1_epi32((int)0xFF000000u);
    const __m256i colours = _mm256_andnot_si256(alphaMask, _mm256_i32gather_epi32((const int *)pass.input, index, 4));
    const __m256i alpha = _mm256_and_si256(alphaMask, _mm256_loadu_si256((const __m256i *)own));
    _mm256_storeu_si256((__m256i *)to, _mm256_or_si256(colours, alpha));
}

template <>
__attribute__((target("avx2"))) inline void copyPixels<3, false>(const MirrorPass &pass, __m256i index,
                                                                 const uint8_t *, uint8_t *to) {
    // Each pixel is read as the 4-byte word at its first byte, but the last
    // pixel of the frame as the word ending with it, shifted down a byte.
    const __m256i offset = _mm256_add_epi32(index, _mm256_add_epi32(index, index));
    const __m256i lastWord = _mm256_set1_epi32((int)((size_t)pass.width * pass.height * 3 - 4));
    const __m256i at = _mm256_min_epi32(offset, lastWord);
    const __m256i words = _mm256_i32gather_epi32((const int *)pass.input, at, 1);
    const __m256i pixels = _mm256_srlv_epi32(words, _mm256_slli_epi32(_mm256_sub_epi32(offset, at), 3));
    // Three bytes of each word, packed: twelve bytes in each half, then
    // the halves joined.
    const __m256i packed = _mm256_shuffle_epi8(pixels, _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1,
                                                                        -1, -1, -1, 0, 1, 2, 4, 5, 6, 8, 9, 10, 12,
                                                                        13, 14, -1, -1, -1, -1));
    const __m256i joined = _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7));
    _mm_storeu_si128((__m128i *)to, _mm256_castsi256_si128(joined));
    _mm_storel_epi64((__m128i *)(to + 16), _mm256_extracti128_si256(joined, 1));
}

// Pixels x0 .. x0 + count - 1 of row y, all mirrored, whose table entries
// are `directions`, eight at a time: the float steps are the plain pass's,
// one by one. Returns the pixels done, a multiple of eight; 0 when a
// reflection lay more than a frame beyond the border, which one reflection
// at each end does not fold: the caller then redoes them all.
template <int Bytes, bool InputAlpha>
__attribute__((target("avx2"))) int reflectPixelsAvx2(const MirrorPass &pass, const uint16_t *directions, int y,
                                                      int x0, int count, bool fetchingAhead) {
    const LineMirrorSetup &line = pass.line;
    const float *sinCos = pass.mirror->sinCosTable;
    const size_t rowBytes = (size_t)pass.width * Bytes;
    const uint8_t *inputRow = pass.input + (size_t)y * rowBytes;
    uint8_t *outputRow = pass.output + (size_t)y * rowBytes;
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i mirrorAngle = _mm256_set1_epi32(line.mirrorAngle);
    const __m256i angleMask = _mm256_set1_epi32(0xFFFF);
    const __m256 foy = _mm256_set1_ps((float)(y - line.referenceY));
    const __m256i referenceX = _mm256_set1_epi32(line.referenceX);
    const __m256i referenceY = _mm256_set1_epi32(line.referenceY);
    const __m256i width = _mm256_set1_epi32(pass.width);
    const __m256i lastX = _mm256_set1_epi32(pass.width - 1), endX = _mm256_set1_epi32(2 * pass.width - 1);
    const __m256i lastY = _mm256_set1_epi32(pass.height - 1), endY = _mm256_set1_epi32(2 * pass.height - 1);
    uint32_t *sourceRow = recordedSources(pass, y);
    __m256i outside = _mm256_setzero_si256();
    int k = 0;
    for (; k + 8 <= count; k += 8) {
        const int x = x0 + k;
        const __m256i direction = _mm256_cvtepu16_epi32(_mm_loadu_si128((const __m128i *)(directions + k)));
        const __m256i relative = _mm256_and_si256(_mm256_sub_epi32(direction, mirrorAngle), angleMask);
        const __m256i slot = _mm256_slli_epi32(relative, 2);
        const __m256 s = _mm256_i32gather_ps(sinCos, slot, 4);
        const __m256 c = _mm256_i32gather_ps(sinCos + 1, slot, 4);
        const __m256 fox = _mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(x - line.referenceX), lanes));
        const __m256 reflectedX = _mm256_sub_ps(_mm256_mul_ps(c, fox), _mm256_mul_ps(s, foy));
        const __m256 reflectedY = _mm256_add_ps(_mm256_mul_ps(c, foy), _mm256_mul_ps(s, fox));
        const __m256i sourceX = foldOnce(_mm256_sub_epi32(referenceX, _mm256_cvttps_epi32(reflectedX)), lastX, endX);
        const __m256i sourceY = foldOnce(_mm256_sub_epi32(referenceY, _mm256_cvttps_epi32(reflectedY)), lastY, endY);
        const __m256i either = _mm256_or_si256(sourceX, sourceY);
        outside = _mm256_or_si256(outside, either);
        // A lane that lay further out reads pixel 0 until the redo.
        const __m256i index = _mm256_andnot_si256(_mm256_srai_epi32(either, 31),
                                                  _mm256_add_epi32(_mm256_mullo_epi32(sourceY, width), sourceX));
        // A lane that lay further out is recorded again by the redo.
        if (sourceRow) _mm256_storeu_si256((__m256i *)(sourceRow + x), index);
        if (fetchingAhead) fetchAheadOfLanes<Bytes>(pass, index);
        copyPixels<Bytes, InputAlpha>(pass, index, inputRow + (size_t)x * Bytes, outputRow + (size_t)x * Bytes);
    }
    return _mm256_movemask_ps(_mm256_castsi256_ps(outside)) ? 0 : k;
}

// Pixels [begin, end) of row y through the source map, eight at a time;
// returns where it stopped.
template <int Bytes, bool InputAlpha>
__attribute__((target("avx2"))) int copyMappedPixelsAvx2(const MirrorPass &pass, const uint32_t *sourceRow,
                                                         const uint8_t *inputRow, uint8_t *outputRow, int begin,
                                                         int end, bool fetchingAhead) {
    int x = begin;
    for (; x + 8 <= end; x += 8) {
        const __m256i index = _mm256_loadu_si256((const __m256i *)(sourceRow + x));
        if (fetchingAhead) fetchAheadOfLanes<Bytes>(pass, index);
        copyPixels<Bytes, InputAlpha>(pass, index, inputRow + (size_t)x * Bytes, outputRow + (size_t)x * Bytes);
    }
    return x;
}

#endif

// Pixels [begin, end) of row y, all mirrored, from the sources the map
// holds for them; `fetchingAhead` on the first row of a step, as when they
// are worked out: a host's new frame is rarely in the cache.
template <int Bytes, bool InputAlpha>
void copyMappedPixels(const MirrorPass &pass, int y, int begin, int end, bool fetchingAhead) {
    const size_t rowBytes = (size_t)pass.width * Bytes;
    const uint8_t *inputRow = pass.input + (size_t)y * rowBytes;
    uint8_t *outputRow = pass.output + (size_t)y * rowBytes;
    const uint32_t *sourceRow = pass.mirror->sourceMap + (size_t)y * pass.width;
    int x = begin;
#ifdef LINE_MIRROR_AVX2
    if (vectorLevel() >= VectorLevel::avx2)
        x = copyMappedPixelsAvx2<Bytes, InputAlpha>(pass, sourceRow, inputRow, outputRow, begin, end, fetchingAhead);
#endif
    for (; x < end; x++) {
        if (fetchingAhead) fetchAhead<Bytes>(pass, sourceRow[x]);
        copyPixel<Bytes, InputAlpha>(pass, sourceRow[x], inputRow, outputRow, x);
    }
}

// Pixels [begin, end) of row y, all mirrored; `fetchingAhead` on the first
// row of a step.
template <int Bytes, bool InputAlpha>
void reflectPixels(const MirrorPass &pass, int y, int begin, int end, bool fetchingAhead) {
    int done = 0;
#ifdef LINE_MIRROR_AVX2
    const uint16_t *directions = tableEntries(pass, y, begin, end);
    if (pass.vectorSizes && directions && vectorLevel() >= VectorLevel::avx2)
        done = reflectPixelsAvx2<Bytes, InputAlpha>(pass, directions, y, begin, end - begin, fetchingAhead);
#endif
    reflectPixelsPlain<Bytes, InputAlpha>(pass, y, begin + done, end, fetchingAhead);
}

// Rows a step takes together, and the columns of a step.
constexpr int kRowsPerStep = 8;
constexpr int kColumnsPerStep = 256;

template <int Bytes, bool InputAlpha>
void mirrorRowsFor(const MirrorPass &pass, int rowBegin, int rowEnd, bool unmirroredToo) {
    const size_t rowBytes = (size_t)pass.width * Bytes;
    for (int first = rowBegin; first < rowEnd; first += kRowsPerStep) {
        const int last = minInt(first + kRowsPerStep, rowEnd);
        ColumnRun runs[kRowsPerStep];
        for (int y = first; y < last; y++) {
            // The pixels outside the run keep the input.
            const ColumnRun run = runs[y - first] = mirroredRunOf(pass, y);
            if (pass.mapUse == SourceMapUse::record) pass.mirror->mappedRuns[y] = run;
            if (!unmirroredToo) continue;
            const uint8_t *from = pass.input + (size_t)y * rowBytes;
            uint8_t *to = pass.output + (size_t)y * rowBytes;
            std::memcpy(to, from, (size_t)run.begin * Bytes);
            std::memcpy(to + (size_t)run.end * Bytes, from + (size_t)run.end * Bytes,
                        (size_t)(pass.width - run.end) * Bytes);
        }
        // Column steps outside, rows inside: a steep line turns rows into
        // columns, and the rows of a step then read neighbouring pixels of
        // the cache lines the first row brought in.
        for (int x0 = 0; x0 < pass.width; x0 += kColumnsPerStep) {
            const int x1 = minInt(x0 + kColumnsPerStep, pass.width);
            for (int y = first; y < last; y++) {
                const int begin = maxInt(x0, runs[y - first].begin), end = minInt(x1, runs[y - first].end);
                if (begin >= end) continue;
                if (pass.mapUse == SourceMapUse::replay)
                    copyMappedPixels<Bytes, InputAlpha>(pass, y, begin, end, y == first);
                else
                    reflectPixels<Bytes, InputAlpha>(pass, y, begin, end, y == first);
            }
        }
    }
}

MirrorPass mirrorPassOf(const SplitFold2Instance *mirror, const LineMirrorSetup &line, const uint8_t *input,
                        uint8_t *output, int width, int height, bool inputAlpha, SourceMapUse mapUse) {
    MirrorPass pass{mirror, line, input, output, width, height, inputAlpha, vectorSizedFrame(width, height),
                    mapUse, {0, 0}};
    // A step down by k rows moves the source by k (sin 2a, cos 2a), a the
    // line's direction.
    const double turned = 2.0 * (double)line.mirrorAngle * kTwoPi / 65536.0;
    for (int i = 0; i < 2; i++)
        pass.sourceAhead[i] = (int64_t)std::lround(kRowsAhead[i] * std::cos(turned)) * width +
                              std::lround(kRowsAhead[i] * std::sin(turned));
    return pass;
}

void mirrorRows(const MirrorPass &pass, int bytesPerPixel, int rowBegin, int rowEnd, bool unmirroredToo) {
    if (bytesPerPixel == 3)
        mirrorRowsFor<3, false>(pass, rowBegin, rowEnd, unmirroredToo);
    else if (pass.inputAlpha)
        mirrorRowsFor<4, true>(pass, rowBegin, rowEnd, unmirroredToo);
    else
        mirrorRowsFor<4, false>(pass, rowBegin, rowEnd, unmirroredToo);
}

}  // namespace

void lineMirrorRows(const SplitFold2Instance *mirror, const LineMirrorSetup &line, const uint8_t *input,
                    uint8_t *output, int width, int height, int bytesPerPixel, bool inputAlpha, int rowBegin,
                    int rowEnd, SourceMapUse mapUse) {
    mirrorRows(mirrorPassOf(mirror, line, input, output, width, height, inputAlpha, mapUse), bytesPerPixel, rowBegin,
               rowEnd, true);
}

void lineMirrorRuns(const SplitFold2Instance *mirror, const LineMirrorSetup &line, const uint8_t *input,
                    uint8_t *output, int width, int height, int bytesPerPixel, bool inputAlpha, int rowBegin,
                    int rowEnd, SourceMapUse mapUse) {
    mirrorRows(mirrorPassOf(mirror, line, input, output, width, height, inputAlpha, mapUse), bytesPerPixel, rowBegin,
               rowEnd, false);
}

void copyMirroredRuns(const SplitFold2Instance *mirror, const LineMirrorSetup &line, const uint8_t *from,
                      uint8_t *to, int width, int height, int bytesPerPixel, int rowBegin, int rowEnd,
                      SourceMapUse mapUse) {
    // Once recorded, the map's runs are the frame's.
    const MirrorPass pass = mirrorPassOf(mirror, line, from, to, width, height, false,
                                         mapUse == SourceMapUse::none ? mapUse : SourceMapUse::replay);
    const size_t rowBytes = (size_t)width * bytesPerPixel;
    for (int y = rowBegin; y < rowEnd; y++) {
        const ColumnRun run = mirroredRunOf(pass, y);
        const size_t at = (size_t)y * rowBytes + (size_t)run.begin * bytesPerPixel;
        std::memcpy(to + at, from + at, (size_t)(run.end - run.begin) * bytesPerPixel);
    }
}

// ---- The effect -----------------------------------------------------------

namespace {

bool sameLine(const LineMirrorSetup &a, const LineMirrorSetup &b) {
    return a.referenceX == b.referenceX && a.referenceY == b.referenceY && a.mirrorAngle == b.mirrorAngle;
}

// The sources depend on the line alone. A line held for a second frame is
// mapped as that frame works it out; from then on its frames copy through
// the map, at about half the cost. A line that moves every frame pays
// nothing for the map.
SourceMapUse sourceMapUseFor(const SplitFold2Instance *mirror, const LineMirrorSetup &line) {
    if (!mirror->sourceMap) return SourceMapUse::none;
    if (mirror->mapReady && sameLine(mirror->mappedLine, line)) return SourceMapUse::replay;
    if (mirror->previousLineSeen && sameLine(mirror->previousLine, line)) return SourceMapUse::record;
    return SourceMapUse::none;
}

}  // namespace

uint32_t splitFold2Create(PluginInstance *instance) {
    SplitFold2Instance *mirror = effectOf<SplitFold2Instance>(instance);
    const int width = instanceWidth(instance);
    const int height = instanceHeight(instance);
    const size_t bytes = frameBytes(width, height, instanceBytesPerPixel(instance));
    mirror->workFrame = bytes ? (uint8_t *)allocZeroed(bytes, 1) : nullptr;
    if (!mirror->workFrame) return FF_FAIL;
    if (!buildAngleTable(mirror, width, height)) return FF_FAIL;
    if (!buildSinCosTable(mirror)) return FF_FAIL;
    if (vectorSizedFrame(width, height)) {
        mirror->sourceMap = (uint32_t *)allocZeroed((size_t)width * height, sizeof(uint32_t));
        mirror->mappedRuns = (ColumnRun *)allocZeroed((size_t)height, sizeof(ColumnRun));
        if (!mirror->sourceMap || !mirror->mappedRuns) return FF_FAIL;
    }
    return FF_SUCCESS;
}

void splitFold2Release(PluginInstance *instance) {
    SplitFold2Instance *mirror = effectOf<SplitFold2Instance>(instance);
    freeBuffer(mirror->workFrame);
    mirror->workFrame = nullptr;
    freeBuffer(mirror->angleTable);
    mirror->angleTable = nullptr;
    freeBuffer(mirror->sinCosTable);
    mirror->sinCosTable = nullptr;
    freeBuffer(mirror->sourceMap);
    mirror->sourceMap = nullptr;
    freeBuffer(mirror->mappedRuns);
    mirror->mappedRuns = nullptr;
    mirror->mapReady = false;
    mirror->previousLineSeen = false;
}

uint32_t splitFold2ProcessFrame(PluginInstance *instance, MultiFrame *frames) {
    SplitFold2Instance *mirror = effectOf<SplitFold2Instance>(instance);
    const FrameRecord *input = frames->inputs[0];
    FrameRecord *output = frames->outputs[0];
    const int width = instanceWidth(instance);
    const int height = instanceHeight(instance);
    const int bytesPerPixel = input->bytesPerPixel;
    // Only a host's own frame set can carry another pixel size, or an
    // output record whose size differs from the input's; the mirror and the
    // mix would then step over the buffers at the wrong size.
    if (!frameRecordsMatchInstance(instance, frames)) return FF_FAIL;

    const LineMirrorSetup line =
        lineMirrorSetup(width, height, paramValue(instance, paramX1), paramValue(instance, paramY1),
                        paramValue(instance, paramX2), paramValue(instance, paramY2));
    const int amount = (int)(paramValue(instance, paramFxAmount) * 255.0f);
    const SourceMapUse mapUse = sourceMapUseFor(mirror, line);

    // Every pixel of the work frame is written below, so it needs no
    // clearing first.
    const uint8_t *in = input->data;
    uint8_t *out = output->data;
    uint8_t *mirrored = mirror->workFrame;
    const int blocks = rowBlockCount(height);
    const bool separate = !buffersOverlap(in, out, frameBytes(width, height, bytesPerPixel));
    // Mirroring costs some 1.7 ns a pixel (nearly all of it on the
    // reflected side), the mix about 0.4 more: with 250000 pixels a thread
    // gets about half a millisecond.
    const int threads = rowTeamSize((size_t)width * (size_t)height, 250000);
    if (separate && amount == kFullAmount) {
        // The full amount gives the mirror with the input's alpha: it goes
        // straight to the output.
        parallelFor(blocks, threads, [&](int block) {
            lineMirrorRows(mirror, line, in, out, width, height, bytesPerPixel, true, rowBlockBegin(block),
                           rowBlockEnd(block, height), mapUse);
        });
    } else if (separate) {
        // Each block is mirrored and mixed while its rows are still cached.
        parallelFor(blocks, threads, [&](int block) {
            const int begin = rowBlockBegin(block), end = rowBlockEnd(block, height);
            lineMirrorRows(mirror, line, in, mirrored, width, height, bytesPerPixel, false, begin, end, mapUse);
            fxMixRows(FxMixForm::standard, out, in, mirrored, width, bytesPerPixel, amount, begin, end);
        });
    } else if (amount == kFullAmount && in == out) {
        // The output is the input, whose unmirrored pixels are the
        // result already. The mirrored ones may read any input row: all of
        // them go to the work frame first, and then over.
        parallelFor(blocks, threads, [&](int block) {
            lineMirrorRuns(mirror, line, in, mirrored, width, height, bytesPerPixel, true, rowBlockBegin(block),
                           rowBlockEnd(block, height), mapUse);
        });
        parallelFor(blocks, threads, [&](int block) {
            copyMirroredRuns(mirror, line, mirrored, out, width, height, bytesPerPixel, rowBlockBegin(block),
                             rowBlockEnd(block, height), mapUse);
        });
    } else {
        // The output shares the input's memory: every input row must be
        // mirrored before any output row is written.
        parallelFor(blocks, threads, [&](int block) {
            lineMirrorRows(mirror, line, in, mirrored, width, height, bytesPerPixel, false, rowBlockBegin(block),
                           rowBlockEnd(block, height), mapUse);
        });
        fxMix(FxMixForm::standard, out, in, mirrored, width, height, bytesPerPixel, amount, 1, alphaOver, alphaPlus,
              1);
    }
    if (mapUse == SourceMapUse::record) {
        mirror->mappedLine = line;
        mirror->mapReady = true;
    }
    mirror->previousLine = line;
    mirror->previousLineSeen = true;
    return FF_SUCCESS;
}
