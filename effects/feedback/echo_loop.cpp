// Warped feedback. Per frame: map the parameters, build the walk, blend the
// warped previous result with the input into the work frame, make that the
// new feedback frame and mix it over the input.
//
// The work frame becomes the feedback frame by swapping the two pointers,
// not by copying: every byte the blend leaves unwritten is given the value
// a copy would have left there, so both buffers hold what they would after
// a copy, and the frozen modes need no pass at all.
#include "effects/feedback/echo_loop.h"

#include "effects/feedback/feedback_blend.h"
#include "effects/sampling/warp_gather.h"

#include <algorithm>
#include <utility>

namespace {

// Everything the row kernel reads; built once per frame.
struct EchoLoopRows {
    const uint8_t *input;
    uint8_t *work;
    // Source of the alpha bytes the blend leaves alone (no "Process
    // Alpha"): the input for interpolation; for gain add/sub the work
    // frame's own alpha, which after the pointer swap is the feedback
    // frame's at the same place.
    const uint8_t *keptAlpha;
    int width;
    WarpWalk32 walk;
    WarpGatherSource<uint32_t> source;  // the feedback frame's pixels, read through the walk
    BlendBytesKernel blend;
    FeedbackGains gains;
};

// Pixels are taken in chunks: the chunk's warped pixels are gathered
// through the walk into a small contiguous buffer, then blended as one run
// of bytes against the input.
constexpr int pixelsPerChunk = 1024;

void blendRows(const EchoLoopRows &job, int rowBegin, int rowEnd) {
    const size_t width = (size_t)job.width;
    alignas(64) uint32_t warped[pixelsPerChunk];
    for (int j = rowBegin; j < rowEnd; ++j) {
        uint32_t accX = walkAccumulator(job.walk.originX, job.walk.stepRowX, job.walk.stepColX, j, 0);
        uint32_t accY = walkAccumulator(job.walk.originY, job.walk.stepRowY, job.walk.stepColY, j, 0);
        for (size_t x = 0; x < width; x += pixelsPerChunk) {
            const int n = (int)std::min<size_t>(pixelsPerChunk, width - x);
            gatherWarpedRow(job.source, accX, accY, job.walk.stepColX, job.walk.stepColY, n, warped);
            accX += (uint32_t)n * job.walk.stepColX;
            accY += (uint32_t)n * job.walk.stepColY;
            const size_t at = ((size_t)j * width + x) * 4;
            job.blend((const uint8_t *)warped, job.input + at, job.keptAlpha + at, job.work + at, n * 4, job.gains);
        }
    }
}

}  // namespace

uint32_t echoLoopCreate(PluginInstance *instance) {
    EchoLoopInstance *effect = effectOf<EchoLoopInstance>(instance);
    const int width = instanceWidth(instance), height = instanceHeight(instance);
    const size_t bytes = frameBytes(width, height, instanceBytesPerPixel(instance));
    if (bytes == 0) return FF_FAIL;
    effect->feedbackFrame = (uint8_t *)allocZeroed(bytes, 1);
    effect->workFrame = (uint8_t *)allocZeroed(bytes, 1);
    effect->wrapTables = (uint32_t *)allocZeroed(2 * kWrapTableEntries, sizeof(uint32_t));
    effect->wobbleState = 0;
    if (!effect->feedbackFrame || !effect->workFrame || !effect->wrapTables) return FF_FAIL;
    fillWrapTable(effect->wrapTables, WrapRule::modulo, width);
    fillWrapTable(effect->wrapTables + kWrapTableEntries, WrapRule::modulo, height);
    return FF_SUCCESS;
}

void echoLoopRelease(PluginInstance *instance) {
    EchoLoopInstance *effect = effectOf<EchoLoopInstance>(instance);
    if (!effect) return;
    freeBuffer(effect->feedbackFrame);
    effect->feedbackFrame = nullptr;
    freeBuffer(effect->workFrame);
    effect->workFrame = nullptr;
    freeBuffer(effect->wrapTables);
    effect->wrapTables = nullptr;
}

uint32_t echoLoopProcessFrame(PluginInstance *instance, MultiFrame *frames, float scaleSpan) {
    EchoLoopInstance *effect = effectOf<EchoLoopInstance>(instance);
    const int width = instanceWidth(instance), height = instanceHeight(instance);
    const FrameRecord *input = frames->inputs[0];
    FrameRecord *output = frames->outputs[0];
    auto param = [instance](int index) { return paramValue(instance, index); };

    const int feedAmount = feedAmountOf(param(echoFeedBlend));
    const float sX = feedbackScaleOf(param(echoScaleX), scaleSpan);
    const float sY = feedbackScaleOf(param(echoScaleY), scaleSpan);
    const float angle = feedbackAngleOf(param(echoRotation), instance->fVideoInfo.Orientation);
    const float ox = param(echoOffsetX) * (float)width;
    const float oy = param(echoOffsetY) * (float)height;
    // The wobble alternates even on frames refused below.
    const int wobble = toggleWobble(effect->wobbleState, param(echoWobble));
    const WarpWalk32 walk = feedbackWalk(sX, sY, angle, ox, oy, wobble, width, height);

    // Only 4-byte frames are processed. The output record is checked too: a
    // host frame set (code 16) may pair a 4-byte input with a smaller one.
    if (!frameRecordsMatchInstance(instance, frames) || input->bytesPerPixel != 4)
        return FF_FAIL;

    const int addK = gainFactorOf(param(echoAddMul));
    const int subK = gainFactorOf(param(echoSubMul));
    const FeedbackBlend blend = feedbackBlendOf(blendModeIndexOf(param(echoBlendMode)));
    const bool processAlpha = (int)(param(echoProcessAlpha) * 255.0f) != 0;

    const BlendBytesKernel blendKernel = blendBytesKernel(blend, 4, processAlpha);
    const EchoLoopRows job = {
        .input = input->data,
        .work = effect->workFrame,
        .keptAlpha = blend == FeedbackBlend::feedLerp ? input->data : effect->feedbackFrame,
        .width = width,
        .walk = walk,
        .source = {(const uint32_t *)(const void *)effect->feedbackFrame, width, height, effect->wrapTables,
                   effect->wrapTables + kWrapTableEntries, WrapRule::modulo},
        .blend = blendKernel,
        .gains = {feedAmount, (addK * feedAmount) >> 8, (subK * feedAmount) >> 8},
    };
    // Frozen: the work frame already equals the feedback frame; nothing to do.
    const uint8_t *shown = blendKernel ? effect->workFrame : effect->feedbackFrame;
    const int amount = (int)(param(echoFxAmount) * 255.0f);
    uint8_t *out = output->data;
    const uint8_t *in = input->data;
    // The mix is per pixel, so mixing each block of rows as soon as it is
    // blended gives the bytes of one whole-frame mix afterwards, while the
    // rows are still in cache and on every worker.
    runRowBlocks(height, [&](int rowBegin, int rowEnd) {
        if (blendKernel) blendRows(job, rowBegin, rowEnd);
        const size_t offset = (size_t)rowBegin * width * 4;
        fxMix(FxMixForm::standard, out + offset, in + offset, shown + offset, width, rowEnd - rowBegin, 4, amount,
              1, alphaOver, alphaPlus, 1);
    });
    if (blendKernel) std::swap(effect->feedbackFrame, effect->workFrame);
    return FF_SUCCESS;
}
