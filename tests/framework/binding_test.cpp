// The binding a host of this target sees: the width of plugMain's words and
// the layout of the records it passes. On a 32-bit target plugMain takes
// and returns plain 32-bit words, so an instance, a record address and a
// float all travel as exactly 32 bits.
#include "ffhost.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

namespace {

TEST(Binding, RecordLayoutMatchesTheTargetsWordSize) {
    constexpr size_t word = sizeof(void *);
    EXPECT_EQ(sizeof(VideoInfoStruct), 16u);
    EXPECT_EQ(sizeof(PlugInfoStruct), 32u);
    EXPECT_EQ(offsetof(PlugExtendedInfoStruct, Description), 8u);
    EXPECT_EQ(offsetof(PlugExtendedInfoStruct, FreeFrameExtendedDataSize), 8 + 2 * word);
    EXPECT_EQ(offsetof(ProcessFrameCopyStruct, ppInputFrames), word);
    EXPECT_EQ(offsetof(ProcessFrameCopyStruct, pOutputFrame), 2 * word);
    // The value sits after the index, in a slot as wide as plugMain's param.
    EXPECT_EQ(offsetof(SetParameterStruct, NewParameterValue), word);
    EXPECT_EQ(sizeof(SetParameterStruct), 2 * word);
#if ORV_FF_64
    EXPECT_EQ(sizeof(FFMixed), 8u);
#else
    static_assert(std::is_same_v<PlugMainFunc, uint32_t(ORV_FF_CALL *)(uint32_t, uint32_t, uint32_t)>,
                  "a 32-bit plugMain takes and returns 32-bit words");
    EXPECT_EQ(sizeof(FFMixed), 4u);
#endif
}

#if !ORV_FF_64
uint32_t bitsOf(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// A 32-bit host keeps the instance as the 32-bit word code 11 answered and
// reads floats and records out of 32-bit answers; nothing wider is there.
TEST(Binding, ThirtyTwoBitWordsCarryInstancesFloatsAndRecords) {
    HostPlugin plugin;
    ASSERT_TRUE(loadPlugin(plugin, "OrvPassThrough"));
    const PlugMainFunc plugMain = plugin.plugMain;

    const uint32_t infoAddress = plugMain(FF_GETINFO, 0, 0);
    ASSERT_NE(infoAddress, 0u);
    EXPECT_EQ(reinterpret_cast<const PlugInfoStruct *>(infoAddress)->APIMajorVersion, 1u);
    EXPECT_EQ(plugMain(FF_GETPARAMETERDEFAULT, 0, 0), bitsOf(0.5f));

    VideoInfoStruct info{6, 2, FF_DEPTH_32, 1};
    const uint32_t instance = plugMain(FF_INSTANTIATE, (uint32_t)reinterpret_cast<uintptr_t>(&info), 0);
    ASSERT_NE(instance, 0u);
    ASSERT_NE(instance, FF_FAIL);
    EXPECT_EQ(plugMain(FF_GETPARAMETER, 0, instance), bitsOf(0.5f));

    SetParameterStruct change{};
    change.ParameterNumber = 0;
    change.NewParameterValue = bitsOf(-0.25f);
    EXPECT_EQ(plugMain(FF_SETPARAMETER, (uint32_t)reinterpret_cast<uintptr_t>(&change), instance), FF_SUCCESS);
    EXPECT_EQ(plugMain(FF_GETPARAMETER, 0, instance), bitsOf(-0.25f));
    const uint32_t display = plugMain(FF_GETPARAMETERDISPLAY, 0, instance);
    ASSERT_NE(display, FF_FAIL);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(display)), "-0.250000");

    std::vector<uint8_t> frame(6 * 2 * 4, 7);
    EXPECT_EQ(plugMain(FF_PROCESSFRAME, (uint32_t)reinterpret_cast<uintptr_t>(frame.data()), instance), FF_SUCCESS);
    // The frame clamped the amount to 0.
    EXPECT_EQ(plugMain(FF_GETPARAMETER, 0, instance), bitsOf(0.0f));
    EXPECT_EQ(plugMain(FF_DEINSTANTIATE, 0, instance), FF_SUCCESS);
    unloadPlugin(plugin);
}
#endif

}  // namespace
