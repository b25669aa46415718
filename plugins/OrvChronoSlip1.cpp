// OrvChronoSlip1: the whole frame shown from the history ring, a chosen delay ago.
#include "effects/history/chrono_effects.h"
#include "framework/framework.h"

namespace {

// Five defaults, each between 0 and 1. A slider's position in this table is its parameter index,
// so reordering entries changes which index each label names.
const ParameterInfo parameterTable[] = {
    {1.0f, "TimeDelay"},
    {0.6f, "Buffering Speed"},
    {0.75f, "Alpha Mode"},
    {0.2f, "Feedback"},
    {1.0f, "FX Amount"},
};
// The build fails when the table length and slip1ParamCount disagree, so adding a slider means
// changing both.
static_assert(sizeof(parameterTable) / sizeof(parameterTable[0]) == slip1ParamCount);

}  // namespace

// A namespace-scope const would have internal linkage on its own, and extern gives it external
// linkage so other code can reach it. effectSize reserves a ChronoSlip1Instance-sized block,
// paired with the hooks createChronoSlip1 and releaseChronoSlip1.
extern const EffectDescriptor orvChronoSlip1 = {
    .pluginName = "OrvChronoSlip1",
    .uniqueId = {'O', 'q', '1', '5'},
    .minorVersion = 906,
    .description = "Scratch the video input in time with a history buffer, with some added optional experimental twists - variation 1",
    .about = "OrvChronoSlip1 - Version 3.906 - Orv video effects pack",
    .nameFilledWithSpaces = false,
    .parameters = parameterTable,
    .numParameters = slip1ParamCount,
    .caps = standardPluginCaps,
    .numCaps = 22,
    .answersParameterType = true,
    .effectSize = sizeof(ChronoSlip1Instance),
    .create = createChronoSlip1,
    .release = releaseChronoSlip1,
    .processFrameMulti = processChronoSlip1,
};

ORV_PLUGMAIN(orvChronoSlip1)
