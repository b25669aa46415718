// Strobe. The phase rises by "Fade TimeStep" per frame; where it would
// reach 1, "Flash Mode" either flashes (captures a still, phase back to 0)
// or holds the phase at 1; above 0.75 every frame is captured. Video mode
// scales the input by the falling gain; still mode mixes the still over the
// input. A frame is one pass over the bytes, spread over threads.
#include "strobe.h"

#include "framework/row_blocks.h"


#include <cstring>

namespace {
enum { paramFadeTimeStep = 0, paramFlashMode, paramFxAmount, paramStillOrVideo };
}

// 255 x 255 fits 16 bits: the loop runs in 16-bit lanes.
static void scaleBytes(uint8_t *output, const uint8_t *input, size_t bytes, uint16_t gain) {
    for (size_t i = 0; i < bytes; ++i) output[i] = (uint8_t)((uint16_t)(input[i] * gain) >> 8);
}

void scaleFrameBytes(uint8_t *output, const uint8_t *input, size_t bytes, int gain) {
    if (gain >= 256) {
        if (output != input) copyFrameBytes(output, input, bytes);
        return;
    }
    if (gain <= 0) {
        clearFrameBytes(output, bytes);
        return;
    }
    // Buffers that share bytes only in part (a host's own frame set) keep
    // the one forward pass.
    const bool partOverlap = output != input && buffersOverlap(output, input, bytes);
    forEachFramePiece(bytes, partOverlap ? 1 : memoryPassThreads(bytes), [&](size_t at, size_t count) {
        scaleBytes(output + at, input + at, count, (uint16_t)gain);
    });
}

uint32_t createFlashBeat(PluginInstance *instance) {
    FlashBeatInstance *strobe = effectOf<FlashBeatInstance>(instance);
    const size_t bytes =
        frameBytes(instanceWidth(instance), instanceHeight(instance), instanceBytesPerPixel(instance));
    if (bytes == 0) return FF_FAIL;
    strobe->stillFrame = (uint8_t *)allocZeroed(bytes, 1);
    if (!strobe->stillFrame) return FF_FAIL;
    strobe->framePhase = 0.0f;
    return FF_SUCCESS;
}

void releaseFlashBeat(PluginInstance *instance) {
    FlashBeatInstance *strobe = effectOf<FlashBeatInstance>(instance);
    freeBuffer(strobe->stillFrame);
    strobe->stillFrame = nullptr;
}

uint32_t processFlashBeat(PluginInstance *instance, MultiFrame *frames) {
    if (!frameRecordsMatchInstance(instance, frames)) return FF_FAIL;
    FlashBeatInstance *strobe = effectOf<FlashBeatInstance>(instance);
    const uint8_t *in = frames->inputs[0]->data;
    uint8_t *out = frames->outputs[0]->data;
    const int W = instanceWidth(instance), H = instanceHeight(instance);
    const int bpp = frames->inputs[0]->bytesPerPixel;
    const size_t bytes = frameBytes(W, H, bpp);
    const float flashMode = paramValue(instance, paramFlashMode);

    // Single precision on purpose: a double phase flashes on other frames.
    float d = paramValue(instance, paramFadeTimeStep) + strobe->framePhase;
    if (d >= 1.0f) {
        if (flashMode < 0.5f) {
            copyFrameBytes(strobe->stillFrame, in, bytes);
            strobe->framePhase = d = 0.0f;
        } else {
            strobe->framePhase = d = 1.0f;
        }
    } else {
        strobe->framePhase = d;
    }
    if (flashMode > 0.75f) {
        copyFrameBytes(strobe->stillFrame, in, bytes);
        strobe->framePhase = d = 0.0f;
    }

    const int amount = (int)(paramValue(instance, paramFxAmount) * 255.0f);
    if (paramValue(instance, paramStillOrVideo) <= 0.5f)
        fxMix(FxMixForm::standard, out, in, strobe->stillFrame, W, H, bpp, amount, 1, alphaOver, alphaPlus, 1);
    else
        scaleFrameBytes(out, in, bytes, strobeGain(amount, d));
    return FF_SUCCESS;
}
