// Warped feedback: the previous result, read back scaled, rotated, shifted
// and wobbled, is blended with the input and mixed over it. One effect for
// OrvEchoLoop1, 1A, 2 and 2A; the deliverables differ only in data.
#pragma once

#include "framework/framework.h"

#include <cstdint>

// Parameter indices, in table order.
enum EchoLoopParameter {
    echoFeedBlend,
    echoScaleX,
    echoScaleY,
    echoRotation,
    echoOffsetX,
    echoOffsetY,
    echoWobble,
    echoAddMul,
    echoSubMul,
    echoBlendMode,
    echoProcessAlpha,
    echoFxAmount,
    echoLoopParameterCount
};

// Scale spans: "Scale X"/"Scale Y" 0..1 map to 1 +- span / 2.
constexpr float echoLoopWideSpan = 4.0f;     // -1 to 3
constexpr float echoLoopNarrowSpan = 0.2f;   // 0.9 to 1.1

struct EchoLoopInstance {
    uint8_t *feedbackFrame;  // previous result, read through the walk
    uint8_t *workFrame;      // the blend kernels' destination
    int32_t wobbleState;     // offset applied on this frame, or 0
    uint32_t *wrapTables;    // wrapModulo of the walk: columns, then rows
};

uint32_t echoLoopCreate(PluginInstance *instance);
void echoLoopRelease(PluginInstance *instance);
uint32_t echoLoopProcessFrame(PluginInstance *instance, MultiFrame *frames, float scaleSpan);

// The four deliverables differ only in identity, defaults and scale span;
// everything else about their binding is this. 24-bit frames are refused
// by the effect, so 24-bit support is not announced.
struct EchoLoopIdentity {
    const char *pluginName;
    char uniqueId[4];
    uint32_t minorVersion;
    const char *description;
    const char *about;
};

constexpr EffectDescriptor echoLoopDescriptor(const EchoLoopIdentity &identity, const ParameterInfo *parameterTable,
                                              uint32_t (*processFrameMulti)(PluginInstance *, MultiFrame *)) {
    return {
        .pluginName = identity.pluginName,
        .uniqueId = {identity.uniqueId[0], identity.uniqueId[1], identity.uniqueId[2], identity.uniqueId[3]},
        .minorVersion = identity.minorVersion,
        .description = identity.description,
        .about = identity.about,
        .nameFilledWithSpaces = false,
        .parameters = parameterTable,
        .numParameters = echoLoopParameterCount,
        .caps = no24BitPluginCaps,
        .numCaps = 22,
        .answersParameterType = true,
        .effectSize = sizeof(EchoLoopInstance),
        .create = echoLoopCreate,
        .release = echoLoopRelease,
        .processFrameMulti = processFrameMulti,
    };
}
