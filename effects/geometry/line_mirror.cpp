// Line mirror. The two points span a box; the line is its falling diagonal,
// extended backwards to the frame border to find a reference point. Per
// pixel, the direction from the reference point (angle table) decides the
// side, and a reflection (sine and cosine table) gives the source pixel,
// folded back into the frame. The mirrored frame is mixed with the input by
// "FX Amount" (over for 3-byte, plus for 4-byte pixels).
#include "effects/geometry/line_mirror.h"

#include "framework/parallel.h"
#include "framework/row_blocks.h"
#include "framework/vector_clones.h"
#include "framework/effect_math.h"

#include <cmath>
#include <cstring>

namespace {

enum { paramX1 = 0, paramY1 = 1, paramX2 = 2, paramY2 = 3, paramFxAmount = 4 };

inline int minInt(int a, int b) { return a < b ? a : b; }

// Pixels are taken in spans of one row: first every source position of the
// span is worked out, then the span is copied.
constexpr int kSpan = 256;

// Beyond these sizes offsets and reflections may leave the ranges that the
// vector pass below keeps in 32 bits; such frames take the scalar pass.
constexpr int kVectorSizeLimit = 1 << 24;

// One reflection at each end, as foldIndex gives it for |v| <= 2n - 1; a
// negative result means v lay further out.
inline int32_t foldOnce(int32_t v, int32_t n) {
    v = v < 0 ? -v : v;
    return v >= n ? 2 * n - 1 - v : v;
}

// Source columns and rows of the pixels x0 .. x0 + count - 1 of row y, all
// of whose directions are in the table (`directions`, one per pixel).
// Branch-free so that it vectorises: the reflection is worked out for
// every pixel and kept where the pixel lies on the mirrored side. The
// float steps are the scalar pass's, one by one. One reflection at each
// end folds every |v| up to 2n - 1 exactly as foldIndex does; a pixel
// reflected further out (a negative result) makes the span return true,
// and the caller redoes the span with the scalar pass.
ORV_VECTOR_CLONES bool reflectSpan(const uint16_t *__restrict directions, uint32_t mirrorAngle,
                                        const float *__restrict sinCos, int32_t referenceX, int32_t referenceY,
                                        int32_t x0, int32_t y, int32_t width, int32_t height, int count,
                                        int32_t *__restrict sourceX, int32_t *__restrict sourceY) {
    const float foy = (float)(y - referenceY);
    int32_t beyond = 0;
    for (int i = 0; i < count; i++) {
        const uint32_t relative = ((uint32_t)directions[i] - mirrorAngle) & 0xFFFFu;
        const uint32_t slot = relative & 0x7FFFu;
        const float s = sinCos[4 * slot];
        const float c = sinCos[4 * slot + 1];
        const float fox = (float)(x0 + i - referenceX);
        const float reflectedX = c * fox - s * foy;
        const float reflectedY = c * foy + s * fox;
        const int32_t fx = foldOnce(referenceX - (int32_t)reflectedX, width);
        const int32_t fy = foldOnce(referenceY - (int32_t)reflectedY, height);
        const bool mirrored = relative < 32768u;
        sourceX[i] = mirrored ? fx : x0 + i;
        sourceY[i] = mirrored ? fy : y;
        beyond |= sourceX[i] | sourceY[i];
    }
    return beyond < 0;
}

// The general pass, one pixel at a time: directions beyond the table are
// computed, and reflections are folded however far out they land.
void reflectSpanScalar(const SplitFold2Instance *mirror, const LineMirrorSetup &line, int x0, int y, int width,
                       int height, int count, int32_t *sourceX, int32_t *sourceY) {
    const int centreX = mirror->angleTableCentreX, centreY = mirror->angleTableCentreY;
    const int oy = y - line.referenceY;
    const bool rowInTable = oy >= -centreY && oy < mirror->angleTableHeight - centreY;
    const uint16_t *tableRow =
        rowInTable ? mirror->angleTable + (size_t)(oy + centreY) * mirror->angleTableWidth + centreX : nullptr;
    const float foy = (float)oy;
    for (int i = 0; i < count; i++) {
        const int x = x0 + i;
        const int ox = x - line.referenceX;
        const uint32_t direction = (rowInTable && ox >= -centreX && ox < mirror->angleTableWidth - centreX)
                                       ? tableRow[ox]
                                       : (uint32_t)lineAngleOfOffset(ox, oy);
        const uint32_t relative = (direction - (uint32_t)line.mirrorAngle) & 0xFFFFu;
        if (relative >= 32768u) {
            sourceX[i] = x;
            sourceY[i] = y;
            continue;
        }
        // The doubled angle turns the offset into its reflection.
        const float s = mirror->sinCosTable[4 * relative];
        const float c = mirror->sinCosTable[4 * relative + 1];
        const float fox = (float)ox;
        const float reflectedX = c * fox - s * foy;
        const float reflectedY = c * foy + s * fox;
        sourceX[i] = foldIndex((int64_t)line.referenceX - (int64_t)reflectedX, width);
        sourceY[i] = foldIndex((int64_t)line.referenceY - (int64_t)reflectedY, height);
    }
}

template <int bytesPerPixel>
void mirrorRowsFor(const SplitFold2Instance *mirror, const LineMirrorSetup &line, const uint8_t *input,
                   uint8_t *mirrored, int width, int height, int rowBegin, int rowEnd) {
    const int centreX = mirror->angleTableCentreX, centreY = mirror->angleTableCentreY;
    const bool vectorSizes = width < kVectorSizeLimit && height < kVectorSizeLimit;
    const size_t rowBytes = (size_t)width * bytesPerPixel;
    int32_t sourceX[kSpan], sourceY[kSpan];
    // Column spans outside, rows inside: a steep line turns rows into
    // columns, and the rows of a block then read neighbouring pixels of the
    // cache lines the first row brought in.
    for (int x0 = 0; x0 < width; x0 += kSpan) {
        const int count = width - x0 < kSpan ? width - x0 : kSpan;
        const int firstOx = x0 - line.referenceX;
        const bool columnsInTable = vectorSizes && firstOx >= -centreX && firstOx + count <= mirror->angleTableWidth - centreX;
        for (int y = rowBegin; y < rowEnd; y++) {
            const int oy = y - line.referenceY;
            const bool inTable = columnsInTable && oy >= -centreY && oy < mirror->angleTableHeight - centreY;
            if (!inTable ||
                reflectSpan(mirror->angleTable + (size_t)(oy + centreY) * mirror->angleTableWidth + centreX + firstOx,
                            (uint32_t)line.mirrorAngle, mirror->sinCosTable, line.referenceX, line.referenceY, x0, y,
                            width, height, count, sourceX, sourceY))
                reflectSpanScalar(mirror, line, x0, y, width, height, count, sourceX, sourceY);
            uint8_t *destination = mirrored + (size_t)y * rowBytes + (size_t)x0 * bytesPerPixel;
            for (int i = 0; i < count; i++)
                std::memcpy(destination + (size_t)i * bytesPerPixel,
                            input + (size_t)sourceY[i] * rowBytes + (size_t)sourceX[i] * bytesPerPixel,
                            bytesPerPixel);
        }
    }
}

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

void lineMirrorRows(const SplitFold2Instance *mirror, const LineMirrorSetup &line, const uint8_t *input,
                    uint8_t *mirrored, int width, int height, int bytesPerPixel, int rowBegin, int rowEnd) {
    if (bytesPerPixel == 4)
        mirrorRowsFor<4>(mirror, line, input, mirrored, width, height, rowBegin, rowEnd);
    else
        mirrorRowsFor<3>(mirror, line, input, mirrored, width, height, rowBegin, rowEnd);
}

uint32_t splitFold2Create(PluginInstance *instance) {
    SplitFold2Instance *mirror = effectOf<SplitFold2Instance>(instance);
    const int width = instanceWidth(instance);
    const int height = instanceHeight(instance);
    const size_t bytes = frameBytes(width, height, instanceBytesPerPixel(instance));
    mirror->workFrame = bytes ? (uint8_t *)allocZeroed(bytes, 1) : nullptr;
    if (!mirror->workFrame) return FF_FAIL;
    if (!buildAngleTable(mirror, width, height)) return FF_FAIL;
    if (!buildSinCosTable(mirror)) return FF_FAIL;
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

    // Every pixel of the work frame is written below, so it needs no
    // clearing first.
    const uint8_t *in = input->data;
    uint8_t *out = output->data;
    uint8_t *mirrored = mirror->workFrame;
    const int blocks = rowBlockCount(height);
    const bool separate = !buffersOverlap(in, out, frameBytes(width, height, bytesPerPixel));
    // Mirroring costs some 3.5 ns a pixel, the mix as much again: with
    // 150000 pixels a thread gets about half a millisecond.
    const int threads = rowTeamSize((size_t)width * (size_t)height, 150000);
    if (separate && amount == kFullAmount) {
        // The full amount gives the mirror with the input's alpha: it goes
        // straight to the output.
        parallelFor(blocks, threads, [&](int block) {
            const int begin = rowBlockBegin(block), end = rowBlockEnd(block, height);
            lineMirrorRows(mirror, line, in, out, width, height, bytesPerPixel, begin, end);
            if (bytesPerPixel == 4) keepInputAlpha(in, out, width, begin, end);
        });
    } else if (separate) {
        // Each block is mirrored and mixed while its rows are still cached.
        parallelFor(blocks, threads, [&](int block) {
            const int begin = rowBlockBegin(block), end = rowBlockEnd(block, height);
            lineMirrorRows(mirror, line, in, mirrored, width, height, bytesPerPixel, begin, end);
            fxMixRows(FxMixForm::standard, out, in, mirrored, width, bytesPerPixel, amount, begin, end);
        });
    } else {
        // The output shares the input's memory: every input row must be
        // mirrored before any output row is written.
        parallelFor(blocks, threads, [&](int block) {
            lineMirrorRows(mirror, line, in, mirrored, width, height, bytesPerPixel, rowBlockBegin(block),
                           rowBlockEnd(block, height));
        });
        fxMix(FxMixForm::standard, out, in, mirrored, width, height, bytesPerPixel, amount, 1, alphaOver, alphaPlus,
              1);
    }
    return FF_SUCCESS;
}
