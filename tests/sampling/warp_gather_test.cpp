// The row gather of the feedback effects against the per-pixel walk
// (walkSourceIndex): random and built walks, both wrap rules, both sample
// sizes, odd frame sizes and rows taken in pieces that start mid-row.
#include "effects/feedback/feedback_common.h"
#include "effects/sampling/warp_gather.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

// A frame of distinct samples of both sizes and the wrap tables of both
// rules, built once per frame size.
struct GatherFrame {
    int width, height;
    std::vector<uint32_t> pixels;
    std::vector<uint16_t> samples;
    std::vector<uint32_t> tables[2];  // modulo, subtract: columns, then rows

    // Each buffer holds one sample more than the frame. The multipliers are odd, so every k of
    // these frame sizes gets its own value, and a wrong index shows up as a wrong sample.
    GatherFrame(int w, int h) : width(w), height(h), pixels((size_t)w * h + 1), samples((size_t)w * h + 1) {
        for (size_t k = 0; k < pixels.size(); ++k) pixels[k] = (uint32_t)(k * 2654435761u + 1);
        for (size_t k = 0; k < samples.size(); ++k) samples[k] = (uint16_t)(k * 40503u + 1);
        for (WrapRule rule : {WrapRule::modulo, WrapRule::subtract}) {
            std::vector<uint32_t> &t = tables[(int)rule];
            // The column table fills the first kWrapTableEntries slots and the row table follows
            // it.
            t.resize(2 * kWrapTableEntries);
            fillWrapTable(t.data(), rule, w);
            fillWrapTable(t.data() + kWrapTableEntries, rule, h);
        }
    }
    // The dummy argument picks the buffer by sample type.
    const std::vector<uint32_t> &of(uint32_t) const { return pixels; }
    const std::vector<uint16_t> &of(uint16_t) const { return samples; }
};

// Gathers every row in pieces of `piece` samples, each piece started from the walk's accumulators
// at its first pixel. Each sample is then checked against the one that walkSourceIndex picks.
template <class Sample>
void expectRowsMatchWalk(const GatherFrame &f, const WarpWalk32 &walk, WrapRule rule, int piece, const char *what) {
    const std::vector<Sample> &samples = f.of(Sample());
    const std::vector<uint32_t> &tables = f.tables[(int)rule];
    const WarpGatherSource<Sample> source = {samples.data(), f.width, f.height, tables.data(),
                                             tables.data() + kWrapTableEntries, rule};
    std::vector<Sample> row((size_t)f.width);
    for (int j = 0; j < f.height; ++j) {
        for (int x = 0; x < f.width; x += piece) {
            // The last piece of a row is cut short: width 160 in pieces of 37 ends with a piece of
            // 12.
            const int n = std::min(piece, f.width - x);
            gatherWarpedRow(source, walkAccumulator(walk.originX, walk.stepRowX, walk.stepColX, j, x),
                            walkAccumulator(walk.originY, walk.stepRowY, walk.stepColY, j, x), walk.stepColX,
                            walk.stepColY, n, row.data() + x);
        }
        for (int i = 0; i < f.width; ++i) {
            const Sample expected = samples[walkSourceIndex(walk, i, j, rule, f.width, f.height)];
            ASSERT_EQ(expected, row[i]) << what << " " << f.width << "x" << f.height << " rule " << (int)rule
                                        << " sample bytes " << sizeof(Sample) << " pixel " << i << "," << j;
        }
    }
}

// Runs both wrap rules, whole rows and 37-wide pieces, and both sample sizes.
void expectWalk(const GatherFrame &f, const WarpWalk32 &walk, const char *what) {
    for (WrapRule rule : {WrapRule::modulo, WrapRule::subtract})
        for (int piece : {f.width, 37}) {
            expectRowsMatchWalk<uint32_t>(f, walk, rule, piece, what);
            expectRowsMatchWalk<uint16_t>(f, walk, rule, piece, what);
        }
}

// One-pixel frames, a single row or column, odd sizes, a width above 4096 and a tall narrow frame.
const int kSizes[][2] = {{1, 1}, {7, 1}, {1, 7}, {37, 23}, {160, 90}, {4097, 3}, {9, 300}};

TEST(WarpGather, BuiltWalksIncludingExtremeScaleAndRotation) {
    const float scales[] = {-1.0f, 0.0f, 0.5f, 0.96f, 1.0f, 1.004f, 2.3f, 3.0f};
    const float angles[] = {0.0f, 0.01f, 0.5235988f, 3.1415927f, 5.7595863f};
    for (const auto &size : kSizes) {
        const int w = size[0], h = size[1];
        const GatherFrame frame(w, h);
        for (float sX : scales)
            for (float theta : angles)
                for (int corner = 0; corner < 2; ++corner) {
                    // Corner 0 turns about the middle without wobble; corner 1 turns about the
                    // top-left with wobble 20.
                    const float ox = corner ? 0.0f : 0.5f * w, oy = corner ? 0.0f : 0.5f * h;
                    // Scale 0.5 is paired with 3 vertically, so that the axes differ.
                    const float sY = sX == 0.5f ? 3.0f : sX;
                    expectWalk(frame, feedbackWalk(sX, sY, theta, ox, oy, corner * 20, w, h), "built walk");
                }
    }
}

TEST(WarpGather, RandomWalks) {
    std::mt19937 rng(2024);
    for (const auto &size : kSizes) {
        const GatherFrame frame(size[0], size[1]);
        for (int trial = 0; trial < 40; ++trial) {
            auto draw = [&rng] { return (uint32_t)rng(); };
            // Six 32-bit words drawn with any value.
            WarpWalk32 walk = {draw(), draw(), draw(), draw(), draw(), draw()};
            // Small steps (long stretches), unrotated rows and zero steps
            // as often as wild ones.
            if (trial % 4 == 1) {
                // Column steps within about 3 pixels horizontally and about a third of a pixel
                // vertically.
                walk.stepColX = (uint32_t)((int32_t)(rng() % 400000) - 200000);
                walk.stepColY = (uint32_t)((int32_t)(rng() % 40000) - 20000);
            }
            if (trial % 4 == 2) {
                walk.stepColX = (uint32_t)((int32_t)(rng() % 140000) - 70000);
                // Unrotated rows: a row's samples never leave one source row.
                walk.stepColY = 0;
            }
            // No horizontal step, so every pixel of a row reads the same column.
            if (trial % 8 == 3) walk.stepColX = 0;
            expectWalk(frame, walk, "random walk");
        }
    }
}

}  // namespace
