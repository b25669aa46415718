// OrvEchoLoop1: warped feedback, wide scale range, -1 to 3.
#include "effects/feedback/echo_loop.h"

namespace {

// echoLoopParameterCount is the array bound. A thirteenth initializer would not compile, and fewer
// would leave the tail value-initialized (zero default, null name), so all twelve slots are
// written out.
const ParameterInfo parameterTable[echoLoopParameterCount] = {
    {0.25f, "Feed Blend"},
    {0.49f, "Scale X"},
    {0.49f, "Scale Y"},
    {0.5f, "Rotation"},
    {0.5f, "Offset X"},
    {0.5f, "Offset Y"},
    {0.01f, "Wobble"},
    {0.48f, "Add Mul"},
    {0.15f, "Sub Mul"},
    {0.75f, "Blend Mode"},
    {1.0f, "Process Alpha"},
    {0.9f, "FX Amount"},
};

// Adapter to the process-frame signature that binds the wide-span routine to the shared echo-loop
// frame code.
uint32_t processEchoLoop1(PluginInstance *instance, MultiFrame *frames) {
    return echoLoopProcessFrame(instance, frames, echoLoopWideSpan);
}

}  // namespace

// echoLoopDescriptor joins the naming fields given here with the table and the adapter.
extern const EffectDescriptor orvEchoLoop1 = echoLoopDescriptor(
    {
        .pluginName = "OrvEchoLoop1",
        .uniqueId = {'O', 'q', '0', '6'},
        .minorVersion = 888,
        .description = "Input feedback effect, makes video vibrate/stream",
        .about = "OrvEchoLoop1 - Version 3.888 - Orv video effects pack",
    },
    parameterTable, processEchoLoop1);

ORV_PLUGMAIN(orvEchoLoop1)
