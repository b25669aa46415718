// OrvTubeNoise1: television scan bands with random gains, optional pixel
// noise and a moving retrace bar, mixed with the input.
#include "effects/overlay/scan_noise.h"

namespace {

// Nine defaults in the host's index order, three to a row. "Pix Rand Mul" and "Field Y" start at
// 0, and numParameters below has to stay equal to this row count.
const ParameterInfo parameterTable[] = {
    {1.0f, "FX Amount"},     {1.0f, "Grid Count Y"},     {0.33f, "Line Mul 1"},
    {0.66f, "Line Mul 2"},   {0.0f, "Pix Rand Mul"},     {0.0f, "Field Y"},
    {0.66f, "Field Size Y"}, {0.66f, "Field Col Blend"}, {1.0f, "Field Col Val"},
};

}  // namespace

// The About text's "3.918" agrees with minorVersion 918. Unlike the split-line descriptor, this
// one also sets writesEveryOutputByte; the other fields follow the same pattern, with effectSize,
// create and release describing TubeNoiseInstance.
extern const EffectDescriptor orvTubeNoise1 = {
    .pluginName = "OrvTubeNoise1",
    .uniqueId = {'O', 'q', '1', '2'},
    .minorVersion = 918,
    .description = "Adds oldskool tv-noise and optional vertical retrace delay (bars) effects onto input",
    .about = "OrvTubeNoise1 - Version 3.918 - Orv video effects pack",
    .nameFilledWithSpaces = false,
    .parameters = parameterTable,
    .numParameters = 9,
    .caps = standardPluginCaps,
    .numCaps = 22,
    .answersParameterType = true,
    .effectSize = sizeof(TubeNoiseInstance),
    .create = tubeNoiseCreate,
    .release = tubeNoiseRelease,
    .processFrameMulti = tubeNoiseProcessFrame,
    .writesEveryOutputByte = true,
    .outputMayBeInput = true,
};

ORV_PLUGMAIN(orvTubeNoise1)
