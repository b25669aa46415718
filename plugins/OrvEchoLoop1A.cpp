// OrvEchoLoop1A: warped feedback, wide scale range, feed interpolation by default.
// 24-bit frames are refused by the effect, so 24-bit support is not announced.
#include "effects/feedback/echo_loop.h"

namespace {

const ParameterInfo parameterTable[echoLoopParameterCount] = {
    {0.25f, "Feed Blend"},
    {0.49f, "Scale X"},
    {0.49f, "Scale Y"},
    {0.5f, "Rotation"},
    {0.5f, "Offset X"},
    {0.5f, "Offset Y"},
    {0.01f, "Wobble"},
    {0.1f, "Add Mul"},
    {0.1f, "Sub Mul"},
    {0.0f, "Blend Mode"},
    {0.0f, "Process Alpha"},
    {0.9f, "FX Amount"},
};

uint32_t processEchoLoop1A(PluginInstance *instance, MultiFrame *frames) {
    return echoLoopProcessFrame(instance, frames, echoLoopWideSpan);
}

}  // namespace

extern const EffectDescriptor orvEchoLoop1A = {
    .pluginName = "OrvEchoLoop1A",
    .uniqueId = {'O', 'q', '0', '7'},
    .minorVersion = 882,
    .description = "Input feedback effect, makes video vibrate/stream",
    .about = "OrvEchoLoop1A - Version 3.882 - Orv video effects pack",
    .nameFilledWithSpaces = false,
    .parameters = parameterTable,
    .numParameters = echoLoopParameterCount,
    .caps = no24BitPluginCaps,
    .numCaps = 22,
    .answersParameterType = true,
    .effectSize = sizeof(EchoLoopInstance),
    .create = echoLoopCreate,
    .release = echoLoopRelease,
    .processFrameMulti = processEchoLoop1A,
};

ORV_PLUGMAIN(orvEchoLoop1A)
