// Frame-rate reducer. A phase grows by a quarter of "FPS Mul" per frame;
// each time it passes 1 the held frame is renewed from the input. The output
// is the newest held frame, moving towards the previous one as the phase
// grows when "FPS XBlend" is up. A frame is a copy or a mix, and a copy
// more when the held frame is renewed.
#include "rate_drop.h"

#include "framework/row_blocks.h"

#include <cstring>
#include <utility>

namespace {

enum { paramFpsMul = 0, paramFpsXBlend };

// `source` into both `first` and `second`: each piece is read once and
// written twice while it is still in the cache. Buffers that share bytes
// (a host's own frame set) are copied one after the other instead.
void copyIntoBoth(uint8_t *first, uint8_t *second, const uint8_t *source, size_t bytes) {
    if (second == source) {
        // The output is the input (in place): it holds the frame already.
        copyFrameBytes(first, source, bytes);
        return;
    }
    if (buffersOverlap(first, source, bytes) || buffersOverlap(second, source, bytes) ||
        buffersOverlap(first, second, bytes)) {
        copyFrameBytes(first, source, bytes);
        copyFrameBytes(second, first, bytes);
        return;
    }
    forEachFramePiece(bytes, memoryPassThreads(bytes), [&](size_t at, size_t count) {
        std::memcpy(first + at, source + at, count);
        std::memcpy(second + at, source + at, count);
    });
}

}  // namespace

uint32_t createRateDrop(PluginInstance *instance) {
    RateDropInstance *drop = effectOf<RateDropInstance>(instance);
    const size_t bytes =
        frameBytes(instanceWidth(instance), instanceHeight(instance), instanceBytesPerPixel(instance));
    if (bytes == 0) return FF_FAIL;
    drop->previousHeldFrame = (uint8_t *)allocZeroed(bytes, 1);
    drop->currentHeldFrame = (uint8_t *)allocZeroed(bytes, 1);
    if (!drop->previousHeldFrame || !drop->currentHeldFrame) return FF_FAIL;
    drop->framePhase = 0.0f;
    drop->firstFrame = true;
    return FF_SUCCESS;
}

void releaseRateDrop(PluginInstance *instance) {
    RateDropInstance *drop = effectOf<RateDropInstance>(instance);
    freeBuffer(drop->previousHeldFrame);
    drop->previousHeldFrame = nullptr;
    freeBuffer(drop->currentHeldFrame);
    drop->currentHeldFrame = nullptr;
}

uint32_t processRateDrop(PluginInstance *instance, MultiFrame *frames) {
    if (!frameRecordsMatchInstance(instance, frames)) return FF_FAIL;
    RateDropInstance *drop = effectOf<RateDropInstance>(instance);
    const uint8_t *in = frames->inputs[0]->data;
    uint8_t *out = frames->outputs[0]->data;
    const int W = instanceWidth(instance), H = instanceHeight(instance);
    const int bpp = frames->inputs[0]->bytesPerPixel;
    const size_t bytes = frameBytes(W, H, bpp);

    // Single precision on purpose: a double phase renews on other frames.
    drop->framePhase = drop->framePhase + 0.25f * paramValue(instance, paramFpsMul);
    if (drop->firstFrame) {
        copyIntoBoth(drop->currentHeldFrame, drop->previousHeldFrame, in, bytes);
        drop->firstFrame = false;
    }
    const bool renewed = drop->framePhase >= 1.0f;
    if (renewed) {
        // The current held frame becomes the previous one.
        std::swap(drop->previousHeldFrame, drop->currentHeldFrame);
        drop->framePhase -= 1.0f;
    }

    const int amount = crossBlendAmount(paramValue(instance, paramFpsXBlend), drop->framePhase);
    if (amount == 0) {
        // Over and plus at amount 0 give the current held frame, alpha and
        // all; a renewed one is the input, copied to both at once.
        if (renewed)
            copyIntoBoth(drop->currentHeldFrame, out, in, bytes);
        else
            copyFrameBytes(out, drop->currentHeldFrame, bytes);
        return FF_SUCCESS;
    }
    if (renewed) copyFrameBytes(drop->currentHeldFrame, in, bytes);
    fxMix(FxMixForm::standard, out, drop->currentHeldFrame, drop->previousHeldFrame, W, H, bpp, amount, 1, alphaOver,
          alphaPlus, 1);
    return FF_SUCCESS;
}
