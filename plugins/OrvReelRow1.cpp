// OrvReelRow1: the tile strip at 5 by 5 tiles, both flips on, strip only.
#include "effects/history/tile_strip.h"

namespace {

// Twelve defaults, four to a row, so "FX Amount" is the last entry, at index 11. "Flip H" and
// "Flip V" start at 1.0.
const ParameterInfo parameterTable[] = {
    {0.0f, "Feed Blend"}, {0.28f, "Count X"},  {0.28f, "Count Y"},  {1.0f, "Flip H"},
    {1.0f, "Flip V"},     {0.5f, "Scale X"},   {0.5f, "Scale Y"},   {0.5f, "Rotation"},
    {0.5f, "Offset X"},   {0.5f, "Offset Y"},  {0.01f, "Wobble"},   {1.0f, "FX Amount"},
};

// createTileStrip is given the FX Amount position explicitly, so fxAmountIndex 11 must move with
// the table if entries are reordered. This variant keeps insertBlendsFourthByte off.
uint32_t createReelRow1(PluginInstance *instance) {
    return createTileStrip(instance, {.fxAmountIndex = 11, .insertBlendsFourthByte = false});
}

}  // namespace

// Shares releaseTileStrip and processTileStrip with OrvReelRow1A. Only the create hook, the table
// and the naming fields differ, and numParameters 12 is counted by hand.
extern const EffectDescriptor orvReelRow1 = {
    .pluginName = "OrvReelRow1",
    .uniqueId = {'O', 'q', '0', '4'},
    .minorVersion = 894,
    .description = "Advanced filmstrip effect (delayed input) with per frame zoom/stretch/offset++",
    .about = "OrvReelRow1 - Version 3.894 - Orv video effects pack",
    .nameFilledWithSpaces = false,
    .parameters = parameterTable,
    .numParameters = 12,
    .caps = standardPluginCaps,
    .numCaps = 22,
    .answersParameterType = true,
    .effectSize = sizeof(TileStripInstance),
    .create = createReelRow1,
    .release = releaseTileStrip,
    .processFrameMulti = processTileStrip,
    .outputMayBeInput = true,
};

ORV_PLUGMAIN(orvReelRow1)
