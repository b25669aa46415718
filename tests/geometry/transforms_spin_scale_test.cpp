// The tiled rotation and zoom: exact source maps, the two repeats, the
// wobble, the wide accumulators and threads.
#include "effects/geometry/spin_scale.h"
#include "framework/parallel.h"
#include "transforms_driver.h"

extern const EffectDescriptor orvSpinScale1;
extern const EffectDescriptor orvLensJolt1;

namespace {

struct Setting {
    int index;
    float value;
};

// Unrotated (Rotation 1.0), centred, no wobble.
void setStraight(EffectRun &run) {
    run.set(spinScaleRotation, 1.0f);
    run.set(spinScalePanX, 0.5f);
    run.set(spinScalePanY, 0.5f);
    run.set(spinScaleWobble, 0.0f);
}

// Without rotation each axis maps alone: output column x reads the place
// of whole-pixel position origin + x * step, worked out by hand per case.
TEST(SpinScaleView, ExactSourceMapsWithoutRotation) {
    const int W = 40, H = 24;
    struct Axis {
        int64_t origin2;  // biased position of pixel 0, in half pixels
        int64_t step2;    // per output pixel, in half pixels
    };
    struct Case {
        const char *name;
        std::vector<Setting> settings;
        Axis x, y;
    } cases[] = {
        // 1 tile: the identity.
        {"one tile", {{spinScaleScaleY, 0.05f}}, {24 * W, 2}, {24 * H, 2}},
        // 3 tiles: 11 frame sizes + 3 per pixel (tile 11 is odd, mirrored).
        {"three tiles", {{spinScaleScaleY, 0.25f}}, {22 * W, 6}, {22 * H, 6}},
        // 0.5 tiles: twofold magnification of the middle of the frame.
        {"half a tile", {{spinScaleScaleY, 0.0f}}, {24 * W + W / 2, 1}, {24 * H + H / 2, 1}},
        // Unlinked: each direction its own scale.
        {"unlinked", {{spinScaleScaleLinked, 0.0f}, {spinScaleScaleX, 0.25f}, {spinScaleScaleY, 0.05f}},
         {22 * W, 6}, {24 * H, 2}},
        // Linked: "Scale X" has no effect.
        {"linked", {{spinScaleScaleX, 0.25f}, {spinScaleScaleY, 0.05f}}, {24 * W, 2}, {24 * H, 2}},
    };
    for (int bpp : {3, 4})
        for (bool mirrored : {false, true})
            for (const Case &c : cases) {
                SCOPED_TRACE(testing::Message() << c.name << ", " << bpp << " bytes, mirror " << mirrored);
                EffectRun run(orvSpinScale1, W, H, bpp);
                setStraight(run);
                run.set(spinScaleMirror, mirrored ? 1.0f : 0.0f);
                for (Setting s : c.settings) run.set(s.index, s.value);
                const std::vector<uint8_t> out = run.render(coordinateFrame(W, H, bpp));
                for (int y = 0; y < H; ++y)
                    for (int x = 0; x < W; ++x) {
                        const SourcePixel want = {tilePlace(floorDiv(c.x.origin2 + x * c.x.step2, 2), W, mirrored),
                                                  tilePlace(floorDiv(c.y.origin2 + y * c.y.step2, 2), H, mirrored)};
                        ASSERT_EQ(decodePixel(out, W, bpp, x, y), want) << x << "," << y;
                    }
            }
}

TEST(SpinScaleView, AlphaIsTheSampledPixels) {
    EffectRun run(orvSpinScale1, 20, 16, 4);
    setStraight(run);
    run.set(spinScaleScaleY, 0.25f);
    run.set(spinScaleMirror, 0.0f);
    std::vector<uint8_t> input = coordinateFrame(20, 16, 4);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 20; ++x) input[((size_t)y * 20 + x) * 4 + 3] = (uint8_t)(x * 16 + y);
    const std::vector<uint8_t> out = run.render(input);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 20; ++x) {
            const SourcePixel s = decodePixel(out, 20, 4, x, y);
            ASSERT_EQ(out[((size_t)y * 20 + x) * 4 + 3], (uint8_t)(s.x * 16 + s.y));
            ASSERT_EQ(s.x, 3 * x % 20);
        }
}

// "Rotation" 0 is 360 degrees, float(2 pi), which wraps to a tiny positive
// angle: the first column's position lies just below 12 frame widths. A
// plain repeat reads the last column there, a mirrored one column 0; the
// orientation-2 formula reaches 360 degrees at "Rotation" 1.0 instead.
TEST(SpinScaleView, ResidualAnglePlainAgainstMirrored) {
    const int W = 32, H = 20;
    struct Case {
        uint32_t orientation;
        float rotation;
        bool mirrored;
        SourcePixel firstPixel;
    } cases[] = {
        {1, 0.0f, false, {W - 1, 0}}, {1, 0.0f, true, {0, 0}},  {1, 1.0f, false, {0, 0}},
        {2, 1.0f, false, {W - 1, 0}}, {2, 1.0f, true, {0, 0}},  {2, 0.0f, false, {0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "orientation " << c.orientation << " rotation " << c.rotation
                                        << " mirror " << c.mirrored);
        EffectRun run(orvSpinScale1, W, H, 4, c.orientation);
        setStraight(run);
        run.set(spinScaleScaleY, 0.05f);
        run.set(spinScaleRotation, c.rotation);
        run.set(spinScaleMirror, c.mirrored ? 1.0f : 0.0f);
        const std::vector<uint8_t> input = coordinateFrame(W, H, 4);
        const std::vector<uint8_t> out = run.render(input);
        EXPECT_EQ(decodePixel(out, W, 4, 0, 0), c.firstPixel);
        EXPECT_TRUE(out == referenceView(spinScaleWalk(run.instance, 0), input, W, H, 4, c.mirrored));
    }
}

TEST(SpinScaleView, WobbleAlternatesAndSkipsFailedFrames) {
    const int W = 24, H = 18;
    for (bool mirrored : {false, true}) {
        struct Case {
            float wobble;
            std::vector<int> shifts;
        } cases[] = {{0.25f, {5, 0, 5, 0}}, {0.01f, {0, 0, 0}}, {1.0f, {20, 0}}};
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << "wobble " << c.wobble << " mirror " << mirrored);
            EffectRun run(orvSpinScale1, W, H, 3);
            setStraight(run);
            run.set(spinScaleScaleY, 0.05f);
            run.set(spinScaleMirror, mirrored ? 1.0f : 0.0f);
            run.set(spinScaleWobble, c.wobble);
            const std::vector<uint8_t> input = coordinateFrame(W, H, 3);
            for (size_t f = 0; f < c.shifts.size(); ++f) {
                // A frame refused in the prologue does not toggle the wobble.
                StderrCapture quiet;
                quiet.start();
                EXPECT_EQ(ffDispatch(&orvSpinScale1, FF_PROCESSFRAMEMULTI, 0, run.instance), FF_FAIL);
                quiet.stop();
                const std::vector<uint8_t> out = run.render(input);
                const int w = c.shifts[f];
                for (int y = 0; y < H; ++y)
                    for (int x = 0; x < W; ++x) {
                        const SourcePixel want = {tilePlace(12 * W + w + x, W, mirrored),
                                                  tilePlace(12 * H + w + y, H, mirrored)};
                        ASSERT_EQ(decodePixel(out, W, 3, x, y), want) << "frame " << f << " at " << x << "," << y;
                    }
            }
        }
    }
}

// The same walk as 32-bit 16.16 accumulators: what the tiling showed before
// positions got 64 bits. `inRange` marks pixels whose positions fit.
std::vector<uint8_t> view32(const WarpWalk &walk, const std::vector<uint8_t> &input, int w, int h, int bpp,
                            bool mirrored, std::vector<bool> &inRange) {
    std::vector<uint8_t> out(input.size());
    inRange.assign((size_t)w * h, false);
    auto place = [mirrored](uint32_t v, uint32_t n) {
        const uint32_t q = v / n, r = v % n;
        return (int)(mirrored && (q & 1) ? n - 1 - r : r);
    };
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            const uint32_t ax =
                low32(walk.originX) + (uint32_t)j * low32(walk.stepRowX) + (uint32_t)i * low32(walk.stepColX);
            const uint32_t ay =
                low32(walk.originY) + (uint32_t)j * low32(walk.stepRowY) + (uint32_t)i * low32(walk.stepColY);
            const int sx = place(ax >> 16, w), sy = place(ay >> 16, h);
            memcpy(&out[((size_t)j * w + i) * bpp], &input[((size_t)sy * w + sx) * bpp], bpp);
            const int64_t px = walk.originX + (int64_t)j * walk.stepRowX + (int64_t)i * walk.stepColX;
            const int64_t py = walk.originY + (int64_t)j * walk.stepRowY + (int64_t)i * walk.stepColY;
            inRange[(size_t)j * w + i] = px >= 0 && px < (int64_t(1) << 32) && py >= 0 && py < (int64_t(1) << 32);
        }
    return out;
}

// At 16:9 with 10.5 tiles, a quarter turn and "Pan Y" 0 the biased row
// position goes below zero, where 16.16 accumulators wrapped to 65536 +
// position and the tiling jumped by 65536 mod H rows: a seam. Every pixel
// must follow the unbroken tiling, and match the 32-bit walk wherever that
// one did not wrap.
TEST(SpinScaleView, NoSeamWhereThe16_16WalkWrapped) {
    const int W = 64, H = 36;
    for (bool mirrored : {false, true}) {
        SCOPED_TRACE(mirrored);
        EffectRun run(orvSpinScale1, W, H, 4);
        run.set(spinScaleScaleY, 1.0f);
        run.set(spinScaleRotation, 0.25f);
        run.set(spinScalePanY, 0.0f);
        run.set(spinScaleMirror, mirrored ? 1.0f : 0.0f);
        const std::vector<uint8_t> input = coordinateFrame(W, H, 4);
        const std::vector<uint8_t> out = run.render(input);
        const WarpWalk walk = spinScaleWalk(run.instance, 0);
        EXPECT_TRUE(out == referenceView(walk, input, W, H, 4, mirrored));

        std::vector<bool> inRange;
        const std::vector<uint8_t> old = view32(walk, input, W, H, 4, mirrored, inRange);
        int wrapped = 0;
        for (size_t p = 0; p < inRange.size(); ++p) {
            if (inRange[p])
                ASSERT_EQ(std::memcmp(&out[p * 4], &old[p * 4], 4), 0) << "pixel " << p;
            else
                ++wrapped;
        }
        EXPECT_GT(wrapped, W * H / 20);  // the case does reach the wrap
        EXPECT_FALSE(out == old);
    }
}

// Input and output record 0 sharing one buffer (a host's code 16) must
// give what separate buffers give.
TEST(SpinScaleView, SharedInputAndOutputBuffer) {
    const int W = 30, H = 20;
    const std::vector<uint8_t> input = coordinateFrame(W, H, 4);
    HostFrameSet shared(W, H, 4, input.data(), HostFrameSet::oneRecord);
    std::vector<uint8_t> viaSharedRecord;
    {
        EffectRun run(orvSpinScale1, W, H, 4);
        ASSERT_EQ(ffDispatch(&orvSpinScale1, FF_PROCESSFRAMEMULTI, (uintptr_t)&shared.frames, run.instance),
                  FF_SUCCESS);
        viaSharedRecord.assign(shared.input.data, shared.input.data + input.size());
    }
    EffectRun run(orvSpinScale1, W, H, 4);
    EXPECT_TRUE(viaSharedRecord == run.render(input));
}

TEST(SpinScaleView, SameBytesAtOneAndEightThreads) {
    const std::vector<std::vector<Setting>> configs = {
        {},  // the defaults
        {{spinScaleScaleY, 0.7f}, {spinScaleRotation, 0.13f}, {spinScalePanX, 0.1f}, {spinScaleWobble, 0.4f}},
        {{spinScaleScaleY, 1.0f}, {spinScaleRotation, 0.25f}, {spinScalePanY, 0.0f}, {spinScaleMirror, 0.0f}},
    };
    for (int bpp : {3, 4})
        for (size_t k = 0; k < configs.size(); ++k) {
            std::vector<uint8_t> results[2];
            for (int t = 0; t < 2; ++t) {
                setParallelThreads(t == 0 ? 1 : 8);
                EffectRun run(orvSpinScale1, 96, 70, bpp);
                for (Setting s : configs[k]) run.set(s.index, s.value);
                std::vector<uint8_t> input((size_t)96 * 70 * bpp);
                for (int f = 0; f < 3; ++f) {
                    fillTestPattern(input.data(), 96, 70, bpp, f);
                    const std::vector<uint8_t> out = run.render(input);
                    results[t].insert(results[t].end(), out.begin(), out.end());
                }
            }
            setParallelThreads(0);
            EXPECT_TRUE(results[0] == results[1]) << bpp << " bytes, settings " << k;
        }
}

// Frames one pixel wide or high, at settings that turn, zoom and shake
// hard: every read stays inside (the sanitizer build checks), and a single
// pixel can only show itself.
TEST(SpinScaleView, OnePixelFramesOfBothTransforms) {
    const struct {
        int w, h;
    } sizes[] = {{1, 1}, {1, 17}, {17, 1}};
    for (const EffectDescriptor *d : {&orvSpinScale1, &orvLensJolt1})
        for (auto size : sizes)
            for (int bpp : {3, 4}) {
                SCOPED_TRACE(testing::Message() << d->pluginName << " " << size.w << "x" << size.h << "x" << bpp);
                EffectRun run(*d, size.w, size.h, bpp);
                ASSERT_NE(run.instance, nullptr);
                for (int index = 0; index < (int)d->numParameters; ++index) run.set(index, 0.77f);
                std::vector<uint8_t> input((size_t)size.w * size.h * bpp);
                fillTestPattern(input.data(), size.w, size.h, bpp, 2);
                for (int f = 0; f < 5; ++f) {
                    const std::vector<uint8_t> out = run.render(input);
                    if (size.w == 1 && size.h == 1 && d == &orvSpinScale1) {
                        EXPECT_TRUE(out == input);
                    }
                }
            }
}

TEST(SpinScaleIdentity, DescriptionAndCodes) {
    EXPECT_EQ(ffDispatch(&orvSpinScale1, FF_GETPARAMETERTYPE, 0, nullptr), (uintptr_t)FF_FAIL);
    EXPECT_EQ(ffDispatch(&orvSpinScale1, FF_GETNUMPARAMETERS, 0, nullptr), 8u);
    EXPECT_STREQ(reinterpret_cast<const char *>(ffDispatch(&orvSpinScale1, FF_GETPARAMETERNAME, 7, nullptr)),
                 "Wobble");
    const PlugInfoStruct *info =
        reinterpret_cast<const PlugInfoStruct *>(ffDispatch(&orvSpinScale1, FF_GETINFO, 0, nullptr));
    EXPECT_EQ(std::memcmp(info->PluginUniqueID, "Oq19", 4), 0);
}

}  // namespace
