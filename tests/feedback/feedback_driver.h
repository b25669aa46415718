// In-process driving of the feedback deliverables: the descriptors are
// linked into the test, frames go through the framework's copy-mode
// adapter, and the effect's own buffers can be compared byte for byte.
#pragma once

#include "framework/framework.h"
#include "framework/parallel.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

extern const EffectDescriptor orvEchoLoop1;
extern const EffectDescriptor orvEchoLoop1A;
extern const EffectDescriptor orvEchoLoop2;
extern const EffectDescriptor orvEchoLoop2A;
extern const EffectDescriptor orvEchoPrism1;

struct EffectRun {
    PluginInstance *instance = nullptr;
    int width = 0, height = 0, bytesPerPixel = 0;

    EffectRun(const EffectDescriptor &d, int w, int h, uint32_t depth, uint32_t orientation = 1) {
        VideoInfoStruct info{(uint32_t)w, (uint32_t)h, depth, orientation};
        instance = instantiate(&d, &info);
        width = w;
        height = h;
        bytesPerPixel = depth == FF_DEPTH_32 ? 4 : 3;
    }
    ~EffectRun() {
        if (instance) deinstantiate(instance);
    }
    EffectRun(const EffectRun &) = delete;
    EffectRun &operator=(const EffectRun &) = delete;

    size_t frameSize() const { return (size_t)width * height * bytesPerPixel; }
    void set(int index, float value) { instance->fParams[index].value = value; }
    float get(int index) const { return instance->fParams[index].value; }

    // Copy mode; the output frame starts as `output` holds it.
    uint32_t process(const std::vector<uint8_t> &input, std::vector<uint8_t> &output) {
        output.resize(frameSize());
        void *inputs[1] = {const_cast<uint8_t *>(input.data())};
        ProcessFrameCopyStruct copy{1, inputs, output.data()};
        return processFrameCopy(instance, &copy);
    }
};

inline std::vector<uint8_t> randomFrame(std::mt19937 &rng, size_t bytes) {
    std::vector<uint8_t> frame(bytes);
    for (uint8_t &b : frame) b = (uint8_t)(rng() >> 24);
    return frame;
}

// Runs `body` with passes limited to `threads` threads, then goes back to
// the default count.
template <class Body> void withThreads(int threads, Body body) {
    setParallelThreads(threads);
    body();
    setParallelThreads(0);
}

// Floor of a / 256 written as a division, independent of the shift the
// effects use.
inline int floorDiv256(int a) { return a >= 0 ? a / 256 : -((-a + 255) / 256); }

// Parameter values that hit the mappings' edges as well as random ones.
inline float pickParameter(std::mt19937 &rng) {
    static const float special[] = {0.0f, 0.05f, 0.25f, 0.3f, 0.5f, 0.75f, 1.0f, 1e-6f, 0.35f, 0.9f};
    const uint32_t r = rng();
    if (r % 3 == 0) return special[(r >> 8) % (sizeof special / sizeof special[0])];
    return (float)((r >> 8) & 0xFFFF) / 65535.0f;
}
