// ChronoSlip1: the whole frame shown from a chosen number of ring slots
// ago, through a feedback frame and the wet/dry mix.
#include "effects/history/chrono_effects.h"

uint32_t createChronoSlip1(PluginInstance *instance) {
    ChronoSlip1Instance *effect = effectOf<ChronoSlip1Instance>(instance);
    return createHistoryRing(&effect->ring, instanceWidth(instance), instanceHeight(instance),
                             instanceBytesPerPixel(instance));
}

void releaseChronoSlip1(PluginInstance *instance) {
    releaseHistoryRing(&effectOf<ChronoSlip1Instance>(instance)->ring);
}

uint32_t processChronoSlip1(PluginInstance *instance, MultiFrame *frames) {
    HistoryRing *ring = &effectOf<ChronoSlip1Instance>(instance)->ring;
    HistoryFrame frame;
    if (!beginHistoryFrame(instance, frames, &frame)) return FF_FAIL;

    advanceWritePosition(ring, paramValue(instance, slip1BufferingSpeed), 10.0f);
    frame.baseReadIndex = baseReadIndexOf(ring, paramValue(instance, slip1TimeDelay));
    frame.alphaModeIndex = alphaModeIndexOf(paramValue(instance, slip1AlphaMode));

    // The warp frame of this effect is the base slot itself. The mixes take
    // only the colour bytes of their second frame, and the alpha rule only
    // touches the alpha byte, so the slot is mixed in directly instead of
    // being copied into a warp frame first; the output is the same.
    RowCopyJob copy;
    const RingMix mix = {mixAmountOf(paramValue(instance, slip1Feedback)),
                         mixAmountOf(paramValue(instance, slip1FxAmount)), FxMixForm::standard, alphaOver,
                         alphaPlus};
    runHistoryFrame(ring, &frame, plainStore(&copy, ring, &frame), nullptr, mix);
    return FF_SUCCESS;
}
