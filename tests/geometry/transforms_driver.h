// In-process driving of one deliverable's descriptor, for the view shake
// and tiled rotation tests: the effect's state and the pack's random hook
// are then reachable from the test.
#pragma once

#include "framework/framework.h"
#include "tools/ffhost.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

struct EffectRun {
    const EffectDescriptor *descriptor = nullptr;
    PluginInstance *instance = nullptr;
    int width = 0, height = 0, bytesPerPixel = 0;

    EffectRun(const EffectDescriptor &d, int w, int h, int bpp, uint32_t orientation = 1)
        : descriptor(&d), width(w), height(h), bytesPerPixel(bpp) {
        VideoInfoStruct info{(uint32_t)w, (uint32_t)h, bpp == 4 ? FF_DEPTH_32 : FF_DEPTH_24, orientation};
        const uintptr_t r = ffDispatch(descriptor, FF_INSTANTIATE, (uintptr_t)&info, nullptr);
        instance = r == (uintptr_t)FF_FAIL ? nullptr : reinterpret_cast<PluginInstance *>(r);
    }
    ~EffectRun() {
        if (instance) ffDispatch(descriptor, FF_DEINSTANTIATE, 0, instance);
    }
    EffectRun(const EffectRun &) = delete;
    EffectRun &operator=(const EffectRun &) = delete;

    void set(int index, float value) {
        SetParameterStruct s{};
        s.ParameterNumber = (uint32_t)index;
        std::memcpy(&s.NewParameterValue, &value, sizeof value);
        ffDispatch(descriptor, FF_SETPARAMETER, (uintptr_t)&s, instance);
    }
    uint32_t processInPlace(std::vector<uint8_t> &frame) {
        return (uint32_t)ffDispatch(descriptor, FF_PROCESSFRAME, (uintptr_t)frame.data(), instance);
    }
    // One frame in place on a copy of `input`.
    std::vector<uint8_t> render(const std::vector<uint8_t> &input) {
        std::vector<uint8_t> frame = input;
        EXPECT_EQ(processInPlace(frame), FF_SUCCESS);
        return frame;
    }
    size_t frameSize() const { return (size_t)width * height * bytesPerPixel; }
};

inline std::vector<uint8_t> coordinateFrame(int w, int h, int bpp) {
    std::vector<uint8_t> f((size_t)w * h * bpp);
    fillCoordinatePattern(f.data(), w, h, bpp);
    return f;
}

struct SourcePixel {
    int x, y;
    bool operator==(const SourcePixel &o) const { return x == o.x && y == o.y; }
};

// Inverse of fillCoordinatePattern (frames up to 4096 pixels a side).
inline SourcePixel decodePixel(const std::vector<uint8_t> &frame, int w, int bpp, int x, int y) {
    const uint8_t *p = frame.data() + ((size_t)y * w + x) * bpp;
    return {p[0] | ((p[2] & 0x0F) << 8), p[1] | ((p[2] >> 4) << 8)};
}

inline int64_t floorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// The column or row a whole-pixel position reads: plain repeat, or every
// odd tile read backwards.
inline int tilePlace(int64_t position, int size, bool mirrored) {
    const int64_t tile = floorDiv(position, size);
    const int place = (int)(position - tile * size);
    return (mirrored && (tile % 2 != 0)) ? size - 1 - place : place;
}

// Slow model of a walk: each position computed on its own in 64 bits.
inline std::vector<uint8_t> referenceView(const WarpWalk &walk, const std::vector<uint8_t> &input, int w, int h,
                                          int bpp, bool mirrored) {
    std::vector<uint8_t> out(input.size());
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            const int64_t px = walk.originX + (int64_t)j * walk.stepRowX + (int64_t)i * walk.stepColX;
            const int64_t py = walk.originY + (int64_t)j * walk.stepRowY + (int64_t)i * walk.stepColY;
            const int sx = tilePlace(floorDiv(px, 65536), w, mirrored);
            const int sy = tilePlace(floorDiv(py, 65536), h, mirrored);
            memcpy(&out[((size_t)j * w + i) * bpp], &input[((size_t)sy * w + sx) * bpp], bpp);
        }
    return out;
}
