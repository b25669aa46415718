// The Bezier delay ramp (OrvChronoSlip3, OrvChronoSlip4).
#include "ring_support.h"

#include <algorithm>

namespace {

const DelayRamp kSlip3Defaults = {{0.0f, 0.2f, 0.4f, 1.0f}, {0.1f, 0.2f, 0.4f, 1.0f}, 1.0f, 1.0f, false};
const DelayRamp kSlip4Defaults = {{0.1f, 0.2f, 0.4f, 1.0f}, {0.0f, 0.2f, 0.4f, 1.0f}, 1.0f, 1.0f, false};

DelayRamp with(DelayRamp ramp, float globalDelay, float rampScale, bool inverse) {
    ramp.globalDelay = globalDelay;
    ramp.rampScale = rampScale;
    ramp.inverseRamp = inverse;
    return ramp;
}

TEST(DelayOffsets, WorkedValues) {
    struct Case {
        const char *name;
        DelayRamp ramp;
        int slots;
        std::vector<std::pair<int, int>> entries;  // index, value
        int lowest, highest;                       // over all 256
    };
    const Case cases[] = {
        {"slip3 defaults", kSlip3Defaults, 64, {{0, 6}, {128, 16}, {255, 63}}, 6, 63},
        {"slip4 defaults", kSlip4Defaults, 64, {{0, 3}, {128, 15}, {255, 63}}, 3, 63},
        {"slip3 inverted", with(kSlip3Defaults, 1, 1, true), 64, {{0, 63}, {255, 6}}, 6, 63},
        {"slip4 inverted", with(kSlip4Defaults, 1, 1, true), 64, {{0, 63}, {255, 3}}, 3, 63},
        {"slip3 16 slots", kSlip3Defaults, 16, {{0, 1}, {255, 15}}, 1, 15},
        {"slip4 16 slots", kSlip4Defaults, 16, {{0, 0}, {255, 15}}, 0, 15},
        {"slip3 half delay", with(kSlip3Defaults, 0.5f, 1.0f, false), 64, {{0, 35}, {255, 63}}, 35, 63},
        {"slip3 no ramp", with(kSlip3Defaults, 1.0f, 0.0f, false), 64, {{0, 64}, {255, 64}}, 64, 64},
        {"slip4 no ramp", with(kSlip4Defaults, 0.3f, 0.0f, true), 64, {{0, 64}, {255, 64}}, 64, 64},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int16_t table[256];
        buildDelayOffsets(&c.ramp, c.slots, table);
        for (auto [index, value] : c.entries) EXPECT_EQ(table[index], value) << "entry " << index;
        EXPECT_EQ(*std::min_element(table, table + 256), c.lowest);
        EXPECT_EQ(*std::max_element(table, table + 256), c.highest);
    }
}

// The curve points are read by name: the two deliverables keep "Ramp
// Value" and "Ramp Pos" in swapped slots; and their "Inverse" switches
// differ (any non-zero value against above 0.5).
TEST(DelayOffsets, ParameterSlotsAndInverseThresholds) {
    struct Case {
        const EffectDescriptor *d;
        float inverse;
        int entry0;
    };
    const Case cases[] = {{&orvChronoSlip3, 0.01f, 63}, {&orvChronoSlip3, 0.0f, 6}, {&orvChronoSlip4, 0.5f, 3},
                          {&orvChronoSlip4, 0.51f, 63}};
    for (const Case &c : cases) {
        Slip slip(*c.d, 8, 4, FF_DEPTH_32);
        slip.set("Inverse", c.inverse);
        slip.run(std::vector<uint8_t>(slip.frameSize(), 0));
        const int16_t *offsets = c.d == &orvChronoSlip3 ? slip.effect<ChronoSlip3Instance>()->delayOffsets
                                                        : slip.effect<ChronoSlip4Instance>()->delayOffsets;
        EXPECT_EQ(offsets[0], c.entry0) << c.d->pluginName << " inverse " << c.inverse;
    }
    for (const EffectDescriptor *d : {&orvChronoSlip3, &orvChronoSlip4}) {
        Slip slip(*d, 8, 4, FF_DEPTH_32);
        slip.setIndex(3, 0.9f);
        slip.setIndex(7, 0.7f);
        slip.run(std::vector<uint8_t>(slip.frameSize(), 0));
        const float *x = d == &orvChronoSlip3 ? slip.effect<ChronoSlip3Instance>()->rampPointsX
                                              : slip.effect<ChronoSlip4Instance>()->rampPointsX;
        const float *y = d == &orvChronoSlip3 ? slip.effect<ChronoSlip3Instance>()->rampPointsY
                                              : slip.effect<ChronoSlip4Instance>()->rampPointsY;
        const bool swapped = d == &orvChronoSlip4;
        EXPECT_EQ(x[0], swapped ? 0.7f : 0.9f) << d->pluginName;
        EXPECT_EQ(y[0], swapped ? 0.9f : 0.7f) << d->pluginName;
    }
}

const int16_t *delayOffsetsOf(const Slip &slip) {
    return slip.descriptor == &orvChronoSlip3 ? slip.effect<ChronoSlip3Instance>()->delayOffsets
                                              : slip.effect<ChronoSlip4Instance>()->delayOffsets;
}

// Noise input against a reference ring, the ramp reshaped every frame:
// every warp pixel comes from the slot its brightness selects through this
// frame's table. ChronoSlip4 stores plainly at "Feed Strength" 1.0, and
// with "Feedback" 1.0 its output's colour bytes are the warp's; ChronoSlip3's
// premultiplied feedback only accumulates the warp, so its output is held
// against the two mixes over the reference warp.
TEST(ChronoSlipRamp, WarpMatchesAPerPixelReference) {
    const float delays[] = {1.0f, 0.45f, 0.8f, 0.1f};
    const float scales[] = {1.0f, 0.6f, 0.0f, 0.9f, 0.3f};
    for (const EffectDescriptor *d : {&orvChronoSlip3, &orvChronoSlip4})
        for (uint32_t depth : {FF_DEPTH_32, FF_DEPTH_24}) {
            SCOPED_TRACE(std::string(d->pluginName) + (depth == FF_DEPTH_32 ? " 32" : " 24"));
            Slip slip(*d, 16, 12, depth);
            const int bpp = slip.bytesPerPixel;
            const bool fed = d == &orvChronoSlip4;
            const float factor = fed ? 20.0f : 10.0f;
            if (fed) slip.set("Feed Strength", 1.0f);
            slip.set("Feedback", 1.0f);
            ReferenceRing model(64, slip.frameSize());
            std::vector<uint8_t> feedback(slip.frameSize(), 0);
            for (int f = 0; f < 140; ++f) {
                const float speed = f < 70 ? 0.6f : 0.47f;
                slip.set("Buffering Speed", speed);
                slip.set("Global Delay", delays[(f / 11) % 4]);
                slip.set("Ramp Scale", scales[(f / 7) % 5]);
                slip.set("Inverse", (f / 17) % 2 ? 1.0f : 0.0f);
                slip.set("Ramp Value 2", (float)((f * 37) % 100) / 100.0f);
                slip.set("Ramp Pos 3", (float)((f * 53) % 100) / 100.0f);
                slip.set("Alpha Mode", (float)(f % 3) * 0.5f);
                const std::vector<uint8_t> input = noiseFrame(slip.frameSize(), 3000 + f);
                model.advance(speed, factor);
                model.frames[model.writeIndex] = input;
                const int base = model.base(delays[(f / 11) % 4]);
                const std::vector<uint8_t> output = slip.run(input);
                const int16_t *offsets = delayOffsetsOf(slip);
                const std::vector<int> delayOfLuma(offsets, offsets + 256);
                const std::vector<uint8_t> warp = referenceWarp(model, base, input, bpp, delayOfLuma, f % 3);
                if (fed) {
                    ASSERT_TRUE(sameColour(output.data(), warp.data(), 16 * 12, bpp)) << "frame " << f;
                } else {
                    ASSERT_EQ(output, referenceMixes(input, warp, feedback, 16, 12, bpp, true, 1.0f, 1.0f))
                        << "frame " << f;
                }
            }
        }
}

// "Ramp Scale" 0 puts every pixel on the base slot: ChronoSlip4 storing
// plainly then gives exactly the whole-frame delay (its speed factor is
// twice ChronoSlip1's, so 0.55 there is 0.6 here).
TEST(ChronoSlipRamp, NoRampScaleIsTheWholeFrameDelay) {
    for (uint32_t depth : {FF_DEPTH_32, FF_DEPTH_24}) {
        Slip ramp(orvChronoSlip4, 16, 12, depth), whole(orvChronoSlip1, 16, 12, depth);
        ramp.set("Ramp Scale", 0.0f);
        ramp.set("Feed Strength", 1.0f);
        ramp.set("Buffering Speed", 0.55f);
        for (Slip *s : {&ramp, &whole}) {
            s->set("Feedback", 0.45f);
            s->set("FX Amount", 0.8f);
        }
        for (int f = 0; f < 90; ++f) {
            const float delay = f < 45 ? 0.33f : 0.95f;
            ramp.set("Global Delay", delay);
            whole.set("TimeDelay", delay);
            const std::vector<uint8_t> input = noiseFrame(ramp.frameSize(), 4000 + f);
            ASSERT_EQ(ramp.run(input), whole.run(input)) << f;
        }
    }
}

// ChronoSlip3's feedback mix uses the premultiplied types: the feedback
// frame only grows. 4-byte: plus adds the whole warp byte whatever the
// amount; 3-byte: over adds the warp byte scaled by the amount. The warp is
// the current input here ("Global Delay" 0), and the output shows the
// feedback frame ("FX Amount" 1.0).
TEST(ChronoSlip3, FeedbackOnlyAccumulates) {
    for (uint32_t depth : {FF_DEPTH_32, FF_DEPTH_24}) {
        Slip slip(orvChronoSlip3, 8, 4, depth);
        const int bpp = slip.bytesPerPixel;
        slip.set("Global Delay", 0.0f);
        slip.set("Feedback", 0.5f);  // amount 127
        std::vector<uint8_t> input = noiseFrame(slip.frameSize(), 77);
        for (size_t i = 0; i < input.size(); ++i)
            if (i % bpp != 3) input[i] = (uint8_t)(input[i] % 60);
        std::vector<int> feedback(slip.frameSize(), 0);
        for (int f = 0; f < 12; ++f) {
            const std::vector<uint8_t> output = slip.run(input);
            for (size_t i = 0; i < input.size(); ++i) {
                if (bpp == 4 && i % 4 == 3) {
                    ASSERT_EQ(output[i], input[i]);
                    continue;
                }
                int gain = input[i];
                if (bpp == 3) {
                    const int t = input[i] * 127 + 128;
                    gain = (t + (t >> 8)) >> 8;
                }
                feedback[i] = std::min(255, feedback[i] + gain);
                ASSERT_EQ(output[i], feedback[i]) << "frame " << f << " byte " << i;
            }
        }
    }
}

}  // namespace
