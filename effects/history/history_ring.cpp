// The history ring: creation and release, the per-frame write position,
// the plain store, the brightness-keyed read-back and the two mixes.
#include "effects/history/history_ring.h"
#include "framework/parallel.h"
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
    parallelFor(buffers, 0, [&](int i) {
        uint8_t *buffer = i < ring->historyLength ? ring->historyBuffer[i]
                          : i == ring->historyLength ? ring->warpFrame
                                                     : ring->feedbackFrame;
        commitZeroedPages(buffer, frameSize);
    });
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

void buildLumaWarp(LumaWarp *warp, const HistoryRing *ring, int32_t baseReadIndex, const int16_t delayOfLuma[256]) {
    for (int luma = 0; luma < 256; ++luma) {
        // Delays run from 0 to N inclusive, so one wrap is enough.
        int32_t source = baseReadIndex - delayOfLuma[luma];
        if (source < 0) source += ring->historyLength;
        warp->slotOfLuma[luma] = ring->historyBuffer[source];
    }
}

namespace {

// Pixels of a row whose slots are looked up, and their lines fetched,
// while the chunk before them is gathered. Neighbouring pixels of similar
// brightness read the same few slots, so a chunk needs only a few lines per
// 64 bytes of frame; asking for all of them a chunk ahead keeps many
// memory reads in flight instead of waiting for each one. Only the timing
// changes.
constexpr size_t kGatherChunk = 256;

// Lumas of pixels [first, first + count) into `lumas`, and a prefetch of
// every line the gather of those pixels will read.
template <int Bpp>
void lookAhead(const uint8_t *input, const LumaWarp *warp, size_t first, size_t count, uint8_t *lumas) {
    const uint8_t *in = input + first * Bpp;
    for (size_t p = 0; p < count; ++p) lumas[p] = (uint8_t)pixelLuma(in + p * Bpp);
    uintptr_t previousLine = 0;
    for (size_t p = 0; p < count; ++p) {
        const uintptr_t line = ((uintptr_t)warp->slotOfLuma[lumas[p]] + (first + p) * Bpp) >> 6;
        if (line != previousLine) __builtin_prefetch((const void *)(line << 6));
        previousLine = line;
    }
}

// Rows [rowBegin, rowEnd) of the warp. AlphaMode is the frame's alpha rule
// for 4-byte pixels, fixed per kernel so the inner loop has no branch on
// it.
template <int Bpp, int AlphaMode>
void warpRows(const uint8_t *input, uint8_t *warpFrame, const LumaWarp *warp, size_t rowBytes, int rowBegin,
              int rowEnd) {
    const size_t begin = (size_t)rowBegin * rowBytes / Bpp, end = (size_t)rowEnd * rowBytes / Bpp;
    uint8_t lumas[2][kGatherChunk];
    size_t count = end - begin < kGatherChunk ? end - begin : kGatherChunk;
    lookAhead<Bpp>(input, warp, begin, count, lumas[0]);
    for (size_t first = begin, chunk = 0; first < end; first += count, chunk ^= 1) {
        count = end - first < kGatherChunk ? end - first : kGatherChunk;
        const size_t next = first + count;
        if (next < end)
            lookAhead<Bpp>(input, warp, next, end - next < kGatherChunk ? end - next : kGatherChunk,
                           lumas[chunk ^ 1]);
        const uint8_t *l = lumas[chunk];
        for (size_t p = 0; p < count; ++p) {
            const size_t k = (first + p) * Bpp;
            const uint8_t *slot = warp->slotOfLuma[l[p]] + k;
            uint8_t *out = warpFrame + k;
            out[0] = slot[0];
            out[1] = slot[1];
            out[2] = slot[2];
            if (Bpp == 4) out[3] = AlphaMode == 0 ? input[k + 3] : AlphaMode == 1 ? slot[3] : (uint8_t)255;
        }
    }
}

using WarpRows = void (*)(const uint8_t *input, uint8_t *warpFrame, const LumaWarp *warp, size_t rowBytes,
                         int rowBegin, int rowEnd);

// The warp's row kernel for the frame's pixel size and alpha mode.
WarpRows warpRowsFor(const HistoryFrame *frame) {
    if (frame->bytesPerPixel == 3) return warpRows<3, 0>;
    if (frame->alphaModeIndex == 0) return warpRows<4, 0>;
    if (frame->alphaModeIndex == 1) return warpRows<4, 1>;
    return warpRows<4, 2>;
}

// Row blocks handed out one at a time, so a delayed worker does not hold
// up a fixed share of the frame. Small frames are not worth waking the
// workers for.
template <class RowKernel> void forRowBlocks(int width, int height, RowKernel kernel) {
    const int blocks = rowBlockCount(height);
    const bool worthSharing = (size_t)width * (size_t)height >= kParallelMinimumPixels;
    parallelFor(blocks, worthSharing ? 0 : 1, [&](int b) {
        const int rowBegin = rowBlockBegin(b);
        const int rowEnd = rowBlockEnd(b, height);
        kernel(rowBegin, rowEnd);
    });
}

}  // namespace

namespace {

void copyRows(const void *job, int rowBegin, int rowEnd) {
    const RowCopyJob *copy = static_cast<const RowCopyJob *>(job);
    const size_t offset = (size_t)rowBegin * copy->rowBytes;
    std::memcpy(copy->destination + offset, copy->source + offset, (size_t)(rowEnd - rowBegin) * copy->rowBytes);
}

// fxMix over rows [rowBegin, rowEnd) of whole frames.
void mixRows(FxMixForm form, uint8_t *destination, const uint8_t *first, const uint8_t *second,
             const HistoryFrame *frame, int amount, int type3, int type4, int rowBegin, int rowEnd) {
    const size_t offset = (size_t)rowBegin * (size_t)frame->width * (size_t)frame->bytesPerPixel;
    fxMix(form, destination + offset, first + offset, second + offset, frame->width, rowEnd - rowBegin,
          frame->bytesPerPixel, amount, 1, type3, type4, 1);
}

}  // namespace

RingStore plainStore(RowCopyJob *job, HistoryRing *ring, const HistoryFrame *frame) {
    job->source = frame->input;
    job->destination = ring->historyBuffer[ring->writeIndex];
    job->rowBytes = (size_t)frame->width * frame->bytesPerPixel;
    return RingStore{copyRows, job};
}

void runHistoryFrame(HistoryRing *ring, const HistoryFrame *frame, const RingStore &store, const LumaWarp *warp,
                     const RingMix &mix) {
    const uint8_t *input = frame->input;
    uint8_t *output = frame->output;
    uint8_t *feedbackFrame = ring->feedbackFrame;
    const size_t rowBytes = (size_t)frame->width * frame->bytesPerPixel;
    // Over and plus at amount 0 give the first frame: the feedback frame
    // keeps its bytes, and no result depends on the warp frame this time.
    const bool feedbackChanges = !(mix.feedbackForm == FxMixForm::standard && mix.feedbackAmount == 0);
    const bool warpNeeded = warp && feedbackChanges;
    const uint8_t *warped = warp ? ring->warpFrame : ring->historyBuffer[frame->baseReadIndex];
    // Mixing an input into itself by amount 0 leaves it as it is.
    const bool outputChanges = !(mix.fxAmount == 0 && output == input);
    const WarpRows warpRows = warpRowsFor(frame);
    forRowBlocks(frame->width, frame->height, [&](int rowBegin, int rowEnd) {
        if (store.rows) store.rows(store.job, rowBegin, rowEnd);
        if (warpNeeded) warpRows(input, ring->warpFrame, warp, rowBytes, rowBegin, rowEnd);
        if (feedbackChanges)
            mixRows(mix.feedbackForm, feedbackFrame, feedbackFrame, warped, frame, mix.feedbackAmount,
                    mix.feedbackType3, mix.feedbackType4, rowBegin, rowEnd);
        if (outputChanges)
            mixRows(FxMixForm::standard, output, input, feedbackFrame, frame, mix.fxAmount, alphaOver, alphaPlus,
                    rowBegin, rowEnd);
    });
}
