// OrvLensJolt1: the input seen through a shaking camera whose view never
// shows an edge of the frame.
#include "effects/geometry/lens_jolt.h"

namespace {

// Ten defaults, sized by lensJoltParameterCount. "Interval Min" starts at 0.3, below "Interval
// Max" at 0.75. "Alpha Mode" starts at 0, where several effects here start it at 0.75.
const ParameterInfo parameterTable[lensJoltParameterCount] = {
    {0.15f, "Shake Amount"},
    {0.2f, "Jump Amount"},
    {0.15f, "Time Step"},
    {0.3f, "Interval Min"},
    {0.75f, "Interval Max"},
    {0.3f, "Rotation Amount"},
    {0.25f, "Sideways Amount"},
    {0.25f, "UpDown Amount"},
    {0.0f, "Alpha Mode"},
    {1.0f, "FX Amount"},
};

}  // namespace

// answersParameterType is false, as in OrvSpinScale1, while the other descriptors here set it
// true. Neither writesEveryOutputByte nor outputMayBeInput is given, so both take the member's
// default.
extern const EffectDescriptor orvLensJolt1 = {
    .pluginName = "OrvLensJolt1",
    .uniqueId = {'O', 'q', '1', '0'},
    .minorVersion = 901,
    .description = "Lens Jolt: Scales and rotates image, making sure what is seen always is within the input and "
                   "no edges are visible",
    .about = "OrvLensJolt1 - Version 3.901 - Orv video effects pack",
    .nameFilledWithSpaces = false,
    .parameters = parameterTable,
    .numParameters = lensJoltParameterCount,
    .caps = standardPluginCaps,
    .numCaps = 22,
    .answersParameterType = false,
    .effectSize = sizeof(LensJoltInstance),
    .create = createLensJolt,
    .release = releaseLensJolt,
    .processFrameMulti = processLensJolt,
};

ORV_PLUGMAIN(orvLensJolt1)
