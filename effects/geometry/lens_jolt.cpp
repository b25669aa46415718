// Random-walk view shake.
//
// Three walks (rotation, sideways, up-down) drift at random speeds over
// random intervals and jump toward their rest position when an interval
// ends; a per-frame jitter zooms in a little and jolts the window by whole
// pixels. The window is mapped to the frame, shrunk about the frame centre
// until no corner lies outside, and sampled with the rotated-rectangle
// walk, biased by 12 frame sizes so every position of the fitted window is
// non-negative. The view is then mixed with the input by "FX Amount".
#include "lens_jolt.h"

#include "framework/effect_math.h"
#include "framework/parallel.h"
#include "framework/row_blocks.h"
#include "effects/sampling/wide_walk.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// One draw of the pack's 15-bit generator as a value in [0, 1].
float nextRnd() { return (float)randomDraw() / 32767.0f; }

// Sets the alpha byte of `pixels` 4-byte pixels: from the same pixels of
// `alphaFrom`, or 255 when it is null. Whole pixels under a byte mask, so
// that the loop vectorises.
void setAlphaBytes(uint8_t *view, const uint8_t *alphaFrom, size_t pixels) {
    const uint8_t maskBytes[4] = {0, 0, 0, 0xFF};
    uint32_t alphaMask;
    std::memcpy(&alphaMask, maskBytes, 4);
    for (size_t i = 0; i < pixels; i++) {
        uint32_t colour, alpha = alphaMask;
        std::memcpy(&colour, view + 4 * i, 4);
        if (alphaFrom) std::memcpy(&alpha, alphaFrom + 4 * i, 4);
        colour = (colour & ~alphaMask) | (alpha & alphaMask);
        std::memcpy(view + 4 * i, &colour, 4);
    }
}

}  // namespace

ShakeTiming shakeTimingOf(const PluginInstance *instance) {
    ShakeTiming t;
    t.step = 3.0f * paramValue(instance, lensJoltTimeStep);
    if (!(t.step > 0.0f)) t.step = 0.0001f;
    t.intervalMin = 20.0f * paramValue(instance, lensJoltIntervalMin);
    t.intervalMax = std::max(t.intervalMin, std::max(0.001f, 20.0f * paramValue(instance, lensJoltIntervalMax)));
    t.jumpAmount = paramValue(instance, lensJoltJumpAmount);
    return t;
}

void advanceShakeAxis(ShakeAxis &axis, const ShakeTiming &timing) {
    // The drift uses the speed and direction of the running interval.
    axis.position = axis.speed * axis.direction + axis.position;
    axis.countdown = axis.countdown - timing.step;
    if (axis.countdown < 0.0f) {
        const float d = axis.position - 0.5f;
        axis.position = (0.5f + d) + ((2.0f * timing.jumpAmount) * nextRnd()) * (-d);
        axis.countdown = (timing.intervalMax - timing.intervalMin) * nextRnd() + timing.intervalMin;
        if (nextRnd() > 0.3f) axis.direction = -axis.direction;
        const float rnd = nextRnd();
        // An interval of length 0 (shortest interval 0 and an interval draw
        // of 0) has no drift: dividing by it would make the speed, and from
        // then on the position, infinite or NaN for good. A quotient that
        // overflows (a denormal shortest interval) is held at the largest
        // float, which the hold below turns into the same jump to an end.
        const float quotient =
            axis.countdown > 0.0f ? std::min(timing.step / axis.countdown, std::numeric_limits<float>::max()) : 0.0f;
        axis.speed = (quotient * 0.5f) * rnd;
    }
    if (axis.position > 1.0f) {
        axis.position = 1.0f;
        axis.direction = -1.0f;
    }
    if (axis.position < 0.0f) {
        axis.position = 0.0f;
        axis.direction = 1.0f;
    }
}

float edgeFitFactor(float width, float height, float px, float py, float hx, float hy) {
    float f = 1.0f;
    if (px < 0.0f) f = std::min(f, hx / (hx - px));
    if (px > width) f = std::min(f, hx / ((px - width) + hx));
    if (py < 0.0f) f = std::min(f, hy / (hy - py));
    if (py > height) f = std::min(f, hy / ((py - height) + hy));
    return f;
}

WarpWalk nextLensJoltWalk(PluginInstance *instance, int width, int height) {
    LensJoltInstance *e = effectOf<LensJoltInstance>(instance);
    const float W = (float)width, H = (float)height;
    const float shake = paramValue(instance, lensJoltShakeAmount);
    const ShakeTiming timing = shakeTimingOf(instance);

    // Draw 1: the jitter zooms in and damps the three walks.
    const float jitter = (0.2f * shake) * nextRnd();
    const float amplitude = 0.5f - jitter;
    const float zoom = 1.0f - jitter;
    const float rotScale = (0.4f * amplitude) * paramValue(instance, lensJoltRotationAmount);
    const float sideScale = paramValue(instance, lensJoltSidewaysAmount) * amplitude;
    const float upScale = amplitude * paramValue(instance, lensJoltUpDownAmount);

    advanceShakeAxis(e->rotationAxis, timing);
    advanceShakeAxis(e->sidewaysAxis, timing);
    advanceShakeAxis(e->upDownAxis, timing);

    const float p = e->rotationAxis.position - 0.5f;
    const float angle = wrapAngle((float)(((double)rotScale * kPi) * (double)p));
    const float S = std::sin(angle), C = std::cos(angle);
    const float cx = ((sideScale * zoom) * (e->sidewaysAxis.position - 0.5f) + 0.5f) * W;
    const float cy = ((upScale * zoom) * (e->upDownAxis.position - 0.5f) + 0.5f) * H;

    // Draws 2 and 3: the whole-pixel jolt, growing with the square of the
    // amount. Non-negative and below the frame size, so trunc is exact.
    const float jx = std::trunc((((0.2f * W) * shake) * (0.4f * shake)) * nextRnd());
    const float jy = std::trunc((((0.2f * H) * shake) * (0.4f * shake)) * nextRnd());

    const float hw = zoom * (0.5f * W), hh = zoom * (0.5f * H);
    const float wx[4] = {jx - hw, jx + hw, jx - hw, jx + hw};  // P00, P10, P01, P11
    const float wy[4] = {jy - hh, jy - hh, jy + hh, jy + hh};
    float X[4], Y[4];
    bool outside = false;
    for (int k = 0; k < 4; ++k) {
        X[k] = (C * wx[k] + cx) + S * wy[k];
        Y[k] = (cy - S * wx[k]) + C * wy[k];
        outside = outside || X[k] < 0.0f || Y[k] < 0.0f || X[k] > W || Y[k] > H;
    }
    if (outside) {
        const float hx = 0.5f * W, hy = 0.5f * H;
        float m = 1.0f;
        for (int k = 0; k < 4; ++k) m = std::min(m, edgeFitFactor(W, H, X[k], Y[k], hx, hy));
        for (int k = 0; k < 3; ++k) {
            X[k] = (X[k] - 0.5f * W) * m + 0.5f * W;
            Y[k] = (Y[k] - 0.5f * H) * m + 0.5f * H;
        }
    }
    const WarpCorners corners = {X[0], Y[0], X[1], Y[1], X[2], Y[2]};
    return buildWarpWalk(corners, width, height, 12.0 * (double)width, 12.0 * (double)height);
}

uint32_t createLensJolt(PluginInstance *instance) {
    LensJoltInstance *e = effectOf<LensJoltInstance>(instance);
    const int width = instanceWidth(instance), height = instanceHeight(instance);
    const size_t bytes = frameBytes(width, height, instanceBytesPerPixel(instance));
    e->workFrame = bytes ? (uint8_t *)allocZeroed(bytes, 1) : nullptr;
    e->columnWrap = (uint16_t *)allocZeroed(kWrapTableSize, sizeof(uint16_t));
    e->rowWrap = (uint16_t *)allocZeroed(kWrapTableSize, sizeof(uint16_t));
    if (!e->workFrame || !e->columnWrap || !e->rowWrap) return FF_FAIL;
    fillWideWrapTable(e->columnWrap, width, false);
    fillWideWrapTable(e->rowWrap, height, false);
    const ShakeAxis rest = {1.0f, 0.0f, 0.0f, 0.0f};
    e->rotationAxis = e->sidewaysAxis = e->upDownAxis = rest;
    return FF_SUCCESS;
}

void releaseLensJolt(PluginInstance *instance) {
    LensJoltInstance *e = effectOf<LensJoltInstance>(instance);
    if (!e) return;
    freeBuffer(e->workFrame);
    e->workFrame = nullptr;
    freeBuffer(e->columnWrap);
    e->columnWrap = nullptr;
    freeBuffer(e->rowWrap);
    e->rowWrap = nullptr;
}

uint32_t processLensJolt(PluginInstance *instance, MultiFrame *frames) {
    LensJoltInstance *e = effectOf<LensJoltInstance>(instance);
    const FrameRecord *input = frames->inputs[0];
    FrameRecord *output = frames->outputs[0];
    const int width = instanceWidth(instance), height = instanceHeight(instance);
    const int bpp = input->bytesPerPixel;
    // 3 and 4 are the instance's own size (checked before we run); a host
    // record of any other size would be walked past its end. Refused before
    // any draw, so the walks and the generator stay as they were.
    if (!frameRecordsMatchInstance(instance, frames)) return FF_FAIL;

    const WarpWalk walk = nextLensJoltWalk(instance, width, height);
    const int alphaModeIndex = (int)(2.0f * paramValue(instance, lensJoltAlphaMode));
    const bool keepAlpha = alphaModeIndex < 2;
    const int amount = (int)(paramValue(instance, lensJoltFxAmount) * 255.0f);

    // At full amount both compositing types give the view's colour bytes
    // exactly, so the view goes straight into the output and only the alpha
    // byte is taken from the input (or made opaque). Otherwise each block
    // of rows is mixed as soon as its view is done: the mix works byte by
    // byte, so the blocks give the bytes of one mix over the frame. Records
    // that share memory (a host's frame set) are mixed once every row of
    // the view has been read from the input.
    const size_t rowBytes = (size_t)width * bpp;
    const size_t bytes = rowBytes * height;
    const bool separate = !buffersOverlap(input->data, output->data, bytes);
    const bool direct = amount == 255 && separate;
    uint8_t *view = direct ? output->data : e->workFrame;

    const WideWalkSource source = {input->data, width, height, e->columnWrap, e->rowWrap, false};
    const int blocks = rowBlockCount(height);
    parallelFor(blocks, 0, [&](int b) {
        const int rowBegin = rowBlockBegin(b), rowEnd = rowBlockEnd(b, height);
        sampleWideWalkRows(walk, source, view, bpp, rowBegin, rowEnd);
        const size_t offset = rowBytes * rowBegin;
        if (direct && bpp == 4) {
            setAlphaBytes(view + offset, keepAlpha ? input->data + offset : nullptr,
                          (size_t)width * (size_t)(rowEnd - rowBegin));
        } else if (!direct && separate) {
            fxMix(FxMixForm::alphaSwitch, output->data + offset, input->data + offset, view + offset, width,
                  rowEnd - rowBegin, bpp, amount, keepAlpha ? 1 : 0, alphaOver, alphaPlus, 1);
        }
    });
    if (!separate)
        fxMix(FxMixForm::alphaSwitch, output->data, input->data, view, width, height, bpp, amount, keepAlpha ? 1 : 0,
              alphaOver, alphaPlus, 1);
    return FF_SUCCESS;
}
