// In-process driving of the overlay deliverables' descriptors: instances,
// parameters, frames through the framework's adapters, a scripted random
// generator and the thread count.
#pragma once

#include "framework/framework.h"
#include "framework/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

namespace overlaytest {

// One instance of a descriptor, released on scope exit.
struct Instance {
    const EffectDescriptor *descriptor = nullptr;
    PluginInstance *plugin = nullptr;
    int width = 0, height = 0, bytesPerPixel = 0;

    bool create(const EffectDescriptor &d, int w, int h, uint32_t bitDepth, uint32_t orientation = 1) {
        release();
        descriptor = &d;
        VideoInfoStruct info{(uint32_t)w, (uint32_t)h, bitDepth, orientation};
        const uintptr_t result = ffDispatch(&d, FF_INSTANTIATE, (uintptr_t)&info, nullptr);
        if (result == 0 || (uint32_t)result == FF_FAIL) return false;
        plugin = reinterpret_cast<PluginInstance *>(result);
        width = w;
        height = h;
        bytesPerPixel = bitDepth == FF_DEPTH_32 ? 4 : 3;
        return true;
    }
    void release() {
        if (plugin) ffDispatch(descriptor, FF_DEINSTANTIATE, 0, plugin);
        plugin = nullptr;
    }
    ~Instance() { release(); }

    void set(int index, float value) { plugin->fParams[index].value = value; }
    size_t frameSize() const { return (size_t)width * height * bytesPerPixel; }

    // Code 14: a fresh output frame; the result code is checked.
    std::vector<uint8_t> run(const std::vector<uint8_t> &input) {
        std::vector<uint8_t> output(frameSize(), 0);
        void *inputs[1] = {const_cast<uint8_t *>(input.data())};
        ProcessFrameCopyStruct copy{1, inputs, output.data()};
        EXPECT_EQ(FF_SUCCESS, (uint32_t)ffDispatch(descriptor, FF_PROCESSFRAMECOPY, (uintptr_t)&copy, plugin));
        return output;
    }
    template <class T> T *effect() { return effectOf<T>(plugin); }
};

inline std::vector<uint8_t> uniformFrame(int w, int h, int bpp, uint8_t value) {
    return std::vector<uint8_t>((size_t)w * h * bpp, value);
}

// Bytes from a small fixed generator, so failures reproduce.
inline std::vector<uint8_t> noiseFrame(int w, int h, int bpp, uint32_t seed) {
    std::vector<uint8_t> frame((size_t)w * h * bpp);
    uint32_t s = seed * 2654435761u + 1u;
    for (uint8_t &b : frame) {
        s = s * 1664525u + 1013904223u;
        b = (uint8_t)(s >> 24);
    }
    return frame;
}

inline uint8_t at(const std::vector<uint8_t> &frame, int w, int bpp, int x, int y, int k) {
    return frame[((size_t)y * w + x) * bpp + k];
}

// Sets the thread count for the scope and restores it.
struct ThreadCount {
    int saved;
    explicit ThreadCount(int n) : saved(parallelThreads()) { setParallelThreads(n); }
    ~ThreadCount() { setParallelThreads(saved); }
};

// Scripted generator: draw k (counted from 0 since install) gives
// script(k); safe to call from several threads.
struct ScriptedDraws {
    static inline std::atomic<long> count{0};
    static inline int (*script)(long k) = nullptr;
    static int draw() { return script(count.fetch_add(1)); }
    explicit ScriptedDraws(int (*s)(long)) {
        script = s;
        count = 0;
        setRandomHook(&ScriptedDraws::draw);
    }
    ~ScriptedDraws() { setRandomHook(nullptr); }
    long draws() const { return count.load(); }
};

}  // namespace overlaytest
