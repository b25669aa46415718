// Frame-rate reducer. A phase grows by a quarter of "FPS Mul" per frame;
// each time it passes 1 the held frame is renewed from the input. The output
// is the newest held frame, moving towards the previous one as the phase
// grows when "FPS XBlend" is up. Serial: a frame is two copies and a mix.
#include "rate_drop.h"

#include <utility>

namespace {
enum { paramFpsMul = 0, paramFpsXBlend };
}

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
        copyFrameBytes(drop->currentHeldFrame, in, bytes);
        copyFrameBytes(drop->previousHeldFrame, drop->currentHeldFrame, bytes);
        drop->firstFrame = false;
    }
    if (drop->framePhase >= 1.0f) {
        // The current held frame becomes the previous one.
        std::swap(drop->previousHeldFrame, drop->currentHeldFrame);
        copyFrameBytes(drop->currentHeldFrame, in, bytes);
        drop->framePhase -= 1.0f;
    }

    const int amount = crossBlendAmount(paramValue(instance, paramFpsXBlend), drop->framePhase);
    fxMix(FxMixForm::standard, out, drop->currentHeldFrame, drop->previousHeldFrame, W, H, bpp, amount, 1, alphaOver,
          alphaPlus, 1);
    return FF_SUCCESS;
}
