// The history ring shared by the time-displacement effects: a ring of past
// input frames written at a fractional position, read back a global delay
// behind it (and per pixel, by brightness) into a time-displaced picture,
// and a feedback frame that accumulates that picture.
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
// Pixel loops of smaller frames run on the calling thread.
constexpr size_t kParallelMinimumPixels = 32768;


// Per-brightness read-back: the slot each luma reads from, as byte
// pointers. delayOfLuma[l] is the delay in slots behind baseReadIndex,
// 0 to N.
struct LumaWarp {
    const uint8_t *slotOfLuma[256];
};
void buildLumaWarp(LumaWarp *warp, const HistoryRing *ring, int32_t baseReadIndex, const int16_t delayOfLuma[256]);

// The store step of a frame for rows [rowBegin, rowEnd): what goes into
// slot writeIndex. A null `rows` stores nothing.
struct RingStore {
    void (*rows)(const void *job, int rowBegin, int rowEnd);
    const void *job;
};
// The plain store: rows of the input copied into slot writeIndex. `job`
// must outlive the frame's pass.
struct RowCopyJob {
    const uint8_t *source;
    uint8_t *destination;
    size_t rowBytes;
};
RingStore plainStore(RowCopyJob *job, HistoryRing *ring, const HistoryFrame *frame);

// Mix amounts and the feedback mix's form and types of a frame.
struct RingMix {
    int feedbackAmount;
    int fxAmount;
    FxMixForm feedbackForm;
    int feedbackType3, feedbackType4;
};

// Steps 2 and 4 to 6 of a frame in one pass over row blocks: store the
// input, assemble the warp (by `warp`; a null `warp` takes the base slot
// itself as the warp frame), mix it into feedbackFrame and mix that over
// the input into the output. Every step reads and writes only the pixels
// of its block (the warp reads a slot at the pixel it makes, the mixes
// work byte by byte), so the bytes are those of the steps run one after
// the other over whole frames, whatever the blocks or threads. The warp
// is made and mixed a few hundred pixels at a time in a buffer of the
// calling thread and never as a whole frame: its alpha (the alpha rule)
// would reach no result, as both mixes keep their first frame's alpha.
void runHistoryFrame(HistoryRing *ring, const HistoryFrame *frame, const RingStore &store, const LumaWarp *warp,
                     const RingMix &mix);
