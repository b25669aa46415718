// The frame-rate reducer and the strobe through plugMain, against held
// frames and gains worked by hand from their single-precision phases.
#include "effects/history/rate_drop.h"
#include "effects/history/strobe.h"
#include "ffhost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The mix's per-byte results, from their definitions.
int plusMix(int a, int b, int m) { return (int)std::lround(((255.0 - m) * a + (double)m * b) / 255.0); }
int overMix(int a, int b, int m) {
    return (int)std::lround(((255.0 - m) * a + (double)m * m * b / 255.0) / 255.0);
}

class TimingEffects : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(loadPlugin(rateDrop, "OrvRateDrop1"));
        ASSERT_TRUE(loadPlugin(strobe, "OrvFlashBeat1"));
    }
    void TearDown() override {
        unloadPlugin(rateDrop);
        unloadPlugin(strobe);
    }
    HostPlugin rateDrop, strobe;
};

TEST_F(TimingEffects, IdentitiesAndParameterTables) {
    struct Expect {
        HostPlugin *plugin;
        const char *id;
        uint32_t minor;
        const char *description;
        std::vector<std::pair<std::string, float>> parameters;
    };
    const Expect expected[] = {
        {&rateDrop, "Oq16", 891, "Skips input frames, with several options, from full-speed to stills",
         {{"FPS Mul", 0.5f}, {"FPS XBlend", 0.0f}}},
        {&strobe, "Oq17", 884,
         "Strobe light, flashing input to black, intensity and speed controllable, stills also possible, warn "
         "epileptics!",
         {{"Fade TimeStep", 0.3f}, {"Flash Mode", 0.3f}, {"FX Amount", 0.15f}, {"Still Or Video", 1.0f}}},
    };
    for (const Expect &e : expected) {
        const auto *info = reinterpret_cast<const PlugInfoStruct *>(callPlugMain(*e.plugin, FF_GETINFO, 0, nullptr));
        EXPECT_EQ(std::string((const char *)info->PluginUniqueID, 4), e.id);
        const auto *ext =
            reinterpret_cast<const PlugExtendedInfoStruct *>(callPlugMain(*e.plugin, FF_GETEXTENDEDINFO, 0, nullptr));
        EXPECT_EQ(ext->PluginMinorVersion, e.minor);
        EXPECT_STREQ(ext->Description, e.description);
        ASSERT_EQ(callCode(*e.plugin, FF_GETNUMPARAMETERS, 0, nullptr), e.parameters.size());
        for (uint32_t i = 0; i < e.parameters.size(); ++i) {
            EXPECT_EQ(parameterName(*e.plugin, i), e.parameters[i].first);
            EXPECT_EQ(callFloat(*e.plugin, FF_GETPARAMETERDEFAULT, i, nullptr), e.parameters[i].second);
        }
    }
}

// ---- frame-rate reducer -------------------------------------------------------

// Frame k is the colour k; the output names the held frame.
std::vector<int> heldFrames(const HostPlugin &plugin, float fpsMul, int calls) {
    HostInstance inst;
    EXPECT_TRUE(inst.create(plugin, 3, 2, FF_DEPTH_32));
    EXPECT_TRUE(inst.setParameter("FPS Mul", fpsMul));
    std::vector<uint8_t> input(inst.frameSize()), output(inst.frameSize());
    std::vector<int> held;
    for (int k = 1; k <= calls; ++k) {
        std::fill(input.begin(), input.end(), (uint8_t)k);
        EXPECT_EQ(inst.processCopy(input, output), FF_SUCCESS);
        EXPECT_EQ(output, std::vector<uint8_t>(output.size(), output[0])) << "call " << k;
        held.push_back(output[0]);
    }
    return held;
}

std::vector<int> renewedFrom(std::vector<std::pair<int, int>> runs) {  // (first call, held frame)
    std::vector<int> held;
    for (size_t r = 0; r < runs.size(); ++r) {
        const int end = r + 1 < runs.size() ? runs[r + 1].first : 46;
        for (int call = runs[r].first; call < end; ++call) held.push_back(runs[r].second);
    }
    return held;
}

TEST_F(TimingEffects, RateDropRenewsTheHeldFrameWhenTheSinglePrecisionPhasePassesOne) {
    // 0.1 and 0.16: a double-precision phase would renew on call 40 and 26.
    const struct {
        float fpsMul;
        std::vector<int> held;
    } cases[] = {
        {1.0f, renewedFrom({{1, 1}, {4, 4}, {8, 8}, {12, 12}, {16, 16}, {20, 20}, {24, 24}, {28, 28}, {32, 32},
                            {36, 36}, {40, 40}, {44, 44}})},
        {2.0f, renewedFrom({{1, 1}, {4, 4}, {8, 8}, {12, 12}, {16, 16}, {20, 20}, {24, 24}, {28, 28}, {32, 32},
                            {36, 36}, {40, 40}, {44, 44}})},  // clamped to 1.0
        {0.0f, renewedFrom({{1, 1}})},
        {0.5f, renewedFrom({{1, 1}, {8, 8}, {16, 16}, {24, 24}, {32, 32}, {40, 40}})},
        {0.1f, renewedFrom({{1, 1}, {41, 41}})},
        {0.16f, renewedFrom({{1, 1}, {25, 25}})},
    };
    for (const auto &c : cases) EXPECT_EQ(heldFrames(rateDrop, c.fpsMul, 45), c.held) << "FPS Mul " << c.fpsMul;
}

TEST_F(TimingEffects, RateDropCrossBlendsTowardThePreviousHeldFrame) {
    // "FPS Mul" 1, "FPS XBlend" 1; frame k is colour 10 k with alpha k.
    const struct {
        int call, amount, current, previous;
    } calls[] = {{1, 63, 10, 10}, {2, 127, 10, 10}, {3, 191, 10, 10}, {4, 0, 40, 10}, {5, 63, 40, 10},
                 {6, 127, 40, 10}, {7, 191, 40, 10}, {8, 0, 80, 40},  {9, 63, 80, 40}};
    EXPECT_EQ(crossBlendAmount(1.0f, 0.25f), 63);
    EXPECT_EQ(crossBlendAmount(1.0f, 0.999f), 254);
    for (int bpp : {3, 4}) {
        HostInstance inst;
        ASSERT_TRUE(inst.create(rateDrop, 4, 3, bpp == 4 ? FF_DEPTH_32 : FF_DEPTH_24));
        inst.setParameter("FPS Mul", 1.0f);
        inst.setParameter("FPS XBlend", 1.0f);
        std::vector<uint8_t> input(inst.frameSize()), output(inst.frameSize());
        for (const auto &c : calls) {
            for (size_t p = 0; p < input.size(); p += bpp) {
                input[p] = input[p + 1] = input[p + 2] = (uint8_t)(10 * c.call);
                if (bpp == 4) input[p + 3] = (uint8_t)c.call;
            }
            ASSERT_EQ(inst.processCopy(input, output), FF_SUCCESS);
            // Over darkens even when both held frames are the same.
            const int want = bpp == 4 ? plusMix(c.current, c.previous, c.amount)
                                      : overMix(c.current, c.previous, c.amount);
            EXPECT_EQ(output[0], want) << "bpp " << bpp << " call " << c.call;
            EXPECT_EQ(output[2], want) << "bpp " << bpp << " call " << c.call;
            if (bpp == 4) {
                EXPECT_EQ(output[3], c.current / 10) << "alpha of the newest held frame";
            }
        }
    }
    // Worked values: plus 33, 25, 18 and over 31, 23, 16 on calls 5 to 7; 8 on call 1.
    EXPECT_EQ(plusMix(40, 10, 63), 33);
    EXPECT_EQ(overMix(40, 10, 63), 31);
    EXPECT_EQ(overMix(40, 10, 191), 16);
    EXPECT_EQ(overMix(10, 10, 63), 8);
}

// Frames of more than a copy piece (so the copies go to several threads),
// through both roads at one and three threads, and through a host frame
// set whose input and output records are one buffer: at "FPS Mul" 0.5
// the output is the input of the last renewal (calls 1, 8, 16), byte for
// byte.
TEST_F(TimingEffects, RateDropHoldsWholeFramesOnEveryRoad) {
    const int w = 613, h = 411;
    auto frameOf = [&](int call, int bpp) {
        std::vector<uint8_t> frame((size_t)w * h * bpp);
        uint32_t state = (uint32_t)call * 2654435761u + (uint32_t)bpp;
        for (uint8_t &b : frame) {
            state = state * 1664525u + 1013904223u;
            b = (uint8_t)(state >> 24);
        }
        return frame;
    };
    auto heldOn = [](int call) { return call < 8 ? 1 : call / 8 * 8; };
    for (int bpp : {3, 4})
        for (int threads : {1, 3}) {
            setPluginThreads(threads);
            HostInstance inst;
            ASSERT_TRUE(inst.create(rateDrop, w, h, bpp == 4 ? FF_DEPTH_32 : FF_DEPTH_24));
            std::vector<uint8_t> frame, output(inst.frameSize());
            for (int call = 1; call <= 17; ++call) {
                const std::vector<uint8_t> input = frameOf(call, bpp);
                if (call % 2) {
                    frame = input;
                    ASSERT_EQ(inst.processInPlace(frame), FF_SUCCESS);
                } else {
                    ASSERT_EQ(inst.processCopy(input, output), FF_SUCCESS);
                    frame = output;
                }
                ASSERT_TRUE(frame == frameOf(heldOn(call), bpp))
                    << "bpp " << bpp << " threads " << threads << " call " << call;
            }
        }
    setPluginThreads(0);
    for (int bpp : {3, 4}) {
        HostInstance inst;
        ASSERT_TRUE(inst.create(rateDrop, w, h, bpp == 4 ? FF_DEPTH_32 : FF_DEPTH_24));
        // The instance adopts the records and frees their one buffer.
        HostFrameSet frames(w, h, bpp, nullptr, HostFrameSet::sharedBuffer);
        for (int call = 1; call <= 17; ++call) {
            const std::vector<uint8_t> frame = frameOf(call, bpp);
            std::memcpy(frames.input.data, frame.data(), frame.size());
            ASSERT_EQ(frames.process(inst), FF_SUCCESS);
            ASSERT_TRUE(std::vector<uint8_t>(frames.input.data, frames.input.data + frame.size()) ==
                        frameOf(heldOn(call), bpp))
                << "one buffer, bpp " << bpp << " call " << call;
        }
        frames.releaseSharedBuffer();
        inst.release();
    }
}

// ---- strobe ---------------------------------------------------------------------

// Video-mode outputs of a constant frame of 255 over a run of frames.
std::vector<int> strobeOutputs(const HostPlugin &plugin, std::vector<std::pair<const char *, float>> settings,
                               int frames, int bpp = 4) {
    HostInstance inst;
    EXPECT_TRUE(inst.create(plugin, 3, 2, bpp == 4 ? FF_DEPTH_32 : FF_DEPTH_24));
    for (auto s : settings) EXPECT_TRUE(inst.setParameter(s.first, s.second)) << s.first;
    std::vector<uint8_t> input(inst.frameSize(), 255), output(inst.frameSize());
    std::vector<int> values;
    for (int k = 0; k < frames; ++k) {
        EXPECT_EQ(inst.processCopy(input, output), FF_SUCCESS);
        // Video mode scales every byte, alpha included.
        EXPECT_EQ(output, std::vector<uint8_t>(output.size(), output[0])) << "frame " << k + 1;
        values.push_back(output[0]);
    }
    return values;
}

TEST_F(TimingEffects, StrobeDefaultCycleAndFlashModes) {
    // Gains 153, 87, 22 and 218 on the flash frame.
    EXPECT_EQ(strobeOutputs(strobe, {}, 8), (std::vector<int>{152, 86, 21, 217, 152, 86, 21, 217}));
    EXPECT_EQ(strobeOutputs(strobe, {}, 4, 3), (std::vector<int>{152, 86, 21, 217}));
    const struct {
        float flashMode;
        std::vector<int> out;
    } modes[] = {
        {0.4999f, {152, 86, 21, 217, 152}},  // flashes
        {0.5f, {152, 86, 21, 0, 0}},         // holds the phase at 1: black, alpha 0 too
        {0.75f, {152, 86, 21, 0, 0}},
        {0.7501f, {217, 217, 217, 217, 217}},  // captures every frame: steady 256 - J
    };
    for (const auto &m : modes)
        EXPECT_EQ(strobeOutputs(strobe, {{"Flash Mode", m.flashMode}}, 5), m.out) << "Flash Mode " << m.flashMode;
    // A double-precision phase would reach only 0.99999998 on frame 25 and
    // not flash (output 0).
    const std::vector<int> fine = strobeOutputs(strobe, {{"Fade TimeStep", 0.04f}}, 26);
    EXPECT_EQ(std::vector<int>(fine.begin() + 21, fine.end()), (std::vector<int>{25, 16, 8, 217, 208}));
    // "FX Amount" 0 at phase 0: gain 256, the input itself.
    EXPECT_EQ(strobeOutputs(strobe, {{"FX Amount", 0.0f}, {"Flash Mode", 0.8f}}, 2), (std::vector<int>{255, 255}));
    // "FX Amount" 1: at most gain 1, black.
    EXPECT_EQ(strobeOutputs(strobe, {{"FX Amount", 1.0f}, {"Flash Mode", 0.8f}}, 2), (std::vector<int>{0, 0}));
}

TEST_F(TimingEffects, StrobeGainIsNineBitsAndShiftsByEight) {
    EXPECT_EQ(strobeGain(0, 0.0f), 256);
    EXPECT_EQ(strobeGain(38, 0.3f), 153);
    EXPECT_EQ(strobeGain(38, 1.0f), 0);
    EXPECT_EQ(strobeGain(255, 0.0f), 1);
    // The 16-bit-lane loop against the formula, every byte at every gain.
    std::vector<uint8_t> bytes(256), out(256);
    for (int v = 0; v < 256; ++v) bytes[v] = (uint8_t)v;
    for (int gain = 0; gain <= 256; ++gain) {
        scaleFrameBytes(out.data(), bytes.data(), bytes.size(), gain);
        for (int v = 0; v < 256; ++v) ASSERT_EQ(out[v], (v * gain) >> 8) << "byte " << v << " gain " << gain;
    }
}

TEST_F(TimingEffects, StrobeStillModeMixesTheStillCapturedAtTheFlash) {
    // Still mode ("Still Or Video" 0.5 included), J = 38, plus on 4 bytes:
    // black still until the flash of frame 4, then frame 4's picture.
    HostInstance inst;
    ASSERT_TRUE(inst.create(strobe, 2, 2, FF_DEPTH_32));
    inst.setParameter("Still Or Video", 0.5f);
    std::vector<uint8_t> input(inst.frameSize()), output(inst.frameSize());
    for (int k = 1; k <= 6; ++k) {
        for (size_t p = 0; p < input.size(); p += 4) {
            input[p] = 255;
            input[p + 1] = 100;
            input[p + 2] = (uint8_t)(40 * k);
            input[p + 3] = (uint8_t)k;
        }
        ASSERT_EQ(inst.processCopy(input, output), FF_SUCCESS);
        const int still = k < 4 ? 0 : 40 * 4;
        EXPECT_EQ(output[0], plusMix(255, k < 4 ? 0 : 255, 38)) << "frame " << k;
        EXPECT_EQ(output[1], plusMix(100, k < 4 ? 0 : 100, 38)) << "frame " << k;
        EXPECT_EQ(output[2], plusMix(40 * k, still, 38)) << "frame " << k;
        EXPECT_EQ(output[3], k) << "alpha of the input";
    }
    EXPECT_EQ(plusMix(255, 0, 38), 217);
    EXPECT_EQ(plusMix(100, 0, 38), 85);
}

}  // namespace
