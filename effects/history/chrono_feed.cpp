// The feed stage of ChronoSlip4: instead of overwriting its ring slot, the
// input is blended into it with a weight looked up by the pixel's
// brightness in a 512-entry table shaped by the four feed controls.
#include "effects/history/chrono_effects.h"

#include "framework/effect_math.h"

#include <cmath>

void primeFeedCache(FeedCache *cache) {
    // Clamped parameters lie in [0, 1] and modes in 0..2: never equal.
    cache->cachedFeedStart = -1.0f;
    cache->cachedFeedStop = -1.0f;
    cache->cachedFeedStrength = -1.0f;
    cache->cachedFeedMode = -1;
}

namespace {

struct FeedLevels {
    int32_t level;  // trunc(1024 x strength), 0..1024
    int32_t gain;   // distance of level from the nearer end
};

// The weight curve bends down toward 0 below the middle strength and up
// toward 255 from it on.
int32_t feedScale(const FeedLevels &levels, int32_t value) {
    int32_t scaled = (value * levels.gain) >> 10;
    if (levels.level >= 512) scaled = 255 - scaled;
    return scaled < 0 ? 0 : scaled > 255 ? 255 : scaled;
}

}  // namespace

bool buildFeedTable(FeedCache *cache, int16_t *feedTable, const FeedShape *shape) {
    int32_t feedMode = (int32_t)(shape->rampMode / 0.33333334f);
    if (feedMode < 0) feedMode = 0;
    if (feedMode >= 3) feedMode = 2;
    if (feedMode == cache->cachedFeedMode && shape->rampStart == cache->cachedFeedStart &&
        shape->rampStop == cache->cachedFeedStop && shape->strength == cache->cachedFeedStrength)
        return false;
    cache->cachedFeedMode = feedMode;
    cache->cachedFeedStart = shape->rampStart;
    cache->cachedFeedStop = shape->rampStop;
    cache->cachedFeedStrength = shape->strength;

    const float lower = shape->rampStart < shape->rampStop ? shape->rampStart : shape->rampStop;
    const float upper = shape->rampStart < shape->rampStop ? shape->rampStop : shape->rampStart;
    const int32_t feedLow = (int32_t)(lower * 512.0f);
    const int32_t feedHigh = (int32_t)(upper * 512.0f);
    FeedLevels levels;
    levels.level = (int32_t)(1024.0f * shape->strength);
    levels.gain = levels.level < 512 ? levels.level : 1024 - levels.level;
    const int32_t feedOuter = feedScale(levels, 255);

    for (int e = 0; e < kFeedTableSize; ++e) feedTable[e] = 255;
    if (feedMode == 0) {
        for (int e = 0; e < kFeedTableSize; ++e) feedTable[e] = (int16_t)feedOuter;
    } else if (feedHigh > feedLow) {
        // The step is formed only when there is a ramp to walk: equal ends
        // would divide by zero.
        const float step = -255.0f / (float)(feedHigh - feedLow);
        // K is accumulated entry by entry; a closed form rounds differently.
        float k = 255.0f;
        for (int32_t e = feedLow; e < feedHigh; ++e) {
            int32_t value;
            if (feedMode == 1)
                value = (int32_t)k;
            else
                value = (int32_t)(std::cos(kPi * (double)k / 255.0) * 128.0 + 128.0);
            feedTable[e] = (int16_t)feedScale(levels, value);
            k = k + step;
        }
    }
    for (int32_t e = feedHigh; e < kFeedTableSize; ++e) feedTable[e] = (int16_t)(255 - feedOuter);
    return true;
}

namespace {

// h moved toward i by weight / 256, flooring; never passes i.
inline uint8_t feedByte(int32_t h, int32_t i, int32_t weight) { return (uint8_t)(h + (((i - h) * weight) >> 8)); }

// All four bytes fed; the alpha byte toward the input's alpha, or toward
// opaque when OpaqueTarget.
template <bool OpaqueTarget> void feedPixels4(const FeedJob &job, size_t begin, size_t end) {
    for (size_t p = begin; p < end; ++p) {
        const uint8_t *in = job.input + 4 * p;
        uint8_t *h = job.slot + 4 * p;
        const int32_t w = job.weightOfLuma[pixelLuma(in)];
        h[0] = feedByte(h[0], in[0], w);
        h[1] = feedByte(h[1], in[1], w);
        h[2] = feedByte(h[2], in[2], w);
        h[3] = feedByte(h[3], OpaqueTarget ? 255 : in[3], w);
    }
}

// Colour bytes fed, the slot made opaque.
void feedPixels4Opaque(const FeedJob &job, size_t begin, size_t end) {
    for (size_t p = begin; p < end; ++p) {
        const uint8_t *in = job.input + 4 * p;
        uint8_t *h = job.slot + 4 * p;
        const int32_t w = job.weightOfLuma[pixelLuma(in)];
        h[0] = feedByte(h[0], in[0], w);
        h[1] = feedByte(h[1], in[1], w);
        h[2] = feedByte(h[2], in[2], w);
        h[3] = 255;
    }
}

void feedPixels3(const FeedJob &job, size_t begin, size_t end) {
    for (size_t p = begin; p < end; ++p) {
        const uint8_t *in = job.input + 3 * p;
        uint8_t *h = job.slot + 3 * p;
        const int32_t w = job.weightOfLuma[pixelLuma(in)];
        h[0] = feedByte(h[0], in[0], w);
        h[1] = feedByte(h[1], in[1], w);
        h[2] = feedByte(h[2], in[2], w);
    }
}

void feedRows(const void *job, int rowBegin, int rowEnd) {
    const FeedJob *feed = static_cast<const FeedJob *>(job);
    feed->pixels(*feed, (size_t)rowBegin * feed->rowPixels, (size_t)rowEnd * feed->rowPixels);
}

}  // namespace

RingStore feedStore(FeedJob *feed, RowCopyJob *copy, HistoryRing *ring, const HistoryFrame *frame,
                    const int16_t *feedTable, float strength, float feedAlpha) {
    if (strength == 0.0f) return RingStore{nullptr, nullptr};
    if (strength == 1.0f) return plainStore(copy, ring, frame);
    feed->input = frame->input;
    feed->slot = ring->historyBuffer[ring->writeIndex];
    feed->rowPixels = (size_t)frame->width;
    const int32_t feedAlphaLevel = (int32_t)(1024.0f * feedAlpha);
    for (int luma = 0; luma < 256; ++luma) {
        const int32_t entry = feedTable[2 * luma];
        feed->weightOfLuma[luma] = feedAlphaLevel == 0 ? entry : (entry * feedAlphaLevel) >> 10;
    }
    if (frame->bytesPerPixel == 3)
        feed->pixels = feedPixels3;
    else if (feedAlphaLevel == 0)
        feed->pixels = feedPixels4Opaque;
    else if (frame->alphaModeIndex == 2)
        feed->pixels = feedPixels4<true>;
    else
        feed->pixels = feedPixels4<false>;
    return RingStore{feedRows, feed};
}

void feedHistory(HistoryRing *ring, const HistoryFrame *frame, const int16_t *feedTable, float strength,
                 float feedAlpha) {
    FeedJob feed;
    RowCopyJob copy;
    const RingStore store = feedStore(&feed, &copy, ring, frame, feedTable, strength, feedAlpha);
    if (store.rows) store.rows(store.job, 0, frame->height);
}
