// Parameter block driven in-process through the pass-through descriptor.
#include "framework/framework.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

extern const EffectDescriptor orvPassThrough;

namespace {

// Owns one pass-through instance on an 8 by 4 frame at 32-bit depth for a test's lifetime, and
// releases it with deinstantiate when it goes out of scope.
struct Instance {
    PluginInstance *p;
    Instance() {
        VideoInfoStruct info{8, 4, FF_DEPTH_32, 1};
        p = instantiate(&orvPassThrough, &info);
    }
    ~Instance() { deinstantiate(p); }
    void set(uint32_t index, float value) {
        SetParameterStruct s{};
        s.ParameterNumber = index;
        // The float's bits are copied into the value field unchanged, so a negative NaN reaches
        // the instance with its sign bit set.
        std::memcpy(&s.NewParameterValue, &value, sizeof value);
        // Only valid indices go through this helper; the out-of-range ones are sent directly in
        // OutOfRangeIndicesAreRefused.
        EXPECT_EQ(setParameter(p, &s), FF_SUCCESS);
    }
};

TEST(ParameterBlock, ClampBoundsEveryValueAndTurnsNaNIntoZero) {
    Instance inst;
    ASSERT_NE(inst.p, nullptr);
    const struct {
        float in, out;
    } cases[] = {
        {1.5f, 1.0f}, {-0.25f, 0.0f}, {0.5f, 0.5f}, {1.0f, 1.0f}, {0.0f, 0.0f},
        {std::numeric_limits<float>::quiet_NaN(), 0.0f}, {-std::numeric_limits<float>::quiet_NaN(), 0.0f},
        {std::numeric_limits<float>::infinity(), 1.0f}, {-std::numeric_limits<float>::infinity(), 0.0f},
    };
    // Each value is set and then clamped by an explicit call: NaN of either sign ends at 0, and
    // the infinities saturate at 0 or 1.
    for (auto c : cases) {
        inst.set(0, c.in);
        clampParameters(inst.p);
        EXPECT_EQ(inst.p->fParams[0].value, c.out) << c.in;
    }
}

TEST(ParameterBlock, DisplayTextsStayInsideTheirField) {
    Instance inst;
    const struct {
        float value;
        const char *text;
    } cases[] = {
        {0.5f, "0.500000"}, {1.0f, "1.000000"}, {0.0f, "0.000000"}, {1.5f, "1.500000"},
        {-0.25f, "-0.250000"},
        {1e9f, "1000000000.0000"},     // 15 characters kept, then the terminator
        {-1e8f, "-100000000.0000"},
    };
    for (auto c : cases) {
        inst.set(1, c.value);
        const char *field = getParameterDisplay(inst.p, 1);
        // The text is the instance's own display field, not a copy, so the bytes after its
        // terminator can be inspected.
        ASSERT_EQ(field, inst.p->fParams[1].display);
        EXPECT_STREQ(field, c.text);
        // Spaces behind the terminator, nothing past 16 bytes.
        const size_t length = std::strlen(field);
        for (size_t i = length + 1; i < 16; ++i) EXPECT_EQ(field[i], ' ');
    }
    // The block has two parameters, so index 2 yields no text.
    EXPECT_EQ(getParameterDisplay(inst.p, 2), nullptr);
}

TEST(ParameterBlock, OutOfRangeIndicesAreRefused) {
    Instance inst;
    SetParameterStruct s{};
    s.ParameterNumber = 2;
    const float value = 0.7f;
    std::memcpy(&s.NewParameterValue, &value, sizeof value);
    EXPECT_EQ(setParameter(inst.p, &s), FF_FAIL);
    EXPECT_EQ(setParameter(inst.p, nullptr), FF_FAIL);
    // The refused calls left both parameters at their starting values, 0.5 and 0.
    EXPECT_EQ(inst.p->fParams[0].value, 0.5f);
    EXPECT_EQ(inst.p->fParams[1].value, 0.0f);
}

}  // namespace
