// OrvSpinScale1: the input zoomed, rotated and panned, tiled plainly or
// with mirrored neighbours.
#include "effects/geometry/spin_scale.h"

namespace {

// Eight defaults, sized by spinScaleParameterCount. "Scale X" and "Scale Y" start equal at 0.1,
// and "Scale Linked" and "Mirror" both start on at 1.0.
const ParameterInfo parameterTable[spinScaleParameterCount] = {
    {0.1f, "Scale X"},
    {0.1f, "Scale Y"},
    {1.0f, "Scale Linked"},
    {0.49f, "Rotation"},
    {1.0f, "Mirror"},
    {0.5f, "Pan X"},
    {0.5f, "Pan Y"},
    {0.01f, "Wobble"},
};

}  // namespace

// One of two descriptors here with answersParameterType false. The instance block is sized by
// SpinScaleInstance, with createSpinScale and releaseSpinScale as its hooks.
extern const EffectDescriptor orvSpinScale1 = {
    .pluginName = "OrvSpinScale1",
    .uniqueId = {'O', 'q', '1', '9'},
    .minorVersion = 894,
    .description = "Input is zoomed/tiled and rotateable, with mirroring option, ++",
    .about = "OrvSpinScale1 - Version 3.894 - Orv video effects pack",
    .nameFilledWithSpaces = false,
    .parameters = parameterTable,
    .numParameters = spinScaleParameterCount,
    .caps = standardPluginCaps,
    .numCaps = 22,
    .answersParameterType = false,
    .effectSize = sizeof(SpinScaleInstance),
    .create = createSpinScale,
    .release = releaseSpinScale,
    .processFrameMulti = processSpinScale,
};

ORV_PLUGMAIN(orvSpinScale1)
