// OrvSplitFold1: mirror image over a split column and a split row.
#include "effects/geometry/split_fold.h"

namespace {

// The last two entries have empty names and zero defaults, yet they are counted, since
// numParameters below is 6.
const ParameterInfo parameterTable[] = {
    {0.0f, "Split X"},
    {0.6f, "Split Y"},
    {0.75f, "Alpha Mode"},
    {1.0f, "FX Amount"},
    {0.0f, ""},
    {0.0f, ""},
};

}  // namespace

// The only descriptor here that uses no24BitPluginCaps, still with 22 entries counted.
// writesEveryOutputByte is set, and outputMayBeInput is left to its default.
extern const EffectDescriptor orvSplitFold1 = {
    .pluginName = "OrvSplitFold1",
    .uniqueId = {'O', 'q', '1', '1'},
    .minorVersion = 900,
    .description = "Mirror image over a split-line",
    .about = "OrvSplitFold1 - Version 3.900 - Orv video effects pack",
    .nameFilledWithSpaces = false,
    .parameters = parameterTable,
    .numParameters = 6,
    .caps = no24BitPluginCaps,
    .numCaps = 22,
    .answersParameterType = true,
    .effectSize = sizeof(SplitFold1Instance),
    .create = splitFold1Create,
    .release = splitFold1Release,
    .processFrameMulti = splitFold1ProcessFrame,
    .writesEveryOutputByte = true,
};

ORV_PLUGMAIN(orvSplitFold1)
