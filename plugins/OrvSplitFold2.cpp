// OrvSplitFold2: mirror image over a line given by two points.
#include "effects/geometry/line_mirror.h"

namespace {

// Defaults for the five parameters in the host's index order: the split line runs from (x1, y1) =
// (0, 0) to (x2, y2) = (1, 1), and "FX Amount" starts at 1.
const ParameterInfo parameterTable[] = {
    {0.0f, "x1"},
    {0.0f, "y1"},
    {1.0f, "x2"},
    {1.0f, "y2"},
    {1.0f, "FX Amount"},
};

}  // namespace

// numParameters has to stay equal to the five rows of parameterTable. The About text carries
// "3.906", which agrees with minorVersion 906, the same name-version pairing the feedback identity
// tests check on their descriptors.
extern const EffectDescriptor orvSplitFold2 = {
    .pluginName = "OrvSplitFold2",
    .uniqueId = {'O', 'q', '0', '5'},
    .minorVersion = 906,
    .description = "Mirror image over a split-line - variation 2",
    .about = "OrvSplitFold2 - Version 3.906 - Orv video effects pack",
    .nameFilledWithSpaces = false,
    .parameters = parameterTable,
    .numParameters = 5,
    .caps = standardPluginCaps,
    .numCaps = 22,
    .answersParameterType = true,
    .effectSize = sizeof(SplitFold2Instance),
    .create = splitFold2Create,
    .release = splitFold2Release,
    .processFrameMulti = splitFold2ProcessFrame,
    .outputMayBeInput = true,
};

ORV_PLUGMAIN(orvSplitFold2)
