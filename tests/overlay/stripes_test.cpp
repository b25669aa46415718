// Stripes: the tone table at worked values (including where single and
// double precision differ, and "Contrast" 0), the stripe pattern and the
// blend floors on frames, thread independence and host records.
#include "effects/overlay/stripes.h"
#include "overlay_test_support.h"

#include <cmath>
#include <limits>

extern const EffectDescriptor orvBandLines1;

using namespace overlaytest;

namespace {

enum { pContrast = 0, pBrightMul, pBrightAdd, pBlend };

std::vector<uint16_t> tableFor(float contrast, float brightMul, float brightAdd) {
    const float values[4] = {contrast, brightMul, brightAdd, 0.0f};
    std::vector<uint16_t> table(kToneTableSize);
    buildToneTable(toneParameters(values), table.data());
    return table;
}

TEST(ToneTable, DefaultsGiveTheWorkedCurve) {
    const float values[4] = {0.6f, 0.95f, 0.22f, 0.0f};
    const ToneParameters tone = toneParameters(values);
    EXPECT_EQ(972, tone.toneGain);
    EXPECT_EQ(-143, tone.toneOffset);  // -143.36 truncated toward zero
    const ToneCuts cuts = toneCuts(tone.contrastAngle);
    EXPECT_EQ(35, cuts.lowCut);
    EXPECT_EQ(220, cuts.highCut);
    const std::vector<uint16_t> table = tableFor(0.6f, 0.95f, 0.22f);
    for (int i = 0; i <= 61; i++) EXPECT_EQ(0, table[i]) << i;
    EXPECT_EQ(1, table[62]);
    EXPECT_EQ(251, table[110]);
    for (int i = 111; i < 256; i++) EXPECT_EQ(255, table[i]) << i;
}

// "Bright Mul" 0.25 and "Bright Add" 0.5 make the table the curve itself.
TEST(ToneTable, CurveValuesAtWorkedSettings) {
    struct Case {
        const char *what;
        float contrast, brightMul, brightAdd;
        int index;
        uint16_t value;
    } cases[] = {
        // The angle rounded to single precision: an all-double chain gives
        // 77, 179 and 91, and 149 at the default brightness.
        {"single-precision angle, below the centre", 0.3252f, 0.25f, 0.5f, 37, 78},
        {"single-precision angle, above the centre", 0.3252f, 0.25f, 0.5f, 219, 178},
        {"single-precision angle, index 0", 0.17914f, 0.25f, 0.5f, 0, 92},
        {"single-precision angle, default brightness", 0.3252f, 0.95f, 0.22f, 37, 153},
        {"contrast 1 is a step: below", 1.0f, 0.25f, 0.5f, 127, 0},
        {"contrast 1 is a step: at 128", 1.0f, 0.25f, 0.5f, 128, 255},
        {"no gain leaves the offset, clamped", 0.6f, 0.0f, 0.22f, 200, 0},
        {"no gain, positive offset", 0.6f, 0.0f, 0.75f, 3, 128},
        {"full offset", 0.6f, 0.95f, 1.0f, 0, 255},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.value, tableFor(c.contrast, c.brightMul, c.brightAdd)[c.index]) << c.what;
}

// At "Contrast" 0 the slope is about -2.3e7 and both cuts leave the
// 32-bit range; they convert as an x86 build converts (-2147483648), so
// every index passes the first test: 255 everywhere, with no undefined
// conversion (the sanitizer build checks float-cast-overflow).
TEST(ToneTable, ContrastZeroConvertsTheCutsLikeX86) {
    const float values[4] = {0.0f, 0.25f, 0.5f, 0.0f};
    const ToneCuts cuts = toneCuts(toneParameters(values).contrastAngle);
    EXPECT_LT(cuts.slope, -1e7);
    EXPECT_EQ(INT32_MIN, cuts.lowCut);
    EXPECT_EQ(INT32_MIN, cuts.highCut);
    const std::vector<uint16_t> table = tableFor(0.0f, 0.25f, 0.5f);
    for (int i = 0; i < 256; i++) EXPECT_EQ(255, table[i]) << i;
    // The smallest values above 0 still give an angle below pi/2 and the
    // flat curve through 128.
    EXPECT_EQ(128, tableFor(1e-7f, 0.25f, 0.5f)[0]);

    struct Conversion {
        double value;
        int32_t expected;
    } conversions[] = {
        {-100.39, -100}, {100.99, 100}, {2147483647.9, 2147483647}, {-2147483648.9, INT32_MIN},
        {2147483648.0, INT32_MIN}, {-2147483649.0, INT32_MIN}, {2.93e9, INT32_MIN}, {-2.93e9, INT32_MIN},
        {std::numeric_limits<double>::quiet_NaN(), INT32_MIN}, {std::numeric_limits<double>::infinity(), INT32_MIN},
    };
    for (const Conversion &c : conversions) EXPECT_EQ(c.expected, truncToInt32Indefinite(c.value)) << c.value;
}

int stripeLevelOf(int c, int y) {
    const int phase = y % 6;
    return phase == 0 ? c >> 2 : (phase == 1 || phase == 5) ? c >> 1 : (phase == 2 || phase == 4) ? (3 * c) >> 2 : c;
}

// With Blend 0 the output is the stripe pattern: a quarter, a half, three
// quarters, full, three quarters, a half, from the first row in memory;
// alpha copied.
TEST(StripeFrames, PatternWithoutBlend) {
    const int sizes[][2] = {{5, 13}, {7, 37}};
    for (const auto &size : sizes)
        for (uint32_t depth : {FF_DEPTH_24, FF_DEPTH_32}) {
            const int w = size[0], h = size[1];
            Instance inst;
            ASSERT_TRUE(inst.create(orvBandLines1, w, h, depth, 2));
            const int bpp = inst.bytesPerPixel;
            std::vector<uint8_t> input = noiseFrame(w, h, bpp, 11);
            input[0] = 1, input[1] = 2, input[2] = 3;  // small bytes: (3 * 1) >> 2 is 0, not 1
            const std::vector<uint8_t> out = inst.run(input);
            for (int y = 0; y < h; y++)
                for (int x = 0; x < w; x++)
                    for (int k = 0; k < bpp; k++) {
                        const int c = at(input, w, bpp, x, y, k);
                        ASSERT_EQ(k == 3 ? c : stripeLevelOf(c, y), at(out, w, bpp, x, y, k))
                            << w << "x" << h << " bpp " << bpp << " at " << x << "," << y << " byte " << k;
                    }
        }
}

// Blend 1 at the default curve: the step floors, and the tone comes from
// the striped first byte alone.
TEST(StripeFrames, BlendFloorsAndTheFirstByteRule) {
    Instance inst;
    ASSERT_TRUE(inst.create(orvBandLines1, 2, 6, FF_DEPTH_24));
    inst.set(pBlend, 1.0f);
    std::vector<uint8_t> input(2 * 6 * 3, 0);
    auto put = [&](int x, int y, uint8_t b, uint8_t g, uint8_t r) {
        uint8_t *p = &input[(y * 2 + x) * 3];
        p[0] = b, p[1] = g, p[2] = r;
    };
    put(0, 3, 200, 50, 0);   // full row: tone[200] = 255, bytes stop one short
    put(1, 3, 200, 10, 90);  // same first byte, other bytes: the same tone
    put(0, 0, 200, 50, 0);   // quarter row: striped (50, 12, 0), tone[50] = 0
    put(1, 0, 255, 255, 255);  // striped 63: tone[63] = 5, reached from above
    const std::vector<uint8_t> out = inst.run(input);
    const uint8_t expected[][3] = {{254, 254, 254}, {254, 254, 254}, {0, 0, 0}, {5, 5, 5}};
    const int where[][2] = {{0, 3}, {1, 3}, {0, 0}, {1, 0}};
    for (int i = 0; i < 4; i++)
        for (int k = 0; k < 3; k++)
            EXPECT_EQ(expected[i][k], at(out, 2, 3, where[i][0], where[i][1], k)) << i << " byte " << k;
}

TEST(StripeFrames, OneAndEightThreadsGiveTheSameBytes) {
    for (uint32_t depth : {FF_DEPTH_24, FF_DEPTH_32}) {
        std::vector<uint8_t> results[2];
        const int threads[2] = {1, 8};
        for (int t = 0; t < 2; t++) {
            ThreadCount count(threads[t]);
            Instance inst;
            ASSERT_TRUE(inst.create(orvBandLines1, 97, 61, depth));
            inst.set(pBlend, 0.6f);
            results[t] = inst.run(noiseFrame(97, 61, inst.bytesPerPixel, 4));
        }
        EXPECT_EQ(results[0], results[1]) << "depth " << depth;
    }
}

// Host frame sets (code 16): input pixels other than 3 or 4 bytes leave
// the output as it was and succeed; an output record of another pixel
// size is refused untouched.
TEST(StripeRecords, HostFrameSetsOfOtherPixelSizes) {
    Instance inst;
    ASSERT_TRUE(inst.create(orvBandLines1, 8, 4, FF_DEPTH_32));
    std::vector<uint8_t> in(8 * 4 * 2, 50), out(8 * 4 * 2, 7);
    FrameRecord inputRecord{frameFormatEmpty, 2, in.data(), 8, 4, nullptr, 0, 0};
    FrameRecord outputRecord{frameFormatEmpty, 2, out.data(), 8, 4, nullptr, 0, 0};
    MultiFrame set{};
    set.numInputs = 1;
    set.inputs[0] = &inputRecord;
    set.numOutputs = 1;
    set.outputs[0] = &outputRecord;
    EXPECT_EQ(FF_SUCCESS, (uint32_t)ffDispatch(&orvBandLines1, FF_PROCESSFRAMEMULTI, (uintptr_t)&set, inst.plugin));
    EXPECT_EQ(std::vector<uint8_t>(8 * 4 * 2, 7), out);

    std::vector<uint8_t> in4(8 * 4 * 4, 50), out1(8 * 4, 7);
    inputRecord = {frameFormatPacked8, 4, in4.data(), 8, 4, nullptr, 0, 0};
    outputRecord = {frameFormatEmpty, 1, out1.data(), 8, 4, nullptr, 0, 0};
    EXPECT_EQ(FF_FAIL, (uint32_t)ffDispatch(&orvBandLines1, FF_PROCESSFRAMEMULTI, (uintptr_t)&set, inst.plugin));
    EXPECT_EQ(std::vector<uint8_t>(8 * 4, 7), out1);

    inputRecord.data = nullptr;
    outputRecord.data = nullptr;
    inst.release();
}

}  // namespace
