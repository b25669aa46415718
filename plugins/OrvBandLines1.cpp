// OrvBandLines1: stripes of six brightness levels, blended toward tones
// from a contrast and brightness curve.
#include "effects/overlay/stripes.h"

namespace {

// Defaults for the four sliders, each between 0 and 1. The anonymous namespace gives the table
// internal linkage, so every plugin file can use the name parameterTable without a clash at link
// time.
const ParameterInfo parameterTable[] = {
    {0.6f, "Contrast"},
    {0.95f, "Bright Mul"},
    {0.22f, "Bright Add"},
    {0.0f, "Blend"},
};

}  // namespace

// numParameters = 4 is counted against the table above by hand, because no static_assert checks it
// here. minorVersion 885 matches the "3.885" in about, and the two are kept in step by hand as
// well.
extern const EffectDescriptor orvBandLines1 = {
    .pluginName = "OrvBandLines1",
    .uniqueId = {'O', 'q', '1', '8'},
    .minorVersion = 885,
    .description = "Stripes with calculated intensity based on input data",
    .about = "OrvBandLines1 - Version 3.885 - Orv video effects pack",
    .nameFilledWithSpaces = false,
    .parameters = parameterTable,
    .numParameters = 4,
    .caps = standardPluginCaps,
    .numCaps = 22,
    .answersParameterType = true,
    .effectSize = 0,
    .create = nullptr,
    .release = nullptr,
    .processFrameMulti = bandLinesProcessFrame,
    .writesEveryOutputByte = true,
    .outputMayBeInput = true,
};

ORV_PLUGMAIN(orvBandLines1)
