// The four ring deliverables as a host sees them: loaded from their
// libraries and driven through plugMain only.
#include "ffhost.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// One deliverable's expected identity: its library name, 4-character unique ID, minor version, the
// variation number quoted in its description, and its parameters in index order with their
// defaults.
struct Identity {
    const char *name;
    const char *uniqueId;
    uint32_t minorVersion;
    int variation;
    std::vector<std::pair<const char *, float>> parameters;
};

// Order matters, because parameters are checked by index. ChronoSlip4 lists "Ramp Pos" before
// "Ramp Value", the reverse of ChronoSlip3.
const Identity kIdentities[] = {
    {"OrvChronoSlip1",
     "Oq15",
     906,
     1,
     {{"TimeDelay", 1.0f}, {"Buffering Speed", 0.6f}, {"Alpha Mode", 0.75f}, {"Feedback", 0.2f}, {"FX Amount", 1.0f}}},
    {"OrvChronoSlip2",
     "Oq14",
     905,
     2,
     {{"TimeDelay", 1.0f},
      {"Offset Luma", 0.8f},
      {"Buffering Speed", 0.6f},
      {"Alpha Mode", 0.75f},
      {"Feedback", 0.6f},
      {"FX Amount", 1.0f}}},
    {"OrvChronoSlip3",
     "Oq13",
     893,
     2,
     {{"Global Delay", 1.0f}, {"Buffering Speed", 0.6f}, {"Ramp Scale", 1.0f}, {"Ramp Value 1", 0.0f},
      {"Ramp Value 2", 0.2f}, {"Ramp Value 3", 0.4f}, {"Ramp Value 4", 1.0f}, {"Ramp Pos 1", 0.1f},
      {"Ramp Pos 2", 0.2f}, {"Ramp Pos 3", 0.4f}, {"Ramp Pos 4", 1.0f}, {"Inverse", 0.0f},
      {"Alpha Mode", 0.75f}, {"Feedback", 0.0f}, {"FX Amount", 1.0f}}},
    {"OrvChronoSlip4",
     "Oq02",
     912,
     2,
     {{"Global Delay", 1.0f}, {"Buffering Speed", 0.51f}, {"Ramp Scale", 1.0f}, {"Ramp Pos 1", 0.0f},
      {"Ramp Pos 2", 0.2f}, {"Ramp Pos 3", 0.4f}, {"Ramp Pos 4", 1.0f}, {"Ramp Value 1", 0.1f},
      {"Ramp Value 2", 0.2f}, {"Ramp Value 3", 0.4f}, {"Ramp Value 4", 1.0f}, {"Inverse", 0.0f},
      {"Feed Ramp Start", 0.0f}, {"Feed Ramp Stop", 0.28f}, {"Feed Ramp Mode", 0.0f}, {"Feed Strength", 0.3f},
      {"Feed Alpha", 1.0f}, {"Alpha Mode", 0.75f}, {"Feedback", 0.0f}, {"FX Amount", 1.0f}}},
};

TEST(RingHost, IdentityAndParameterTables) {
    for (const Identity &id : kIdentities) {
        SCOPED_TRACE(id.name);
        HostPlugin plugin;
        ASSERT_TRUE(loadPlugin(plugin, id.name));
        const auto *info = reinterpret_cast<const PlugInfoStruct *>(callPlugMain(plugin, FF_GETINFO, 0, nullptr));
        // The unique ID is 4 bytes with no terminator, so it is read as exactly 4 characters.
        EXPECT_EQ(std::string((const char *)info->PluginUniqueID, 4), id.uniqueId);
        // The name is copied into a zeroed 16-byte buffer, so the compare also requires the
        // plugin's name field to be zero-padded.
        char name[16] = {};
        std::memcpy(name, id.name, std::strlen(id.name));
        EXPECT_EQ(std::memcmp(info->PluginName, name, 16), 0);
        const auto *extended =
            reinterpret_cast<const PlugExtendedInfoStruct *>(callPlugMain(plugin, FF_GETEXTENDEDINFO, 0, nullptr));
        EXPECT_EQ(extended->PluginMajorVersion, 3u);
        EXPECT_EQ(extended->PluginMinorVersion, id.minorVersion);
        EXPECT_EQ(std::string(extended->Description),
                  "Scratch the video input in time with a history buffer, with some added optional experimental "
                  "twists - variation " +
                      std::to_string(id.variation));
        EXPECT_EQ(std::string(extended->About),
                  std::string(id.name) + " - Version 3." + std::to_string(id.minorVersion) +
                      " - Orv video effects pack");
        ASSERT_EQ(callCode(plugin, FF_GETNUMPARAMETERS, 0, nullptr), id.parameters.size());
        for (uint32_t i = 0; i < id.parameters.size(); ++i) {
            EXPECT_EQ(parameterName(plugin, i), id.parameters[i].first) << i;
            EXPECT_EQ(callFloat(plugin, FF_GETPARAMETERDEFAULT, i, nullptr), id.parameters[i].second) << i;
        }
        // In FreeFrame 1.0, capabilities 1 to 3 are 24-bit video, 32-bit video and frame copy. All
        // three must report support.
        for (uint32_t cap : {1u, 2u, 3u}) EXPECT_EQ(callCode(plugin, FF_GETPLUGINCAPS, cap, nullptr), 1u);
        unloadPlugin(plugin);
    }
}

// In place and copy mode give the same frames over a moving pattern, at
// both depths; a refused depth stays refused.
TEST(RingHost, InPlaceAndCopyModeAgree) {
    for (const Identity &id : kIdentities) {
        HostPlugin plugin;
        ASSERT_TRUE(loadPlugin(plugin, id.name));
        for (uint32_t depth : {FF_DEPTH_24, FF_DEPTH_32}) {
            SCOPED_TRACE(std::string(id.name) + (depth == FF_DEPTH_32 ? " 32" : " 24"));
            HostInstance inPlace, copying;
            ASSERT_TRUE(inPlace.create(plugin, 48, 32, depth));
            ASSERT_TRUE(copying.create(plugin, 48, 32, depth));
            for (HostInstance *h : {&inPlace, &copying}) {
                // Non-zero feedback and a delay of 0.3 on the first parameter make the output
                // depend on history, so the two instances must keep identical state frame after
                // frame.
                h->setParameter("Feedback", 0.7f);
                h->setParameter(id.parameters[0].first, 0.3f);
            }
            bool changed = false;
            for (int f = 0; f < 20; ++f) {
                // The output is prefilled with 0x5a, so any byte the copy call fails to write
                // shows up in the compare.
                std::vector<uint8_t> frame(inPlace.frameSize()), output(inPlace.frameSize(), 0x5a);
                fillTestPattern(frame.data(), 48, 32, inPlace.bytesPerPixel, f);
                // A copy of the input is kept, because the in-place call overwrites frame.
                const std::vector<uint8_t> input = frame;
                ASSERT_EQ(copying.processCopy(input, output), FF_SUCCESS);
                ASSERT_EQ(inPlace.processInPlace(frame), FF_SUCCESS);
                ASSERT_EQ(frame, output) << f;
                // Requires at least one frame to differ from its input, so agreement cannot come
                // from both modes passing frames through unchanged.
                changed |= frame != input;
            }
            EXPECT_TRUE(changed);
        }
        HostInstance refused;
        // A 16-bit instance must fail to be created.
        EXPECT_FALSE(refused.create(plugin, 48, 32, FF_DEPTH_16));
        unloadPlugin(plugin);
    }
}

}  // namespace
