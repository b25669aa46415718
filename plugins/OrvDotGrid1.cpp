// Binding of the dot-grid deliverable, OrvSpeckle1: a grid of dots sized by
// the brightness of one sample pixel per cell, in seven shapes, with fading
// trails, mixed over the input.
#include "effects/overlay/dot_grid.h"

namespace {

const ParameterInfo parameterTable[] = {
    {0.2f, "Grid Count X"},   {0.2f, "Grid Count Y"},   {0.52f, "Dot Type"},   {0.0f, "Image Strength"},
    {1.0f, "FX Amount"},      {0.77f, "Wide Mix"},      {0.0f, "One Color Mix"}, {0.5f, "Pattern Slide1"},
    {0.5f, "Pattern Slide2"}, {0.0f, "Add Blend"},      {1.0f, "Sub Blend"},   {0.75f, "Alpha Mode"},
};

}  // namespace

extern const EffectDescriptor orvSpeckle1 = {
    .pluginName = "OrvSpeckle1",
    .uniqueId = {'O', 'q', '0', '1'},
    .minorVersion = 895,
    .description = "Advanced grid of dots from input: Several dotstyles, and control over sliding of every other "
                   "row in the grid (horizontal), ++",
    .about = "OrvSpeckle1 - Version 3.895 - Orv video effects pack",
    .nameFilledWithSpaces = false,
    .parameters = parameterTable,
    .numParameters = 12,
    .caps = standardPluginCaps,
    .numCaps = 22,
    .answersParameterType = true,
    .effectSize = sizeof(SpeckleInstance),
    .create = speckleCreate,
    .release = speckleRelease,
    .processFrameMulti = speckleProcessFrame,
    .outputMayBeInput = true,
};

ORV_PLUGMAIN(orvSpeckle1)
