// Shared pieces of the mirror and tiling tests: the deliverables loaded
// through plugMain and the coordinate-coded frames.
#pragma once

#include "ffhost.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

// The plug-in loaded once per test program.
inline const HostPlugin &mirrorsPlugin(const std::string &name) {
    static std::map<std::string, HostPlugin> loaded;
    auto found = loaded.find(name);
    if (found == loaded.end()) {
        HostPlugin plugin;
        EXPECT_TRUE(loadPlugin(plugin, name)) << name << " not found in " << pluginDirectory();
        found = loaded.emplace(name, plugin).first;
    }
    return found->second;
}

struct SourcePixel {
    int x, y;
    bool operator==(const SourcePixel &o) const { return x == o.x && y == o.y; }
};

// Inverse of fillCoordinatePattern: which source pixel a byte triple names.
inline SourcePixel decodeSource(const uint8_t *pixel) {
    return SourcePixel{pixel[0] | ((pixel[2] & 15) << 8), pixel[1] | ((pixel[2] >> 4) << 8)};
}

inline std::vector<uint8_t> coordinateFrame(int width, int height, int bytesPerPixel) {
    std::vector<uint8_t> frame((size_t)width * height * bytesPerPixel);
    fillCoordinatePattern(frame.data(), width, height, bytesPerPixel);
    return frame;
}

inline std::vector<uint8_t> patternFrame(int width, int height, int bytesPerPixel, int index = 3) {
    std::vector<uint8_t> frame((size_t)width * height * bytesPerPixel);
    fillTestPattern(frame.data(), width, height, bytesPerPixel, index);
    return frame;
}
