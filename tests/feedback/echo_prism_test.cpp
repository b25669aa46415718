// Per-channel feedback (OrvEchoPrism1): parameter layout, default-derived
// values, a serial reference of the three channel passes and the combine run
// frame by frame against the effect at several thread counts and frame
// sizes (unrotated walks, read through per-frame columns, on their own
// too), and channel isolation. Built twice: as is, and without the AVX2
// path (echo_prism_baseline_test).
#include "effects/feedback/echo_prism.h"
#include "effects/feedback/feedback_common.h"
#include "effects/sampling/tile_wrap_sampler.h"
#include "feedback_driver.h"

#include <cmath>
#include <string>

namespace {

TEST(EchoPrism, ParameterTableAndDefaults) {
    const char *kinds[] = {"Feed",     "Scale X", "Scale Y", "Rotation", "Offset X",
                           "Offset Y", "Wobble",  "Add Mul", "Sub Mul",  "Blend Mode"};
    const char *colours[] = {" Red", " Green", " Blue"};
    const char *modeColours[] = {" Rd", " Gr", " Bl"};
    const float defaults[][3] = {{0.46f, 0.63f, 0.15f}, {0.52f, 0.52f, 0.52f}, {0.52f, 0.52f, 0.52f},
                                 {0.5f, 0.5f, 0.5f},    {0.5f, 0.5f, 0.5f},    {0.5f, 0.5f, 0.5f},
                                 {0.01f, 0.01f, 0.01f}, {0.45f, 0.45f, 0.45f}, {0.1f, 0.1f, 0.1f},
                                 {0.75f, 0.75f, 0.75f}};
    const ParameterInfo *table = orvEchoPrism1.parameters;
    for (int kind = 0; kind < 10; ++kind) {
        for (int c = 0; c < 3; ++c) {
            const int index = kind * 3 + c;
            EXPECT_EQ(std::string(table[index].name),
                      std::string(kinds[kind]) + (kind == prismBlendMode ? modeColours[c] : colours[c]));
            EXPECT_EQ(table[index].defaultValue, defaults[kind][c]) << index;
        }
    }
    EXPECT_STREQ(table[30].name, "Process Alpha");
    EXPECT_EQ(table[30].defaultValue, 1.0f);

    // The channels' defaults: feed 117, 161, 38 of 256; gains 1147 and 255.
    const int feedAmount[] = {117, 161, 38}, addGain[] = {524, 721, 170}, subGain[] = {116, 160, 37};
    for (int c = 0; c < 3; ++c) {
        const int feed = feedAmountOf(defaults[prismFeed][c]);
        EXPECT_EQ(feed, feedAmount[c]);
        EXPECT_EQ(gainFactorOf(defaults[prismAddMul][c]), 1147);
        EXPECT_EQ(gainFactorOf(defaults[prismSubMul][c]), 255);
        EXPECT_EQ((1147 * feed) >> 8, addGain[c]);
        EXPECT_EQ((255 * feed) >> 8, subGain[c]);
    }
    EXPECT_EQ(feedbackScaleOf(0.52f, echoPrismScaleSpan), 1.0039999f);
}

struct Sample {
    uint8_t value, alpha;
};

// The effect as described: three serial channel passes with row starts and
// positions accumulated step by step, a plane copy, then the combine.
struct EchoPrismReference {
    int width, height;
    uint32_t orientation;
    std::vector<Sample> history[3], work[3];
    int32_t wobbleState[3] = {0, 0, 0};

    EchoPrismReference(int w, int h, uint32_t o) : width(w), height(h), orientation(o) {
        for (int c = 0; c < 3; ++c) {
            history[c].assign((size_t)w * h, Sample{0, 0});
            work[c].assign((size_t)w * h, Sample{0, 0});
        }
    }

    void channelPass(int c, const float *p, const std::vector<uint8_t> &in, int bpp) {
        auto param = [&](int kind) { return p[kind * 3 + c]; };
        const int feedAmount = (int)((double)param(0) * 256.0);
        const float sX = (param(1) - 0.5f) * 0.2f + 1.0f, sY = (param(2) - 0.5f) * 0.2f + 1.0f;
        const float v = orientation == 2 ? 1.0f - param(3) : param(3);
        float angle = (float)((double)(30.0f - 60.0f * v) * 3.141592653589793 / 180.0);
        while ((double)angle > 6.283185307179586) angle = (float)((double)angle - 6.283185307179586);
        while (angle < 0.0f) angle = (float)((double)angle + 6.283185307179586);
        const float ox = param(4) * (float)width, oy = param(5) * (float)height;
        int wobble = 0;
        if (wobbleState[c] != 0)
            wobbleState[c] = 0;
        else
            wobble = wobbleState[c] = (int)((double)param(6) * 20.0);
        const WarpCorners k = mapWarpCorners(sX, sY, sinf(angle), cosf(angle), ox, oy, wobble, width, height);
        const WarpWalk w = buildWarpWalk(k, width, height, 2.0 * width, 2.0 * height);
        const bool alphaOn = bpp == 4 && p[30] > 0.0f;
        const int addK = (int)(param(7) * 2550.0f), subK = (int)(param(8) * 2550.0f);
        const int mode = (int)((double)param(9) * 10.0);
        if (mode >= 1 && mode <= 5) return;
        const int addGain = (addK * feedAmount) >> 8, subGain = (subK * feedAmount) >> 8;
        auto blend = [&](int h, int i) {
            if (mode == 0) return h + floorDiv256((i - h) * feedAmount);
            if (i > h) return std::min(255, h + floorDiv256((i - h) * addGain));
            return std::max(0, h + floorDiv256((i - h) * subGain));
        };
        uint32_t rowX = (uint32_t)(uint64_t)w.originX, rowY = (uint32_t)(uint64_t)w.originY;
        for (int y = 0; y < height; ++y) {
            uint32_t posX = rowX, posY = rowY;
            for (int x = 0; x < width; ++x) {
                uint32_t sx = posX >> 16, sy = posY >> 16;
                while (sx >= (uint32_t)width) sx -= width;
                while (sy >= (uint32_t)height) sy -= height;
                const Sample h = history[c][sy * width + sx];
                const uint8_t *pixel = &in[((size_t)y * width + x) * bpp];
                Sample r;
                r.value = (uint8_t)blend(h.value, pixel[2 - c]);
                r.alpha = alphaOn ? (uint8_t)blend(h.alpha, pixel[3]) : bpp == 4 ? pixel[3] : 255;
                work[c][(size_t)y * width + x] = r;
                posX += (uint32_t)(uint64_t)w.stepColX;
                posY += (uint32_t)(uint64_t)w.stepColY;
            }
            rowX += (uint32_t)(uint64_t)w.stepRowX;
            rowY += (uint32_t)(uint64_t)w.stepRowY;
        }
    }

    void process(const float *p, const std::vector<uint8_t> &in, int bpp, std::vector<uint8_t> &out) {
        for (int c = 0; c < 3; ++c) channelPass(c, p, in, bpp);
        for (int c = 0; c < 3; ++c) history[c] = work[c];
        for (size_t i = 0; i < (size_t)width * height; ++i) {
            out[i * bpp + 2] = history[0][i].value;
            out[i * bpp + 1] = history[1][i].value;
            out[i * bpp + 0] = history[2][i].value;
            if (bpp == 4)
                out[i * bpp + 3] = std::max({history[0][i].alpha, history[1][i].alpha, history[2][i].alpha});
        }
    }
};

// `unrotated`: every channel's rotation stays at its zero point while the
// other parameters change, so the walks keep reading one history row per
// output row.
void expectPrismMatchesReference(int w, int h, uint32_t depth, uint32_t orientation, int frames, uint32_t seed,
                                 bool unrotated = false) {
    std::mt19937 rng(seed);
    EffectRun run(orvEchoPrism1, w, h, depth, orientation);
    ASSERT_NE(run.instance, nullptr);
    EchoPrismReference reference(w, h, orientation);
    float params[31];
    for (int i = 0; i < 31; ++i) params[i] = orvEchoPrism1.parameters[i].defaultValue;
    std::vector<uint8_t> out, expected(run.frameSize(), 0x5A);
    for (int f = 0; f < frames; ++f) {
        const int changes = rng() % 8;
        for (int c = 0; c < changes; ++c) params[rng() % 31] = pickParameter(rng);
        if (unrotated)
            for (int c = 0; c < 3; ++c) params[prismParameterIndex(prismRotation, c)] = 0.5f;
        // "Process Alpha" is on for any value above 0, however small.
        const float processAlpha[] = {1e-6f, 0.0f, 1.0f};
        params[prismProcessAlpha] = processAlpha[(f / 3) % 3];
        for (int i = 0; i < 31; ++i) run.set(i, params[i]);
        const std::vector<uint8_t> in = randomFrame(rng, run.frameSize());
        out.assign(run.frameSize(), 0x5A);
        ASSERT_EQ(run.process(in, out), FF_SUCCESS);
        reference.process(params, in, run.bytesPerPixel, expected);
        ASSERT_EQ(out, expected) << w << "x" << h << " depth " << depth << " frame " << f;
        const EchoPrismInstance *e = effectOf<EchoPrismInstance>(run.instance);
        for (int c = 0; c < 3; ++c)
            ASSERT_EQ(std::memcmp(e->channelHistory[c], reference.history[c].data(), (size_t)w * h * 2), 0)
                << "channel " << c << " frame " << f;
    }
}

TEST(EchoPrism, MatchesReferenceAtAnyThreadCount) {
    for (int threads : {1, 3, 8})
        withThreads(threads, [] {
            expectPrismMatchesReference(37, 23, FF_DEPTH_32, 1, 30, 11);
            expectPrismMatchesReference(40, 30, FF_DEPTH_24, 2, 30, 12);
            expectPrismMatchesReference(1, 5, FF_DEPTH_32, 1, 10, 13);
            expectPrismMatchesReference(1100, 3, FF_DEPTH_32, 1, 10, 14);
            expectPrismMatchesReference(1031, 2, FF_DEPTH_24, 1, 10, 15);
            // Rows longer than the kernels' pixel chunks.
            expectPrismMatchesReference(2100, 3, FF_DEPTH_32, 1, 8, 16);
            expectPrismMatchesReference(2053, 2, FF_DEPTH_24, 1, 8, 17);
        });
}

// Widths beside the groups of eight pixels and pairs of groups the vector
// loops take, one row, and rows longer than a chunk; both pixel sizes, the
// walks unrotated (one history row per output row, through columns found
// once per frame) and free.
TEST(EchoPrism, AwkwardSizesMatchReference) {
    const struct {
        int width, height;
    } sizes[] = {{7, 3}, {8, 4}, {9, 2}, {15, 3}, {16, 2}, {17, 3}, {23, 2}, {24, 3},
                 {25, 2}, {33, 1}, {64, 2}, {100, 1}, {2048, 2}, {2051, 1}};
    uint32_t seed = 100;
    for (int threads : {1, 3})
        withThreads(threads, [&] {
            for (const auto &size : sizes)
                for (uint32_t depth : {FF_DEPTH_32, FF_DEPTH_24})
                    for (bool unrotated : {true, false}) {
                        SCOPED_TRACE(testing::Message() << size.width << "x" << size.height << " depth " << depth
                                                        << (unrotated ? " unrotated" : " free") << " threads "
                                                        << threads);
                        expectPrismMatchesReference(size.width, size.height, depth, 1, 8, ++seed, unrotated);
                    }
        });
}

// Unrotated walks over many frames: scales, offsets and wobbles that put
// the wrap of the columns anywhere in a group of eight, frozen channels,
// and the mirrored orientation, whose zero point is the same.
TEST(EchoPrism, UnrotatedWalksMatchReference) {
    for (int threads : {1, 8})
        withThreads(threads, [] {
            expectPrismMatchesReference(61, 17, FF_DEPTH_32, 1, 40, 31, true);
            expectPrismMatchesReference(64, 9, FF_DEPTH_24, 2, 40, 32, true);
            expectPrismMatchesReference(203, 5, FF_DEPTH_32, 2, 30, 33, true);
        });
}

TEST(EchoPrism, ChannelsStayApart) {
    // Two runs that differ only in green's parameters: red and blue output
    // bytes are the same. Red fed whole by interpolation equals the input.
    const int w = 24, h = 16;
    EffectRun plain(orvEchoPrism1, w, h, FF_DEPTH_32), greenMoved(orvEchoPrism1, w, h, FF_DEPTH_32);
    for (EffectRun *r : {&plain, &greenMoved}) {
        r->set(prismParameterIndex(prismFeed, 0), 1.0f);
        r->set(prismParameterIndex(prismBlendMode, 0), 0.0f);
        r->set(prismParameterIndex(prismRotation, 2), 0.2f);
    }
    for (int kind : {prismFeed, prismScaleX, prismRotation, prismOffsetY, prismWobble, prismBlendMode})
        greenMoved.set(prismParameterIndex(kind, 1), 0.9f);
    std::mt19937 rng(21);
    std::vector<uint8_t> a, b;
    for (int f = 0; f < 6; ++f) {
        const std::vector<uint8_t> in = randomFrame(rng, plain.frameSize());
        ASSERT_EQ(plain.process(in, a), FF_SUCCESS);
        ASSERT_EQ(greenMoved.process(in, b), FF_SUCCESS);
        int greenDiffers = 0;
        for (size_t p = 0; p < (size_t)w * h; ++p) {
            ASSERT_EQ(a[p * 4 + 2], in[p * 4 + 2]) << "red, frame " << f;
            ASSERT_EQ(a[p * 4 + 2], b[p * 4 + 2]);
            ASSERT_EQ(a[p * 4 + 0], b[p * 4 + 0]) << "blue, frame " << f;
            greenDiffers += a[p * 4 + 1] != b[p * 4 + 1];
        }
        EXPECT_GT(greenDiffers, 0);
    }
}

}  // namespace
