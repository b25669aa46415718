// Per-channel feedback: the warped feedback run separately for red, green
// and blue, each with its own parameters, walk, wobble and planes, then put
// together into the output without a wet/dry mix. OrvEchoPrism1.
#pragma once

#include "framework/framework.h"

#include <cstdint>

// Parameters 0..29 are ten kinds times three channels (red, green, blue):
// index = kind * 3 + channel. Parameter 30 is shared.
enum EchoPrismKind {
    prismFeed,
    prismScaleX,
    prismScaleY,
    prismRotation,
    prismOffsetX,
    prismOffsetY,
    prismWobble,
    prismAddMul,
    prismSubMul,
    prismBlendMode,
    prismKindCount
};
constexpr int prismChannels = 3;
constexpr int prismProcessAlpha = prismKindCount * prismChannels;  // 30
constexpr int echoPrismParameterCount = prismProcessAlpha + 1;
constexpr int prismParameterIndex(int kind, int channel) { return kind * prismChannels + channel; }

// Scale span of every channel: 0.9 to 1.1.
constexpr float echoPrismScaleSpan = 0.2f;

struct ChannelSample {
    uint8_t value;
    uint8_t alpha;
};

// Where the eight pixels of a group read a history row when a channel's
// walk is not rotated, every row then reading the same columns: per
// 128-bit lane of four pixels, the first of eight neighbouring samples that
// hold the lane's (-1 in lane 0 when a lane's lie further apart), and the
// bytes of each pixel's sample in the two lanes' eight, as 16-bit lanes
// {value, alpha}.
struct GroupWindow {
    int32_t first[2];
    uint8_t pick[32];
};

struct EchoPrismInstance {
    ChannelSample *channelHistory[prismChannels];  // previous result per channel
    ChannelSample *channelWork[prismChannels];     // this frame's result per channel
    int32_t wobbleState[prismChannels];
    uint32_t *wrapTables;  // wrapSubtract of the walks: columns, then rows
    // Filled per frame for unrotated walks, where the processor has AVX2:
    uint32_t *rowColumns[prismChannels];     // the source column of each pixel of a row
    GroupWindow *groupWindows[prismChannels];  // one per group of eight pixels of a row
};

uint32_t echoPrismCreate(PluginInstance *instance);
void echoPrismRelease(PluginInstance *instance);
uint32_t echoPrismProcessFrame(PluginInstance *instance, MultiFrame *frames);
