// OrvEchoLoop1A: warped feedback, wide scale range, feed interpolation by default.
#include "effects/feedback/echo_loop.h"

namespace {

// Same twelve slots as OrvEchoLoop1 with other defaults. "Blend Mode" and "Process Alpha" start at
// 0, and both mul sliders start at 0.1.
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

// Passes echoLoopWideSpan, as OrvEchoLoop1 does, so the two effects run the same code and differ
// only in defaults and identity.
uint32_t processEchoLoop1A(PluginInstance *instance, MultiFrame *frames) {
    return echoLoopProcessFrame(instance, frames, echoLoopWideSpan);
}

}  // namespace

// The id 'O','q','0','7' sits next to OrvEchoLoop1's '0','6'. Version 882 matches the "3.882" in
// about.
extern const EffectDescriptor orvEchoLoop1A = echoLoopDescriptor(
    {
        .pluginName = "OrvEchoLoop1A",
        .uniqueId = {'O', 'q', '0', '7'},
        .minorVersion = 882,
        .description = "Input feedback effect, makes video vibrate/stream",
        .about = "OrvEchoLoop1A - Version 3.882 - Orv video effects pack",
    },
    parameterTable, processEchoLoop1A);

ORV_PLUGMAIN(orvEchoLoop1A)
