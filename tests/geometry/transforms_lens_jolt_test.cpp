// The view shake: its draws, its walks, its window and its output.
#include "effects/geometry/lens_jolt.h"
#include "framework/parallel.h"
#include "transforms_driver.h"

#include <cmath>
#include <set>

extern const EffectDescriptor orvLensJolt1;

namespace {

// Scripted generator: listed draws first, then a fixed 15-bit sequence.
struct DrawScript {
    std::vector<int> listed;
    size_t next = 0;
    uint32_t state = 12345;
    long count = 0;
};
DrawScript script;

int scriptedDraw() {
    ++script.count;
    if (script.next < script.listed.size()) return script.listed[script.next++];
    script.state = script.state * 1103515245u + 12345u;
    return (int)((script.state >> 16) & 0x7FFF);
}

// Installs the script for one test and removes it afterwards.
struct ScriptedDraws {
    explicit ScriptedDraws(std::vector<int> listed = {}, uint32_t seed = 12345) {
        script = DrawScript{};
        script.listed = std::move(listed);
        script.state = seed;
        setRandomHook(scriptedDraw);
    }
    ~ScriptedDraws() { setRandomHook(nullptr); }
};

LensJoltInstance *effect(EffectRun &run) { return effectOf<LensJoltInstance>(run.instance); }

// Draws the next frame will take: 3, plus 4 per axis whose interval ends.
long expectedDraws(EffectRun &run) {
    const float step = shakeTimingOf(run.instance).step;
    long draws = 3;
    for (const ShakeAxis *a : {&effect(run)->rotationAxis, &effect(run)->sidewaysAxis, &effect(run)->upDownAxis})
        if (a->countdown - step < 0.0f) draws += 4;
    return draws;
}

TEST(LensJoltDraws, FixedCountPerFrameInTheirOrder) {
    struct Case {
        const char *name;
        std::vector<std::pair<int, float>> settings;
        std::vector<long> perFrame;
    } cases[] = {
        // The first frame ends all three intervals (countdown 0); the
        // default intervals then last more than 13 frames.
        {"defaults", {}, {15, 3, 3, 3, 3, 3, 3, 3, 3, 3}},
        {"no shake still draws", {{lensJoltShakeAmount, 0.0f}}, {15, 3, 3, 3}},
        {"empty intervals end every frame",
         {{lensJoltIntervalMin, 0.0f}, {lensJoltIntervalMax, 0.0f}, {lensJoltTimeStep, 0.5f}},
         {15, 15, 15, 15, 15}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedDraws draws({}, 777);
        EffectRun run(orvLensJolt1, 24, 16, 4);
        ASSERT_NE(run.instance, nullptr);
        for (auto [index, value] : c.settings) run.set(index, value);
        std::vector<uint8_t> frame = coordinateFrame(24, 16, 4);
        for (size_t f = 0; f < c.perFrame.size(); ++f) {
            EXPECT_EQ(expectedDraws(run), c.perFrame[f]) << "frame " << f;
            const long before = script.count;
            ASSERT_EQ(run.processInPlace(frame), FF_SUCCESS);
            EXPECT_EQ(script.count - before, c.perFrame[f]) << "frame " << f;
        }
    }
}

TEST(LensJoltDraws, RefusedFramesTakeNoDrawsAndLeaveTheWalks) {
    ScriptedDraws draws;
    // Declared first so that it outlives the instance that adopts it.
    std::vector<uint8_t> pixels(12 * 8 * 2, 7);
    HostFrameSet twoBytePixels(12, 8, 2, pixels.data(), HostFrameSet::oneRecord);
    EffectRun run(orvLensJolt1, 12, 8, 4);
    std::vector<uint8_t> frame = coordinateFrame(12, 8, 4);
    ASSERT_EQ(run.processInPlace(frame), FF_SUCCESS);
    const ShakeAxis before = effect(run)->sidewaysAxis;
    const long count = script.count;

    StderrCapture quiet;
    quiet.start();
    EXPECT_EQ(ffDispatch(&orvLensJolt1, FF_PROCESSFRAMEMULTI, 0, run.instance), FF_FAIL);
    quiet.stop();
    // A host record of two bytes per pixel would be walked past its end.
    EXPECT_EQ(ffDispatch(&orvLensJolt1, FF_PROCESSFRAMEMULTI, (uintptr_t)&twoBytePixels.frames, run.instance),
              FF_FAIL);
    EXPECT_EQ(script.count, count);
    EXPECT_EQ(std::memcmp(&effect(run)->sidewaysAxis, &before, sizeof before), 0);
    EXPECT_EQ(twoBytePixels.input.data[0], 7);
}

TEST(LensJoltWalk, OneAxisStep) {
    ScriptedDraws draws;
    const ShakeTiming defaults = {0.45f, 6.0f, 15.0f, 0.2f};
    struct Case {
        const char *name;
        ShakeAxis start;
        ShakeTiming timing;
        std::vector<int> draws;  // jump, interval, direction, speed
        ShakeAxis expected;
    } cases[] = {
        // From rest at 0: jump 0.4 x rnd 1 of the way to the centre,
        // interval iMin, no turn (rnd 0 <= 0.3), speed (0.45/6) x 0.5.
        {"first jump", {1, 0, 0, 0}, defaults, {32767, 0, 0, 32767}, {1, 6.0f, 0.2f, 0.0375f}},
        // Jump factor 2 carries 0.2 to 0.8, past the centre; the turn
        // needs rnd > 0.3: 9831 / 32767 is, 9830 / 32767 is not.
        {"jump past the centre, turn", {1, 0.1f, 0.2f, 0}, {0.45f, 6, 15, 1.0f}, {32767, 32767, 9831, 0},
         {-1, 15.0f, 0.8f, 0}},
        {"no turn at 0.3", {1, 0.1f, 0.2f, 0}, {0.45f, 6, 15, 1.0f}, {32767, 32767, 9830, 0}, {1, 15.0f, 0.8f, 0}},
        // Drifts past the ends are held and turned; no draws.
        {"held at 1", {1, 5, 0.95f, 0.1f}, defaults, {}, {-1, 4.55f, 1.0f, 0.1f}},
        {"held at 0", {-1, 5, 0.05f, 0.1f}, defaults, {}, {1, 4.55f, 0.0f, 0.1f}},
        // A countdown reaching exactly 0 is not yet the end.
        {"countdown 0 goes on", {1, 0.45f, 0.5f, 0}, defaults, {}, {1, 0.0f, 0.5f, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        script.listed = c.draws;
        script.next = 0;
        const long before = script.count;
        ShakeAxis a = c.start;
        advanceShakeAxis(a, c.timing);
        EXPECT_EQ(script.count - before, (long)c.draws.size());
        EXPECT_EQ(a.direction, c.expected.direction);
        EXPECT_FLOAT_EQ(a.countdown, c.expected.countdown);
        EXPECT_FLOAT_EQ(a.position, c.expected.position);
        EXPECT_FLOAT_EQ(a.speed, c.expected.speed);
    }
}

// One first frame with every draw chosen, worked by hand: draw 1 (jitter
// 0), the three axes' four draws each in axis order, then the jolt (draw 2
// horizontal, draw 3 vertical). With no turn and no travel the jolted
// window (8, 2)..(108, 52) on 100 x 50 sticks out right and below and is
// shrunk by m = 50 / 58 about the frame centre: it starts at
// (13.79, 5.17) and steps 0.862 pixels.
TEST(LensJoltWalk, FirstFrameDrawOrderAndEdgeFit) {
    ScriptedDraws draws({0, 32767, 0, 0, 32767, 0, 32767, 32767, 0, 16384, 16384, 9830, 16384, 32767, 16384});
    EffectRun run(orvLensJolt1, 100, 50, 4);
    run.set(lensJoltShakeAmount, 1.0f);
    for (int index : {lensJoltRotationAmount, lensJoltSidewaysAmount, lensJoltUpDownAmount}) run.set(index, 0.0f);
    const std::vector<uint8_t> out = run.render(coordinateFrame(100, 50, 4));
    EXPECT_EQ(script.count, 15);

    const LensJoltInstance *e = effect(run);
    EXPECT_EQ(e->rotationAxis.direction, 1.0f);
    EXPECT_FLOAT_EQ(e->rotationAxis.position, 0.2f);
    EXPECT_FLOAT_EQ(e->rotationAxis.countdown, 6.0f);
    EXPECT_FLOAT_EQ(e->rotationAxis.speed, 0.0375f);
    EXPECT_EQ(e->sidewaysAxis.direction, -1.0f);
    EXPECT_EQ(e->sidewaysAxis.position, 0.0f);
    EXPECT_FLOAT_EQ(e->sidewaysAxis.countdown, 15.0f);
    EXPECT_EQ(e->sidewaysAxis.speed, 0.0f);
    EXPECT_EQ(e->upDownAxis.direction, 1.0f);
    EXPECT_FLOAT_EQ(e->upDownAxis.position, 0.100003052f);
    EXPECT_FLOAT_EQ(e->upDownAxis.countdown, 10.5001373f);
    EXPECT_FLOAT_EQ(e->upDownAxis.speed, 0.0107144728f);

    EXPECT_EQ(decodePixel(out, 100, 4, 0, 0), (SourcePixel{13, 5}));
    EXPECT_EQ(decodePixel(out, 100, 4, 99, 0), (SourcePixel{99, 5}));
    EXPECT_EQ(decodePixel(out, 100, 4, 0, 49), (SourcePixel{13, 47}));
    EXPECT_EQ(decodePixel(out, 100, 4, 99, 49), (SourcePixel{99, 47}));
}

TEST(LensJoltWalk, IntervalBoundsFromTheParameters) {
    EffectRun run(orvLensJolt1, 8, 8, 4);
    // A longest interval below the shortest fixes every interval at the
    // shortest; both 0 leave intervals of 0 to 0.001; step 0 is 0.0001.
    run.set(lensJoltIntervalMin, 0.5f);
    run.set(lensJoltIntervalMax, 0.1f);
    run.set(lensJoltTimeStep, 0.0f);
    ShakeTiming t = shakeTimingOf(run.instance);
    EXPECT_EQ(t.intervalMin, 10.0f);
    EXPECT_EQ(t.intervalMax, 10.0f);
    EXPECT_EQ(t.step, 0.0001f);
    run.set(lensJoltIntervalMin, 0.0f);
    run.set(lensJoltIntervalMax, 0.0f);
    t = shakeTimingOf(run.instance);
    EXPECT_EQ(t.intervalMin, 0.0f);
    EXPECT_EQ(t.intervalMax, 0.001f);
}

// An interval of length 0 (shortest interval 0, interval draw 0) used to
// divide by zero: an infinite or NaN speed made every later position NaN
// and the view a single pixel. A denormal shortest interval overflows the
// quotient instead. The walk must stay a number in [0, 1] and the view real.
TEST(LensJoltWalk, EmptyIntervalKeepsTheWalkFinite) {
    const float denormal = 1.4e-45f;
    for (float intervalMin : {0.0f, denormal}) {
        SCOPED_TRACE(intervalMin);
        // Frame 1: draw 1, then per axis jump, interval 0, turn, speed
        // (0 for rotation: the NaN case; non-zero for the others: infinity).
        ScriptedDraws draws({16384, 16384, 0, 0, 0, 16384, 0, 0, 20000, 16384, 0, 0, 32767, 100, 100});
        EffectRun run(orvLensJolt1, 32, 24, 4);
        run.set(lensJoltIntervalMin, intervalMin);
        run.set(lensJoltIntervalMax, 0.0f);
        run.set(lensJoltShakeAmount, 0.5f);
        run.set(lensJoltRotationAmount, 1.0f);
        run.set(lensJoltSidewaysAmount, 1.0f);
        run.set(lensJoltUpDownAmount, 1.0f);
        const std::vector<uint8_t> input = coordinateFrame(32, 24, 4);
        for (int f = 0; f < 40; ++f) {
            const std::vector<uint8_t> out = run.render(input);
            for (const ShakeAxis *a :
                 {&effect(run)->rotationAxis, &effect(run)->sidewaysAxis, &effect(run)->upDownAxis}) {
                ASSERT_TRUE(a->position >= 0.0f && a->position <= 1.0f) << "frame " << f;
                ASSERT_TRUE(std::isfinite(a->speed)) << "frame " << f;
            }
            std::set<std::pair<int, int>> seen;
            for (int y = 0; y < 24; ++y)
                for (int x = 0; x < 32; ++x) {
                    const SourcePixel s = decodePixel(out, 32, 4, x, y);
                    seen.insert({s.x, s.y});
                }
            ASSERT_GT(seen.size(), 40u) << "frame " << f;
        }
    }
}

TEST(LensJoltView, StillWindowIsTheFrame) {
    ScriptedDraws draws;
    for (int bpp : {3, 4}) {
        SCOPED_TRACE(bpp);
        EffectRun run(orvLensJolt1, 37, 23, bpp);
        for (int index : {lensJoltShakeAmount, lensJoltRotationAmount, lensJoltSidewaysAmount, lensJoltUpDownAmount})
            run.set(index, 0.0f);
        std::vector<uint8_t> input((size_t)37 * 23 * bpp);
        fillTestPattern(input.data(), 37, 23, bpp, 5);  // its alpha varies
        for (int f = 0; f < 4; ++f) EXPECT_EQ(run.render(input), input) << "frame " << f;
        if (bpp == 4) {
            // "Alpha Mode" 1.0 gives opaque alpha, colours untouched.
            run.set(lensJoltAlphaMode, 1.0f);
            const std::vector<uint8_t> out = run.render(input);
            for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], i % 4 == 3 ? 255 : input[i]) << i;
        }
        const WarpWalk walk = nextLensJoltWalk(run.instance, 37, 23);
        EXPECT_EQ(walk.stepColX, 65536);
        EXPECT_EQ(walk.stepColY, 0);
        EXPECT_EQ(walk.stepRowX, 0);
        EXPECT_EQ(walk.stepRowY, 65536);
        EXPECT_EQ(walk.originX, 12 * 37 * 65536);
        EXPECT_EQ(walk.originY, 12 * 23 * 65536);
    }
}

// Over many frames of random settings the fitted window never leaves the
// frame: its corner pixels lie within one pixel (rounding) of the frame
// tile, no wrap shows inside the view, and each frame takes exactly the
// draws its walks call for.
TEST(LensJoltView, WindowStaysInsideTheFrame) {
    ScriptedDraws draws({}, 4242);
    const int W = 48, H = 36;
    EffectRun run(orvLensJolt1, W, H, 4);
    const std::vector<uint8_t> input = coordinateFrame(W, H, 4);
    uint32_t settingsState = 99;
    auto nextSetting = [&] {
        settingsState = settingsState * 1664525u + 1013904223u;
        return (float)(settingsState >> 8) / 16777216.0f;
    };
    for (int f = 0; f < 300; ++f) {
        for (int index = 0; index < lensJoltAlphaMode; ++index) run.set(index, nextSetting());
        if (f % 3 == 0) run.set(lensJoltRotationAmount, 1.0f);  // widest turns
        // Look at the window the frame will use, then rewind and render it.
        const DrawScript savedScript = script;
        LensJoltInstance saved = *effect(run);
        const WarpWalk walk = nextLensJoltWalk(run.instance, W, H);
        script = savedScript;
        *effect(run) = saved;

        for (int j : {0, H - 1})
            for (int i : {0, W - 1}) {
                const int64_t px = floorDiv(walk.originX + j * walk.stepRowX + i * walk.stepColX, 65536);
                const int64_t py = floorDiv(walk.originY + j * walk.stepRowY + i * walk.stepColY, 65536);
                ASSERT_GE(px, 12 * W - 1) << "frame " << f;
                ASSERT_LE(px, 13 * W) << "frame " << f;
                ASSERT_GE(py, 12 * H - 1) << "frame " << f;
                ASSERT_LE(py, 13 * H) << "frame " << f;
            }

        const long expected = expectedDraws(run), before = script.count;
        const std::vector<uint8_t> out = run.render(input);
        ASSERT_EQ(script.count - before, expected) << "frame " << f;
        // Rounding may put a border row or column one pixel outside (it
        // then shows the opposite edge); inside, neighbours stay close.
        for (int y = 1; y + 1 < H; ++y)
            for (int x = 1; x + 1 < W; ++x) {
                const SourcePixel s = decodePixel(out, W, 4, x, y);
                for (SourcePixel n : {decodePixel(out, W, 4, x + 1, y), decodePixel(out, W, 4, x, y + 1)})
                    ASSERT_TRUE(std::abs(n.x - s.x) <= 2 && std::abs(n.y - s.y) <= 2)
                        << "frame " << f << " at " << x << "," << y;
            }
    }
}

// 12 frame widths of bias overflow 16.16 once the frame is wider than
// 5461 pixels: the 32-bit walk then showed the still window shifted.
TEST(LensJoltView, WideFrameStillWindowIsTheFrame) {
    ScriptedDraws draws;
    const int W = 5600, H = 8;
    EffectRun run(orvLensJolt1, W, H, 4);
    for (int index : {lensJoltShakeAmount, lensJoltRotationAmount, lensJoltSidewaysAmount, lensJoltUpDownAmount})
        run.set(index, 0.0f);
    std::vector<uint8_t> input((size_t)W * H * 4);
    fillTestPattern(input.data(), W, H, 4, 1);
    for (int f = 0; f < 2; ++f) EXPECT_TRUE(run.render(input) == input) << "frame " << f;
}

TEST(LensJoltView, SameBytesAtOneAndEightThreads) {
    for (int bpp : {3, 4})
        for (float amount : {0.6f, 1.0f}) {
            std::vector<uint8_t> results[2];
            for (int t = 0; t < 2; ++t) {
                setParallelThreads(t == 0 ? 1 : 8);
                ScriptedDraws draws({}, 31337);
                EffectRun run(orvLensJolt1, 96, 70, bpp);
                run.set(lensJoltShakeAmount, 0.8f);
                run.set(lensJoltRotationAmount, 1.0f);
                run.set(lensJoltFxAmount, amount);
                std::vector<uint8_t> input((size_t)96 * 70 * bpp);
                for (int f = 0; f < 6; ++f) {
                    fillTestPattern(input.data(), 96, 70, bpp, f);
                    const std::vector<uint8_t> out = run.render(input);
                    results[t].insert(results[t].end(), out.begin(), out.end());
                }
            }
            setParallelThreads(0);
            EXPECT_TRUE(results[0] == results[1]) << bpp << " bytes per pixel, amount " << amount;
        }
}

// Input and output record 0 sharing one buffer (a host's code 16) take the
// mix through the work frame; separate buffers at full amount skip it. Both
// roads must give the same bytes, alpha rule included.
TEST(LensJoltView, SharedBufferMatchesSeparateBuffers) {
    const int W = 40, H = 30;
    for (float amount : {1.0f, 0.5f})
        for (float alphaMode : {0.0f, 1.0f}) {
            SCOPED_TRACE(testing::Message() << "amount " << amount << " alpha mode " << alphaMode);
            std::vector<uint8_t> input((size_t)W * H * 4);
            fillTestPattern(input.data(), W, H, 4, 3);
            std::vector<uint8_t> results[2];
            for (int road = 0; road < 2; ++road) {
                ScriptedDraws draws({}, 2024);
                HostFrameSet shared(W, H, 4, input.data(), HostFrameSet::oneRecord);
                EffectRun run(orvLensJolt1, W, H, 4);
                run.set(lensJoltShakeAmount, 0.7f);
                run.set(lensJoltRotationAmount, 1.0f);
                run.set(lensJoltFxAmount, amount);
                run.set(lensJoltAlphaMode, alphaMode);
                if (road == 0) {
                    ASSERT_EQ(ffDispatch(&orvLensJolt1, FF_PROCESSFRAMEMULTI, (uintptr_t)&shared.frames, run.instance),
                              FF_SUCCESS);
                    results[0].assign(shared.input.data, shared.input.data + input.size());
                } else {
                    std::free(shared.input.data);  // never handed over
                    results[1] = run.render(input);
                }
            }
            EXPECT_TRUE(results[0] == results[1]);
        }
}

TEST(LensJoltIdentity, DescriptionAndCodes) {
    EXPECT_EQ(ffDispatch(&orvLensJolt1, FF_GETPARAMETERTYPE, 0, nullptr), (uintptr_t)FF_FAIL);
    EXPECT_EQ(ffDispatch(&orvLensJolt1, FF_GETNUMPARAMETERS, 0, nullptr), 10u);
    EXPECT_STREQ(reinterpret_cast<const char *>(ffDispatch(&orvLensJolt1, FF_GETPARAMETERNAME, 9, nullptr)),
                 "FX Amount");
    const PlugInfoStruct *info =
        reinterpret_cast<const PlugInfoStruct *>(ffDispatch(&orvLensJolt1, FF_GETINFO, 0, nullptr));
    EXPECT_EQ(std::memcmp(info->PluginUniqueID, "Oq10", 4), 0);
    EXPECT_EQ(std::memcmp(info->PluginName, "OrvLensJolt1\0\0\0\0", 16), 0);
}

}  // namespace
