// The feed stage of OrvChronoSlip4: its weight table and the blend into
// the ring slot.
#include "ring_support.h"

#include <cmath>

namespace {

// Builds from a freshly primed cache into a table filled with -1, so an entry the build skips
// shows up as -1 rather than as a plausible weight. The first build after priming is expected to
// report a rebuild.
std::vector<int16_t> feedTableFor(FeedShape shape) {
    FeedCache cache;
    primeFeedCache(&cache);
    std::vector<int16_t> table(kFeedTableSize, -1);
    EXPECT_TRUE(buildFeedTable(&cache, table.data(), &shape));
    return table;
}

// Each run names an inclusive range of entries and the one value they all hold. The expected
// values fit strength × 256 truncated inside the ramp (0.3 gives 76.8, so 76; 0.75 gives 192) and
// 255 minus that past the stop (179, 63). The stop falls at 0.28 × 512 ≈ 143.4, so entries 0 to
// 142 lie inside it. Entries before a later start hold 255, as "mid ramp" shows with 0.25 × 512 =
// 128.
TEST(FeedTable, WorkedValues) {
    struct Run {
        int first, last, value;
    };
    struct Case {
        const char *name;
        FeedShape shape;  // start, stop, mode, strength
        std::vector<Run> runs;
    };
    const Case cases[] = {
        {"defaults", {0.0f, 0.28f, 0.0f, 0.3f}, {{0, 142, 76}, {143, 511, 179}}},
        {"linear", {0.0f, 0.28f, 0.5f, 0.3f}, {{0, 0, 76}, {71, 71, 38}, {142, 142, 0}, {143, 511, 179}}},
        {"cosine", {0.0f, 0.28f, 1.0f, 0.3f}, {{0, 0, 0}, {71, 71, 37}, {142, 142, 76}, {143, 511, 179}}},
        {"strong flat", {0.0f, 0.28f, 0.0f, 0.75f}, {{0, 142, 192}, {143, 511, 63}}},
        {"strong linear", {0.0f, 0.28f, 0.5f, 0.75f}, {{0, 0, 192}, {142, 142, 255}, {143, 511, 63}}},
        {"mid ramp", {0.25f, 0.75f, 0.5f, 0.3f}, {{0, 127, 255}, {128, 128, 76}, {383, 383, 0}, {384, 511, 179}}},
        {"mid cosine", {0.25f, 0.75f, 0.9f, 0.3f}, {{0, 127, 255}, {128, 128, 0}, {383, 383, 76}, {384, 511, 179}}},
        {"ends equal", {0.3f, 0.3f, 0.5f, 0.3f}, {{0, 152, 255}, {153, 511, 179}}},
        {"ends equal cosine", {0.3f, 0.3f, 1.0f, 0.3f}, {{0, 152, 255}, {153, 511, 179}}},
        {"weakest", {0.0f, 0.28f, 0.0f, 0.0005f}, {{0, 142, 0}, {143, 511, 255}}},
        // K accumulated entry by entry: 203.99995 at entry 11 (a closed
        // form gives 204, hence 61, and 15 at entry 44).
        {"accumulated", {0.0f, 0.107421875f, 0.5f, 0.3f}, {{11, 11, 60}, {44, 44, 14}, {55, 511, 179}}},
    };
    // SCOPED_TRACE labels any failure with the case name, and the streamed entry index tells which
    // entry in the run failed.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<int16_t> table = feedTableFor(c.shape);
        for (const Run &run : c.runs)
            for (int e = run.first; e <= run.last; ++e) ASSERT_EQ(table[e], run.value) << "entry " << e;
    }
}

// Mode values split at thirds: 0.3333333 still gives the flat table, 0.33333334 (the float nearest
// 1/3) gives the linear one, and 0.6666667 already gives the cosine one. Swapping start and stop
// gives the same table, so the ends may arrive in either order.
TEST(FeedTable, ModeBoundariesOrderOfEndsAndRebuilds) {
    const std::vector<int16_t> flat = feedTableFor({0.0f, 0.28f, 0.0f, 0.3f});
    const std::vector<int16_t> linear = feedTableFor({0.0f, 0.28f, 0.5f, 0.3f});
    const std::vector<int16_t> cosine = feedTableFor({0.0f, 0.28f, 1.0f, 0.3f});
    EXPECT_EQ(feedTableFor({0.0f, 0.28f, 0.3333333f, 0.3f}), flat);
    EXPECT_EQ(feedTableFor({0.0f, 0.28f, 0.33333334f, 0.3f}), linear);
    EXPECT_EQ(feedTableFor({0.0f, 0.28f, 0.6666667f, 0.3f}), cosine);
    EXPECT_EQ(feedTableFor({0.75f, 0.25f, 0.5f, 0.3f}), feedTableFor({0.25f, 0.75f, 0.5f, 0.3f}));

    // A change of any input rebuilds; a mode value that lands on the same
    // mode does not need to.
    FeedCache cache;
    primeFeedCache(&cache);
    std::vector<int16_t> table(kFeedTableSize);
    FeedShape shape = {0.0f, 0.28f, 0.1f, 0.3f};
    EXPECT_TRUE(buildFeedTable(&cache, table.data(), &shape));
    shape.rampMode = 0.2f;
    EXPECT_FALSE(buildFeedTable(&cache, table.data(), &shape));
    // The changes add up, leaving start 0.125, stop 0.405 and strength 0.425 while the mode stays
    // at 0.2. Each step must still report a rebuild.
    for (float FeedShape::*field : {&FeedShape::rampStart, &FeedShape::rampStop, &FeedShape::strength}) {
        shape.*field += 0.125f;
        EXPECT_TRUE(buildFeedTable(&cache, table.data(), &shape));
    }
    shape.rampMode = 0.5f;
    EXPECT_TRUE(buildFeedTable(&cache, table.data(), &shape));
    // The table the cache rebuilt in place must equal one built from scratch, so rebuilding one
    // input at a time leaves no stale entries.
    EXPECT_EQ(table, feedTableFor(shape));
}

// The blend against a scalar reference written from the formulas, over
// pixel size, "Feed Alpha" (0: unscaled weights and an opaque slot; 0.001:
// weights of 0) and the alpha mode (2: alpha fed toward opaque).
TEST(FeedHistory, MatchesAScalarReference) {
    const int w = 40, h = 30;
    // The second table is a cosine ramp from 0.1 to 0.9 at strength 0.75. Its entry 0 lies before
    // the start, so table[0] in the trace tells the two tables apart (76 against 255).
    const std::vector<int16_t> tables[] = {feedTableFor({0.0f, 0.28f, 0.0f, 0.3f}),
                                           feedTableFor({0.1f, 0.9f, 1.0f, 0.75f})};
    for (int bpp : {3, 4})
        for (float feedAlpha : {0.0f, 0.001f, 0.5f, 1.0f})
            for (int alphaMode : {0, 1, 2})
                for (const std::vector<int16_t> &table : tables) {
                    SCOPED_TRACE(testing::Message() << "bpp " << bpp << " feed alpha " << feedAlpha << " mode "
                                                    << alphaMode << " table " << table[0]);
                    const size_t bytes = (size_t)w * h * bpp;
                    const std::vector<uint8_t> input = noiseFrame(bytes, 11), before = noiseFrame(bytes, 12);
                    std::vector<uint8_t> slot = before;
                    // ring{} zeroes every other field, so the one-slot ring is fed at slot 0.
                    uint8_t *slots[1] = {slot.data()};
                    HistoryRing ring{};
                    ring.historyLength = 1;
                    ring.historyBuffer = slots;
                    HistoryFrame frame{input.data(), nullptr, w, h, bpp, bytes, 0, alphaMode};
                    feedHistory(&ring, &frame, table.data(), 0.3f, feedAlpha);

                    // Feed alpha is scaled to 1024ths: 0.5 gives 512, and 0.001 gives 1.024,
                    // truncated to 1, so 255 × 1 / 1024 brings every weight to 0. Level 0 is its
                    // own case, with unscaled weights.
                    const int level = (int)(1024.0f * feedAlpha);
                    for (size_t p = 0; p < (size_t)w * h; ++p) {
                        const uint8_t *in = &input[p * bpp], *old = &before[p * bpp];
                        // The mean of the three colour bytes is truncated and doubled, so only
                        // even entries 0 to 510 are read. For example, 10, 20 and 31 give 20,
                        // which reads entry 40.
                        const int entry = table[2 * ((in[0] + in[1] + in[2]) / 3)];
                        const int weight = level == 0 ? entry : entry * level / 1024;
                        // Moves the old byte toward the new one by weight/256, using floor so that
                        // negative steps round down. For example, old 100, new 0 and weight 76
                        // give −29.69, floored to −30, so 70.
                        auto fed = [&](int from, int to) {
                            return (int)(from + std::floor((double)(to - from) * weight / 256.0));
                        };
                        for (int c = 0; c < 3; ++c) ASSERT_EQ(slot[p * bpp + c], fed(old[c], in[c])) << p;
                        if (bpp == 4) {
                            // At level 0 the alpha byte is always 255. Otherwise it is fed toward
                            // 255 in mode 2, or toward the input's alpha in the other modes.
                            const int alpha = level == 0 ? 255 : fed(old[3], alphaMode == 2 ? 255 : in[3]);
                            ASSERT_EQ(slot[p * 4 + 3], alpha) << p;
                        }
                    }
                }
}

// Strength 0 leaves the slot untouched. At strength 1 the whole slot, alpha included, equals the
// input, even though alpha mode 2 is set.
TEST(FeedHistory, StrengthEndsStoreNothingOrCopy) {
    const int w = 16, h = 12;
    const std::vector<int16_t> table = feedTableFor({0.0f, 0.28f, 0.0f, 0.3f});
    for (int bpp : {3, 4}) {
        const size_t bytes = (size_t)w * h * bpp;
        const std::vector<uint8_t> input = noiseFrame(bytes, 21), before = noiseFrame(bytes, 22);
        for (float strength : {0.0f, 1.0f}) {
            std::vector<uint8_t> slot = before;
            uint8_t *slots[1] = {slot.data()};
            HistoryRing ring{};
            ring.historyLength = 1;
            ring.historyBuffer = slots;
            HistoryFrame frame{input.data(), nullptr, w, h, bpp, bytes, 0, 2};
            feedHistory(&ring, &frame, table.data(), strength, 1.0f);
            EXPECT_EQ(slot, strength == 0.0f ? before : input);
        }
    }
}

}  // namespace

namespace {

// Through the deliverable: the feed uses this frame's alpha mode (2 feeds
// the slot's alpha toward opaque, otherwise toward the input's), so the
// mode is known before the store.
TEST(FeedHistory, DeliverableFeedsAlphaByThisFramesAlphaMode) {
    for (float alphaMode : {1.0f, 0.5f}) {
        Slip slip(orvChronoSlip4, 16, 12, FF_DEPTH_32);
        slip.set("Alpha Mode", alphaMode);
        slip.set("Feed Strength", 0.5f);
        std::vector<uint8_t> input = noiseFrame(slip.frameSize(), 5);
        // Zeroing the input's alpha separates the modes: fed toward the input, the alpha stays 0,
        // while fed toward opaque it rises.
        for (size_t p = 0; p < 16 * 12; ++p) input[p * 4 + 3] = 0;
        slip.run(input);
        const HistoryRing *ring = slip.ring();
        const uint8_t *slot = ring->historyBuffer[ring->writeIndex];
        // This matches the deliverable's defaults (ramp 0 to 0.28, flat mode) at "Feed Strength"
        // 0.5. The default "Feed Alpha" of 1.0 leaves the weights unscaled.
        const std::vector<int16_t> table = feedTableFor({0.0f, 0.28f, 0.0f, 0.5f});
        for (size_t p = 0; p < 16 * 12; ++p) {
            const uint8_t *in = &input[p * 4];
            const int weight = table[2 * ((in[0] + in[1] + in[2]) / 3)];
            // The slot starts with alpha 0, so feeding toward opaque gives (255 × weight) >> 8. An
            // entry of 128 gives 127, and 127 gives 126.
            ASSERT_EQ(slot[p * 4 + 3], alphaMode == 1.0f ? (255 * weight) >> 8 : 0) << p;
        }
    }
}

}  // namespace
