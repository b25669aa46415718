// The history ring: creation and release, the per-frame write position,
// the plain store, the brightness-keyed read-back and the two mixes.
#include "effects/history/history_ring.h"
#include "framework/row_blocks.h"

#include <cstring>

int historySlotCount(int width, int height) {
    const int larger = width > height ? width : height;
    return larger <= 4096 ? kHistorySlots : kHistorySlotsLarge;
}

uint32_t createHistoryRing(HistoryRing *ring, int width, int height, int bytesPerPixel) {
    const size_t frameSize = frameBytes(width, height, bytesPerPixel);
    if (frameSize == 0) return FF_FAIL;
    ring->frameSize = frameSize;
    // Every frame is allocated here, once (up to 66 frames): a host that
    // cannot give the memory gets FF_FAIL, and no frame ever allocates.
    ring->warpFrame = static_cast<uint8_t *>(allocZeroed(1, frameSize));
    ring->feedbackFrame = static_cast<uint8_t *>(allocZeroed(1, frameSize));
    if (!ring->warpFrame || !ring->feedbackFrame) return FF_FAIL;
    ring->historyLength = historySlotCount(width, height);
    ring->writeIndex = 0;
    ring->writePosition = 0.0f;
    ring->historyBuffer = static_cast<uint8_t **>(allocZeroed((size_t)ring->historyLength, sizeof(uint8_t *)));
    if (!ring->historyBuffer) return FF_FAIL;
    for (int i = 0; i < ring->historyLength; ++i) {
        ring->historyBuffer[i] = static_cast<uint8_t *>(allocZeroed(1, frameSize));
        if (!ring->historyBuffer[i]) return FF_FAIL;
    }
    // Backed now, not on the first pass of the ring, whose frames would
    // otherwise each pay for tens of thousands of page faults.
    const int buffers = ring->historyLength + 2;
#pragma omp parallel for schedule(dynamic, 1)
    for (int i = 0; i < buffers; ++i) {
        uint8_t *buffer = i < ring->historyLength ? ring->historyBuffer[i]
                          : i == ring->historyLength ? ring->warpFrame
                                                     : ring->feedbackFrame;
        commitZeroedPages(buffer, frameSize);
    }
    return FF_SUCCESS;
}

void releaseHistoryRing(HistoryRing *ring) {
    freeBuffer(ring->warpFrame);
    ring->warpFrame = nullptr;
    freeBuffer(ring->feedbackFrame);
    ring->feedbackFrame = nullptr;
    if (ring->historyBuffer) {
        for (int i = 0; i < ring->historyLength; ++i) freeBuffer(ring->historyBuffer[i]);
        freeBuffer(ring->historyBuffer);
        ring->historyBuffer = nullptr;
    }
}

bool beginHistoryFrame(const PluginInstance *instance, MultiFrame *frames, HistoryFrame *frame) {
    const FrameRecord *input = frames->inputs[0];
    FrameRecord *output = frames->outputs[0];
    const int bytesPerPixel = input->bytesPerPixel;
    // The ring's frames have the instance's pixel size; a host frame set of
    // another size would be copied past their end, and the mixes walk rows
    // of 3 or 4 bytes only.
    if (!frameRecordsMatchInstance(instance, frames)) return false;
    frame->input = input->data;
    frame->output = output->data;
    frame->width = instanceWidth(instance);
    frame->height = instanceHeight(instance);
    frame->bytesPerPixel = bytesPerPixel;
    frame->frameSize = frameBytes(frame->width, frame->height, bytesPerPixel);
    frame->baseReadIndex = 0;
    frame->alphaModeIndex = 0;
    return true;
}

void advanceWritePosition(HistoryRing *ring, float bufferingSpeed, float stepFactor) {
    const float writeStep = (bufferingSpeed - 0.5f) * stepFactor;
    const float slots = (float)ring->historyLength;
    float p = writeStep + ring->writePosition;
    while (p >= slots) p = p - slots;
    while (p < 0.0f) p = p + slots;
    ring->writePosition = p;
    // p just below 0 plus N can round up to exactly N: that is slot 0.
    ring->writeIndex = floorModulo((int32_t)p, ring->historyLength);
}

int32_t baseReadIndexOf(const HistoryRing *ring, float globalDelay) {
    const int32_t delaySlots = (int32_t)((float)ring->historyLength * globalDelay);
    return floorModulo(ring->writeIndex - delaySlots, ring->historyLength);
}

void storeInput(HistoryRing *ring, const HistoryFrame *frame) {
    std::memcpy(ring->historyBuffer[ring->writeIndex], frame->input, frame->frameSize);
}

void buildLumaWarp(LumaWarp *warp, const HistoryRing *ring, int32_t baseReadIndex, const int16_t delayOfLuma[256]) {
    for (int luma = 0; luma < 256; ++luma) {
        // Delays run from 0 to N inclusive, so one wrap is enough.
        int32_t source = baseReadIndex - delayOfLuma[luma];
        if (source < 0) source += ring->historyLength;
        warp->slotOfLuma[luma] = ring->historyBuffer[source];
    }
}

namespace {

// The slot read for a pixel is known as soon as its input is: reading it
// a few pixels ahead hides part of the memory latency of gathering from up
// to 64 frames at once. It changes no result.
constexpr size_t kPrefetchPixels = 32;

// Rows [rowBegin, rowEnd) of a 4-byte warp; AlphaMode is the frame's
// alpha rule, fixed per loop so the inner loop has no branch on it.
template <int AlphaMode>
void warpRows4(const uint8_t *input, uint8_t *warpFrame, const LumaWarp *warp, size_t rowBytes, int rowBegin,
               int rowEnd) {
    const size_t begin = (size_t)rowBegin * rowBytes, end = (size_t)rowEnd * rowBytes;
    const size_t ahead = kPrefetchPixels * 4;
    for (size_t k = begin; k < end; k += 4) {
        if (k + ahead < end) __builtin_prefetch(warp->slotOfLuma[pixelLuma(input + k + ahead)] + k + ahead);
        const uint8_t *in = input + k;
        const uint8_t *slot = warp->slotOfLuma[pixelLuma(in)] + k;
        uint8_t *out = warpFrame + k;
        out[0] = slot[0];
        out[1] = slot[1];
        out[2] = slot[2];
        out[3] = AlphaMode == 0 ? in[3] : AlphaMode == 1 ? slot[3] : (uint8_t)255;
    }
}

void warpRows3(const uint8_t *input, uint8_t *warpFrame, const LumaWarp *warp, size_t rowBytes, int rowBegin,
               int rowEnd) {
    const size_t begin = (size_t)rowBegin * rowBytes, end = (size_t)rowEnd * rowBytes;
    const size_t ahead = kPrefetchPixels * 3;
    for (size_t k = begin; k < end; k += 3) {
        if (k + ahead < end) __builtin_prefetch(warp->slotOfLuma[pixelLuma(input + k + ahead)] + k + ahead);
        const uint8_t *in = input + k;
        const uint8_t *slot = warp->slotOfLuma[pixelLuma(in)] + k;
        uint8_t *out = warpFrame + k;
        out[0] = slot[0];
        out[1] = slot[1];
        out[2] = slot[2];
    }
}


// Row blocks handed out one at a time, so a delayed worker does not hold
// up a fixed share of the frame. Small frames are not worth a fork.
template <class RowKernel> void forRowBlocks(int width, int height, RowKernel kernel) {
    const int blocks = rowBlockCount(height);
    const bool worthForking = (size_t)width * (size_t)height >= kParallelMinimumPixels;
#pragma omp parallel for schedule(dynamic, 1) if (worthForking)
    for (int b = 0; b < blocks; ++b) {
        const int rowBegin = rowBlockBegin(b);
        const int rowEnd = rowBlockEnd(b, height);
        kernel(rowBegin, rowEnd);
    }
}

}  // namespace

void warpByLuma(HistoryRing *ring, const HistoryFrame *frame, const LumaWarp *warp) {
    const uint8_t *input = frame->input;
    uint8_t *warpFrame = ring->warpFrame;
    const size_t rowBytes = (size_t)frame->width * frame->bytesPerPixel;
    auto run = [&](auto rowKernel) {
        forRowBlocks(frame->width, frame->height,
                     [&](int rowBegin, int rowEnd) { rowKernel(input, warpFrame, warp, rowBytes, rowBegin, rowEnd); });
    };
    if (frame->bytesPerPixel == 3)
        run(warpRows3);
    else if (frame->alphaModeIndex == 0)
        run(warpRows4<0>);
    else if (frame->alphaModeIndex == 1)
        run(warpRows4<1>);
    else
        run(warpRows4<2>);
}

void mixHistoryOutput(HistoryRing *ring, const HistoryFrame *frame, const uint8_t *warped, int feedbackAmount,
                      int fxAmount, FxMixForm feedbackForm, int feedbackType3, int feedbackType4) {
    fxMix(feedbackForm, ring->feedbackFrame, ring->feedbackFrame, warped, frame->width, frame->height,
          frame->bytesPerPixel, feedbackAmount, 1, feedbackType3, feedbackType4, 1);
    fxMix(FxMixForm::standard, frame->output, frame->input, ring->feedbackFrame, frame->width, frame->height,
          frame->bytesPerPixel, fxAmount, 1, alphaOver, alphaPlus, 1);
}
