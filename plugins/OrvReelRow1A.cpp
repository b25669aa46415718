// OrvReelRow1A: the tile strip at 4 by 4 tiles, flips off, a quarter mix,
// with the "Enable Alpha" switch, which changes nothing in the output.
#include "effects/history/tile_strip.h"

namespace {

// Thirteen defaults. "Enable Alpha" at index 11 pushes "FX Amount" to 12, one past its place in
// OrvReelRow1. The flips start at 0.1 and the mix at 0.25.
const ParameterInfo parameterTable[] = {
    {0.0f, "Feed Blend"}, {0.18f, "Count X"},  {0.18f, "Count Y"}, {0.1f, "Flip H"},
    {0.1f, "Flip V"},     {0.5f, "Scale X"},   {0.5f, "Scale Y"},  {0.5f, "Rotation"},
    {0.5f, "Offset X"},   {0.5f, "Offset Y"},  {0.01f, "Wobble"},  {0.0f, "Enable Alpha"},
    {0.25f, "FX Amount"},
};

// Passes fxAmountIndex 12 to match the table above. insertBlendsFourthByte is turned on, the other
// difference from createReelRow1.
uint32_t createReelRow1A(PluginInstance *instance) {
    return createTileStrip(instance, {.fxAmountIndex = 12, .insertBlendsFourthByte = true});
}

}  // namespace

// numParameters 13 is kept in step with the table by hand. The id 'O','q','0','3' and version 882
// match the about text.
extern const EffectDescriptor orvReelRow1A = {
    .pluginName = "OrvReelRow1A",
    .uniqueId = {'O', 'q', '0', '3'},
    .minorVersion = 882,
    .description = "Advanced filmstrip effect (delayed input) with per frame zoom/stretch/offset++",
    .about = "OrvReelRow1A - Version 3.882 - Orv video effects pack",
    .nameFilledWithSpaces = false,
    .parameters = parameterTable,
    .numParameters = 13,
    .caps = standardPluginCaps,
    .numCaps = 22,
    .answersParameterType = true,
    .effectSize = sizeof(TileStripInstance),
    .create = createReelRow1A,
    .release = releaseTileStrip,
    .processFrameMulti = processTileStrip,
    .outputMayBeInput = true,
};

ORV_PLUGMAIN(orvReelRow1A)
