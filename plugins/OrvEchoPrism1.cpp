// OrvEchoPrism1: the warped feedback run separately for red, green and
// blue. Parameters: ten kinds times three channels (red, green, blue), then
// "Process Alpha".
#include "effects/feedback/echo_prism.h"

namespace {

// Laid out three to a row, so a slider's index is its kind times three plus its channel (red 0,
// green 1, blue 2). For example, "Wobble Blue" is kind 6, giving 6 × 3 + 2 = 20. The ten kinds
// fill indexes 0 to 29 and "Process Alpha" takes 30, for 31 entries, a count that the array bound
// echoPrismParameterCount must allow.
const ParameterInfo parameterTable[echoPrismParameterCount] = {
    {0.46f, "Feed Red"}, {0.63f, "Feed Green"}, {0.15f, "Feed Blue"},
    {0.52f, "Scale X Red"}, {0.52f, "Scale X Green"}, {0.52f, "Scale X Blue"},
    {0.52f, "Scale Y Red"}, {0.52f, "Scale Y Green"}, {0.52f, "Scale Y Blue"},
    {0.5f, "Rotation Red"}, {0.5f, "Rotation Green"}, {0.5f, "Rotation Blue"},
    {0.5f, "Offset X Red"}, {0.5f, "Offset X Green"}, {0.5f, "Offset X Blue"},
    {0.5f, "Offset Y Red"}, {0.5f, "Offset Y Green"}, {0.5f, "Offset Y Blue"},
    {0.01f, "Wobble Red"}, {0.01f, "Wobble Green"}, {0.01f, "Wobble Blue"},
    {0.45f, "Add Mul Red"}, {0.45f, "Add Mul Green"}, {0.45f, "Add Mul Blue"},
    {0.1f, "Sub Mul Red"}, {0.1f, "Sub Mul Green"}, {0.1f, "Sub Mul Blue"},
    {0.75f, "Blend Mode Rd"}, {0.75f, "Blend Mode Gr"}, {0.75f, "Blend Mode Bl"},
    {1.0f, "Process Alpha"},
};

}  // namespace

// Unlike the echo loops, this descriptor is written out in full rather than built through
// echoLoopDescriptor. It has its own EchoPrismInstance block and its own create, release and
// process hooks.
extern const EffectDescriptor orvEchoPrism1 = {
    .pluginName = "OrvEchoPrism1",
    .uniqueId = {'O', 'q', '2', '0'},
    .minorVersion = 899,
    .description = "Input feedback effect, makes video vibrate/stream, Red Green Blue separated",
    .about = "OrvEchoPrism1 - Version 3.899 - Orv video effects pack",
    .nameFilledWithSpaces = false,
    .parameters = parameterTable,
    .numParameters = echoPrismParameterCount,
    .caps = standardPluginCaps,
    .numCaps = 22,
    .answersParameterType = true,
    .effectSize = sizeof(EchoPrismInstance),
    .create = echoPrismCreate,
    .release = echoPrismRelease,
    .processFrameMulti = echoPrismProcessFrame,
};

ORV_PLUGMAIN(orvEchoPrism1)
