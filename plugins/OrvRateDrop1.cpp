// OrvRateDrop1: lowers the apparent frame rate with held frames.
#include "effects/history/rate_drop.h"

namespace {

// Two defaults. numParameters below repeats this count, so the table and that field change
// together.
const ParameterInfo parameterTable[] = {
    {0.5f, "FPS Mul"},
    {0.0f, "FPS XBlend"},
};

}  // namespace

// Claims both writesEveryOutputByte and outputMayBeInput. The instance block is sized by
// RateDropInstance, with createRateDrop and releaseRateDrop as its hooks, and 'O','q','1','6' is
// its id.
extern const EffectDescriptor orvRateDrop1 = {
    .pluginName = "OrvRateDrop1",
    .uniqueId = {'O', 'q', '1', '6'},
    .minorVersion = 891,
    .description = "Skips input frames, with several options, from full-speed to stills",
    .about = "OrvRateDrop1 - Version 3.891 - Orv video effects pack",
    .nameFilledWithSpaces = false,
    .parameters = parameterTable,
    .numParameters = 2,
    .caps = standardPluginCaps,
    .numCaps = 22,
    .answersParameterType = true,
    .effectSize = sizeof(RateDropInstance),
    .create = createRateDrop,
    .release = releaseRateDrop,
    .processFrameMulti = processRateDrop,
    .writesEveryOutputByte = true,
    .outputMayBeInput = true,
};

ORV_PLUGMAIN(orvRateDrop1)
