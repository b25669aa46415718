// Test helpers for the history-ring deliverables: an in-process driver over
// the descriptors, frame makers, and a plain reference model of the ring.
#pragma once

#include "effects/history/chrono_effects.h"
#include "framework/framework.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

extern const EffectDescriptor orvChronoSlip1;
extern const EffectDescriptor orvChronoSlip2;
extern const EffectDescriptor orvChronoSlip3;
extern const EffectDescriptor orvChronoSlip4;

// One instance driven through ffDispatch, as plugMain would.
struct Slip {
    const EffectDescriptor *descriptor = nullptr;
    PluginInstance *instance = nullptr;
    int width = 0, height = 0, bytesPerPixel = 0;

    Slip(const EffectDescriptor &d, int w, int h, uint32_t bitDepth) : descriptor(&d) {
        VideoInfoStruct info{(uint32_t)w, (uint32_t)h, bitDepth, 1};
        const uintptr_t r = ffDispatch(descriptor, FF_INSTANTIATE, (uintptr_t)&info, nullptr);
        if (r != (uintptr_t)FF_FAIL && r != 0) instance = reinterpret_cast<PluginInstance *>(r);
        width = w;
        height = h;
        bytesPerPixel = bitDepth == FF_DEPTH_32 ? 4 : 3;
    }
    ~Slip() {
        if (instance) ffDispatch(descriptor, FF_DEINSTANTIATE, 0, instance);
    }
    Slip(const Slip &) = delete;
    Slip &operator=(const Slip &) = delete;

    int index(const std::string &name) const {
        for (uint32_t i = 0; i < descriptor->numParameters; ++i)
            if (name == descriptor->parameters[i].name) return (int)i;
        ADD_FAILURE() << descriptor->pluginName << " has no parameter " << name;
        return 0;
    }
    void set(const std::string &name, float value) { setIndex(index(name), value); }
    void setIndex(int i, float value) {
        SetParameterStruct s{};
        s.ParameterNumber = (uint32_t)i;
        std::memcpy(&s.NewParameterValue, &value, sizeof value);
        ffDispatch(descriptor, FF_SETPARAMETER, (uintptr_t)&s, instance);
    }
    // Code 3: the frame is replaced by the result.
    uint32_t process(std::vector<uint8_t> &frame) {
        return (uint32_t)ffDispatch(descriptor, FF_PROCESSFRAME, (uintptr_t)frame.data(), instance);
    }
    std::vector<uint8_t> run(const std::vector<uint8_t> &input) {
        std::vector<uint8_t> frame = input;
        EXPECT_EQ(process(frame), FF_SUCCESS);
        return frame;
    }
    size_t frameSize() const { return (size_t)width * height * bytesPerPixel; }
    template <class T> T *effect() const { return effectOf<T>(instance); }
    // Every effect record starts with its ring.
    HistoryRing *ring() const { return static_cast<HistoryRing *>(instance->effect); }
};

inline std::vector<uint8_t> noiseFrame(size_t bytes, uint32_t seed) {
    std::mt19937 generator(seed);
    std::vector<uint8_t> frame(bytes);
    for (uint8_t &b : frame) b = (uint8_t)(generator() >> 24);
    return frame;
}

// Colour bytes equal, alpha bytes ignored (4-byte frames).
inline bool sameColour(const uint8_t *a, const uint8_t *b, size_t pixels, int bytesPerPixel) {
    for (size_t p = 0; p < pixels; ++p)
        for (int c = 0; c < 3; ++c)
            if (a[p * bytesPerPixel + c] != b[p * bytesPerPixel + c]) return false;
    return true;
}

// The ring as a plain model: N frames and a single-precision position.
struct ReferenceRing {
    int slots;
    std::vector<std::vector<uint8_t>> frames;
    float position = 0.0f;
    int writeIndex = 0;

    ReferenceRing(int n, size_t frameBytes) : slots(n), frames(n, std::vector<uint8_t>(frameBytes, 0)) {}
    void advance(float speed, float factor) {
        float p = (speed - 0.5f) * factor + position;
        while (p >= (float)slots) p -= (float)slots;
        while (p < 0.0f) p += (float)slots;
        position = p;
        writeIndex = ((int)p % slots + slots) % slots;
    }
    int back(int from, int delay) const { return ((from - delay) % slots + slots) % slots; }
    int base(float delay) const { return back(writeIndex, (int)((float)slots * delay)); }
};

// A frame's warp written plainly: every pixel from the slot delayOfLuma of
// its brightness behind `base`, at the same place; with 4 bytes the alpha
// byte by the alpha rule (0 the input's, 1 the slot's, 2 opaque).
inline std::vector<uint8_t> referenceWarp(const ReferenceRing &ring, int base, const std::vector<uint8_t> &input,
                                          int bytesPerPixel, const std::vector<int> &delayOfLuma, int alphaMode) {
    std::vector<uint8_t> warp(input.size());
    for (size_t p = 0; p * bytesPerPixel < input.size(); ++p) {
        const uint8_t *in = &input[p * bytesPerPixel];
        const uint8_t *source = &ring.frames[ring.back(base, delayOfLuma[(in[0] + in[1] + in[2]) / 3])][p * bytesPerPixel];
        for (int c = 0; c < bytesPerPixel; ++c)
            warp[p * bytesPerPixel + c] = c < 3 || alphaMode == 1 ? source[c] : alphaMode == 0 ? in[3] : 255;
    }
    return warp;
}

// The feedback mix (the premultiplied types for ChronoSlip3) and the
// output mix, each over whole frames; the output's bytes.
inline std::vector<uint8_t> referenceMixes(const std::vector<uint8_t> &input, const std::vector<uint8_t> &warp,
                                           std::vector<uint8_t> &feedback, int width, int height, int bytesPerPixel,
                                           bool premultiplied, float feedbackValue, float fxValue) {
    fxMix(premultiplied ? FxMixForm::typed : FxMixForm::standard, feedback.data(), feedback.data(), warp.data(), width,
          height, bytesPerPixel, (int)(feedbackValue * 255.0f), 1, premultiplied ? alphaOverPremul : alphaOver,
          premultiplied ? alphaPlusPremul : alphaPlus, 1);
    std::vector<uint8_t> output(input.size());
    fxMix(FxMixForm::standard, output.data(), input.data(), feedback.data(), width, height, bytesPerPixel,
          (int)(fxValue * 255.0f), 1, alphaOver, alphaPlus, 1);
    return output;
}
