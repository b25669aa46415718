// The three overlay deliverables as a host sees them through plugMain:
// identity, parameter tables, and a refused instance size.
#include "ffhost.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The identity, version and parameter table that one plugin is expected to report to a host.
struct Identity {
    const char *name;
    const char *id;
    uint32_t minorVersion;
    const char *description;
    std::vector<std::pair<const char *, float>> parameters;
};

// Each name is both the library loaded by loadPlugin and the 16-byte PluginName; parameters are
// listed in index order with their exact float defaults.
const Identity kIdentities[] = {
    {"OrvSpeckle1", "Oq01", 895,
     "Advanced grid of dots from input: Several dotstyles, and control over sliding of every other row in the grid "
     "(horizontal), ++",
     {{"Grid Count X", 0.2f}, {"Grid Count Y", 0.2f}, {"Dot Type", 0.52f}, {"Image Strength", 0.0f},
      {"FX Amount", 1.0f}, {"Wide Mix", 0.77f}, {"One Color Mix", 0.0f}, {"Pattern Slide1", 0.5f},
      {"Pattern Slide2", 0.5f}, {"Add Blend", 0.0f}, {"Sub Blend", 1.0f}, {"Alpha Mode", 0.75f}}},
    {"OrvBandLines1", "Oq18", 885, "Stripes with calculated intensity based on input data",
     {{"Contrast", 0.6f}, {"Bright Mul", 0.95f}, {"Bright Add", 0.22f}, {"Blend", 0.0f}}},
    {"OrvTubeNoise1", "Oq12", 918,
     "Adds oldskool tv-noise and optional vertical retrace delay (bars) effects onto input",
     {{"FX Amount", 1.0f}, {"Grid Count Y", 1.0f}, {"Line Mul 1", 0.33f}, {"Line Mul 2", 0.66f},
      {"Pix Rand Mul", 0.0f}, {"Field Y", 0.0f}, {"Field Size Y", 0.66f}, {"Field Col Blend", 0.66f},
      {"Field Col Val", 1.0f}}},
};

TEST(OverlayHost, IdentitiesAndParameterTables) {
    for (const Identity &expected : kIdentities) {
        HostPlugin plugin;
        ASSERT_TRUE(loadPlugin(plugin, expected.name)) << expected.name;
        auto *info = reinterpret_cast<PlugInfoStruct *>(callPlugMain(plugin, FF_GETINFO, 0, nullptr));
        // The unique ID is four raw bytes with no terminator, so exactly four are compared.
        EXPECT_EQ(0, std::memcmp(info->PluginUniqueID, expected.id, 4)) << expected.name;
        // PluginName is a fixed 16-byte field padded with zero bytes, so the expected name is
        // padded the same way before all 16 bytes are compared; names must stay at most 16
        // characters.
        char name[16] = {};
        std::memcpy(name, expected.name, std::strlen(expected.name));
        EXPECT_EQ(0, std::memcmp(info->PluginName, name, 16)) << expected.name;
        auto *ext = reinterpret_cast<PlugExtendedInfoStruct *>(callPlugMain(plugin, FF_GETEXTENDEDINFO, 0, nullptr));
        EXPECT_EQ(3u, ext->PluginMajorVersion);
        EXPECT_EQ(expected.minorVersion, ext->PluginMinorVersion) << expected.name;
        EXPECT_STREQ(expected.description, ext->Description);
        // For example, OrvBandLines1 with minor version 885 must report "OrvBandLines1 - Version
        // 3.885 - Orv video effects pack".
        EXPECT_EQ(std::string(expected.name) + " - Version 3." + std::to_string(expected.minorVersion) +
                      " - Orv video effects pack",
                  ext->About);
        // ASSERT rather than EXPECT, so the loop below never queries an index beyond what the
        // plugin reports.
        ASSERT_EQ(expected.parameters.size(), callCode(plugin, FF_GETNUMPARAMETERS, 0, nullptr));
        for (uint32_t i = 0; i < expected.parameters.size(); i++) {
            EXPECT_EQ(expected.parameters[i].first, parameterName(plugin, i)) << expected.name << " " << i;
            // Defaults are compared with exact float equality, so each table value must match the
            // plugin's constant bit for bit.
            EXPECT_EQ(expected.parameters[i].second, callFloat(plugin, FF_GETPARAMETERDEFAULT, i, nullptr))
                << expected.name << " " << i;
        }
        unloadPlugin(plugin);
    }
}

TEST(OverlayHost, DotGridRefusesFramesUnderTwoPixels) {
    HostPlugin plugin;
    ASSERT_TRUE(loadPlugin(plugin, "OrvSpeckle1"));
    // A width of 1 or a height of 1 must each be refused on its own.
    for (auto size : {std::pair{1, 8}, std::pair{8, 1}}) {
        HostInstance inst;
        EXPECT_FALSE(inst.create(plugin, size.first, size.second, FF_DEPTH_32));
    }
    HostInstance smallest;
    // A 2 x 2 frame is the smallest accepted, and it must also process successfully in place.
    EXPECT_TRUE(smallest.create(plugin, 2, 2, FF_DEPTH_24));
    std::vector<uint8_t> frame(smallest.frameSize(), 200);
    EXPECT_EQ(FF_SUCCESS, smallest.processInPlace(frame));
    smallest.release();
    unloadPlugin(plugin);
}

}  // namespace
