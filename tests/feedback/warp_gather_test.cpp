// The row gather of the feedback effects against the per-pixel walk
// (walkSourceIndex): random and built walks, both wrap rules, both sample
// sizes, odd frame sizes and rows taken in pieces that start mid-row.
#include "effects/feedback/feedback_common.h"
#include "effects/feedback/warp_gather.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

template <class Sample> void expectRowsMatchWalk(int width, int height, const WarpWalk32 &walk, WrapRule rule,
                                                 int piece, const char *what) {
    std::vector<Sample> samples((size_t)width * height + 1);
    // The multiplier is odd, so the values differ for up to 65536 indices even when truncated to
    // uint16_t; the largest frame here needs 14401 (160x90 plus one), so any wrong index shows as
    // a wrong value.
    for (size_t k = 0; k < samples.size(); ++k) samples[k] = (Sample)(k * 2654435761u + 1);
    // Both wrap tables share one buffer: columns first, built for the width, then rows, built for
    // the height.
    std::vector<uint32_t> tables(2 * kWrapTableEntries);
    fillWrapTable(tables.data(), rule, width);
    fillWrapTable(tables.data() + kWrapTableEntries, rule, height);
    const WarpGatherSource<Sample> source = {samples.data(), width, height, tables.data(),
                                             tables.data() + kWrapTableEntries, rule};
    std::vector<Sample> row((size_t)width);
    for (int j = 0; j < height; ++j) {
        // With piece equal to the width, each row takes one call; with 37 a 160-wide row is cut at
        // 0, 37, 74, 111 and 148, and the last piece has 12 pixels.
        for (int x = 0; x < width; x += piece) {
            const int n = std::min(piece, width - x);
            // Each piece's start comes from walkAccumulator at (x, j), so a piece that starts
            // mid-row must continue exactly where the whole-row walk would be.
            gatherWarpedRow(source, walkAccumulator(walk.originX, walk.stepRowX, walk.stepColX, j, x),
                            walkAccumulator(walk.originY, walk.stepRowY, walk.stepColY, j, x), walk.stepColX,
                            walk.stepColY, n, row.data() + x);
        }
        for (int i = 0; i < width; ++i) {
            // The reference reads through the per-pixel walk with the same rule and frame size, so
            // rows and walk must agree on every pixel.
            const Sample expected = samples[walkSourceIndex(walk, i, j, rule, width, height)];
            ASSERT_EQ(expected, row[i]) << what << " " << width << "x" << height << " rule " << (int)rule
                                        << " sample bytes " << sizeof(Sample) << " pixel " << i << "," << j;
        }
    }
}

// Each walk runs 8 times: both wrap rules, whole rows and 37-pixel pieces, and both sample widths.
void expectWalk(int width, int height, const WarpWalk32 &walk, const char *what) {
    for (WrapRule rule : {WrapRule::modulo, WrapRule::subtract})
        for (int piece : {width, 37}) {
            expectRowsMatchWalk<uint32_t>(width, height, walk, rule, piece, what);
            expectRowsMatchWalk<uint16_t>(width, height, walk, rule, piece, what);
        }
}

const int kSizes[][2] = {{1, 1}, {7, 1}, {1, 7}, {37, 23}, {160, 90}, {4097, 3}, {9, 300}};

TEST(WarpGather, BuiltWalksIncludingExtremeScaleAndRotation) {
    const float scales[] = {-1.0f, 0.0f, 0.5f, 0.96f, 1.0f, 1.004f, 2.3f, 3.0f};
    const float angles[] = {0.0f, 0.01f, 0.5235988f, 3.1415927f, 5.7595863f};
    for (const auto &size : kSizes)
        for (float sX : scales)
            for (float theta : angles)
                for (int corner = 0; corner < 2; ++corner) {
                    const int w = size[0], h = size[1];
                    const float ox = corner ? 0.0f : 0.5f * w, oy = corner ? 0.0f : 0.5f * h;
                    // At 0.5 the vertical scale becomes 3.0, so unequal scales on the two axes are
                    // covered as well.
                    const float sY = sX == 0.5f ? 3.0f : sX;
                    expectWalk(w, h, feedbackWalk(sX, sY, theta, ox, oy, corner * 20, w, h), "built walk");
                }
}

TEST(WarpGather, RandomWalks) {
    // A fixed seed makes every trial repeat the same walks from run to run.
    std::mt19937 rng(2024);
    for (const auto &size : kSizes)
        for (int trial = 0; trial < 40; ++trial) {
            auto draw = [&rng] { return (uint32_t)rng(); };
            WarpWalk32 walk = {draw(), draw(), draw(), draw(), draw(), draw()};
            // Small steps (long stretches), unrotated rows and zero steps
            // as often as wild ones.
            if (trial % 4 == 1) {
                // A signed step in [-200000, 199999] is stored in two's complement; for example, a
                // draw of 10 gives -199990, stored as 4294767306.
                walk.stepColX = (uint32_t)((int32_t)(rng() % 400000) - 200000);
                walk.stepColY = (uint32_t)((int32_t)(rng() % 40000) - 20000);
            }
            if (trial % 4 == 2) {
                walk.stepColX = (uint32_t)((int32_t)(rng() % 140000) - 70000);
                walk.stepColY = 0;
            }
            // Trials 3, 11, 19, 27 and 35 fall outside the two cases above, so each size gets five
            // walks with a zero column step in x.
            if (trial % 8 == 3) walk.stepColX = 0;
            expectWalk(size[0], size[1], walk, "random walk");
        }
}

}  // namespace
