// The three-dimensional tiling: the blend rule, a camera-facing plane worked
// by hand, every pixel against a slow model of the walk, the held angles,
// the deliverable's identity, thread counts and aliasing.
#include "effects/geometry/depth_tessel.h"
#include "mirrors_fixture.h"

#include <cmath>
#include <random>

namespace {

// Parameter names in index order; a name's position is the index that setParameter(uint32_t,
// float) and the FF_GETPARAMETERDEFAULT check use, so this array and kDefaults must stay aligned.
const char *const kNames[13] = {"Blend",      "Scale X",    "Scale Y",  "Rotation X", "Rotation Y",
                                "Rotation Z", "Wobble",     "Rot Blend", "Offset X",   "Offset Y",
                                "Offset Z",   "Mult 3D",    "Zoom 3D"};
// Default values by the same index; parametersOf starts from these, and the identity test asks the
// plugin for exactly these floats.
const float kDefaults[13] = {1.0f, 0.27f, 1.0f, 0.62f, 0.26f, 0.96f, 0.09f, 0.34f, 0.55f, 0.55f, 0.52f, 1.0f, 0.5f};
// Held angles before any frame, in radians; each depthTesselSetup call reads them and writes the
// moved angles back, so a model of a new instance's first frame must start from a fresh copy of
// these three.
const float kInitialAngles[3] = {0.17453292f, 1.5707964f, 0.0f};

// A named set of parameter changes laid over the defaults, shared by the slow model (through
// parametersOf) and the live instance (through applySetting).
struct Setting {
    const char *name;
    std::vector<std::pair<int, float>> changes;  // parameter index, value
};

// Copies all 13 defaults, then applies the changes in order; if an index appears twice, the later
// value wins.
std::vector<float> parametersOf(const Setting &s) {
    std::vector<float> p(kDefaults, kDefaults + 13);
    for (const auto &c : s.changes) p[c.first] = c.second;
    return p;
}

// Sets only the changed parameters, so the instance matches parametersOf only while every other
// parameter is still at its default, as on a fresh instance.
void applySetting(HostInstance &instance, const Setting &s) {
    for (const auto &c : s.changes) EXPECT_EQ(instance.setParameter((uint32_t)c.first, c.second), FF_SUCCESS);
}

// Each case moves old toward sampled by floor((sampled - old) * blend / 256), so 200 toward 100 by
// 128/256 gives 200 + floor(-50) = 150.
TEST(DepthTessel1, BlendMovesEachByteByTheFlooredFraction) {
    struct Case {
        int old, sampled, blend, expected;
    };
    // Floor, not truncation: 201 + floor(-101 / 256) is 200, not 201.
    const Case cases[] = {{201, 100, 1, 200}, {100, 201, 1, 100}, {200, 100, 128, 150},
                          {255, 0, 255, 0},   {0, 255, 256, 255}, {37, 250, 0, 37}};
    // The input is constant, so every source pixel the tiling picks holds the same byte and the
    // result tests the blend alone, whatever geometry the defaults give.
    const HostPlugin &plugin = mirrorsPlugin("OrvDepthTessel1");
    for (int bytesPerPixel : {3, 4})
        for (const Case &k : cases) {
            HostInstance instance;
            ASSERT_TRUE(instance.create(plugin, 8, 6, bytesPerPixel == 4 ? FF_DEPTH_32 : FF_DEPTH_24));
            // The slider value blend / 256 is expected to reach the pass as the integer blend; 256
            // gives the sampled byte outright and 0 keeps the old byte.
            ASSERT_EQ(instance.setParameter(0u, (float)k.blend / 256.0f), FF_SUCCESS);
            const std::vector<uint8_t> input(instance.frameSize(), (uint8_t)k.sampled);
            // The output starts filled with the old byte because the pass mixes into what the
            // output already holds instead of overwriting it.
            std::vector<uint8_t> output(instance.frameSize(), (uint8_t)k.old);
            ASSERT_EQ(instance.processCopy(input, output), FF_SUCCESS);
            // Every byte, alpha included.
            EXPECT_EQ(output, std::vector<uint8_t>(instance.frameSize(), (uint8_t)k.expected))
                << k.old << " toward " << k.sampled << " by " << k.blend << "/256 at " << bytesPerPixel << " bytes";
        }

    // "Blend" 0 in place leaves the input.
    HostInstance instance;
    ASSERT_TRUE(instance.create(plugin, 16, 12, FF_DEPTH_32));
    // With blend 0 each byte gets old + floor(0), so the in-place frame must come back unchanged.
    ASSERT_EQ(instance.setParameter(0u, 0.0f), FF_SUCCESS);
    const std::vector<uint8_t> input = patternFrame(16, 12, 4);
    std::vector<uint8_t> frame = input;
    ASSERT_EQ(instance.processInPlace(frame), FF_SUCCESS);
    EXPECT_EQ(frame, input);
}

TEST(DepthTessel1, CameraFacingPlaneWorkedByHand) {
    // Rotations 0, 90 and 0 degrees face the plane to the camera, mirrored
    // left to right; scale 1 and centred offsets give half extents 32 x 16
    // on 64 x 32, so x0 = 8192, y0 = -4096, column step x -256, row step
    // y 256, depth 0. D = 4800, K = 614400: every pixel takes 614400 /
    // 4800 = 128, twice magnified:
    //   sx = (32032 - floor((32 - c) / 2)) mod 64 = 32 - floor((32 - c) / 2)
    //   sy = (16016 - floor((r - 16) / 2)) mod 32 = 16 - floor((r - 16) / 2)
    auto floorHalf = [](int v) { return (int)std::floor(v / 2.0); };
    const HostPlugin &plugin = mirrorsPlugin("OrvDepthTessel1");
    for (uint32_t orientation : {1u, 2u}) {
        SCOPED_TRACE(orientation);
        HostInstance instance;
        // The fifth argument passes the host orientation, which decides how the Rotation X and Z
        // sliders map to angles.
        ASSERT_TRUE(instance.create(plugin, 64, 32, FF_DEPTH_32, orientation));
        // Orientation 2 turns X and Z the other way: value v is v x 360.
        const float xz = orientation == 2 ? 0.0f : 1.0f;
        const std::pair<const char *, float> settings[] = {
            {"Rotation X", xz}, {"Rotation Y", 0.25f}, {"Rotation Z", xz}, {"Scale X", 0.0f},
            {"Scale Y", 0.0f},  {"Offset X", 0.5f},    {"Offset Y", 0.5f}, {"Offset Z", 0.5f}};
        for (const auto &s : settings) ASSERT_TRUE(instance.setParameter(s.first, s.second));
        std::vector<uint8_t> frame = coordinateFrame(64, 32, 4);
        ASSERT_EQ(instance.processInPlace(frame), FF_SUCCESS);
        int wrong = 0;
        for (int r = 0; r < 32; r++)
            for (int c = 0; c < 64; c++) {
                // Both halves use floor, not truncation, because c and r can fall on either side
                // of the centre.
                const SourcePixel expected{32 - floorHalf(32 - c), 16 - floorHalf(r - 16)};
                wrong += !(decodeSource(&frame[((size_t)r * 64 + c) * 4]) == expected);
            }
        EXPECT_EQ(wrong, 0);
        // Corner check: c = 0 gives 32 - floor(32 / 2) = 16 and r = 0 gives 16 - floor(-16 / 2) =
        // 24.
        EXPECT_EQ(decodeSource(&frame[0]), (SourcePixel{16, 24}));
    }
}

// The pixel pass written plainly: each accumulator from its row and
// column, the reciprocal by division, wrapping through 64 bits, the blend
// through a floor in double.
struct ModelResult {
    // The model's output frame, plus counts of pixels whose depth index had to be clamped at each
    // end.
    std::vector<uint8_t> pixels;
    int clampedLow = 0, clampedHigh = 0;
};

// Computes each pixel's accumulators straight from its row and column, so row-by-row stepping in
// the real pass is checked against an independent sum; before is copied in first because the blend
// mixes into the existing output.
ModelResult modelTiling(const DepthTesselFrame &f, const std::vector<uint8_t> &input,
                        const std::vector<uint8_t> &before, int width, int height, int bytesPerPixel) {
    ModelResult result;
    result.pixels = before;
    // Keeps the low 32 bits, giving the same wrapped value that repeated 32-bit additions of the
    // steps would reach.
    auto wrap32 = [](int64_t v) { return (int32_t)(uint32_t)(uint64_t)v; };
    // Floor division through double, so -1 gives -1 rather than the 0 that integer division would
    // give.
    auto floorDiv256 = [](int32_t v) { return (int32_t)std::floor((double)v / 256.0); };
    for (int r = 0; r < height; r++)
        for (int c = 0; c < width; c++) {
            const int32_t xa = wrap32((int64_t)(int32_t)f.originX + (int64_t)r * (int32_t)f.rowStepX +
                                      (int64_t)c * (int32_t)f.columnStepX);
            const int32_t ya = wrap32((int64_t)(int32_t)f.originY + (int64_t)r * (int32_t)f.rowStepY +
                                      (int64_t)c * (int32_t)f.columnStepY);
            const int32_t za = wrap32((int64_t)(int32_t)f.originZ + (int64_t)r * (int32_t)f.rowStepZ +
                                      (int64_t)c * (int32_t)f.columnStepZ);
            // The depth index is the distance less the floored depth; it is held in [1, 8800], so
            // the division below never sees zero or a negative divisor.
            int32_t zi = f.depthDistance - floorDiv256(za);
            if (zi < 1) {
                zi = 1;
                result.clampedLow++;
            }
            if (zi > 8800) {
                zi = 8800;
                result.clampedHigh++;
            }
            // Plain integer division stands in for the reciprocal table that the real row pass
            // uses.
            const int64_t tz = f.projection / zi;
            const int32_t py = floorDiv256(wrap32((int64_t)floorDiv256(ya) * tz));
            const int32_t px = floorDiv256(wrap32((int64_t)floorDiv256(xa) * tz));
            // The wrapped difference is reinterpreted as unsigned before the modulo, so the source
            // index always falls within 0 to height - 1.
            const uint32_t sy = (uint32_t)wrap32((int64_t)f.biasY - py) % (uint32_t)height;
            const uint32_t sx = (uint32_t)wrap32((int64_t)f.biasX - px) % (uint32_t)width;
            uint8_t *o = &result.pixels[((size_t)r * width + c) * bytesPerPixel];
            const uint8_t *s = &input[((size_t)sy * width + sx) * bytesPerPixel];
            // Every byte, alpha included, is blended with the same floored rule as in the blend
            // test.
            for (int k = 0; k < bytesPerPixel; k++)
                o[k] = (uint8_t)(o[k] + (int)std::floor((double)(s[k] - o[k]) * f.blend / 256.0));
        }
    return result;
}

TEST(DepthTessel1, EveryPixelMatchesASlowModelOfTheWalk) {
    // Indices into kNames; Offset X is 8 because Wobble and Rot Blend sit at 6 and 7.
    enum { blend = 0, scaleX, scaleY, rotX, rotY, rotZ, offX = 8, offY, offZ, mult, zoom };
    struct Case {
        Setting setting;
        int width, height, bytesPerPixel;
        uint32_t orientation;
        bool needsLowClamp, needsHighClamp;
    };
    const Case cases[] = {
        {{"defaults", {}}, 61, 37, 4, 1, false, false},
        {{"defaults", {}}, 61, 37, 3, 2, false, false},
        {{"half blend", {{blend, 0.6f}, {rotZ, 0.3f}}}, 48, 40, 4, 1, false, false},
        {{"weak projection, far", {{mult, 0.0f}, {zoom, 1.0f}, {rotX, 0.1f}}}, 50, 30, 3, 1, false, false},
        {{"near, edge-on", {{zoom, 0.0f}, {rotY, 0.5f}, {offX, 0.0f}, {offY, 1.0f}}}, 50, 30, 4, 1, false, false},
        {{"beyond the distance", {{rotY, 0.0f}, {scaleX, 1.0f}, {offZ, 1.0f}, {zoom, 0.0f}}}, 160, 90, 4, 1, true,
         false},
        {{"behind the camera", {{rotY, 0.0f}, {scaleX, 1.0f}, {offZ, 0.0f}, {zoom, 1.0f}}}, 160, 90, 3, 1, false,
         true},
        {{"large and steep", {{scaleX, 1.0f}, {scaleY, 1.0f}, {rotX, 0.3f}, {rotY, 0.1f}, {mult, 1.0f}}}, 64, 48, 4,
         2, false, false},
        {{"rows of several spans", {{blend, 0.8f}, {rotZ, 0.2f}}}, 700, 12, 3, 1, false, false},
    };
    const HostPlugin &plugin = mirrorsPlugin("OrvDepthTessel1");
    for (const Case &k : cases) {
        SCOPED_TRACE(k.setting.name);
        const std::vector<float> p = parametersOf(k.setting);
        // A fresh held copy matches the single frame a newly created instance processes.
        float held[3] = {kInitialAngles[0], kInitialAngles[1], kInitialAngles[2]};
        const DepthTesselFrame frame = depthTesselSetup(p.data(), k.width, k.height, k.orientation, held);

        HostInstance instance;
        ASSERT_TRUE(instance.create(plugin, k.width, k.height, k.bytesPerPixel == 4 ? FF_DEPTH_32 : FF_DEPTH_24,
                                    k.orientation));
        applySetting(instance, k.setting);
        const std::vector<uint8_t> input = coordinateFrame(k.width, k.height, k.bytesPerPixel);
        // A prior output distinct from the input makes any blend below 256 show up in the compared
        // bytes.
        const std::vector<uint8_t> before = patternFrame(k.width, k.height, k.bytesPerPixel);
        std::vector<uint8_t> output = before;
        ASSERT_EQ(instance.processCopy(input, output), FF_SUCCESS);

        const ModelResult model = modelTiling(frame, input, before, k.width, k.height, k.bytesPerPixel);
        EXPECT_EQ(output, model.pixels);
        // The cases meant to reach the clamped depth indices do reach them.
        if (k.needsLowClamp) {
            EXPECT_GT(model.clampedLow, 0);
        }
        if (k.needsHighClamp) {
            EXPECT_GT(model.clampedHigh, 0);
        }
    }
}

TEST(DepthTessel1, RowPassMatchesTheModelOnArbitraryWalks) {
    // Walk values no parameter setting reaches directly: any origin and
    // steps (products that wrap, coordinates at both ends of their range),
    // any depth distance and projection, blends at and between the ends, and
    // a frame wide enough (16800) that its bias leaves the vector pass.
    struct Size {
        int width, height, bytesPerPixel;
    };
    const Size sizes[] = {{61, 37, 4}, {61, 37, 3}, {300, 7, 3}, {257, 5, 4}, {3, 2, 4}, {1, 1, 3}, {16800, 2, 3}};
    // A fixed seed keeps every trial reproducible from one run to the next.
    std::mt19937 random(2024);
    auto word = [&random]() { return (uint32_t)random(); };
    // Uniform in [-reach, reach], stored as its two's-complement bit pattern in the unsigned
    // field.
    auto small = [&random](int reach) { return (uint32_t)(int32_t)((int)(random() % (2u * reach + 1)) - reach); };
    int32_t reciprocals[kReciprocalEntries];
    for (const Size &size : sizes)
        for (int trial = 0; trial < 12; trial++) {
            DepthTesselFrame f;
            const bool wide = trial % 2 == 0;  // whole 32-bit range, or the range real planes give
            f.originX = wide ? word() : small(1 << 20);
            f.originY = wide ? word() : small(1 << 20);
            f.originZ = wide ? word() : small(1 << 21);
            f.columnStepX = wide ? word() : small(4000);
            f.columnStepY = wide ? word() : small(4000);
            f.columnStepZ = wide ? word() : small(4000);
            f.rowStepX = wide ? word() : small(4000);
            f.rowStepY = wide ? word() : small(4000);
            f.rowStepZ = wide ? word() : small(4000);
            // Trials 1 and 3 pin the depth distance at 800 and 8800; the others draw it from that
            // range.
            f.depthDistance = trial == 1 ? 800 : trial == 3 ? 8800 : 800 + (int32_t)(random() % 8001);
            f.projection = (400 + (int32_t)(random() % 2001)) * 256;
            // For width 61 this is 30 + 30500 = 30530; for width 16800 it is 8400 + 8400000 =
            // 8408400.
            f.biasX = (uint32_t)size.width / 2u + 500u * (uint32_t)size.width;
            f.biasY = (uint32_t)size.height / 2u + 500u * (uint32_t)size.height;
            const int blends[] = {256, 1, 255, 128};
            // Trials 0 to 3 use the fixed blends; later trials draw from 1 to 256.
            f.blend = trial < 4 ? blends[trial] : 1 + (int)(random() % 256);
            // The table depends only on the projection, so it is rebuilt for every trial before
            // the rows run.
            buildReciprocalTable(reciprocals, f.projection);

            const std::vector<uint8_t> input = patternFrame(size.width, size.height, size.bytesPerPixel);
            std::vector<uint8_t> output = coordinateFrame(size.width, size.height, size.bytesPerPixel);
            // The model runs before depthTesselRows because the pass overwrites output, which the
            // model needs as its starting frame.
            const ModelResult model =
                modelTiling(f, input, output, size.width, size.height, size.bytesPerPixel);
            // Rows 0 to height in one call, so the model covers the whole frame.
            depthTesselRows(f, reciprocals, input.data(), output.data(), size.width, size.height,
                            size.bytesPerPixel, 0, size.height);
            ASSERT_EQ(output, model.pixels) << size.width << "x" << size.height << " at " << size.bytesPerPixel
                                            << " bytes, trial " << trial;
        }
}

TEST(DepthTessel1, AnglesMoveFromTheHeldValues) {
    // "Rotation X" 0.048: 342.72 degrees. From the initial 10 degrees the
    // first frame lands one ulp below the target's own rounding; from there
    // the second frame reaches it and stays.
    std::vector<float> p(kDefaults, kDefaults + 13);
    // Index 3 is Rotation X; all other parameters stay at their defaults.
    p[3] = 0.048f;
    float held[3] = {kInitialAngles[0], kInitialAngles[1], kInitialAngles[2]};
    // Each call moves held in place, so the three calls show the first step, the second, and no
    // further change.
    depthTesselSetup(p.data(), 64, 48, 1, held);
    EXPECT_EQ(held[0], 0x1.7ed268p+2f);
    depthTesselSetup(p.data(), 64, 48, 1, held);
    EXPECT_EQ(held[0], 0x1.7ed26ap+2f);
    depthTesselSetup(p.data(), 64, 48, 1, held);
    EXPECT_EQ(held[0], 0x1.7ed26ap+2f);
}

TEST(DepthTessel1, IdentityCapabilitiesAndName) {
    const HostPlugin &plugin = mirrorsPlugin("OrvDepthTessel1");
    const PlugInfoStruct *info = reinterpret_cast<const PlugInfoStruct *>(callPlugMain(plugin, FF_GETINFO, 0, nullptr));
    ASSERT_NE(info, nullptr);
    // The name field is 16 bytes wide, so the 15-character name carries one trailing space.
    EXPECT_EQ(std::string((const char *)info->PluginName, 16), "OrvDepthTessel1 ");
    EXPECT_EQ(std::string((const char *)info->PluginUniqueID, 4), "Oq21");
    // Expected answers for capability codes 0 to 15; code 16 must answer 0.
    const uint32_t caps[16] = {0, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 2};
    for (uint32_t i = 0; i < 16; i++) EXPECT_EQ(callCode(plugin, FF_GETPLUGINCAPS, i, nullptr), caps[i]) << i;
    EXPECT_EQ(callCode(plugin, FF_GETPLUGINCAPS, 16, nullptr), 0u);
    EXPECT_EQ(callCode(plugin, FF_GETNUMPARAMETERS, 0, nullptr), 13u);
    for (uint32_t i = 0; i < 13; i++) {
        EXPECT_EQ(parameterName(plugin, i), kNames[i]);
        // Exact float equality, so each reported default must be bit-identical to kDefaults.
        EXPECT_EQ(callFloat(plugin, FF_GETPARAMETERDEFAULT, i, nullptr), kDefaults[i]) << kNames[i];
    }
}

TEST(DepthTessel1, SameBytesForAnyThreadCountAndWhenInPlace) {
    const HostPlugin &plugin = mirrorsPlugin("OrvDepthTessel1");
    // Large enough to be shared out over several threads.
    const int width = 1101, height = 997;
    // The last argument gives distinct patterns, so input and before differ.
    const std::vector<uint8_t> input = patternFrame(width, height, 4, 1);
    const std::vector<uint8_t> before = patternFrame(width, height, 4, 9);
    auto run = [&](int threads) {
        setPluginThreads(threads);
        HostInstance instance;
        EXPECT_TRUE(instance.create(plugin, width, height, FF_DEPTH_32));
        // A partial blend makes the output depend on before as well as the input, so both threaded
        // paths must read the prior output the same way.
        instance.setParameter("Blend", 0.7f);
        std::vector<uint8_t> output = before;
        EXPECT_EQ(instance.processCopy(input, output), FF_SUCCESS);
        return output;
    };
    const std::vector<uint8_t> serial = run(1);
    const std::vector<uint8_t> parallel = run(8);
    // Put back to 0 once both runs are done, so later tests do not inherit the 8-thread setting.
    setPluginThreads(0);
    EXPECT_EQ(serial, parallel);

    // In place through code 3 and through one shared buffer with code 16.
    HostInstance inPlace;
    // Default blend here, so the in-place result becomes the reference for the shared-buffer path.
    ASSERT_TRUE(inPlace.create(plugin, width, height, FF_DEPTH_32));
    std::vector<uint8_t> frame = input;
    ASSERT_EQ(inPlace.processInPlace(frame), FF_SUCCESS);
    HostFrameSet frames(width, height, 4, input.data(), HostFrameSet::sharedBuffer);
    HostInstance shared;
    ASSERT_TRUE(shared.create(plugin, width, height, FF_DEPTH_32));
    ASSERT_EQ(frames.process(shared), FF_SUCCESS);
    EXPECT_EQ(frames.outputPixels(), frame);
    frames.releaseSharedBuffer();

    // Another pixel size through a host's frame set is refused, on the
    // input or on the output record alone.
    for (const auto &sizes : {std::pair<int, int>{2, 2}, std::pair<int, int>{4, 2}}) {
        const std::vector<uint8_t> pixels((size_t)width * height * sizes.first, 1);
        HostFrameSet odd(width, height, sizes.first, sizes.second, pixels.data(), HostFrameSet::separateBuffers);
        HostInstance refusing;
        ASSERT_TRUE(refusing.create(plugin, width, height, FF_DEPTH_32));
        EXPECT_EQ(odd.process(refusing), FF_FAIL) << sizes.first << " and " << sizes.second << " bytes";
    }
}

}  // namespace
