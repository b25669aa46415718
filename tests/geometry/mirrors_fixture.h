// Shared pieces of the mirror and tiling tests: the deliverables loaded
// through plugMain, the coordinate-coded frames and raw frame sets for the
// private multi-frame code.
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

// A host frame set for code 16. The instance adopts the records and frees
// their buffers when it is released, so the buffers come from malloc and
// the records must outlive the instance.
struct HostFrameSet {
    FrameRecord input{};
    FrameRecord output{};
    MultiFrame multi{};

    // The output record has outputBytesPerPixel (0: the input's).
    HostFrameSet(const std::vector<uint8_t> &inputPixels, int width, int height, int bytesPerPixel,
                 bool outputSharesInput, int outputBytesPerPixel = 0) {
        input = record(inputPixels, width, height, bytesPerPixel);
        if (outputBytesPerPixel == 0) outputBytesPerPixel = bytesPerPixel;
        output = outputSharesInput ? input
                                   : record(std::vector<uint8_t>((size_t)width * height * outputBytesPerPixel),
                                            width, height, outputBytesPerPixel);
        multi.numInputs = 1;
        multi.inputs[0] = &input;
        multi.numOutputs = 1;
        multi.outputs[0] = &output;
    }
    // A shared buffer must be freed once: the output record lets go of it.
    void releaseSharedBuffer() {
        if (output.data == input.data) output.data = nullptr;
    }
    uint32_t process(const HostInstance &instance) {
        return callCode(*instance.plugin, FF_PROCESSFRAMEMULTI, reinterpret_cast<uintptr_t>(&multi),
                        instance.instance);
    }
    std::vector<uint8_t> outputPixels() const {
        return std::vector<uint8_t>(output.data, output.data + (size_t)output.width * output.height *
                                                                  output.bytesPerPixel);
    }

    static FrameRecord record(const std::vector<uint8_t> &pixels, int width, int height, int bytesPerPixel) {
        FrameRecord r{};
        r.format = frameFormatPacked8;
        r.bytesPerPixel = bytesPerPixel;
        r.width = width;
        r.height = height;
        r.data = (uint8_t *)std::malloc(pixels.size() ? pixels.size() : 1);
        if (!pixels.empty()) std::memcpy(r.data, pixels.data(), pixels.size());
        return r;
    }
};
