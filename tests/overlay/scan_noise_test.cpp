// Scan noise: the draw order on a tiny frame worked by hand, band gains
// and shared rows, the retrace bar, a serial reference that visits every
// band's rows literally, thread counts, the real generator's bounds and
// host records.
#include "effects/overlay/scan_noise.h"
#include "overlay_test_support.h"

#include <functional>
#include <random>

extern const EffectDescriptor orvTubeNoise1;

using namespace overlaytest;

namespace {

enum {
    pFxAmount = 0, pGridCountY, pLineMul1, pLineMul2, pPixRandMul, pFieldY, pFieldSizeY, pFieldColBlend, pFieldColVal
};

const float kDefaults[9] = {1.0f, 1.0f, 0.33f, 0.66f, 0.0f, 0.0f, 0.66f, 0.66f, 1.0f};

int thousandTimesK(long k) { return (int)(1000 * k % 32768); }
int alwaysZero(long) { return 0; }
int alwaysTop(long) { return 32767; }
int alwaysHalf(long) { return 16384; }
int strided(long k) { return (int)((k * 7919 + 13) % 32768); }

// Input 100 everywhere, 2 x 3, gains 256 and 512 with spread 64, noise
// depth 128, no bar: band 0 draws its gain then 4 pixel draws (rows 0-1),
// band 1 its gain and 4 (rows 1-2, row 2 overwritten later), band 2 its
// gain and 2 (row 2). 13 draws; skipping the overwritten visit would make
// 9 and shift rows 1 and 2.
TEST(ScanNoiseDraws, OrderAndCountOnATinyFrame) {
    ThreadCount threads(4);
    Instance inst;
    ASSERT_TRUE(inst.create(orvTubeNoise1, 2, 3, FF_DEPTH_24));
    const float values[9] = {1.0f, 1.0f, 0.625f, 0.75f, 1.0f, 0.0f, 0.0f, 0.66f, 1.0f};
    for (int p = 0; p < 9; p++) inst.set(p, values[p]);
    ScriptedDraws draws(thousandTimesK);
    const std::vector<uint8_t> out = inst.run(uniformFrame(2, 3, 3, 100));
    EXPECT_EQ(13, draws.draws());
    const uint8_t expected[3][2] = {{51, 52}, {119, 122}, {71, 72}};
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 2; x++)
            for (int k = 0; k < 3; k++) EXPECT_EQ(expected[y][x], at(out, 2, 3, x, y, k)) << x << "," << y;
}

// ---- a literal serial reading of the band pass and the bar ------------------

std::vector<uint8_t> referenceWork(const std::vector<uint8_t> &in, int w, int h, int bpp, const float *v,
                                   uint32_t orientation, const std::function<int()> &draw) {
    const int bands = (int)((float)(h - 1) * v[pGridCountY] + 1.0f);
    const int step = (256 * h + bands - 1) / bands;
    const int rows = (step >> 8) + 1;
    const int gain1 = (int)(((double)v[pLineMul1] - 0.5) * 2048.0);
    const int gain2 = (int)(((double)v[pLineMul2] - 0.5) * 2048.0);
    const int spread = (gain2 - gain1) >> 2;
    const int depth = (int)(v[pPixRandMul] * 128.0f);
    std::vector<uint8_t> work(in.size());
    auto clamp = [](int c) { return c < 0 ? 0 : c > 255 ? 255 : c; };
    for (int i = 0; i < bands; i++) {
        const int gain = draw() * spread / 32767 + (i % 2 ? gain2 : gain1);
        for (int y = (i * step) >> 8; y < ((i * step) >> 8) + rows && y < h; y++)
            for (int x = 0; x < w; x++) {
                const uint8_t *s = &in[((size_t)y * w + x) * bpp];
                uint8_t *d = &work[((size_t)y * w + x) * bpp];
                int c[3];
                for (int k = 0; k < 3; k++) c[k] = clamp((s[k] * gain) >> 8);
                if (bpp == 4) d[3] = s[3];
                if (depth) {
                    const int n = draw() * depth / 32767 - depth + 256;
                    for (int k = 0; k < 3; k++) c[k] = (c[k] * n) >> 8;
                }
                for (int k = 0; k < 3; k++) d[k] = (uint8_t)c[k];
            }
    }
    const int t = (int)((float)h * v[pFieldSizeY]);
    const int s = orientation == 2 ? (int)(v[pFieldY] * (float)(h + t)) - t : (int)((1.0f - v[pFieldY]) * (float)(h + t));
    const int blend = (int)(v[pFieldColBlend] * 255.0f), value = (int)(v[pFieldColVal] * 255.0f);
    for (int y = s + 1; y < s + t; y++) {
        if (y < 0 || y >= h) continue;
        for (int x = 0; x < w; x++)
            for (int k = 0; k < 3; k++) {
                uint8_t &c = work[((size_t)y * w + x) * bpp + k];
                c = (uint8_t)(value + ((blend * (c - value)) >> 8));
            }
    }
    return work;
}

std::vector<uint8_t> referenceOutput(const std::vector<uint8_t> &in, const std::vector<uint8_t> &work, int w, int h,
                                     int bpp, const float *v) {
    std::vector<uint8_t> out(in.size());
    fxMix(FxMixForm::standard, out.data(), in.data(), work.data(), w, h, bpp, (int)(v[pFxAmount] * 255.0f), 1,
          alphaOver, alphaPlus, 1);
    return out;
}

// Without noise the bands run in parallel; with the same draw for every
// band the output must be the serial result for any thread count, every
// row taking the highest band that covers it.
TEST(ScanNoiseBands, SharedRowsTakeTheHigherBandForAnyThreadCount) {
    struct Case {
        const char *what;
        int w, h;
        float gridCountY, lineMul1, lineMul2;
        int (*script)(long);
        long gainDraws;
    } cases[] = {
        {"defaults: two rows a band", 3, 37, 1.0f, 0.33f, 0.66f, alwaysTop, 37},
        {"one band over the frame", 3, 37, 0.0f, 0.33f, 0.66f, alwaysTop, 1},
        {"41 rows at 0.5: 21 bands, step 500", 2, 41, 0.5f, 0.2f, 0.9f, alwaysZero, 21},
        {"a band starting past the last row", 2, 480, 0.7685f, 0.33f, 0.66f, alwaysTop, 369},
        {"negative spread floors", 2, 37, 1.0f, 0.66f, 0.33f, alwaysTop, 37},
        {"negative spread, gain truncates", 2, 37, 1.0f, 0.66f, 0.33f, alwaysHalf, 37},
    };
    for (const Case &c : cases) {
        float values[9];
        std::copy(kDefaults, kDefaults + 9, values);
        values[pGridCountY] = c.gridCountY;
        values[pLineMul1] = c.lineMul1;
        values[pLineMul2] = c.lineMul2;
        values[pFieldSizeY] = 0.0f;
        const std::vector<uint8_t> input = uniformFrame(c.w, c.h, 4, 255);
        const std::vector<uint8_t> expected = referenceOutput(
            input, referenceWork(input, c.w, c.h, 4, values, 1, [&] { return c.script(0); }), c.w, c.h, 4,
            values);
        for (int threads : {1, 2, 3, 8}) {
            ThreadCount count(threads);
            Instance inst;
            ASSERT_TRUE(inst.create(orvTubeNoise1, c.w, c.h, FF_DEPTH_32));
            for (int p = 0; p < 9; p++) inst.set(p, values[p]);
            ScriptedDraws draws(c.script);
            EXPECT_EQ(expected, inst.run(input)) << c.what << ", " << threads << " threads";
            EXPECT_EQ(c.gainDraws, draws.draws()) << c.what;
        }
    }
    // Worked: "Line Mul" 0.66 and 0.33 give 327 and -348, spread
    // -675 >> 2 = -169 (not -168). Row 0 is band 0's (even): at r = 32767
    // the gain is 158 and 255 becomes 157; at r = 16384 the product
    // truncates to -84 (not -85): gain 243, 255 becomes 242.
    const float values[9] = {1.0f, 1.0f, 0.66f, 0.33f, 0.0f, 0.0f, 0.0f, 0.66f, 1.0f};
    struct Worked {
        int (*script)(long);
        uint8_t byte;
    } worked[] = {{alwaysTop, 157}, {alwaysHalf, 242}};
    for (const Worked &c : worked) {
        Instance inst;
        ASSERT_TRUE(inst.create(orvTubeNoise1, 2, 5, FF_DEPTH_24));
        for (int p = 0; p < 9; p++) inst.set(p, values[p]);
        ScriptedDraws draws(c.script);
        EXPECT_EQ(c.byte, at(inst.run(uniformFrame(2, 5, 3, 255)), 2, 3, 0, 0, 0));
    }
}

// The bar: rows strictly between s and s + t, t = 316 on 480 rows; with
// unity gains (both "Line Mul" 0.625) only the bar changes the picture.
TEST(ScanNoiseBar, RowsAndBlend) {
    struct Case {
        float fieldY;
        uint32_t orientation;
        int first, last;  // changed rows, inclusive; first > last: none
    } cases[] = {
        {0.0f, 1, 1, 0}, {0.0f, 2, 1, 0}, {1.0f, 1, 1, 315}, {1.0f, 0, 1, 315}, {0.5f, 0, 399, 479}, {0.5f, 2, 83, 397},
    };
    for (const Case &c : cases) {
        Instance inst;
        ASSERT_TRUE(inst.create(orvTubeNoise1, 2, 480, FF_DEPTH_24, c.orientation));
        inst.set(pLineMul1, 0.625f);
        inst.set(pLineMul2, 0.625f);
        inst.set(pFieldY, c.fieldY);
        const std::vector<uint8_t> out = inst.run(uniformFrame(2, 480, 3, 100));
        // V = 255, B = 168: 255 + floor(168 * (100 - 255) / 256) = 153.
        for (int y = 0; y < 480; y++)
            ASSERT_EQ(y >= c.first && y <= c.last ? 153 : 100, at(out, 2, 3, 1, y, 2))
                << "field " << c.fieldY << " orientation " << c.orientation << " row " << y;
    }
    struct BlendCase {
        float blend, value;
        uint8_t in, out;
    } blends[] = {{0.0f, 0.5f, 200, 127}, {1.0f, 0.0f, 255, 254}, {1.0f, 1.0f, 0, 0}};
    for (const BlendCase &b : blends) {
        Instance inst;
        ASSERT_TRUE(inst.create(orvTubeNoise1, 2, 480, FF_DEPTH_32));
        inst.set(pLineMul1, 0.625f);
        inst.set(pLineMul2, 0.625f);
        inst.set(pFieldY, 1.0f);
        inst.set(pFieldColBlend, b.blend);
        inst.set(pFieldColVal, b.value);
        const std::vector<uint8_t> out = inst.run(uniformFrame(2, 480, 4, b.in));
        EXPECT_EQ(b.out, at(out, 2, 4, 0, 100, 1)) << b.blend << " " << b.value;
        EXPECT_EQ(b.in, at(out, 2, 4, 0, 100, 3)) << "alpha untouched";
    }
}

// Random settings against the serial reference: with noise on (serial,
// scripted draws in order) and off (any thread count, one draw value),
// both pixel sizes, full-wet and mixed amounts, both orientations.
TEST(ScanNoiseReference, RandomSettings) {
    std::mt19937 rng(777);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    const int sizes[][2] = {{1, 1}, {3, 2}, {17, 29}, {64, 40}};
    int caseIndex = 0;
    for (const auto &size : sizes)
        for (uint32_t depth : {FF_DEPTH_24, FF_DEPTH_32})
            for (int setting = 0; setting < 6; setting++, caseIndex++) {
                const int w = size[0], h = size[1];
                float values[9];
                for (float &v : values) v = unit(rng);
                if (setting % 2 == 0) values[pFxAmount] = 1.0f;
                if (setting < 2) values[pPixRandMul] = 0.0f;
                const uint32_t orientation = setting % 3 == 0 ? 2 : 1;
                Instance inst;
                ASSERT_TRUE(inst.create(orvTubeNoise1, w, h, depth, orientation));
                for (int p = 0; p < 9; p++) inst.set(p, values[p]);
                const int bpp = inst.bytesPerPixel;
                const std::vector<uint8_t> input = noiseFrame(w, h, bpp, caseIndex);
                const bool noise = (int)(values[pPixRandMul] * 128.0f) != 0;
                ThreadCount threads(1 + caseIndex % 8);
                long k = 0;
                const std::vector<uint8_t> work =
                    noise ? referenceWork(input, w, h, bpp, values, orientation, [&] { return strided(k++); })
                          : referenceWork(input, w, h, bpp, values, orientation, [] { return 12345; });
                ScriptedDraws draws(noise ? strided : +[](long) { return 12345; });
                EXPECT_EQ(referenceOutput(input, work, w, h, bpp, values), inst.run(input))
                    << w << "x" << h << " bpp " << bpp << " setting " << setting;
                if (noise) {
                    EXPECT_EQ(k, draws.draws());
                }
            }
}

// With the real generator: every band's gain within its base and spread,
// so on a uniform frame each row is uniform and within the bounds; pixel
// noise only lowers a byte, by at most the depth; alpha stays the input's;
// "FX Amount" 0 gives the input.
TEST(ScanNoiseGenerator, RealDrawsStayInsideTheirBounds) {
    const int w = 16, h = 64;
    const std::vector<uint8_t> input = uniformFrame(w, h, 4, 90);
    {
        Instance inst;
        ASSERT_TRUE(inst.create(orvTubeNoise1, w, h, FF_DEPTH_32));
        inst.set(pFieldSizeY, 0.0f);
        const std::vector<uint8_t> out = inst.run(input);
        for (int y = 0; y < h; y++) {
            const int low = y % 2 ? (90 * 327) >> 8 : 0, high = y % 2 ? (90 * (327 + 168)) >> 8 : 0;
            for (int x = 0; x < w; x++) {
                ASSERT_EQ(at(out, w, 4, 0, y, 0), at(out, w, 4, x, y, 0)) << "row " << y;
                ASSERT_GE(at(out, w, 4, x, y, 0), low);
                ASSERT_LE(at(out, w, 4, x, y, 0), high);
                ASSERT_EQ(90, at(out, w, 4, x, y, 3));
            }
        }
    }
    {
        Instance inst;
        ASSERT_TRUE(inst.create(orvTubeNoise1, w, h, FF_DEPTH_32));
        inst.set(pLineMul1, 0.625f);
        inst.set(pLineMul2, 0.625f);
        inst.set(pPixRandMul, 0.5f);  // depth 64: factor 192..256
        inst.set(pFieldSizeY, 0.0f);
        const std::vector<uint8_t> out = inst.run(input);
        for (size_t p = 0; p < out.size() / 4; p++) {
            ASSERT_GE(out[p * 4], (90 * 192) >> 8);
            ASSERT_LE(out[p * 4], 90);
        }
    }
    {
        Instance inst;
        ASSERT_TRUE(inst.create(orvTubeNoise1, w, h, FF_DEPTH_32));
        inst.set(pFxAmount, 0.0f);
        inst.set(pPixRandMul, 1.0f);
        const std::vector<uint8_t> noisy = noiseFrame(w, h, 4, 8);
        EXPECT_EQ(noisy, inst.run(noisy));
    }
}

// Host frame sets (code 16) whose pixels do not fit the work frame are
// refused untouched.
TEST(ScanNoiseRecords, HostFrameSetsOfOtherPixelSizes) {
    Instance inst;
    ASSERT_TRUE(inst.create(orvTubeNoise1, 8, 4, FF_DEPTH_24));
    std::vector<uint8_t> in(8 * 4 * 2, 50), out(8 * 4 * 2, 7);
    FrameRecord inputRecord{frameFormatEmpty, 2, in.data(), 8, 4, nullptr, 0, 0};
    FrameRecord outputRecord{frameFormatEmpty, 2, out.data(), 8, 4, nullptr, 0, 0};
    MultiFrame set{};
    set.numInputs = 1;
    set.inputs[0] = &inputRecord;
    set.numOutputs = 1;
    set.outputs[0] = &outputRecord;
    EXPECT_EQ(FF_FAIL, (uint32_t)ffDispatch(&orvTubeNoise1, FF_PROCESSFRAMEMULTI, (uintptr_t)&set, inst.plugin));
    EXPECT_EQ(std::vector<uint8_t>(8 * 4 * 2, 7), out);

    std::vector<uint8_t> in3(8 * 4 * 3, 50), out1(8 * 4, 7);
    inputRecord = {frameFormatPacked8, 3, in3.data(), 8, 4, nullptr, 0, 0};
    outputRecord = {frameFormatEmpty, 1, out1.data(), 8, 4, nullptr, 0, 0};
    EXPECT_EQ(FF_FAIL, (uint32_t)ffDispatch(&orvTubeNoise1, FF_PROCESSFRAMEMULTI, (uintptr_t)&set, inst.plugin));
    EXPECT_EQ(std::vector<uint8_t>(8 * 4, 7), out1);

    inputRecord.data = nullptr;
    outputRecord.data = nullptr;
    inst.release();
}

}  // namespace
