// OrvFlashBeat1: a strobe that fades to black or flashes stills.
#include "effects/history/strobe.h"

namespace {

// Four defaults, whose count numParameters = 4 repeats by hand. "FX Amount" sits at index 2, not
// last as in most tables here.
const ParameterInfo parameterTable[] = {
    {0.3f, "Fade TimeStep"},
    {0.3f, "Flash Mode"},
    {0.15f, "FX Amount"},
    {1.0f, "Still Or Video"},
};

}  // namespace

// Sets both writesEveryOutputByte and outputMayBeInput, with a FlashBeatInstance-sized block and
// the paired hooks createFlashBeat and releaseFlashBeat.
extern const EffectDescriptor orvFlashBeat1 = {
    .pluginName = "OrvFlashBeat1",
    .uniqueId = {'O', 'q', '1', '7'},
    .minorVersion = 884,
    .description = "Strobe light, flashing input to black, intensity and speed controllable, stills also "
                   "possible, warn epileptics!",
    .about = "OrvFlashBeat1 - Version 3.884 - Orv video effects pack",
    .nameFilledWithSpaces = false,
    .parameters = parameterTable,
    .numParameters = 4,
    .caps = standardPluginCaps,
    .numCaps = 22,
    .answersParameterType = true,
    .effectSize = sizeof(FlashBeatInstance),
    .create = createFlashBeat,
    .release = releaseFlashBeat,
    .processFrameMulti = processFlashBeat,
    .writesEveryOutputByte = true,
    .outputMayBeInput = true,
};

ORV_PLUGMAIN(orvFlashBeat1)
