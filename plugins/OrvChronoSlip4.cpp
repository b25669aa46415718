// OrvChronoSlip4: a Bezier delay ramp over brightness, with the input fed into the history by brightness.
#include "effects/history/chrono_effects.h"
#include "framework/framework.h"

namespace {

// Twenty defaults. Indexes 12 to 16 hold the feed-ramp sliders that OrvChronoSlip3 lacks: "Feed
// Ramp Start" begins at 0, below "Feed Ramp Stop" at 0.28, and "Feed Strength" at 0.3. "Buffering
// Speed" starts at 0.51 here, not 0.6, and the last three slots, 17 to 19, are alpha mode,
// feedback and amount.
const ParameterInfo parameterTable[] = {
    {1.0f, "Global Delay"},
    {0.51f, "Buffering Speed"},
    {1.0f, "Ramp Scale"},
    {0.0f, "Ramp Pos 1"},
    {0.2f, "Ramp Pos 2"},
    {0.4f, "Ramp Pos 3"},
    {1.0f, "Ramp Pos 4"},
    {0.1f, "Ramp Value 1"},
    {0.2f, "Ramp Value 2"},
    {0.4f, "Ramp Value 3"},
    {1.0f, "Ramp Value 4"},
    {0.0f, "Inverse"},
    {0.0f, "Feed Ramp Start"},
    {0.28f, "Feed Ramp Stop"},
    {0.0f, "Feed Ramp Mode"},
    {0.3f, "Feed Strength"},
    {1.0f, "Feed Alpha"},
    {0.75f, "Alpha Mode"},
    {0.0f, "Feedback"},
    {1.0f, "FX Amount"},
};
// Guards the count: a twenty-first slider needs slip4ParamCount raised too, or the build stops
// here.
static_assert(sizeof(parameterTable) / sizeof(parameterTable[0]) == slip4ParamCount);

}  // namespace

// minorVersion 912 and the "3.912" in about are kept in step by hand. The remaining fields follow
// the other chrono slips, with ChronoSlip4Instance sizing the instance block.
extern const EffectDescriptor orvChronoSlip4 = {
    .pluginName = "OrvChronoSlip4",
    .uniqueId = {'O', 'q', '0', '2'},
    .minorVersion = 912,
    .description = "Scratch the video input in time with a history buffer, with some added optional experimental twists - variation 2",
    .about = "OrvChronoSlip4 - Version 3.912 - Orv video effects pack",
    .nameFilledWithSpaces = false,
    .parameters = parameterTable,
    .numParameters = slip4ParamCount,
    .caps = standardPluginCaps,
    .numCaps = 22,
    .answersParameterType = true,
    .effectSize = sizeof(ChronoSlip4Instance),
    .create = createChronoSlip4,
    .release = releaseChronoSlip4,
    .processFrameMulti = processChronoSlip4,
};

ORV_PLUGMAIN(orvChronoSlip4)
