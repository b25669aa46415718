// The history ring: creation and release, the per-frame write position,
// the plain store, the brightness-keyed read-back and the two mixes.
#include "effects/history/history_ring.h"
#include "framework/parallel.h"
#include "framework/row_blocks.h"
#include "framework/vector_clones.h"

#include <cstring>

int historySlotCount(int width, int height) {
    const int larger = width > height ? width : height;
    return larger <= 4096 ? kHistorySlots : kHistorySlotsLarge;
}

uint32_t createHistoryRing(HistoryRing *ring, int width, int height, int bytesPerPixel) {
    const size_t frameSize = frameBytes(width, height, bytesPerPixel);
    if (frameSize == 0) return FF_FAIL;
    ring->frameSize = frameSize;
    // Every frame is allocated here, once (up to 65 frames): a host that
    // cannot give the memory gets FF_FAIL, and no frame ever allocates.
    ring->feedbackFrame = static_cast<uint8_t *>(allocZeroed(1, frameSize));
    if (!ring->feedbackFrame) return FF_FAIL;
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
    const int buffers = ring->historyLength + 1;
    parallelFor(buffers, 0, [&](int i) {
        commitZeroedPages(i < ring->historyLength ? ring->historyBuffer[i] : ring->feedbackFrame, frameSize);
    });
    return FF_SUCCESS;
}

void releaseHistoryRing(HistoryRing *ring) {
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

// Pixels warped and mixed at a time: the chunk's warp, feedback and output
// bytes stay in the first-level cache from the gather to the output mix. A
// multiple of 3, so that a chunk of 4-byte pixels is a whole number of
// 3-byte ones (mixFeedbackChunk).
constexpr size_t kWarpChunk = 768;

// The gather reads lines scattered over the slots a few pixels' brightness
// picks (neighbours of similar brightness read a handful of them), so it
// waits on memory, not on work. Each pixel asks for the line of the pixel
// this many places on while it is moved, so that many reads are in flight
// at once. Only the timing depends on it.
constexpr size_t kPrefetchAhead = 128;

// Brightness of `count` pixels, in one plain loop the compiler vectorises.
template <int Bpp>
ORV_VECTOR_KERNEL void lumasOf(const uint8_t *__restrict pixels, size_t count, uint8_t *__restrict lumas) {
    for (size_t p = 0; p < count; ++p) lumas[p] = (uint8_t)pixelLuma(pixels + p * Bpp);
}

// The warp of pixels [first, first + count): each pixel's colour bytes from
// the slot its luma picks, into `warped` (count x Bpp bytes). `lumas` holds
// the lumas of `known` pixels from `first` on, at least `count`. A 4-byte
// pixel's alpha lane is left 0: the warp's alpha never reaches a result,
// as both mixes keep their first frame's alpha. A 3-byte pixel is moved as
// four bytes whose last the next pixel overwrites, the chunk's last as
// three, so no read passes the slot's end.
template <int Bpp>
void gatherChunk(const LumaWarp *warp, const uint8_t *lumas, size_t known, size_t first, size_t count,
                 uint8_t *__restrict warped) {
    const uint8_t *const *slotOfLuma = warp->slotOfLuma;
    // Byte 3 of a little-endian word (every target is) is the alpha lane.
    const uint32_t colourMask = Bpp == 4 ? 0x00FFFFFFu : 0xFFFFFFFFu;
    // Pixels whose successor kPrefetchAhead places on has a known luma; the
    // chunk's last pixel is moved apart.
    const size_t ahead = known > kPrefetchAhead ? known - kPrefetchAhead : 0;
    const size_t prefetched = ahead < count - 1 ? ahead : count - 1;
    size_t k = first * Bpp;
    size_t p = 0;
#pragma GCC unroll 4
    for (; p < prefetched; ++p, k += Bpp) {
        __builtin_prefetch(slotOfLuma[lumas[p + kPrefetchAhead]] + k + kPrefetchAhead * Bpp);
        uint32_t pixel;
        std::memcpy(&pixel, slotOfLuma[lumas[p]] + k, 4);
        pixel &= colourMask;
        std::memcpy(warped + p * Bpp, &pixel, 4);
    }
    for (; p + 1 < count; ++p, k += Bpp) {
        uint32_t pixel;
        std::memcpy(&pixel, slotOfLuma[lumas[p]] + k, 4);
        pixel &= colourMask;
        std::memcpy(warped + p * Bpp, &pixel, 4);
    }
    std::memcpy(warped + p * Bpp, slotOfLuma[lumas[p]] + k, Bpp);
    if (Bpp == 4) warped[p * 4 + 3] = 0;
}

// The type a form mixes 4-byte pixels with (the alpha kept, as the ring's
// mixes ask).
int fourByteType(FxMixForm form, int type4) {
    if (form == FxMixForm::typed) return type4;
    return form == FxMixForm::atop ? alphaAtop : alphaPlus;
}

// The feedback mix of a chunk. The alpha lanes of 4-byte pixels are 0 in
// both frames (the feedback frame's from creation on, the warp's as
// gathered), and every mix type gives 0 from two 0 bytes: so the chunk is
// mixed as 3-byte pixels, every byte through the 4-byte type, which is the
// same bytes without the alpha lanes being put aside and back. A count
// that is not a multiple of 3 leaves 1 or 2 pixels to the 4-byte form.
template <int Bpp>
void mixFeedbackChunk(const RingMix &mix, uint8_t *feedback, const uint8_t *warped, size_t count) {
    if (Bpp == 3) {
        fxMix(mix.feedbackForm, feedback, feedback, warped, (int)count, 1, 3, mix.feedbackAmount, 1,
              mix.feedbackType3, mix.feedbackType4, 1);
        return;
    }
    const int type4 = fourByteType(mix.feedbackForm, mix.feedbackType4);
    const size_t whole = count - count % 3;
    if (whole)
        fxMix(FxMixForm::typed, feedback, feedback, warped, (int)(whole / 3 * 4), 1, 3, mix.feedbackAmount, 1,
              type4, type4, 1);
    if (whole < count)
        fxMix(mix.feedbackForm, feedback + whole * 4, feedback + whole * 4, warped + whole * 4, (int)(count - whole),
              1, 4, mix.feedbackAmount, 1, mix.feedbackType3, mix.feedbackType4, 1);
}

// Rows [rowBegin, rowEnd) of steps 4 to 6, chunk by chunk: the warp, the
// feedback mix and the output mix. The lumas are taken a prefetch distance
// beyond the chunk, but not beyond the rows: the next rows' input may be
// another thread's output already.
template <int Bpp>
void warpAndMixRows(const HistoryFrame *frame, const LumaWarp *warp, uint8_t *feedbackFrame, const RingMix &mix,
                    bool outputChanges, int rowBegin, int rowEnd) {
    const size_t begin = (size_t)rowBegin * (size_t)frame->width, end = (size_t)rowEnd * (size_t)frame->width;
    alignas(64) uint8_t lumas[kWarpChunk + kPrefetchAhead];
    alignas(64) uint8_t warped[kWarpChunk * Bpp];
    for (size_t first = begin; first < end; first += kWarpChunk) {
        const size_t left = end - first;
        const size_t count = left < kWarpChunk ? left : kWarpChunk;
        const size_t known = left < kWarpChunk + kPrefetchAhead ? left : kWarpChunk + kPrefetchAhead;
        const size_t offset = first * Bpp;
        vectorClones<lumasOf<Bpp>>(frame->input + offset, known, lumas);
        gatherChunk<Bpp>(warp, lumas, known, first, count, warped);
        mixFeedbackChunk<Bpp>(mix, feedbackFrame + offset, warped, count);
        if (outputChanges)
            fxMix(FxMixForm::standard, frame->output + offset, frame->input + offset, feedbackFrame + offset,
                  (int)count, 1, Bpp, mix.fxAmount, 1, alphaOver, alphaPlus, 1);
    }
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
    // Over and plus at amount 0 give the first frame: the feedback frame
    // keeps its bytes, and no result depends on the warp this time.
    const bool feedbackChanges = !(mix.feedbackForm == FxMixForm::standard && mix.feedbackAmount == 0);
    // Mixing an input into itself by amount 0 leaves it as it is.
    const bool outputChanges = !(mix.fxAmount == 0 && output == input);
    // With no warp the base slot itself is the warp frame.
    const uint8_t *baseSlot = ring->historyBuffer[frame->baseReadIndex];
    forRowBlocks(frame->width, frame->height, [&](int rowBegin, int rowEnd) {
        if (store.rows) store.rows(store.job, rowBegin, rowEnd);
        if (warp && feedbackChanges) {
            if (frame->bytesPerPixel == 4)
                warpAndMixRows<4>(frame, warp, feedbackFrame, mix, outputChanges, rowBegin, rowEnd);
            else
                warpAndMixRows<3>(frame, warp, feedbackFrame, mix, outputChanges, rowBegin, rowEnd);
            return;
        }
        if (feedbackChanges)
            mixRows(mix.feedbackForm, feedbackFrame, feedbackFrame, baseSlot, frame, mix.feedbackAmount,
                    mix.feedbackType3, mix.feedbackType4, rowBegin, rowEnd);
        if (outputChanges)
            mixRows(FxMixForm::standard, output, input, feedbackFrame, frame, mix.fxAmount, alphaOver, alphaPlus,
                    rowBegin, rowEnd);
    });
}
