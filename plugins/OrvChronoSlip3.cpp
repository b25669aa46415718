// OrvChronoSlip3: each pixel delayed by a Bezier ramp over its brightness.
#include "effects/history/chrono_effects.h"
#include "framework/framework.h"

namespace {

// Fifteen defaults. Index 0 is the global delay, ramp values sit at indexes 3 to 6 and ramp
// positions at 7 to 10, with the positions rising from 0.1 to 1.0. "Inverse" is at 11, and "FX
// Amount" closes the table at 14.
const ParameterInfo parameterTable[] = {
    {1.0f, "Global Delay"},
    {0.6f, "Buffering Speed"},
    {1.0f, "Ramp Scale"},
    {0.0f, "Ramp Value 1"},
    {0.2f, "Ramp Value 2"},
    {0.4f, "Ramp Value 3"},
    {1.0f, "Ramp Value 4"},
    {0.1f, "Ramp Pos 1"},
    {0.2f, "Ramp Pos 2"},
    {0.4f, "Ramp Pos 3"},
    {1.0f, "Ramp Pos 4"},
    {0.0f, "Inverse"},
    {0.75f, "Alpha Mode"},
    {0.0f, "Feedback"},
    {1.0f, "FX Amount"},
};
// Compile-time check that all fifteen entries are counted in slip3ParamCount.
static_assert(sizeof(parameterTable) / sizeof(parameterTable[0]) == slip3ParamCount);

}  // namespace

// The instance block is sized by ChronoSlip3Instance, with createChronoSlip3 and
// releaseChronoSlip3 as its paired hooks. The id 'O','q','1','3' differs from every other id in
// these files.
extern const EffectDescriptor orvChronoSlip3 = {
    .pluginName = "OrvChronoSlip3",
    .uniqueId = {'O', 'q', '1', '3'},
    .minorVersion = 893,
    .description = "Scratch the video input in time with a history buffer, with some added optional experimental twists - variation 2",
    .about = "OrvChronoSlip3 - Version 3.893 - Orv video effects pack",
    .nameFilledWithSpaces = false,
    .parameters = parameterTable,
    .numParameters = slip3ParamCount,
    .caps = standardPluginCaps,
    .numCaps = 22,
    .answersParameterType = true,
    .effectSize = sizeof(ChronoSlip3Instance),
    .create = createChronoSlip3,
    .release = releaseChronoSlip3,
    .processFrameMulti = processChronoSlip3,
};

ORV_PLUGMAIN(orvChronoSlip3)
