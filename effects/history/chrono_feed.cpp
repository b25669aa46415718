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

// Pixels per step of the blend: their weights are looked up first, then
// their bytes are blended in one loop the compiler vectorises.
constexpr size_t kFeedChunk = 256;

enum FeedAlpha {
    feedAlphaToInput,   // the alpha byte fed toward the input's alpha
    feedAlphaToOpaque,  // ... toward 255
    feedAlphaSetOpaque  // colour bytes fed, the alpha byte set to 255
};

// Each byte h moves toward its target i by the pixel's weight w / 256,
// flooring: h + ((i - h) w >> 8), which is (h (256 - w) + i w) >> 8
// exactly (h 256 is a whole multiple of 256). With w at most 256 that sum
// is at most 255 x 256, so it is worked in 16-bit lanes.
template <int Bpp, FeedAlpha Alpha> void feedPixels(const FeedJob &job, size_t begin, size_t end) {
    uint16_t weights[kFeedChunk * Bpp];
    for (size_t first = begin; first < end; first += kFeedChunk) {
        const size_t count = end - first < kFeedChunk ? end - first : kFeedChunk;
        const uint8_t *in = job.input + first * Bpp;
        uint8_t *h = job.slot + first * Bpp;
        for (size_t p = 0; p < count; ++p) {
            const uint16_t w = (uint16_t)job.weightOfLuma[pixelLuma(in + p * Bpp)];
            for (int c = 0; c < Bpp; ++c) weights[p * Bpp + c] = w;
        }
        const size_t bytes = count * Bpp;
        for (size_t k = 0; k < bytes; ++k) {
            const bool alphaByte = Bpp == 4 && (k & 3u) == 3u;
            const uint16_t target = Alpha == feedAlphaToOpaque && alphaByte ? (uint16_t)255 : (uint16_t)in[k];
            const uint16_t w = weights[k];
            const uint16_t sum = (uint16_t)((uint16_t)(h[k] * (256u - w)) + (uint16_t)(target * w));
            const uint8_t fed = (uint8_t)(sum >> 8);
            h[k] = Alpha == feedAlphaSetOpaque && alphaByte ? (uint8_t)255 : fed;
        }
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
        feed->pixels = feedPixels<3, feedAlphaToInput>;
    else if (feedAlphaLevel == 0)
        feed->pixels = feedPixels<4, feedAlphaSetOpaque>;
    else if (frame->alphaModeIndex == 2)
        feed->pixels = feedPixels<4, feedAlphaToOpaque>;
    else
        feed->pixels = feedPixels<4, feedAlphaToInput>;
    return RingStore{feedRows, feed};
}

void feedHistory(HistoryRing *ring, const HistoryFrame *frame, const int16_t *feedTable, float strength,
                 float feedAlpha) {
    FeedJob feed;
    RowCopyJob copy;
    const RingStore store = feedStore(&feed, &copy, ring, frame, feedTable, strength, feedAlpha);
    if (store.rows) store.rows(store.job, 0, frame->height);
}
