// The history ring shared by the time-displacement effects: a ring of past
// input frames written at a fractional position, read back a global delay
// behind it (and per pixel, by brightness), a work frame that holds the
// time-displaced picture and a feedback frame that accumulates it.
#pragma once

#include "framework/framework.h"

#include <cstddef>
#include <cstdint>

// Ring slots kept when the larger side of the frame is at most 4096 pixels;
// bigger frames keep kHistorySlotsLarge.
constexpr int kHistorySlots = 64;
constexpr int kHistorySlotsLarge = 16;

// Plain data inside the calloc'd instance record; created by
// createHistoryRing, released by releaseHistoryRing.
struct HistoryRing {
    uint8_t *warpFrame;      // this frame's time-displaced picture
    uint8_t *feedbackFrame;  // running mix of the warp frames; its alpha stays 0
    int32_t historyLength;   // N, fixed at creation
    int32_t writeIndex;      // slot holding the current input
    float writePosition;     // fractional slot position, in [0, N]
    uint8_t **historyBuffer; // N slot pointers
    size_t frameSize;        // bytes of one frame at the instance's depth
};

// What one frame works with, computed once after the record check.
struct HistoryFrame {
    const uint8_t *input;
    uint8_t *output;
    int width;
    int height;
    int bytesPerPixel;      // of input record 0; equals the instance's
    size_t frameSize;       // width x height x bytesPerPixel
    int32_t baseReadIndex;  // slot read with no per-pixel delay
    int32_t alphaModeIndex; // 0 input alpha, 1 slot alpha, 2 opaque
};

int historySlotCount(int width, int height);
// FF_SUCCESS, or FF_FAIL when a frame cannot be allocated (whatever was
// allocated stays recorded in `ring` for releaseHistoryRing).
uint32_t createHistoryRing(HistoryRing *ring, int width, int height, int bytesPerPixel);
// Copes with a half-built ring.
void releaseHistoryRing(HistoryRing *ring);

// Value brought into [0, n) by whole multiples of n (-1 -> n - 1).
inline int32_t floorModulo(int32_t value, int32_t n) {
    const int32_t r = value % n;
    return r < 0 ? r + n : r;
}

// Brightness of a pixel: truncated mean of its three colour bytes.
inline int pixelLuma(const uint8_t *pixel) { return (pixel[0] + pixel[1] + pixel[2]) / 3; }

inline int32_t alphaModeIndexOf(float alphaMode) { return (int32_t)(alphaMode * 2.0f); }
// Mix amounts: the parameter times 255, truncated.
inline int mixAmountOf(float value) { return (int)(value * 255.0f); }

// Checks the frame set an effect is handed and fills `frame`'s pointers
// and sizes; false when the records cannot be worked on safely.
bool beginHistoryFrame(const PluginInstance *instance, MultiFrame *frames, HistoryFrame *frame);

// Moves the write position by ("Buffering Speed" - 0.5) x stepFactor slots,
// in single precision, and picks the slot that receives this input.
void advanceWritePosition(HistoryRing *ring, float bufferingSpeed, float stepFactor);
// writeIndex minus trunc(N x delay), brought into [0, N).
int32_t baseReadIndexOf(const HistoryRing *ring, float globalDelay);
// Plain store: the input becomes slot writeIndex.
void storeInput(HistoryRing *ring, const HistoryFrame *frame);
// Pixel loops of smaller frames run on the calling thread.
constexpr size_t kParallelMinimumPixels = 32768;


// Per-brightness read-back: the slot each luma reads from, as byte
// pointers. delayOfLuma[l] is the delay in slots behind baseReadIndex,
// 0 to N.
struct LumaWarp {
    const uint8_t *slotOfLuma[256];
};
void buildLumaWarp(LumaWarp *warp, const HistoryRing *ring, int32_t baseReadIndex, const int16_t delayOfLuma[256]);
// Fills warpFrame: every pixel from the slot its input luma selects, alpha
// by the frame's alpha mode. 3- and 4-byte pixels.
void warpByLuma(HistoryRing *ring, const HistoryFrame *frame, const LumaWarp *warp);

// Steps 5 and 6: feedbackFrame mixed in place with `warped` by the
// feedback amount, then the output = input mixed with feedbackFrame by the
// FX amount (standard types). The feedback mix takes `feedbackForm` and
// its two types.
void mixHistoryOutput(HistoryRing *ring, const HistoryFrame *frame, const uint8_t *warped, int feedbackAmount,
                      int fxAmount, FxMixForm feedbackForm, int feedbackType3, int feedbackType4);
