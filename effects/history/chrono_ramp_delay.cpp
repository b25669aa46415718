// ChronoSlip3 and ChronoSlip4: each pixel's delay taken from a table of 256
// delays over brightness, shaped every frame by two cubic Bezier curves;
// ChronoSlip4 also feeds the input into the ring by brightness.
#include "effects/history/chrono_effects.h"

// Every step is one single-precision operation in this order (the build
// has contraction off): the table must come out the same on every target.
void buildDelayOffsets(const DelayRamp *ramp, int historyLength, int16_t delayOffsets[256]) {
    const float slots = (float)historyLength;
    // rampSpan is globalDelay x rampScale x N slots and rampBase is N - rampSpan truncated, so a
    // curve value y from 0 to 1 maps to delays from rampBase up to about N. With N 64, delay 0.5
    // and scale 0.5 the span is 16 and the base 48.
    const float rampSpan = (ramp->globalDelay * ramp->rampScale) * slots;
    const float rampBase = (float)(int32_t)(slots - rampSpan);
    const float x0 = ramp->rampPointsX[0], x3 = ramp->rampPointsX[3];
    const float x1Times3 = 3.0f * ramp->rampPointsX[1], x2Times3 = 3.0f * ramp->rampPointsX[2];
    const float y0 = ramp->rampPointsY[0], y3 = ramp->rampPointsY[3];
    const float y1Times3 = 3.0f * ramp->rampPointsY[1], y2Times3 = 3.0f * ramp->rampPointsY[2];
    for (int i = 0; i < 256; ++i) {
        // 0.00390625 is 1/256, so t runs from 0 to 255/256 and never reaches 1; i 128 gives t 0.5.
        const float t = (float)i * 0.00390625f;
        const float a = 1.0f - t;
        const float t2 = t * t, a2 = a * a;
        // This expands to x3 t^3 + 3 x1 t a^2 + 3 x2 t^2 a + x0 a^3, the cubic Bezier of the four
        // X points; with X points 0, 1/3, 2/3 and 1 it gives x = t.
        const float x = (t * (x3 * t2 + x1Times3 * a2)) + (a * (x2Times3 * t2 + x0 * a2));
        // The second curve is evaluated at x, not at t.
        const float b = 1.0f - x;
        const float x2 = x * x, b2 = b * b;
        // The same Bezier form on the Y points, so the X curve only bends which parameter each
        // luma reaches on the Y curve.
        const float y = (x * (y3 * x2 + y1Times3 * b2)) + (b * (y2Times3 * x2 + y0 * b2));
        const float scaled = y * rampSpan;
        const float value = scaled + rampBase;
        // Truncated toward zero, with negatives clamped to 0: with span 16 and base 48, y 0.5
        // gives 8 + 48 = 56 slots.
        int32_t delay = (int32_t)value;
        if (delay < 0) delay = 0;
        // With inverseRamp set the table is filled mirrored, so luma 0 takes the delay computed
        // for i 255.
        delayOffsets[ramp->inverseRamp ? 255 - i : i] = (int16_t)delay;
    }
}

namespace {

uint32_t createRampRing(PluginInstance *instance, HistoryRing *ring) {
    return createHistoryRing(ring, instanceWidth(instance), instanceHeight(instance),
                             instanceBytesPerPixel(instance));
}

// Reads the curve points by name: the two deliverables keep them in
// swapped slots.
void loadRamp(DelayRamp *ramp, const PluginInstance *instance, int firstRampValue, int firstRampPos, int globalDelay,
              int rampScale) {
    // The four X points come from consecutive parameter indices from firstRampValue on, the Y
    // points from firstRampPos on.
    for (int i = 0; i < 4; ++i) {
        ramp->rampPointsX[i] = paramValue(instance, firstRampValue + i);
        ramp->rampPointsY[i] = paramValue(instance, firstRampPos + i);
    }
    ramp->globalDelay = paramValue(instance, globalDelay);
    ramp->rampScale = paramValue(instance, rampScale);
}

void keepRampPoints(const DelayRamp *ramp, float rampPointsX[4], float rampPointsY[4]) {
    for (int i = 0; i < 4; ++i) {
        rampPointsX[i] = ramp->rampPointsX[i];
        rampPointsY[i] = ramp->rampPointsY[i];
    }
}


}  // namespace

// ---- ChronoSlip3 ------------------------------------------------------------

uint32_t createChronoSlip3(PluginInstance *instance) {
    return createRampRing(instance, &effectOf<ChronoSlip3Instance>(instance)->ring);
}

void releaseChronoSlip3(PluginInstance *instance) {
    releaseHistoryRing(&effectOf<ChronoSlip3Instance>(instance)->ring);
}

uint32_t processChronoSlip3(PluginInstance *instance, MultiFrame *frames) {
    ChronoSlip3Instance *effect = effectOf<ChronoSlip3Instance>(instance);
    HistoryRing *ring = &effect->ring;
    HistoryFrame frame;
    if (!beginHistoryFrame(instance, frames, &frame)) return FF_FAIL;

    advanceWritePosition(ring, paramValue(instance, slip3BufferingSpeed), 10.0f);
    frame.baseReadIndex = baseReadIndexOf(ring, paramValue(instance, slip3GlobalDelay));
    frame.alphaModeIndex = alphaModeIndexOf(paramValue(instance, slip3AlphaMode));

    DelayRamp ramp;
    loadRamp(&ramp, instance, slip3RampValue1, slip3RampPos1, slip3GlobalDelay, slip3RampScale);
    // Any nonzero value inverts here, while ChronoSlip4 needs more than 0.5: a value of 0.3
    // inverts ChronoSlip3 only.
    ramp.inverseRamp = paramValue(instance, slip3Inverse) != 0.0f;
    keepRampPoints(&ramp, effect->rampPointsX, effect->rampPointsY);
    // The table lives in the instance record but is rebuilt from the parameters on every frame
    // before the warp reads it.
    buildDelayOffsets(&ramp, ring->historyLength, effect->delayOffsets);
    LumaWarp warp;
    buildLumaWarp(&warp, ring, frame.baseReadIndex, effect->delayOffsets);

    // Premultiplied types: the feedback frame only ever gains the warp.
    RowCopyJob copy;
    const RingMix mix = {mixAmountOf(paramValue(instance, slip3Feedback)),
                         mixAmountOf(paramValue(instance, slip3FxAmount)), FxMixForm::typed, alphaOverPremul,
                         alphaPlusPremul};
    runHistoryFrame(ring, &frame, plainStore(&copy, ring, &frame), &warp, mix);
    return FF_SUCCESS;
}

// ---- ChronoSlip4 ------------------------------------------------------------

uint32_t createChronoSlip4(PluginInstance *instance) {
    ChronoSlip4Instance *effect = effectOf<ChronoSlip4Instance>(instance);
    if (createRampRing(instance, &effect->ring) != FF_SUCCESS) return FF_FAIL;
    effect->feedTable = static_cast<int16_t *>(allocZeroed(kFeedTableSize, sizeof(int16_t)));
    if (!effect->feedTable) return FF_FAIL;
    // With the -1 sentinels no clamped control can match, so the first buildFeedTable call always
    // fills the zeroed table.
    primeFeedCache(&effect->feedCache);
    return FF_SUCCESS;
}

void releaseChronoSlip4(PluginInstance *instance) {
    ChronoSlip4Instance *effect = effectOf<ChronoSlip4Instance>(instance);
    releaseHistoryRing(&effect->ring);
    freeBuffer(effect->feedTable);
    effect->feedTable = nullptr;
}

uint32_t processChronoSlip4(PluginInstance *instance, MultiFrame *frames) {
    ChronoSlip4Instance *effect = effectOf<ChronoSlip4Instance>(instance);
    HistoryRing *ring = &effect->ring;
    HistoryFrame frame;
    if (!beginHistoryFrame(instance, frames, &frame)) return FF_FAIL;

    // Step factor 20 moves ChronoSlip4's write position twice as far per unit of speed as the
    // other effects: speed 1 advances 10 slots a frame instead of 5.
    advanceWritePosition(ring, paramValue(instance, slip4BufferingSpeed), 20.0f);
    const FeedShape shape = {
        .rampStart = paramValue(instance, slip4FeedRampStart),
        .rampStop = paramValue(instance, slip4FeedRampStop),
        .rampMode = paramValue(instance, slip4FeedRampMode),
        .strength = paramValue(instance, slip4FeedStrength),
    };
    // Its false return, for unchanged controls, is ignored: the table from the last rebuild still
    // holds.
    buildFeedTable(&effect->feedCache, effect->feedTable, &shape);
    // The feed decides the slot's alpha by the alpha mode, so it is known
    // before the store.
    frame.alphaModeIndex = alphaModeIndexOf(paramValue(instance, slip4AlphaMode));
    FeedJob feed;
    RowCopyJob copy;
    // Strength 0 gives a null store, so the write slot keeps its old picture, and strength 1 is
    // the plain copy; feed and copy stay alive until runHistoryFrame returns.
    const RingStore store =
        feedStore(&feed, &copy, ring, &frame, effect->feedTable, shape.strength, paramValue(instance, slip4FeedAlpha));
    frame.baseReadIndex = baseReadIndexOf(ring, paramValue(instance, slip4GlobalDelay));

    DelayRamp ramp;
    loadRamp(&ramp, instance, slip4RampValue1, slip4RampPos1, slip4GlobalDelay, slip4RampScale);
    ramp.inverseRamp = paramValue(instance, slip4Inverse) > 0.5f;
    keepRampPoints(&ramp, effect->rampPointsX, effect->rampPointsY);
    buildDelayOffsets(&ramp, ring->historyLength, effect->delayOffsets);
    LumaWarp warp;
    buildLumaWarp(&warp, ring, frame.baseReadIndex, effect->delayOffsets);

    const RingMix mix = {mixAmountOf(paramValue(instance, slip4Feedback)),
                         mixAmountOf(paramValue(instance, slip4FxAmount)), FxMixForm::standard, alphaOver,
                         alphaPlus};
    // The store runs per row block before that block's warp, so a luma whose slot is the write
    // slot reads this frame's stored rows.
    runHistoryFrame(ring, &frame, store, &warp, mix);
    return FF_SUCCESS;
}
