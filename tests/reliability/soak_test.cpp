// Soak: every deliverable, both depths, many frames at two small sizes
// with its parameters swept and jumping at random every few frames, down
// each of the three roads and down a mix of them that changes every few
// frames. Every host frame is guarded; the four runs must give the same
// bytes, since a road only changes how frames reach the effect.
#include "host_roads.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace reliability;

constexpr int kFrames = 90;

struct SoakRun {
    std::vector<uint8_t> output;  // every frame's result, one after another
    std::string faults;
    bool created = false;
};

// `road` null: the road changes at random every few frames.
SoakRun soak(const HostPlugin &plugin, int width, int height, uint32_t depth, const Road *road, uint32_t seed,
            int threads) {
    SoakRun run;
    onFreshThread([&] {
        setPluginThreads(threads);  // the run's instance is the library's only one
        GuardedInstance instance;
        if (!(run.created = instance.create(plugin, width, height, depth))) return;
        const uint32_t count = parameterCount(plugin);
        ParameterScript script(seed);
        uint32_t roadState = seed ^ 0x9E3779B9u;
        Road current = Road::inPlace;
        int nextSwitch = 0;
        std::vector<uint8_t> source(instance.host.frameSize()), result;
        for (int f = 0; f < kFrames; ++f) {
            script.apply(instance, count, f);
            if (road) {
                current = *road;
            } else if (f >= nextSwitch) {
                roadState = roadState * 1664525u + 1013904223u;
                current = static_cast<Road>((roadState >> 16) % 3);
                nextSwitch = f + 1 + (int)((roadState >> 24) % 6);
            }
            fillTestPattern(source.data(), width, height, instance.host.bytesPerPixel, f);
            const uint32_t answer = instance.process(current, source.data(), result);
            if (answer != FF_SUCCESS)
                run.faults += "frame " + std::to_string(f) + " road " + std::to_string((int)current) + " failed; ";
            run.output.insert(run.output.end(), result.begin(), result.end());
        }
        run.faults += instance.faults;
    });
    return run;
}

class Soak : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override { ASSERT_TRUE(loadPlugin(plugin, GetParam())) << GetParam(); }
    void TearDown() override { unloadPlugin(plugin); }
    HostPlugin plugin;
};

TEST_P(Soak, EveryRoadGivesTheSameGuardedFrames) {
    // The scan noise's band gains come from the workers' generators when
    // its bands run in parallel: one thread keeps its draws comparable.
    const int threads = GetParam() == "OrvTubeNoise1" ? 1 : 2;
    const Road roads[] = {Road::inPlace, Road::copy, Road::frameSet};
    const int sizes[][2] = {{33, 17}, {64, 48}};
    uint32_t seed = 2024;
    for (uint32_t depth : {FF_DEPTH_24, FF_DEPTH_32}) {
        if (!supportsDepth(plugin, depth)) continue;
        for (auto size : sizes) {
            ++seed;
            SCOPED_TRACE("depth " + std::to_string(depth) + " size " + std::to_string(size[0]) + "x" +
                         std::to_string(size[1]));
            SoakRun reference = soak(plugin, size[0], size[1], depth, &roads[0], seed, threads);
            ASSERT_TRUE(reference.created);
            EXPECT_EQ(reference.faults, "");
            for (const Road *road : {&roads[1], &roads[2], (const Road *)nullptr}) {
                SoakRun other = soak(plugin, size[0], size[1], depth, road, seed, threads);
                ASSERT_TRUE(other.created);
                EXPECT_EQ(other.faults, "") << "road " << (road ? (int)*road : -1);
                EXPECT_TRUE(other.output == reference.output) << "road " << (road ? (int)*road : -1);
            }
        }
    }
    setPluginThreads(0);
}

INSTANTIATE_TEST_SUITE_P(Deliverables, Soak, ::testing::ValuesIn(deliverables()),
                         [](const ::testing::TestParamInfo<std::string> &info) { return info.param; });

}  // namespace
