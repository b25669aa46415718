// OrvEchoLoop2: warped feedback, narrow scale range, 0.9 to 1.1.
#include "effects/feedback/echo_loop.h"

namespace {

// Twelve defaults, fixed in count by echoLoopParameterCount. "Feed Blend" starts at 0.11, lower
// than the wide variants' 0.25.
const ParameterInfo parameterTable[echoLoopParameterCount] = {
    {0.11f, "Feed Blend"},
    {0.49f, "Scale X"},
    {0.49f, "Scale Y"},
    {0.5f, "Rotation"},
    {0.5f, "Offset X"},
    {0.5f, "Offset Y"},
    {0.01f, "Wobble"},
    {0.73f, "Add Mul"},
    {0.1f, "Sub Mul"},
    {0.75f, "Blend Mode"},
    {0.0f, "Process Alpha"},
    {0.9f, "FX Amount"},
};

// Hands echoLoopNarrowSpan to the shared frame routine. The choice of span routine is the one
// coded difference from OrvEchoLoop1; the rest is data.
uint32_t processEchoLoop2(PluginInstance *instance, MultiFrame *frames) {
    return echoLoopProcessFrame(instance, frames, echoLoopNarrowSpan);
}

}  // namespace

// Built through echoLoopDescriptor like the other echo loops, so only name, id, version and text
// are given here.
extern const EffectDescriptor orvEchoLoop2 = echoLoopDescriptor(
    {
        .pluginName = "OrvEchoLoop2",
        .uniqueId = {'O', 'q', '0', '9'},
        .minorVersion = 954,
        .description = "Input feedback effect, makes video vibrate/stream, less extreme parameters",
        .about = "OrvEchoLoop2 - Version 3.954 - Orv video effects pack",
    },
    parameterTable, processEchoLoop2);

ORV_PLUGMAIN(orvEchoLoop2)
