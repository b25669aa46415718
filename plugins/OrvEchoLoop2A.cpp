// OrvEchoLoop2A: warped feedback, narrow scale range, 0.9 to 1.1, other defaults.
#include "effects/feedback/echo_loop.h"

namespace {

// "Scale X" and "Scale Y" start at 0.39 here, against 0.49 in the other echo loops. "FX Amount"
// starts at full 1.0.
const ParameterInfo parameterTable[echoLoopParameterCount] = {
    {0.05f, "Feed Blend"},
    {0.39f, "Scale X"},
    {0.39f, "Scale Y"},
    {0.5f, "Rotation"},
    {0.5f, "Offset X"},
    {0.5f, "Offset Y"},
    {0.01f, "Wobble"},
    {0.39f, "Add Mul"},
    {0.1f, "Sub Mul"},
    {0.75f, "Blend Mode"},
    {0.06f, "Process Alpha"},
    {1.0f, "FX Amount"},
};

// Uses the same narrow span routine as OrvEchoLoop2, and the anonymous namespace keeps this
// function name private to the file.
uint32_t processEchoLoop2A(PluginInstance *instance, MultiFrame *frames) {
    return echoLoopProcessFrame(instance, frames, echoLoopNarrowSpan);
}

}  // namespace

// The id 'O','q','0','8' and version 947 match the "3.947" in about.
extern const EffectDescriptor orvEchoLoop2A = echoLoopDescriptor(
    {
        .pluginName = "OrvEchoLoop2A",
        .uniqueId = {'O', 'q', '0', '8'},
        .minorVersion = 947,
        .description = "Input feedback effect, makes video vibrate/stream, less extreme parameters",
        .about = "OrvEchoLoop2A - Version 3.947 - Orv video effects pack",
    },
    parameterTable, processEchoLoop2A);

ORV_PLUGMAIN(orvEchoLoop2A)
