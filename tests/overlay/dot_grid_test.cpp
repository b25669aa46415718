// Dot grid: masks against worked values and a per-pixel reference, the
// frame against worked pixels and against a slow serial reference that
// follows the drawing order literally, thread independence and refusals.
#include "effects/overlay/dot_grid.h"
#include "overlay_test_support.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

extern const EffectDescriptor orvSpeckle1;

using namespace overlaytest;

namespace {

enum {
    pGridX = 0, pGridY, pDotType, pImageStrength, pFxAmount, pWideMix, pOneColorMix,
    pSlide1, pSlide2, pAddBlend, pSubBlend, pAlphaMode
};

const float kDefaults[12] = {0.2f, 0.2f, 0.52f, 0.0f, 1.0f, 0.77f, 0.0f, 0.5f, 0.5f, 0.0f, 1.0f, 0.75f};

uint8_t maskAt(Instance &inst, int shape, int x, int y) {
    return inst.effect<SpeckleInstance>()->dotShapes[shape][(size_t)y * inst.width + x];
}

// Every mask byte straight from its formula, one pixel at a time.
uint8_t referenceShapeByte(int shape, int x, int y, int w, int h, const uint8_t *curve) {
    const double halfPi = 1.5707963267948966;
    const double dx = (x - 0.5 * w) / (0.5 * w);
    const double dy = (y - 0.5 * h) / (0.5 * h);
    const double r = std::sqrt(dx * dx + dy * dy);
    auto lim = [](double a) { return a <= 1.0 ? a : 1.0; };
    switch (shape) {
    case 0: return (uint8_t)(int)(255.0 * std::sin(halfPi - lim(r) * halfPi));
    case 1: return (uint8_t)(int)(255.0 * std::sin(lim(r) * halfPi));
    case 2: return (uint8_t)(int)(255.0 * std::sin(halfPi - lim(0.75 * r) * halfPi));
    case 3: return (uint8_t)(int)(255.0 * std::sin(halfPi - lim(0.5 * r) * halfPi));
    case 4: return (uint8_t)(int)(255.0 - (std::sin(6.283185307179586 * r) + 1.0) * 127.5);
    case 5: return 255;
    default: {
        const int hw = w / 2, hh = h / 2;
        const int tx = x <= hw ? 256 * x / hw : (512 * hw - 256 * x) / hw;
        const int ty = y <= hh ? 256 * y / hh : (512 * hh - 256 * y) / hh;
        return curve[((tx + ty) >> 1) % 256];
    }
    }
}

TEST(DotShapes, WorkedBytesOfAnEightByEightFrame) {
    Instance inst;
    ASSERT_TRUE(inst.create(orvSpeckle1, 8, 8, FF_DEPTH_24));
    struct Case {
        int x, y;
        uint8_t bytes[7];
    } cases[] = {
        {4, 4, {255, 0, 255, 255, 127, 255, 0}},    // r = 0; the diamond's centre wraps to entry 0
        {0, 0, {0, 255, 0, 113, 62, 255, 0}},       // r = sqrt 2
        {0, 4, {0, 255, 97, 180, 127, 255, 4}},     // r = 1
    };
    for (const Case &c : cases)
        for (int s = 0; s < 7; s++)
            EXPECT_EQ(c.bytes[s], maskAt(inst, s, c.x, c.y)) << "shape " << s << " at " << c.x << "," << c.y;
    const uint8_t diamondRow4[8] = {4, 34, 98, 212, 0, 212, 98, 34};
    for (int x = 0; x < 8; x++) EXPECT_EQ(diamondRow4[x], maskAt(inst, 6, x, 4)) << x;
    for (int y : {3, 5})
        for (int x : {3, 5}) EXPECT_EQ(98, maskAt(inst, 6, x, y));

    const uint8_t *lut = inst.effect<SpeckleInstance>()->intensityLut;
    const int lutIndex[] = {0, 1, 2, 3, 765, 766, 767};
    const uint8_t lutValue[] = {0, 0, 0, 1, 255, 255, 255};
    for (int i = 0; i < 7; i++) EXPECT_EQ(lutValue[i], lut[lutIndex[i]]) << lutIndex[i];
}

TEST(DotShapes, DiamondCurveCheckpointsAndItsPlaceInTheMask) {
    uint8_t curve[kDiamondCurveSize];
    buildDiamondCurve(curve);
    for (int i = 0; i <= 124; i++) EXPECT_EQ(0, curve[i]) << i;
    const int index[] = {125, 128, 150, 160, 172, 192, 200, 210, 224, 237};
    const uint8_t value[] = {1, 4, 26, 34, 50, 98, 123, 165, 212, 253};
    for (int i = 0; i < 10; i++) EXPECT_EQ(value[i], curve[index[i]]) << index[i];
    for (int i = 238; i < 256; i++) EXPECT_EQ(255, curve[i]) << i;

    // In a 512 x 512 mask (half sizes 256) column 2k of row 0 reads entry
    // k, and column 2(k - 128) of row 256 reads entry k.
    Instance inst;
    ASSERT_TRUE(inst.create(orvSpeckle1, 512, 512, FF_DEPTH_24));
    for (int k = 0; k <= 128; k++) EXPECT_EQ(curve[k], maskAt(inst, 6, 2 * k, 0)) << k;
    for (int k = 128; k < 256; k++) EXPECT_EQ(curve[k], maskAt(inst, 6, 2 * (k - 128), 256)) << k;
}

TEST(DotShapes, OddWidthPairsColumnsFourAndFiveAndCentresTheDiamond) {
    Instance inst;
    ASSERT_TRUE(inst.create(orvSpeckle1, 9, 8, FF_DEPTH_32));
    for (int s = 0; s <= 4; s++)
        for (int y = 0; y < 8; y++) EXPECT_EQ(maskAt(inst, s, 4, y), maskAt(inst, s, 5, y)) << s << "," << y;
    const uint8_t diamondRow4[9] = {4, 34, 98, 212, 0, 212, 98, 34, 4};
    for (int x = 0; x < 9; x++) EXPECT_EQ(diamondRow4[x], maskAt(inst, 6, x, 4)) << x;
}

// The masks are built over one quadrant and mirrored; every byte must
// still be the formula's, on odd and even sizes down to the smallest.
TEST(DotShapes, EveryByteMatchesThePerPixelFormula) {
    uint8_t curve[kDiamondCurveSize];
    buildDiamondCurve(curve);
    const int sizes[][2] = {{2, 2}, {3, 2}, {2, 5}, {10, 7}, {9, 9}, {33, 17}, {64, 48}, {101, 3}};
    for (const auto &size : sizes) {
        const int w = size[0], h = size[1];
        Instance inst;
        ASSERT_TRUE(inst.create(orvSpeckle1, w, h, FF_DEPTH_24)) << w << "x" << h;
        int mismatches = 0;
        for (int s = 0; s < 7; s++)
            for (int y = 0; y < h; y++)
                for (int x = 0; x < w; x++)
                    if (maskAt(inst, s, x, y) != referenceShapeByte(s, x, y, w, h, curve) && mismatches++ < 5)
                        ADD_FAILURE() << w << "x" << h << " shape " << s << " at " << x << "," << y;
    }
}

TEST(DotShapes, MasksDoNotDependOnTheThreadCount) {
    std::vector<std::vector<uint8_t>> masks[2];
    const int threads[2] = {1, 8};
    for (int t = 0; t < 2; t++) {
        ThreadCount count(threads[t]);
        Instance inst;
        ASSERT_TRUE(inst.create(orvSpeckle1, 321, 203, FF_DEPTH_24));
        for (int s = 0; s < 7; s++) {
            const uint8_t *mask = inst.effect<SpeckleInstance>()->dotShapes[s];
            masks[t].emplace_back(mask, mask + 321 * 203);
        }
    }
    for (int s = 0; s < 7; s++) EXPECT_EQ(masks[0][s], masks[1][s]) << "shape " << s;
}

// Sizes below 2 would divide by zero building the diamond.
TEST(DotShapes, FramesUnderTwoPixelsAreRefused) {
    const int sizes[][2] = {{1, 8}, {8, 1}, {1, 1}, {0, 0}};
    for (const auto &size : sizes) {
        Instance inst;
        EXPECT_FALSE(inst.create(orvSpeckle1, size[0], size[1], FF_DEPTH_32)) << size[0] << "x" << size[1];
    }
    Instance smallest;
    ASSERT_TRUE(smallest.create(orvSpeckle1, 2, 2, FF_DEPTH_32));
    smallest.run(noiseFrame(2, 2, 4, 1));
}

TEST(DotGridFrameValues, WorkedGeometryAtTheDefaults) {
    const DotGridFrame g = dotGridFrame(kDefaults, 640, 480);
    EXPECT_EQ(35, g.gridCountX);
    EXPECT_EQ(27, g.gridCountY);
    EXPECT_EQ(3, g.dotType);
    EXPECT_EQ(196, g.wideMix);
    EXPECT_EQ(1, g.fadeFactor);
    EXPECT_EQ(1, g.alphaModeIndex);
    EXPECT_EQ(255, g.mixAmount);
    EXPECT_EQ(299593, g.cellWidth);
    EXPECT_EQ(149796, g.halfCellWidth);
    EXPECT_EQ(291271, g.cellHeight);
    EXPECT_EQ(145635, g.halfCellHeight);
    EXPECT_EQ(149210, g.maxHalfWidth);
    EXPECT_EQ(145066, g.maxHalfHeight);
    EXPECT_EQ(74898, g.slideOffset1);
    EXPECT_EQ(74898, g.slideOffset2);

    struct BoxCase {
        int lum;
        int64_t width, height, x0, y0;
    } boxes[] = {{0, 13, 13, -3, 2}, {128, 16, 15, -4, 1}, {255, 18, 17, -5, 0}};
    for (const BoxCase &c : boxes) {
        DotBox box;
        ASSERT_TRUE(dotBox(g, 640, 480, 0, 0, g.slideOffset1, c.lum, &box));
        EXPECT_EQ(c.width, box.width) << c.lum;
        EXPECT_EQ(c.height, box.height) << c.lum;
        EXPECT_EQ(c.x0, box.x0) << c.lum;
        EXPECT_EQ(c.y0, box.y0) << c.lum;
        if (c.lum == 128) {
            // Box column 8 reads mask column 320, box row 7 mask row 224.
            EXPECT_EQ(320, (8 * box.shapeStepX) >> 14);
            EXPECT_EQ(224, (7 * box.shapeStepY) >> 14);
        }
    }

    // With no widening a black sample gives no dot at all.
    float values[12];
    std::memcpy(values, kDefaults, sizeof values);
    values[pWideMix] = 0.0f;
    DotBox box;
    EXPECT_FALSE(dotBox(dotGridFrame(values, 640, 480), 640, 480, 0, 0, 0, 0, &box));
}

// Values where single and double precision differ; each would come out
// one lower in double or extended precision.
TEST(DotGridFrameValues, SinglePrecisionMappings) {
    float values[12];
    std::memcpy(values, kDefaults, sizeof values);
    values[pGridX] = 0.0020876824855804443f;
    EXPECT_EQ(5, dotGridFrame(values, 1920, 1080).gridCountX);
    struct TypeCase {
        float v;
        int type;
    } types[] = {{0.71428573f, 5}, {0.14285715f, 1}, {0.1428571f, 0}, {1.0f, 6}, {0.0f, 0}};
    for (const TypeCase &c : types) {
        values[pDotType] = c.v;
        EXPECT_EQ(c.type, dotGridFrame(values, 1920, 1080).dotType) << c.v;
    }
    values[pGridX] = kDefaults[pGridX];
    values[pSlide1] = 0.0006168371182866395f;
    const DotGridFrame g = dotGridFrame(values, 1920, 1080);
    EXPECT_EQ(158875, g.halfCellWidth);
    EXPECT_EQ(98, g.slideOffset1);
    const float alphaValues[] = {0.0f, 0.49f, 0.5f, 0.999f, 1.0f};
    const int alphaModes[] = {0, 0, 1, 1, 2};
    for (int i = 0; i < 5; i++) {
        values[pAlphaMode] = alphaValues[i];
        EXPECT_EQ(alphaModes[i], dotGridFrame(values, 1920, 1080).alphaModeIndex) << alphaValues[i];
    }
}

// 640 x 480 at the defaults on a uniform grey 128: every box is 16 x 15,
// the canvas starts empty each frame and the output is the canvas.
TEST(DotGridPixels, UniformGreyAtTheDefaults) {
    for (uint32_t depth : {FF_DEPTH_24, FF_DEPTH_32}) {
        Instance inst;
        ASSERT_TRUE(inst.create(orvSpeckle1, 640, 480, depth));
        const int bpp = inst.bytesPerPixel;
        std::vector<uint8_t> input = uniformFrame(640, 480, bpp, 128);
        if (bpp == 4)
            for (size_t p = 0; p < input.size() / 4; p++) input[p * 4 + 3] = (uint8_t)(p * 7);
        const std::vector<uint8_t> out = inst.run(input);
        struct Run {
            int x, y, dx, dy, n;
            uint8_t values[18];
        } runs[] = {
            {634, 8, 1, 0, 6, {0, 0, 89, 98, 105, 112}},
            {0, 8, 1, 0, 13, {117, 121, 124, 126, 127, 126, 124, 121, 117, 112, 105, 98, 0}},
            {4, 0, 0, 1, 18, {0, 90, 99, 106, 113, 119, 123, 125, 127, 127, 125, 123, 119, 113, 106, 99, 0, 0}},
        };
        for (const Run &r : runs)
            for (int i = 0; i < r.n; i++)
                for (int k = 0; k < 3; k++)
                    EXPECT_EQ(r.values[i], at(out, 640, bpp, r.x + i * r.dx, r.y + i * r.dy, k))
                        << "bpp " << bpp << " at " << r.x + i * r.dx << "," << r.y + i * r.dy;
        if (bpp == 4) {
            for (size_t p = 0; p < input.size() / 4; p++) ASSERT_EQ(input[p * 4 + 3], out[p * 4 + 3]) << p;
        }
    }
}

// Only cell (0,0)'s sample pixel (4,8) is lit. A dot's colour comes from
// the input under it, so without the sample's colour only (4,8) itself
// lights; with "One Color Mix" 1 the whole box takes the sample's colour,
// reaching the wrapped columns at the right end.
TEST(DotGridPixels, ColourFromTheDestinationMixTowardTheSample) {
    Instance inst;
    ASSERT_TRUE(inst.create(orvSpeckle1, 640, 480, FF_DEPTH_24));
    std::vector<uint8_t> input = uniformFrame(640, 480, 3, 0);
    for (int k = 0; k < 3; k++) input[(8 * 640 + 4) * 3 + k] = 128;

    std::vector<uint8_t> out = inst.run(input);
    for (int y = 0; y < 480; y++)
        for (int x = 0; x < 640; x++)
            if (x != 4 || y != 8) {
                ASSERT_EQ(0, at(out, 640, 3, x, y, 0)) << x << "," << y;
            }
    EXPECT_EQ(127, at(out, 640, 3, 4, 8, 0));

    inst.set(pOneColorMix, 1.0f);
    out = inst.run(input);
    EXPECT_EQ(88, at(out, 640, 3, 636, 8, 1));   // w = 89, v' = w - 1 over a black destination
    EXPECT_EQ(116, at(out, 640, 3, 0, 8, 2));    // w = 117
    EXPECT_EQ(127, at(out, 640, 3, 4, 8, 0));    // v = w there
    EXPECT_EQ(0, at(out, 640, 3, 12, 8, 0));     // past the box
    EXPECT_EQ(0, at(out, 640, 3, 4, 16, 0));
}

// Trails: "Sub Blend" 0.5 fades a dot by (b * 129) >> 8 per frame when
// nothing is drawn over it; "Add Blend" 1 lets a new dot lower a brighter
// canvas byte by one only.
TEST(DotGridPixels, FadeAndAddBlendFloors) {
    Instance inst;
    ASSERT_TRUE(inst.create(orvSpeckle1, 640, 480, FF_DEPTH_24));
    const std::vector<uint8_t> grey = uniformFrame(640, 480, 3, 128);
    inst.set(pSubBlend, 0.5f);
    std::vector<uint8_t> first = inst.run(grey);
    EXPECT_EQ(127, at(first, 640, 3, 4, 8, 0));
    inst.set(pWideMix, 0.0f);
    const std::vector<uint8_t> second = inst.run(uniformFrame(640, 480, 3, 0));
    for (int x : {0, 4, 639})
        EXPECT_EQ((at(first, 640, 3, x, 8, 0) * 129) >> 8, at(second, 640, 3, x, 8, 0)) << x;

    Instance blend;
    ASSERT_TRUE(blend.create(orvSpeckle1, 640, 480, FF_DEPTH_24));
    blend.set(pSubBlend, 0.0f);
    const std::vector<uint8_t> white = blend.run(uniformFrame(640, 480, 3, 255));
    EXPECT_EQ(253, at(white, 640, 3, 4, 8, 0));  // mask byte 254 there
    blend.set(pAddBlend, 1.0f);
    const std::vector<uint8_t> out = blend.run(grey);
    EXPECT_EQ(252, at(out, 640, 3, 4, 8, 0));  // 253 above v' = 127 drops by one
}

TEST(DotGridPixels, AlphaModes) {
    struct Case {
        float mode;
        bool opaque;
    } cases[] = {{1.0f, true}, {0.75f, false}, {0.0f, false}};
    for (const Case &c : cases)
        for (float amount : {1.0f, 0.5f}) {
            Instance inst;
            ASSERT_TRUE(inst.create(orvSpeckle1, 64, 48, FF_DEPTH_32));
            inst.set(pAlphaMode, c.mode);
            inst.set(pFxAmount, amount);
            const std::vector<uint8_t> input = noiseFrame(64, 48, 4, 3);
            const std::vector<uint8_t> out = inst.run(input);
            for (size_t p = 0; p < input.size() / 4; p++)
                ASSERT_EQ(c.opaque ? 255 : input[p * 4 + 3], out[p * 4 + 3]) << c.mode << " " << amount << " " << p;
        }
}

// A "Grid Count X" of 0 on an 8192-wide frame: the half cell is 2^24 in
// 18.14 and half cell x 255 leaves 32 bits. Solid white dots of full
// width: 4 cells x 2040 columns on each of 4 one-row dots.
TEST(DotGridPixels, VeryWideFrameKeepsItsDots) {
    Instance inst;
    ASSERT_TRUE(inst.create(orvSpeckle1, 8192, 8, FF_DEPTH_24));
    inst.set(pGridX, 0.0f);
    inst.set(pDotType, 0.71428573f);  // solid
    const std::vector<uint8_t> out = inst.run(uniformFrame(8192, 8, 3, 255));
    size_t lit = 0;
    for (size_t p = 0; p < out.size() / 3; p++) {
        ASSERT_TRUE(out[p * 3] == 0 || out[p * 3] == 254) << p;
        lit += out[p * 3] == 254;
    }
    EXPECT_EQ(4u * 4u * 2040u, lit);
}

// ---- one run of dot bytes against the formulas ---------------------------

// Byte b of a run, straight from the formulas.
uint8_t referenceRunByte(int b, int bpp, int alphaMode, int oneColorMix, int addBlend, const uint8_t *mask,
                         const uint8_t *in, const uint8_t *canvas, const uint8_t *sample) {
    const int m = mask[b];
    if (m <= 2) return canvas[b];
    if (bpp == 4 && b % 4 == 3 && alphaMode != 1) return alphaMode == 0 ? in[b] : 255;
    const int v = (m * in[b]) >> 8, w = (m * sample[b]) >> 8;
    const int vp = v + ((oneColorMix * (w - v)) >> 8);
    return (uint8_t)(vp + ((addBlend * (canvas[b] - vp)) >> 8));
}

struct RunMode {
    int bpp, alphaMode, oneColorMix, addBlend;
};

std::vector<RunMode> everyRunMode() {
    const int blends[][2] = {{0, 0}, {255, 0}, {0, 255}, {128, 77}, {255, 255}, {1, 1}};
    std::vector<RunMode> modes;
    for (const auto &blend : blends) {
        modes.push_back({3, 1, blend[0], blend[1]});
        for (int alphaMode = 0; alphaMode < 3; alphaMode++) modes.push_back({4, alphaMode, blend[0], blend[1]});
    }
    return modes;
}

// Draws one run of `pixels` pixels between guard bytes and checks every
// byte of it against the formulas and the guards against any write.
void checkRun(const RunMode &mode, int pixels, const std::vector<uint8_t> &pixelMasks, const std::vector<uint8_t> &in,
              const std::vector<uint8_t> &canvasBefore, const uint8_t *samplePixel) {
    constexpr int kGuard = 32;
    const int bytes = pixels * mode.bpp;
    std::vector<uint8_t> mask(bytes), sample(bytes);
    for (int b = 0; b < bytes; b++) {
        mask[b] = pixelMasks[b / mode.bpp];
        sample[b] = samplePixel[b % mode.bpp];
    }
    std::vector<uint8_t> canvas(bytes + 2 * kGuard, 0xA5);
    std::copy(canvasBefore.begin(), canvasBefore.begin() + bytes, canvas.begin() + kGuard);
    drawDotRun(mode.bpp, mode.alphaMode, mode.oneColorMix, mode.addBlend, mask.data(), pixels, in.data(),
               canvas.data() + kGuard, sample.data());
    for (int b = 0; b < bytes; b++)
        ASSERT_EQ(referenceRunByte(b, mode.bpp, mode.alphaMode, mode.oneColorMix, mode.addBlend, mask.data(),
                                   in.data(), canvasBefore.data(), sample.data()),
                  canvas[kGuard + b])
            << "bpp " << mode.bpp << " alpha mode " << mode.alphaMode << " mixes " << mode.oneColorMix << ","
            << mode.addBlend << ": byte " << b << " of " << pixels << " pixels";
    for (int g = 0; g < kGuard; g++) {
        ASSERT_EQ(0xA5, canvas[g]) << "before the run, " << pixels << " pixels";
        ASSERT_EQ(0xA5, canvas[kGuard + bytes + g]) << "after the run, " << pixels << " pixels";
    }
}

// Runs of every length from one pixel to well past several sixteen-byte
// steps, so that short runs, whole steps and every overlap of the last
// step come up, in every pixel size, alpha mode and kind of mix. Mask
// bytes around the skip threshold of 2 come up often.
TEST(DotRun, EveryLengthMatchesTheFormulas) {
    std::mt19937 rng(2024);
    std::uniform_int_distribution<int> byte(0, 255);
    const uint8_t edgeMasks[] = {0, 1, 2, 3, 4, 254, 255};
    for (const RunMode &mode : everyRunMode())
        for (int pixels = 1; pixels <= 70; pixels++) {
            std::vector<uint8_t> masks(pixels);
            for (uint8_t &m : masks) m = byte(rng) < 96 ? edgeMasks[byte(rng) % 7] : (uint8_t)byte(rng);
            std::vector<uint8_t> in(pixels * mode.bpp), canvas(pixels * mode.bpp);
            for (uint8_t &b : in) b = (uint8_t)byte(rng);
            for (uint8_t &b : canvas) b = (uint8_t)byte(rng);
            const uint8_t samplePixel[4] = {(uint8_t)byte(rng), (uint8_t)byte(rng), (uint8_t)byte(rng),
                                            (uint8_t)byte(rng)};
            checkRun(mode, pixels, masks, in, canvas, samplePixel);
        }
}

// Every pair of mask and input byte, against canvas and sample bytes at
// both ends of their range, where the 16-bit forms of the mixes come
// closest to their limits.
TEST(DotRun, EveryMaskAndInputByte) {
    const int pixels = 64;
    for (const RunMode &mode : everyRunMode()) {
        const int runBytes = pixels * mode.bpp;
        for (int m = 0; m < 256; m++)
            for (int part = 0; part * runBytes < 256; part++)
                for (uint8_t extreme : {(uint8_t)0, (uint8_t)255}) {
                    std::vector<uint8_t> masks(pixels, (uint8_t)m);
                    std::vector<uint8_t> in(runBytes), canvas(runBytes, extreme);
                    for (int b = 0; b < runBytes; b++) in[b] = (uint8_t)(part * runBytes + b);
                    const uint8_t samplePixel[4] = {(uint8_t)(255 - extreme), extreme, 128, 255};
                    checkRun(mode, pixels, masks, in, canvas, samplePixel);
                }
    }
}

// ---- the frame against a literal, serial reading of the drawing ----------

// Fade every pixel, then every cell in visiting order with the sample
// offset toggled cell by cell, box columns outer and rows inner, with the
// guards, then the mix.
std::vector<uint8_t> referenceFrame(const std::vector<uint8_t> &in, std::vector<uint8_t> &canvas, int w, int h,
                                    int bpp, const float *values, const SpeckleInstance *masks) {
    const DotGridFrame g = dotGridFrame(values, w, h);
    const int64_t n = (int64_t)w * h;
    for (int64_t p = 0; p < n; p++) {
        uint8_t *c = &canvas[p * bpp];
        const int faded = bpp == 3 || g.alphaModeIndex == 1 ? bpp : 3;
        for (int k = 0; k < faded; k++) c[k] = (uint8_t)((c[k] * g.fadeFactor) >> 8);
        if (bpp == 4 && g.alphaModeIndex == 2) c[3] = 255;
    }
    const uint8_t *shape = masks->dotShapes[g.dotType];
    int64_t sampleOffset = g.slideOffset1;
    for (int64_t i = 0; i < g.gridCountY; i++) {
        const int64_t cellTop = i * g.cellHeight;
        for (int64_t j = 0; j < g.gridCountX; j++) {
            const int64_t cellLeft = j * g.cellWidth;
            const int64_t t = sampleOffset;
            sampleOffset = sampleOffset == g.slideOffset1 ? g.slideOffset2 : g.slideOffset1;
            int64_t s = (((cellLeft + t) >> 14) + ((cellTop + g.halfCellHeight) >> 14) * w) % n;
            if (s < 0) s += n;
            const uint8_t *sp = &in[s * bpp];
            const int lum = masks->intensityLut[sp[0] + sp[1] + sp[2]];
            const int64_t sx = (g.halfCellWidth * lum) >> 8, sy = (g.halfCellHeight * lum) >> 8;
            const int64_t dhw = sx + ((g.wideMix * g.maxHalfWidth - g.wideMix * sx) >> 8);
            const int64_t dhh = sy + ((g.wideMix * g.maxHalfHeight - g.wideMix * sy) >> 8);
            const int64_t dw = dhw >> 13, dh = dhh >> 13;
            if (dw <= 0 || dh <= 0) continue;
            const int64_t c = (i % 2 == 0) ? g.slideOffset1 : g.slideOffset2;
            const int64_t x0 = (cellLeft + c - dhw) >> 14;
            const int64_t y0 = (cellTop + g.halfCellHeight - dhh) >> 14;
            const int64_t stepX = ((int64_t)w << 14) / dw, stepY = ((int64_t)h << 14) / dh;
            for (int64_t px = 0; px < dw; px++)
                for (int64_t py = 0; py < dh; py++) {
                    const int m = shape[std::min(((py * stepY) >> 14) * w + ((px * stepX) >> 14), n - 1)];
                    if (m <= 2) continue;
                    int64_t x = x0 + px;
                    if (x < 0) x += w;
                    const int64_t d = std::min(x + (y0 + py) * w, n - 1);
                    uint8_t *cv = &canvas[d * bpp];
                    const uint8_t *ip = &in[d * bpp];
                    auto byteOf = [&](int k) {
                        const int v = (m * ip[k]) >> 8, wv = (m * sp[k]) >> 8;
                        const int vp = v + ((g.oneColorMix * (wv - v)) >> 8);
                        return (uint8_t)(vp + ((g.addBlend * (cv[k] - vp)) >> 8));
                    };
                    for (int k = 0; k < 3; k++) cv[k] = byteOf(k);
                    if (bpp == 4) cv[3] = g.alphaModeIndex == 0 ? ip[3] : g.alphaModeIndex == 1 ? byteOf(3) : 255;
                }
        }
    }
    std::vector<uint8_t> out(in.size());
    fxMix(FxMixForm::alphaSwitch, out.data(), in.data(), canvas.data(), w, h, bpp, g.mixAmount,
          g.alphaModeIndex < 2 ? 1 : 0, alphaOver, alphaPlus, 1);
    return out;
}

TEST(DotGridReference, RandomSettingsOverSeveralFramesAndThreadCounts) {
    std::mt19937 rng(12345);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    // 400 x 240 with the coarsest grids has dots too large for the mask
    // cache of a drawing thread.
    const int sizes[][2] = {{2, 2}, {7, 5}, {37, 23}, {160, 90}, {131, 257}, {400, 240}};
    int caseIndex = 0;
    for (const auto &size : sizes)
        for (uint32_t depth : {FF_DEPTH_24, FF_DEPTH_32})
            for (int setting = 0; setting < 9; setting++, caseIndex++) {
                const int w = size[0], h = size[1];
                if (w == 400 && setting != 8) continue;
                float values[12];
                for (float &v : values) v = unit(rng);
                if (setting == 0) std::memcpy(values, kDefaults, sizeof values);
                if (setting == 1) values[pFxAmount] = 1.0f;  // the full-wet road
                if (setting == 2) values[pSlide1] = 0.0f, values[pSlide2] = 1.0f;
                // Dots without sample colour or carry-over take their own
                // road; alpha modes 0 and 2 set byte 3 apart from the blend.
                if (setting >= 6) values[pOneColorMix] = 0.0f, values[pAddBlend] = 0.0f;
                if (setting == 6) values[pAlphaMode] = 0.2f;
                if (setting == 7) values[pAlphaMode] = 1.0f;
                if (setting == 8) values[pGridX] = 0.0f, values[pGridY] = 0.0f;
                Instance inst;
                ASSERT_TRUE(inst.create(orvSpeckle1, w, h, depth));
                for (int p = 0; p < 12; p++) inst.set(p, values[p]);
                const int bpp = inst.bytesPerPixel;
                std::vector<uint8_t> canvas(inst.frameSize(), 0);
                for (int frame = 0; frame < 3; frame++) {
                    ThreadCount threads(1 + (caseIndex + frame) % 4 * 2);
                    const std::vector<uint8_t> input = noiseFrame(w, h, bpp, caseIndex * 10 + frame);
                    const std::vector<uint8_t> expected =
                        referenceFrame(input, canvas, w, h, bpp, values, inst.effect<SpeckleInstance>());
                    ASSERT_EQ(expected, inst.run(input))
                        << w << "x" << h << " bpp " << bpp << " setting " << setting << " frame " << frame;
                }
            }
}

// One instance through frames whose settings change in between, every
// frame against the reference with the canvas carried over: another mask
// at the same box sizes, brightness-dependent sizes (no widening) that
// fill and refill each thread's cache of spread masks, boxes too large to
// keep there, tiny boxes whose rows are shorter than one vector step,
// trails and blends, and a partial mix.
TEST(DotGridReference, SettingsChangingBetweenFramesOfOneInstance) {
    struct Change {
        int parameter;
        float value;
    };
    const std::vector<std::vector<Change>> frames = {
        {},
        {{pDotType, 0.1f}},
        {{pWideMix, 0.0f}},
        {{pDotType, 0.9f}},
        {{pGridX, 0.0f}, {pGridY, 0.0f}},
        {{pGridX, 0.05f}, {pGridY, 0.03f}},
        {{pOneColorMix, 0.5f}, {pAddBlend, 0.3f}, {pSubBlend, 0.4f}, {pAlphaMode, 0.2f}},
        {{pGridX, 1.0f}, {pGridY, 0.6f}, {pWideMix, 0.77f}},
        {{pFxAmount, 0.5f}, {pAlphaMode, 1.0f}, {pOneColorMix, 0.0f}, {pAddBlend, 0.0f}},
        {{pGridX, 0.2f}, {pGridY, 0.2f}, {pSubBlend, 1.0f}, {pFxAmount, 1.0f}, {pDotType, 0.0f}},
    };
    const int sizes[][2] = {{641, 361}, {250, 97}};
    for (const auto &size : sizes)
        for (uint32_t depth : {FF_DEPTH_24, FF_DEPTH_32})
            for (int threads : {1, 3}) {
                const int w = size[0], h = size[1];
                ThreadCount count(threads);
                Instance inst;
                ASSERT_TRUE(inst.create(orvSpeckle1, w, h, depth));
                float values[12];
                std::memcpy(values, kDefaults, sizeof values);
                std::vector<uint8_t> canvas(inst.frameSize(), 0);
                for (size_t f = 0; f < frames.size(); f++) {
                    for (const Change &change : frames[f]) values[change.parameter] = change.value;
                    for (int p = 0; p < 12; p++) inst.set(p, values[p]);
                    const std::vector<uint8_t> input = noiseFrame(w, h, inst.bytesPerPixel, (uint32_t)(f + 7 * w));
                    const std::vector<uint8_t> expected =
                        referenceFrame(input, canvas, w, h, inst.bytesPerPixel, values, inst.effect<SpeckleInstance>());
                    ASSERT_EQ(expected, inst.run(input))
                        << w << "x" << h << " bpp " << inst.bytesPerPixel << " threads " << threads << " frame " << f;
                }
            }
}

TEST(DotGridThreads, OneAndEightThreadsGiveTheSameBytes) {
    for (uint32_t depth : {FF_DEPTH_24, FF_DEPTH_32}) {
        std::vector<uint8_t> results[2];
        const int threads[2] = {1, 8};
        for (int t = 0; t < 2; t++) {
            ThreadCount count(threads[t]);
            Instance inst;
            ASSERT_TRUE(inst.create(orvSpeckle1, 320, 240, depth));
            inst.set(pSubBlend, 0.3f);
            inst.set(pFxAmount, 0.8f);
            for (int frame = 0; frame < 3; frame++)
                results[t] = inst.run(noiseFrame(320, 240, inst.bytesPerPixel, frame));
        }
        EXPECT_EQ(results[0], results[1]) << "depth " << depth;
    }
}

// Host frame sets (code 16): an output record of another pixel size is
// refused untouched; input pixels other than 3 or 4 bytes are skipped.
TEST(DotGridRecords, HostFrameSetsOfOtherPixelSizes) {
    Instance inst;
    ASSERT_TRUE(inst.create(orvSpeckle1, 16, 8, FF_DEPTH_32));
    std::vector<uint8_t> in = noiseFrame(16, 8, 4, 5);
    std::vector<uint8_t> smallOut(16 * 8, 7);
    FrameRecord inputRecord{frameFormatPacked8, 4, in.data(), 16, 8, nullptr, 0, 0};
    FrameRecord outputRecord{frameFormatEmpty, 1, smallOut.data(), 16, 8, nullptr, 0, 0};
    MultiFrame set{};
    set.numInputs = 1;
    set.inputs[0] = &inputRecord;
    set.numOutputs = 1;
    set.outputs[0] = &outputRecord;
    EXPECT_EQ(FF_FAIL, (uint32_t)ffDispatch(&orvSpeckle1, FF_PROCESSFRAMEMULTI, (uintptr_t)&set, inst.plugin));
    EXPECT_EQ(std::vector<uint8_t>(16 * 8, 7), smallOut);

    std::vector<uint8_t> twoByte(16 * 8 * 2, 9);
    inputRecord.bytesPerPixel = 2;
    inputRecord.data = twoByte.data();
    outputRecord.bytesPerPixel = 2;
    std::vector<uint8_t> twoByteOut(16 * 8 * 2, 7);
    outputRecord.data = twoByteOut.data();
    EXPECT_EQ(FF_SUCCESS, (uint32_t)ffDispatch(&orvSpeckle1, FF_PROCESSFRAMEMULTI, (uintptr_t)&set, inst.plugin));
    EXPECT_EQ(std::vector<uint8_t>(16 * 8 * 2, 7), twoByteOut);

    // The instance now holds these records: it must not free the host's
    // buffers, and it goes before the records do.
    inputRecord.data = nullptr;
    outputRecord.data = nullptr;
    inst.release();
}

}  // namespace
