// The four time-displacement effects on the history ring: whole-frame
// delay (ChronoSlip1), brightness-proportional delay (ChronoSlip2), Bezier
// delay ramp (ChronoSlip3) and the ramp with a brightness-keyed feed into
// the ring (ChronoSlip4). Their instance records, parameter slots and the
// hooks the deliverables bind.
#pragma once

#include "effects/history/history_ring.h"

#include <cstdint>

// ---- parameter slots -------------------------------------------------------

enum ChronoSlip1Param {
    slip1TimeDelay,
    slip1BufferingSpeed,
    slip1AlphaMode,
    slip1Feedback,
    slip1FxAmount,
    slip1ParamCount
};

enum ChronoSlip2Param {
    slip2TimeDelay,
    slip2OffsetLuma,
    slip2BufferingSpeed,
    slip2AlphaMode,
    slip2Feedback,
    slip2FxAmount,
    slip2ParamCount
};

// The two ramp deliverables keep the curve points in swapped slots.
enum ChronoSlip3Param {
    slip3GlobalDelay,
    slip3BufferingSpeed,
    slip3RampScale,
    slip3RampValue1,  // 3..6: rampPointsX
    slip3RampPos1 = slip3RampValue1 + 4,  // 7..10: rampPointsY
    slip3Inverse = slip3RampPos1 + 4,
    slip3AlphaMode,
    slip3Feedback,
    slip3FxAmount,
    slip3ParamCount
};

enum ChronoSlip4Param {
    slip4GlobalDelay,
    slip4BufferingSpeed,
    slip4RampScale,
    slip4RampPos1,  // 3..6: rampPointsY
    slip4RampValue1 = slip4RampPos1 + 4,  // 7..10: rampPointsX
    slip4Inverse = slip4RampValue1 + 4,
    slip4FeedRampStart,
    slip4FeedRampStop,
    slip4FeedRampMode,
    slip4FeedStrength,
    slip4FeedAlpha,
    slip4AlphaMode,
    slip4Feedback,
    slip4FxAmount,
    slip4ParamCount
};

// ---- instance records ------------------------------------------------------

struct ChronoSlip1Instance {
    HistoryRing ring;
};

struct ChronoSlip2Instance {
    HistoryRing ring;
};

struct ChronoSlip3Instance {
    HistoryRing ring;
    int16_t delayOffsets[256];  // slots behind baseReadIndex per luma, 0..N
    float rampPointsX[4];
    float rampPointsY[4];
};

// Inputs of the last feed-table build; primed so the first frame builds.
struct FeedCache {
    float cachedFeedStart;
    float cachedFeedStop;
    float cachedFeedStrength;
    int32_t cachedFeedMode;
};

constexpr int kFeedTableSize = 512;

struct ChronoSlip4Instance {
    HistoryRing ring;
    int16_t delayOffsets[256];
    float rampPointsX[4];
    float rampPointsY[4];
    FeedCache feedCache;
    int16_t *feedTable;  // kFeedTableSize weights 0..255; entry 2 x luma
};

// ---- Bezier delay ramp (chrono_ramp_delay.cpp) ------------------------------

struct DelayRamp {
    float rampPointsX[4];  // curve reshaping brightness
    float rampPointsY[4];  // curve giving the fraction of the span
    float globalDelay;
    float rampScale;
    bool inverseRamp;
};

// The 256 per-luma delays of one frame, each 0..historyLength.
void buildDelayOffsets(const DelayRamp *ramp, int historyLength, int16_t delayOffsets[256]);

// ---- feed stage (chrono_feed.cpp) ---------------------------------------------

struct FeedShape {
    float rampStart;  // "Feed Ramp Start"
    float rampStop;   // "Feed Ramp Stop"
    float rampMode;   // "Feed Ramp Mode"
    float strength;   // "Feed Strength"
};

void primeFeedCache(FeedCache *cache);
// Rebuilds `feedTable` unless the cache says it already holds this shape;
// true when it was rebuilt.
bool buildFeedTable(FeedCache *cache, int16_t *feedTable, const FeedShape *shape);

// The feed of one frame: the input blended into slot writeIndex with a
// weight per input luma.
struct FeedJob {
    const uint8_t *input;
    uint8_t *slot;
    int32_t weightOfLuma[256];
    size_t rowPixels;
    void (*pixels)(const FeedJob &job, size_t begin, size_t end);
};

// The store step of ChronoSlip4 for runHistoryFrame: `strength` 0 stores
// nothing, 1 copies (through `copy`), anything between blends the input
// into the slot by brightness (through `feed`).
RingStore feedStore(FeedJob *feed, RowCopyJob *copy, HistoryRing *ring, const HistoryFrame *frame,
                    const int16_t *feedTable, float strength, float feedAlpha);
// The same store over the whole frame at once.
void feedHistory(HistoryRing *ring, const HistoryFrame *frame, const int16_t *feedTable, float strength,
                 float feedAlpha);

// ---- hooks the deliverables bind ----------------------------------------------

uint32_t createChronoSlip1(PluginInstance *instance);
void releaseChronoSlip1(PluginInstance *instance);
uint32_t processChronoSlip1(PluginInstance *instance, MultiFrame *frames);

uint32_t createChronoSlip2(PluginInstance *instance);
void releaseChronoSlip2(PluginInstance *instance);
uint32_t processChronoSlip2(PluginInstance *instance, MultiFrame *frames);

uint32_t createChronoSlip3(PluginInstance *instance);
void releaseChronoSlip3(PluginInstance *instance);
uint32_t processChronoSlip3(PluginInstance *instance, MultiFrame *frames);

uint32_t createChronoSlip4(PluginInstance *instance);
void releaseChronoSlip4(PluginInstance *instance);
uint32_t processChronoSlip4(PluginInstance *instance, MultiFrame *frames);
