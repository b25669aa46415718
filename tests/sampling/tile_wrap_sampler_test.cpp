// The rotated-rectangle walk: builder values worked by hand at theta 0
// (where sine and cosine are exact), the wrap rules, and every sampled
// index against a slow oracle that uses 64-bit sums, explicit low-word
// truncation and an explicit floored remainder.
#include "effects/sampling/tile_wrap_sampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Frame size for a walk: the oracle wraps columns by the width and rows by the height, and an
// index is column plus row times width.
struct Frame {
    int width, height;
};

// The walk the feedback effects build: rectangle, output and source are
// the frame, bias twice its size.
WarpWalk frameWalk(Frame f, float sX, float sY, float theta, float ox, float oy, int wobble) {
    // At theta 0 the sine is exactly 0 and the cosine exactly 1, which is what lets the builder
    // test below give its values to the last unit.
    const WarpCorners k =
        mapWarpCorners(sX, sY, std::sin(theta), std::cos(theta), ox, oy, wobble, f.width, f.height);
    // Positions and steps are in 1/65536 pixel units, with the bias added to the origin. The
    // identity walk of 640x480 about its centre starts at 1280 x 65536 = 83886080 and 960 x 65536,
    // the bias alone, because its top-left corner maps to 0,0.
    return buildWarpWalk(k, f.width, f.height, 2.0 * f.width, 2.0 * f.height);
}

// At theta 0 a step is the scale times 65536, truncated: 0.96 gives 62914 and about 1.004 gives
// 65798. The mirror starts at 1920 pixels, which is bias 1280 plus its flipped corner at 640. Zero
// scale sits on the centre, 1280 + 320 = 1600 pixels.
TEST(TileWrapSampler, WalkBuilderReferenceValues) {
    struct Case {
        const char *what;
        Frame frame;
        float sX, sY, ox, oy;
        int64_t originX, originY, stepColX, stepColY, stepRowX, stepRowY;
    };
    const float loopScale = (0.49f - 0.5f) * 4.0f + 1.0f;   // OrvEchoLoop1 "Scale X" default
    const float prismScale = (0.52f - 0.5f) * 0.2f + 1.0f;  // OrvEchoPrism1 default
    const Case cases[] = {
        {"identity", {640, 480}, 1, 1, 320, 240, 83886080, 62914560, 65536, 0, 0, 65536},
        // A float origin sum gives 254174816 / 142973344, all-double 254174822.
        {"echo loop defaults", {1920, 1080}, loopScale, loopScale, 960, 540, 254174820, 142973336, 62914, 0, 0,
         62914},
        {"echo prism defaults", {1920, 1080}, prismScale, prismScale, 960, 540, 251406584, 141416204, 65798, 0, 0,
         65798},
        {"zero scale", {640, 480}, 0, 0, 320, 240, 104857600, 78643200, 0, 0, 0, 0},
        {"mirrored", {640, 480}, -1, 1, 320, 240, 125829120, 62914560, -65536, 0, 0, 65536},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Unrotated and without wobble, so only scale, centre and bias shape the walk.
        const WarpWalk w = frameWalk(c.frame, c.sX, c.sY, 0.0f, c.ox, c.oy, 0);
        EXPECT_EQ(w.originX, c.originX);
        EXPECT_EQ(w.originY, c.originY);
        EXPECT_EQ(w.stepColX, c.stepColX);
        EXPECT_EQ(w.stepColY, c.stepColY);
        EXPECT_EQ(w.stepRowX, c.stepRowX);
        EXPECT_EQ(w.stepRowY, c.stepRowY);
    }
}

TEST(TileWrapSampler, StepsTruncateTowardZero) {
    // 0.3 x 65536 = 19660.8: a negative step must truncate to -19660.
    const WarpCorners k = {0.0f, 0.0f, -3.0f, 0.0f, 0.0f, 3.0f};
    // Zero bias and a 10x10 output. Flooring instead of truncating would give -19661 for the
    // column step.
    const WarpWalk w = buildWarpWalk(k, 10, 10, 0.0, 0.0);
    EXPECT_EQ(w.stepColX, -19660);
    EXPECT_EQ(w.stepRowY, 19660);
}

TEST(TileWrapSampler, OversizedOriginKeepsLowWord) {
    // The identity walk of a 16384-wide frame puts its origin at exactly
    // 2^31: no 32-bit conversion, the low word read as a signed position is
    // -32768, which is still column 0 modulo the width.
    const Frame f{16384, 2};
    // Scale 1 about the centre 8192,1 maps the top-left corner to 0, and the bias is 2 x 16384 =
    // 32768 pixels, so the origin is 32768 x 65536.
    const WarpWalk w = frameWalk(f, 1, 1, 0, 8192, 1, 0);
    EXPECT_EQ(w.originX, int64_t{1} << 31);
    // lowWords keeps only the low 32 bits of each origin and step.
    const WarpWalk32 w32 = lowWords(w);
    EXPECT_EQ(w32.originX, 0x80000000u);
    // The origin row is bias 4 plus 0, and with j = 1 that gives 5, which wraps to row 1 of 2.
    // Column -32768 + i wraps to i, so the index is 16384 + i.
    for (uint32_t i : {0u, 1u, 8191u, 16383u})
        EXPECT_EQ(walkSourceIndex(w32, i, 1, WrapRule::modulo, f.width, f.height), 16384u + i);
}

TEST(TileWrapSampler, DegenerateValuesConvertWithoutUndefinedBehaviour) {
    // Not-a-number and doubles far outside the 64-bit range come back as 0, and finite values
    // truncate toward zero.
    EXPECT_EQ(truncToInt64(std::nan("")), 0);
    EXPECT_EQ(truncToInt64(1e300), 0);
    EXPECT_EQ(truncToInt64(-1e300), 0);
    EXPECT_EQ(truncToInt64(-2.9), -2);
    const WarpCorners k = {0, 0, 5, 0, 0, 5};
    // With no columns or rows to spread the span over, the steps must come out 0.
    const WarpWalk w = buildWarpWalk(k, 0, 0, 0.0, 0.0);  // empty output
    EXPECT_EQ(w.stepColX, 0);
    EXPECT_EQ(w.stepRowY, 0);
}

TEST(TileWrapSampler, WrapRules) {
    struct Case {
        WrapRule rule;
        int32_t position;  // the shifted accumulator: signed for modulo, 0..65535 for subtract
        int size;
        int expected;
    };
    // Modulo reads the high half as signed and takes a floored remainder, so -143 in 480 gives 337
    // and -32768 in 7 gives 6. Subtract reads it as 0..65535 and reduces it by the size, so 65535
    // gives 255 in 640 and stays 65535 in 70000.
    const Case cases[] = {
        {WrapRule::modulo, 5, 640, 5},           {WrapRule::modulo, 1285, 640, 5},
        {WrapRule::modulo, -1, 640, 639},        {WrapRule::modulo, -143, 480, 337},
        {WrapRule::modulo, -1280, 640, 0},       {WrapRule::modulo, -32768, 7, 6},
        {WrapRule::modulo, 32767, 1, 0},         {WrapRule::subtract, 5, 640, 5},
        // Position -1 is 65535 for unsigned accumulators: not width - 1.
        {WrapRule::subtract, 65535, 640, 255},   {WrapRule::subtract, 65535, 256, 255},
        {WrapRule::subtract, 65535, 1, 0},       {WrapRule::subtract, 1925, 1920, 5},
        {WrapRule::subtract, 65535, 70000, 65535},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "position " << c.position << " size " << c.size);
        // The position goes into the high half and 0x1234 into the low half, so the wrap must
        // ignore the fraction bits.
        const uint32_t accumulator = (uint32_t)c.position << 16 | 0x1234u;
        EXPECT_EQ(wrapAccumulator(accumulator, c.rule, c.size), c.expected);
        if (c.rule == WrapRule::modulo)
            EXPECT_EQ(wrapModulo(c.position, c.size), c.expected);
        else
            EXPECT_EQ(wrapSubtract((uint32_t)c.position, c.size), c.expected);
    }
}

// Independent forms: explicit floor and floored remainder in 64 bits.
int64_t floorDiv(int64_t a, int64_t b) { return (a - (((a % b) + b) % b)) / b; }
// Gives a result in 0..b-1 for positive b: -1 mod 640 is (-1 + 640) % 640 = 639, where a plain %
// would give -1.
int64_t floorMod(int64_t a, int64_t b) { return ((a % b) + b) % b; }

// Sums the walk exactly in 64 bits, keeps the low word as the sampler's 32-bit accumulator would
// hold it, and wraps its pixel part by the chosen rule.
int64_t oracleCoordinate(int64_t origin, int64_t stepRow, int64_t stepCol, int64_t j, int64_t i, WrapRule rule,
                         int size) {
    const int64_t exact = origin + j * stepRow + i * stepCol;
    // Only the low 32 bits of the exact sum are kept, matching the words that lowWords leaves.
    const uint32_t low = (uint32_t)((uint64_t)exact & 0xFFFFFFFFu);
    if (rule == WrapRule::modulo) {
        // Reads the low word as two's complement: 0x80000000 becomes -2^31, whose floored division
        // by 65536 is position -32768.
        const int64_t asSigned = low >= 0x80000000u ? (int64_t)low - (int64_t{1} << 32) : (int64_t)low;
        return floorMod(floorDiv(asSigned, 65536), size);
    }
    // Subtract takes the high half as 0..65535 and reduces it by the size.
    return (int64_t)(low / 65536u) % size;
}

TEST(TileWrapSampler, WrapTableMatchesOracleForEveryAccumulatorHalf) {
    std::vector<uint32_t> table(kWrapTableEntries);
    for (WrapRule rule : {WrapRule::modulo, WrapRule::subtract}) {
        for (int size : {1, 2, 7, 480, 640, 1920, 65535, 65536, 70000}) {
            fillWrapTable(table.data(), rule, size);
            int mismatches = 0;
            // Slot k stands for an accumulator whose high half is k, so the oracle gets k << 16
            // with zero steps. Sizes 65535 to 70000 sit at and past the 16-bit position range.
            for (uint32_t k = 0; k < kWrapTableEntries; ++k)
                mismatches += (int64_t)table[k] != oracleCoordinate((int64_t)k << 16, 0, 0, 0, 0, rule, size);
            EXPECT_EQ(mismatches, 0) << "size " << size;
        }
    }
}

// Every index of a walk, through the plain form and through the tables,
// against the oracle.
void expectWalkMatchesOracle(Frame f, float sX, float sY, float theta, float ox, float oy, int wobble,
                             WrapRule rule, const std::vector<uint32_t> &columns,
                             const std::vector<uint32_t> &rows) {
    const WarpWalk w = frameWalk(f, sX, sY, theta, ox, oy, wobble);
    // The plain and tabled paths work on the 32-bit words, while the oracle sums the full 64-bit
    // walk.
    const WarpWalk32 w32 = lowWords(w);
    int mismatches = 0;
    for (int j = 0; j < f.height; ++j) {
        for (int i = 0; i < f.width; ++i) {
            const int64_t sx = oracleCoordinate(w.originX, w.stepRowX, w.stepColX, j, i, rule, f.width);
            const int64_t sy = oracleCoordinate(w.originY, w.stepRowY, w.stepColY, j, i, rule, f.height);
            // Row-major index of the wrapped source pixel.
            const size_t expected = (size_t)(sx + sy * f.width);
            const size_t plain = walkSourceIndex(w32, i, j, rule, f.width, f.height);
            const uint32_t accX = walkAccumulator(w32.originX, w32.stepRowX, w32.stepColX, j, i);
            const uint32_t accY = walkAccumulator(w32.originY, w32.stepRowY, w32.stepColY, j, i);
            // Tabled path: wrapTableSlot picks each accumulator's slot, in a column table filled
            // for the width and a row table filled for the height.
            const size_t tabled =
                columns[wrapTableSlot(accX)] + (size_t)rows[wrapTableSlot(accY)] * (size_t)f.width;
            // A pixel also counts as a mismatch when the expected index falls outside the frame.
            mismatches += plain != expected || tabled != expected || expected >= (size_t)f.width * f.height;
        }
    }
    EXPECT_EQ(mismatches, 0) << f.width << "x" << f.height << " sX " << sX << " sY " << sY << " theta " << theta
                             << " centre " << ox << "," << oy << " wobble " << wobble << " rule "
                             << (int)rule;
}

TEST(TileWrapSampler, EveryIndexMatchesOracleOverGrid) {
    // One-pixel frames, a single row or column, an odd size and a width above 4096.
    const Frame frames[] = {{1, 1}, {1, 7}, {7, 1}, {37, 23}, {4097, 3}};
    const float scales[] = {-1.0f, 0.0f, 0.5f, 1.0f, 3.0f};
    // 30 degrees in radians, rounded to float as the walk's theta.
    const float thirty = (float)(30.0 * 3.141592653589793 / 180.0);
    const float angles[] = {0.0f, thirty, -thirty};
    std::vector<uint32_t> columns(kWrapTableEntries), rows(kWrapTableEntries);
    for (WrapRule rule : {WrapRule::modulo, WrapRule::subtract}) {
        for (Frame f : frames) {
            fillWrapTable(columns.data(), rule, f.width);
            fillWrapTable(rows.data(), rule, f.height);
            const float W = (float)f.width, H = (float)f.height;
            // Centres at the middle, at both corners and far outside the frame, so biased
            // positions run well past either edge. Scale 0.5 is paired with 3 on the vertical
            // axis, so that the two axes differ.
            const float centres[][2] = {{W / 2, H / 2}, {0, 0}, {W, H}, {-3 * W, 2.5f * H}};
            for (float sX : scales)
                for (float theta : angles)
                    for (const auto &centre : centres)
                        for (int wobble : {0, 20})
                            expectWalkMatchesOracle(f, sX, sX == 0.5f ? 3.0f : sX, theta, centre[0], centre[1],
                                                    wobble, rule, columns, rows);
        }
    }
}

TEST(TileWrapSampler, ScaledRotatedWalkAboutCornerWrapsNegativeRows) {
    // Scale 3, 30 degrees about the top-left corner of 640x480: the biased
    // rows near the top right fall to -143, which a truncating remainder
    // would turn into a negative index.
    const Frame f{640, 480};
    const float theta = (float)(30.0 * 3.141592653589793 / 180.0);
    const WarpWalk32 w = lowWords(frameWalk(f, 3, 3, theta, 0, 0, 0));
    int lowest = 0;
    for (int j = 0; j < f.height; ++j)
        for (int i = 0; i < f.width; ++i)
            lowest = std::min(lowest, (int32_t)walkAccumulator(w.originY, w.stepRowY, w.stepColY, j, i) >> 16);
    EXPECT_EQ(lowest, -143);
    std::vector<uint32_t> columns(kWrapTableEntries), rows(kWrapTableEntries);
    fillWrapTable(columns.data(), WrapRule::modulo, f.width);
    fillWrapTable(rows.data(), WrapRule::modulo, f.height);
    // Every index of this walk must still land inside the frame under the floored modulo.
    expectWalkMatchesOracle(f, 3, 3, theta, 0, 0, 0, WrapRule::modulo, columns, rows);
}

TEST(TileWrapSampler, IdentityZeroScaleAndMirror) {
    const Frame f{640, 480};
    const WarpWalk32 identity = lowWords(frameWalk(f, 1, 1, 0, 320, 240, 0));
    const WarpWalk32 flat = lowWords(frameWalk(f, 0, 0, 0, 320, 240, 0));
    const WarpWalk32 mirror = lowWords(frameWalk(f, -1, 1, 0, 320, 240, 0));
    const size_t centre = 320 + 240 * 640;  // P00 of a zero-size rectangle
    // A sparse sweep that visits every seventh row and every third column.
    for (int j = 0; j < f.height; j += 7) {
        for (int i = 0; i < f.width; i += 3) {
            EXPECT_EQ(walkSourceIndex(identity, i, j, WrapRule::modulo, 640, 480), (size_t)(i + j * 640));
            // Zero scale: every output pixel reads the centre.
            EXPECT_EQ(walkSourceIndex(flat, i, j, WrapRule::modulo, 640, 480), centre);
            // The mirror starts at column 640 and steps back one pixel per column, so column 0
            // reads 0 and column 1 reads 639.
            EXPECT_EQ(walkSourceIndex(mirror, i, j, WrapRule::modulo, 640, 480), (size_t)((640 - i) % 640 + j * 640));
        }
    }
}

}  // namespace
