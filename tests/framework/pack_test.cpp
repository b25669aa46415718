// Every built deliverable, driven through plugMain alone: its description
// is whole, it survives whatever a host may send, its output does not
// depend on the number of threads.
#include "library_life.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

using lifetests::packNames;

// Each test runs once per deliverable name. SetUp loads the library and fails the test if it
// cannot, and TearDown unloads it. supports() counts a depth as supported only when the capability
// query returns exactly 1.
class Pack : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override { ASSERT_TRUE(loadPlugin(plugin, GetParam())) << GetParam(); }
    void TearDown() override { unloadPlugin(plugin); }
    // Any depth other than FF_DEPTH_24 asks about the 32-bit capability.
    bool supports(uint32_t depth) {
        return callCode(plugin, FF_GETPLUGINCAPS, depth == FF_DEPTH_24 ? FF_CAP_24BITVIDEO : FF_CAP_32BITVIDEO,
                        nullptr) == 1;
    }
    HostPlugin plugin;
};

TEST_P(Pack, DescriptionIsWhole) {
    auto *info = reinterpret_cast<PlugInfoStruct *>(callPlugMain(plugin, FF_GETINFO, 0, nullptr));
    ASSERT_NE(info, nullptr);
    // PluginName is a fixed 16-byte field, so exactly 16 bytes are read and cut at the first space
    // or NUL. The two-argument string constructor keeps the NUL in that set, which a plain literal
    // would drop.
    std::string name(reinterpret_cast<const char *>(info->PluginName), 16);
    name = name.substr(0, name.find_first_of(std::string(" \0", 2)));
    EXPECT_EQ(name, GetParam());
    EXPECT_EQ(info->APIMajorVersion, 1u);
    EXPECT_EQ(info->PluginUniqueID[0], 'O');
    auto *ext = reinterpret_cast<PlugExtendedInfoStruct *>(callPlugMain(plugin, FF_GETEXTENDEDINFO, 0, nullptr));
    EXPECT_EQ(ext->PluginMajorVersion, 3u);
    // rfind with position 0 only matches at the start, so this is a starts-with test.
    EXPECT_EQ(std::string(ext->About).rfind(GetParam() + " - Version 3.", 0), 0u);
    EXPECT_GT(std::strlen(ext->Description), 10u);
    const uint32_t n = callCode(plugin, FF_GETNUMPARAMETERS, 0, nullptr);
    EXPECT_GE(n, 2u);
    for (uint32_t i = 0; i < n; ++i) {
        const float d = callFloat(plugin, FF_GETPARAMETERDEFAULT, i, nullptr);
        EXPECT_GE(d, 0.0f);
        EXPECT_LE(d, 1.0f);
        auto *field = reinterpret_cast<const char *>(callPlugMain(plugin, FF_GETPARAMETERNAME, i, nullptr));
        // Each parameter name occupies 16 bytes, and its last byte must be the terminator.
        EXPECT_EQ(field[15], '\0');
    }
    // Index n is one past the last parameter, so the call must fail. A 16-bit capability query
    // must answer 0.
    EXPECT_EQ(callCode(plugin, FF_GETPARAMETERNAME, n, nullptr), FF_FAIL);
    EXPECT_EQ(callCode(plugin, FF_GETPLUGINCAPS, FF_CAP_16BITVIDEO, nullptr), 0u);
}

// The instance made here is the plug-in's only one, so its workers start
// afresh with `threads`.
std::vector<uint8_t> runFrames(const HostPlugin &plugin, int w, int h, uint32_t depth, int frames, int threads,
                               const std::vector<float> &params) {
    // The thread count is set before the instance is created. An empty result reports a failed
    // creation or frame, and callers treat it as failure. Otherwise frame f carries test pattern
    // f, and every processed frame is appended in order.
    setPluginThreads(threads);
    HostInstance inst;
    if (!inst.create(plugin, w, h, depth)) return {};
    for (size_t i = 0; i < params.size(); ++i) inst.setParameter((uint32_t)i, params[i]);
    std::vector<uint8_t> frame(inst.frameSize()), all;
    for (int f = 0; f < frames; ++f) {
        fillTestPattern(frame.data(), w, h, inst.bytesPerPixel, f);
        if (inst.processInPlace(frame) != FF_SUCCESS) return {};
        all.insert(all.end(), frame.begin(), frame.end());
    }
    return all;
}

TEST_P(Pack, OutputDoesNotDependOnThreadCount) {
    // These draw from the runtime generator, whose sequence runs on from
    // one instance to the next; their own tests script the draws.
    if (GetParam() == "OrvTubeNoise1" || GetParam() == "OrvLensJolt1") GTEST_SKIP() << "random draws";
    const uint32_t n = callCode(plugin, FF_GETNUMPARAMETERS, 0, nullptr);
    std::vector<float> params;
    for (uint32_t i = 0; i < n; ++i) params.push_back(callFloat(plugin, FF_GETPARAMETERDEFAULT, i, nullptr));
    for (uint32_t depth : {FF_DEPTH_24, FF_DEPTH_32}) {
        if (!supports(depth)) continue;
        // The 41 rows divide evenly among neither 2 nor 7 threads, and the output at 1 thread is
        // the reference.
        std::vector<uint8_t> one = runFrames(plugin, 67, 41, depth, 6, 1, params);
        ASSERT_FALSE(one.empty()) << "depth " << depth;
        for (int threads : {2, 7}) EXPECT_TRUE(one == runFrames(plugin, 67, 41, depth, 6, threads, params)) << threads;
    }
    // This puts the thread count back to 0 so that later tests do not inherit the last count
    // runFrames set.
    setPluginThreads(0);
}

// Deliverables whose descriptor promises to write every output byte (the
// adapters then skip filling the output record): checked below.
bool writesEveryOutputByte(const std::string &name) {
    for (const char *n : {"OrvPassThrough", "OrvRateDrop1", "OrvFlashBeat1", "OrvBandLines1", "OrvTubeNoise1",
                          "OrvSplitFold1"})
        if (name == n) return true;
    return false;
}

// Code 14 whose output frame holds the input gives what code 3 gives, also
// with one buffer as input and output, never writes its input frame nor
// past a frame; an effect that promises to write every output byte gives
// the same whatever the output frame held.
TEST_P(Pack, CopyModeAgreesWithInPlaceAndLeavesItsInputAlone) {
    // Effects that draw random numbers give outputs that differ between instances, so for them
    // only the buffer checks run.
    const bool draws = GetParam() == "OrvTubeNoise1" || GetParam() == "OrvLensJolt1";
    const int w = 37, h = 23;
    // 16 guard bytes of 0xC3 past the frame reveal any write past its end.
    const size_t guard = 16;
    for (uint32_t depth : {FF_DEPTH_24, FF_DEPTH_32}) {
        if (!supports(depth)) continue;
        // The four instances receive the same frames in the same order, so each keeps the same
        // history as the in-place reference.
        HostInstance inPlace, copy, shared, overwritten;
        ASSERT_TRUE(inPlace.create(plugin, w, h, depth));
        ASSERT_TRUE(copy.create(plugin, w, h, depth));
        ASSERT_TRUE(shared.create(plugin, w, h, depth));
        ASSERT_TRUE(overwritten.create(plugin, w, h, depth));
        const size_t bytes = inPlace.frameSize();
        for (int f = 0; f < 5; ++f) {
            std::vector<uint8_t> input(bytes + guard, 0xC3);
            fillTestPattern(input.data(), w, h, inPlace.bytesPerPixel, f);
            const std::vector<uint8_t> inputBefore = input;
            std::vector<uint8_t> expected(input.begin(), input.end() - guard);
            ASSERT_EQ(inPlace.processInPlace(expected), FF_SUCCESS);

            std::vector<uint8_t> output = inputBefore;
            output[0] ^= 1;  // a separate buffer, not the input's
            // Output is a separate buffer holding the input's frame bytes followed by the same
            // guard bytes.
            std::memcpy(output.data(), input.data(), bytes);
            void *inputs[1] = {input.data()};
            ProcessFrameCopyStruct frames{1, inputs, output.data()};
            ASSERT_EQ(callCode(plugin, FF_PROCESSFRAMECOPY, (uintptr_t)&frames, copy.instance), FF_SUCCESS);
            // The whole input, guard included, must be unchanged after the copy call.
            EXPECT_EQ(input, inputBefore) << "input frame written, frame " << f;
            EXPECT_TRUE(std::equal(output.begin() + bytes, output.end(), inputBefore.begin() + bytes));

            std::vector<uint8_t> one = inputBefore;
            void *oneInput[1] = {one.data()};
            // Here a single buffer is both the only input and the output.
            ProcessFrameCopyStruct oneBuffer{1, oneInput, one.data()};
            ASSERT_EQ(callCode(plugin, FF_PROCESSFRAMECOPY, (uintptr_t)&oneBuffer, shared.instance), FF_SUCCESS);
            EXPECT_TRUE(std::equal(one.begin() + bytes, one.end(), inputBefore.begin() + bytes));

            // The output starts with unrelated bytes; only effects listed in writesEveryOutputByte
            // must overwrite them all.
            std::vector<uint8_t> garbage(bytes + guard, 0xC3);
            for (size_t i = 0; i < bytes; ++i) garbage[i] = (uint8_t)(i * 13 + f * 101);
            ProcessFrameCopyStruct overFrames{1, inputs, garbage.data()};
            ASSERT_EQ(callCode(plugin, FF_PROCESSFRAMECOPY, (uintptr_t)&overFrames, overwritten.instance), FF_SUCCESS);
            EXPECT_TRUE(std::equal(garbage.begin() + bytes, garbage.end(), inputBefore.begin() + bytes));
            if (draws) continue;
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), output.begin())) << "frame " << f;
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), one.begin())) << "frame " << f;
            if (writesEveryOutputByte(GetParam())) {
                EXPECT_TRUE(std::equal(expected.begin(), expected.end(), garbage.begin())) << "frame " << f;
            }
        }
    }
}

TEST_P(Pack, SurvivesHostileParametersAndTinyFrames) {
    const uint32_t n = callCode(plugin, FF_GETNUMPARAMETERS, 0, nullptr);
    const float odd[] = {0.0f, 1.0f, 0.5f, -3.0f, 7.5f, std::numeric_limits<float>::quiet_NaN(),
                         std::numeric_limits<float>::infinity(), 0.999f, 0.001f, 0.25f};
    const int sizes[][2] = {{1, 1}, {2, 2}, {3, 1}, {1, 5}, {8, 8}, {15, 15}, {17, 3}};
    // A fixed seed makes the sequence of parameter values the same on every run. (seed >> 16) % 10
    // picks one of the ten values, which include negatives, values above 1, NaN and infinity.
    uint32_t seed = 12345;
    for (uint32_t depth : {FF_DEPTH_24, FF_DEPTH_32}) {
        for (auto size : sizes) {
            HostInstance inst;
            // An effect may refuse tiny frames, and that is skipped rather than failed.
            if (!inst.create(plugin, size[0], size[1], depth)) continue;  // an effect may refuse tiny frames
            std::vector<uint8_t> frame(inst.frameSize()), output(inst.frameSize());
            for (int f = 0; f < 12; ++f) {
                for (uint32_t i = 0; i < n; ++i) {
                    seed = seed * 1103515245u + 12345u;
                    inst.setParameter(i, odd[(seed >> 16) % 10]);
                }
                fillTestPattern(frame.data(), size[0], size[1], inst.bytesPerPixel, f);
                // Odd frames go through the copy call and even frames are processed in place. This
                // part makes no expectations: it passes if nothing crashes or hangs.
                if (f % 2)
                    inst.processCopy(frame, output);
                else
                    inst.processInPlace(frame);
            }
        }
    }
    // Every parameter at each end for a few frames on an ordinary frame.
    for (float v : {0.0f, 1.0f}) {
        std::vector<float> params(n, v);
        for (uint32_t depth : {FF_DEPTH_24, FF_DEPTH_32})
            if (supports(depth)) runFrames(plugin, 40, 30, depth, 4, 3, params);
    }
    setPluginThreads(0);
}

// Each instance is named by its deliverable, so a failure reports which library it came from.
INSTANTIATE_TEST_SUITE_P(Deliverables, Pack, ::testing::ValuesIn(packNames()),
                         [](const ::testing::TestParamInfo<std::string> &info) { return info.param; });

}  // namespace
