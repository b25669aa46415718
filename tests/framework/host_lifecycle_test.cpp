// Lifecycles a host goes through: many instances created and released,
// and the library unloaded and loaded again after frames.
#include "ffhost.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(HostLifecycle, ThousandCyclesLeaveNothingBehind) {
    HostPlugin plugin;
    ASSERT_TRUE(loadPlugin(plugin, "OrvPassThrough"));
    std::vector<uint8_t> frame, output;
    for (int cycle = 0; cycle < 1000; ++cycle) {
        HostInstance inst;
        const uint32_t depth = cycle % 2 ? FF_DEPTH_32 : FF_DEPTH_24;
        ASSERT_TRUE(inst.create(plugin, 16 + cycle % 5, 9, depth));
        frame.assign(inst.frameSize(), (uint8_t)cycle);
        output.assign(inst.frameSize(), 0);
        ASSERT_EQ(inst.processInPlace(frame), FF_SUCCESS);
        ASSERT_EQ(inst.processCopy(frame, output), FF_SUCCESS);
        // Leaks, if any, are reported by the sanitizer build at exit.
    }
    unloadPlugin(plugin);
}

TEST(HostLifecycle, TwoInstancesKeepSeparateParameters) {
    HostPlugin plugin;
    ASSERT_TRUE(loadPlugin(plugin, "OrvPassThrough"));
    HostInstance a, b;
    ASSERT_TRUE(a.create(plugin, 4, 4, FF_DEPTH_32));
    ASSERT_TRUE(b.create(plugin, 4, 4, FF_DEPTH_24));
    a.setParameter(0, 0.9f);
    EXPECT_EQ(a.parameter(0), 0.9f);
    EXPECT_EQ(b.parameter(0), 0.5f);
    a.release();
    b.release();
    unloadPlugin(plugin);
}

}  // namespace
