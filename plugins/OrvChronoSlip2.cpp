// OrvChronoSlip2: each pixel delayed in proportion to its brightness.
#include "effects/history/chrono_effects.h"
#include "framework/framework.h"

namespace {

// Six defaults. Beside OrvChronoSlip1's table, this one adds "Offset Luma" at index 1, which moves
// every later slider up one place; for example, "FX Amount" goes from index 4 to 5.
const ParameterInfo parameterTable[] = {
    {1.0f, "TimeDelay"},
    {0.8f, "Offset Luma"},
    {0.6f, "Buffering Speed"},
    {0.75f, "Alpha Mode"},
    {0.6f, "Feedback"},
    {1.0f, "FX Amount"},
};
// Ties the table length to slip2ParamCount at compile time. numParameters below uses the same
// constant, so the two cannot drift apart.
static_assert(sizeof(parameterTable) / sizeof(parameterTable[0]) == slip2ParamCount);

}  // namespace

// C++ requires designated initializers in EffectDescriptor's declaration order, so fields cannot
// be reordered here. Flags left out, such as writesEveryOutputByte, take the member's default
// initializer or zero.
extern const EffectDescriptor orvChronoSlip2 = {
    .pluginName = "OrvChronoSlip2",
    .uniqueId = {'O', 'q', '1', '4'},
    .minorVersion = 905,
    .description = "Scratch the video input in time with a history buffer, with some added optional experimental twists - variation 2",
    .about = "OrvChronoSlip2 - Version 3.905 - Orv video effects pack",
    .nameFilledWithSpaces = false,
    .parameters = parameterTable,
    .numParameters = slip2ParamCount,
    .caps = standardPluginCaps,
    .numCaps = 22,
    .answersParameterType = true,
    .effectSize = sizeof(ChronoSlip2Instance),
    .create = createChronoSlip2,
    .release = releaseChronoSlip2,
    .processFrameMulti = processChronoSlip2,
};

ORV_PLUGMAIN(orvChronoSlip2)
