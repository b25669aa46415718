// A host frame set (code 16) whose input and output record share one
// buffer: each effect must give the same frame as with separate buffers.
#include "overlay_test_support.h"

extern const EffectDescriptor orvSpeckle1;
extern const EffectDescriptor orvBandLines1;
extern const EffectDescriptor orvTubeNoise1;

using namespace overlaytest;

namespace {

// One frame through code 16 with both records on `frame`, in place.
uint32_t runAliased(Instance &inst, std::vector<uint8_t> &frame) {
    FrameRecord inputRecord{frameFormatPacked8, inst.bytesPerPixel, frame.data(), inst.width, inst.height,
                            nullptr, 0, 0};
    FrameRecord outputRecord = inputRecord;
    MultiFrame set{};
    set.numInputs = 1;
    set.inputs[0] = &inputRecord;
    set.numOutputs = 1;
    set.outputs[0] = &outputRecord;
    const uint32_t result =
        (uint32_t)ffDispatch(inst.descriptor, FF_PROCESSFRAMEMULTI, (uintptr_t)&set, inst.plugin);
    // The instance holds the records now: keep it from freeing the
    // host's buffer, and let it go before the records do.
    inputRecord.data = nullptr;
    outputRecord.data = nullptr;
    inst.release();
    return result;
}

int countedDraw(long k) { return (int)((k * 4099 + 7) % 32768); }

TEST(AliasedRecords, SameFrameAsSeparateBuffers) {
    struct Case {
        const EffectDescriptor *descriptor;
        int parameter;
        float value;
    } cases[] = {
        {&orvSpeckle1, 4, 1.0f},    // full wet: the output is written block by block
        {&orvSpeckle1, 4, 0.6f},    // mixed in place
        {&orvBandLines1, 3, 0.7f},  // blend on
        {&orvTubeNoise1, 4, 0.0f},  // bands in parallel
        {&orvTubeNoise1, 4, 0.8f},  // pixel noise, serial
        {&orvTubeNoise1, 0, 0.5f},  // mixed through the work frame
    };
    for (const Case &c : cases)
        for (uint32_t depth : {FF_DEPTH_24, FF_DEPTH_32}) {
            const std::vector<uint8_t> input = noiseFrame(45, 31, depth == FF_DEPTH_32 ? 4 : 3, 21);
            std::vector<uint8_t> expected, aliased = input;
            {
                ScriptedDraws draws(countedDraw);
                ThreadCount threads(1);
                Instance inst;
                ASSERT_TRUE(inst.create(*c.descriptor, 45, 31, depth));
                inst.set(c.parameter, c.value);
                expected = inst.run(input);
            }
            ScriptedDraws draws(countedDraw);
            ThreadCount threads(1);
            Instance inst;
            ASSERT_TRUE(inst.create(*c.descriptor, 45, 31, depth));
            inst.set(c.parameter, c.value);
            ASSERT_EQ(FF_SUCCESS, runAliased(inst, aliased));
            EXPECT_EQ(expected, aliased) << c.descriptor->pluginName << " parameter " << c.parameter << " depth "
                                         << depth;
        }
}

}  // namespace
