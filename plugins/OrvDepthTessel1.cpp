// OrvDepthTessel1: the input tiled over a plane turned in three dimensions.
#include "effects/geometry/depth_tessel.h"

namespace {

// Thirteen defaults, matched by hand against numParameters = 13 below. The three rotation sliders
// and the three offsets give one entry per axis: X, Y and Z.
const ParameterInfo parameterTable[] = {
    {1.0f, "Blend"},
    {0.27f, "Scale X"},
    {1.0f, "Scale Y"},
    {0.62f, "Rotation X"},
    {0.26f, "Rotation Y"},
    {0.96f, "Rotation Z"},
    {0.09f, "Wobble"},
    {0.34f, "Rot Blend"},
    {0.55f, "Offset X"},
    {0.55f, "Offset Y"},
    {0.52f, "Offset Z"},
    {1.0f, "Mult 3D"},
    {0.5f, "Zoom 3D"},
};

}  // namespace

// Two fields set this descriptor apart from the others here. nameFilledWithSpaces is true, and
// caps points at depthTesselPluginCaps with 16 entries counted, instead of the 22 given for the
// shared tables.
extern const EffectDescriptor orvDepthTessel1 = {
    .pluginName = "OrvDepthTessel1",
    .uniqueId = {'O', 'q', '2', '1'},
    .minorVersion = 874,
    .description = "Input inverse-tiled in 3D, experimental",
    .about = "OrvDepthTessel1 - Version 3.874 - Orv video effects pack",
    .nameFilledWithSpaces = true,
    .parameters = parameterTable,
    .numParameters = 13,
    .caps = depthTesselPluginCaps,
    .numCaps = 16,
    .answersParameterType = true,
    .effectSize = sizeof(DepthTesselInstance),
    .create = depthTessel1Create,
    .release = depthTessel1Release,
    .processFrameMulti = depthTessel1ProcessFrame,
};

ORV_PLUGMAIN(orvDepthTessel1)
