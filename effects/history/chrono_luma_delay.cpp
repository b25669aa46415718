// ChronoSlip2: every pixel read from a ring slot further back the brighter
// it is in the current input.
#include "effects/history/chrono_effects.h"

// Delays each pixel by its brightness in the current input. Create and release only set up and
// free the instance's history ring. Each process call moves the write slot, turns the luma offset
// into a delay per luma and makes slot pointers of those delays. It then lets runHistoryFrame
// store, warp and mix the frame.
uint32_t createChronoSlip2(PluginInstance *instance) {
    ChronoSlip2Instance *effect = effectOf<ChronoSlip2Instance>(instance);
    return createHistoryRing(&effect->ring, instanceWidth(instance), instanceHeight(instance),
                             instanceBytesPerPixel(instance));
}

void releaseChronoSlip2(PluginInstance *instance) {
    releaseHistoryRing(&effectOf<ChronoSlip2Instance>(instance)->ring);
}

uint32_t processChronoSlip2(PluginInstance *instance, MultiFrame *frames) {
    HistoryRing *ring = &effectOf<ChronoSlip2Instance>(instance)->ring;
    HistoryFrame frame;
    if (!beginHistoryFrame(instance, frames, &frame)) return FF_FAIL;

    advanceWritePosition(ring, paramValue(instance, slip2BufferingSpeed), 10.0f);
    frame.baseReadIndex = baseReadIndexOf(ring, paramValue(instance, slip2TimeDelay));
    frame.alphaModeIndex = alphaModeIndexOf(paramValue(instance, slip2AlphaMode));

    // Delay of a full-brightness pixel; (luma x span) >> 8 stays below N.
    const int32_t lumaDelaySpan = (int32_t)((float)ring->historyLength * paramValue(instance, slip2OffsetLuma));
    int16_t delayOfLuma[256];
    // With N 64 and offset 0.5 the span is 32: luma 255 gives (255 x 32) >> 8 = 31 slots behind
    // the base, luma 128 gives 16 and luma 0 none.
    for (int luma = 0; luma < 256; ++luma) delayOfLuma[luma] = (int16_t)((luma * lumaDelaySpan) >> 8);
    LumaWarp warp;
    buildLumaWarp(&warp, ring, frame.baseReadIndex, delayOfLuma);

    RowCopyJob copy;
    const RingMix mix = {mixAmountOf(paramValue(instance, slip2Feedback)),
                         mixAmountOf(paramValue(instance, slip2FxAmount)), FxMixForm::standard, alphaOver,
                         alphaPlus};
    runHistoryFrame(ring, &frame, plainStore(&copy, ring, &frame), &warp, mix);
    return FF_SUCCESS;
}
