// The tile strip: its pieces against values worked by hand and against a
// slow per-byte reference, and the two deliverables through plugMain.
#include "effects/history/tile_strip.h"
#include "ffhost.h"
#include "framework/parallel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// ---- pieces ---------------------------------------------------------------

TEST(TileStripParameters, CountsFlipsAndFeedTruncateAsSpecified) {
    // Each pair is a parameter value and the tile count it must give. The pairs fit two plus the
    // floor of fourteen times the value: 0.18 gives 2.52, so 4; 0.28 gives 3.92, so 5; 1.0 gives
    // 16, the largest count.
    const struct {
        float value;
        int count;
    } counts[] = {{0.0f, 2}, {0.18f, 4}, {0.28f, 5}, {0.49999997f, 8}, {0.5f, 9}, {1.0f, 16}};
    // 0.49999997f gives 8 in double; a single-precision product would give 9.
    for (auto c : counts) EXPECT_EQ(tileCountFromParameter(c.value), c.count) << c.value;

    // A flip is on once the value plus 0.5 reaches 1 in single precision. 0.4999999f plus 0.5f
    // stays just below 1.0f, so that flip stays off.
    const struct {
        float value;
        bool on;
    } flips[] = {{0.0f, false}, {0.1f, false}, {0.4999999f, false}, {0.49999997f, true}, {0.5f, true}, {1.0f, true}};
    // 0.49999997f + 0.5f rounds to 1.0f in single precision.
    for (auto f : flips) EXPECT_EQ(flipFromParameter(f.value), f.on) << f.value;

    // The feed runs from 0 to 256 and is the value times 256, so 256 itself is reachable. In the
    // blend tested below, 256 keeps the older picture whole and 0 takes the new one.
    EXPECT_EQ(feedAmountFromParameter(0.0f), 0);
    EXPECT_EQ(feedAmountFromParameter(0.5f), 128);
    EXPECT_EQ(feedAmountFromParameter(1.0f), 256);
}

TEST(TileStripGrid, FloorsSpansAndSmallOrWideFrames) {
    // Each row gives the frame size and the requested counts, then the expected counts and, per
    // axis, the floored tile size and the span that covers a whole tile. 640 over 3 is 213.33
    // pixels: floor 213, span 214. 480 over 7 is 68.57: floor 68, span 69. A count above the pixel
    // count drops to it, so 16 across on 15 pixels gives 15 tiles. 17 rows over 16 tiles give
    // 1.0625 pixels, so the span is 2.
    const struct {
        int w, h, cx, cy;
        int countX, countY, floorX, spanX, floorY, spanY;
    } cases[] = {
        {640, 480, 5, 5, 5, 5, 128, 128, 96, 96},
        {640, 480, 3, 7, 3, 7, 213, 214, 68, 69},
        // Fewer pixels than tiles: one tile per pixel.
        {8, 8, 16, 16, 8, 8, 1, 1, 1, 1},
        {1, 1, 16, 16, 1, 1, 1, 1, 1, 1},
        {15, 17, 16, 16, 15, 16, 1, 1, 1, 2},
        // 65536 << 16 no longer fits 32 bits; the grid still does.
        {65536, 2, 5, 5, 5, 2, 13107, 13108, 1, 1},
    };
    for (auto c : cases) {
        const TileGrid g = tileGridFor(c.w, c.h, c.cx, c.cy);
        EXPECT_EQ(g.countX, c.countX) << c.w << "x" << c.h;
        EXPECT_EQ(g.countY, c.countY) << c.w << "x" << c.h;
        EXPECT_EQ(g.floorX, c.floorX) << c.w << "x" << c.h;
        EXPECT_EQ(g.spanX, c.spanX) << c.w << "x" << c.h;
        EXPECT_EQ(g.floorY, c.floorY) << c.w << "x" << c.h;
        EXPECT_EQ(g.spanY, c.spanY) << c.w << "x" << c.h;
    }
}

// The insert's wrap tables for a frame size.
std::vector<uint32_t> insertWrapTables(int W, int H) {
    // Two tables of kWrapTableEntries entries share one vector, filled for this frame size. Every
    // insert call here passes its data beside the input pixels.
    std::vector<uint32_t> tables(2 * kWrapTableEntries);
    fillInsertWrapTables(tables.data(), W, H);
    return tables;
}

// A strip whose every pixel has all bytes equal, given row by row.
std::vector<uint8_t> uniformBytes(const std::vector<std::vector<int>> &rows, int bpp) {
    std::vector<uint8_t> bytes;
    // Rows go in memory order and each value is written bpp times. On 4-byte pixels the fourth
    // byte therefore carries the colour value too, and a shift that moves whole pixels moves it as
    // well.
    for (const auto &row : rows)
        for (int v : row)
            for (int k = 0; k < bpp; ++k) bytes.push_back((uint8_t)v);
    return bytes;
}

// 4 x 3 pixels, 2 x 2 tiles of 2.0 x 1.5 pixels: the rows of slots overlap
// in one memory row, so the later moves read pixels the earlier ones wrote
// and blend them with "Feed Blend" 128 (floor, not truncation).
TEST(TileStripShift, HandWorkedFixtureWithOverlapsAndFlips) {
    // The first pixel is 11, not 10, so a blend meets an odd negative difference. Bottom-first,
    // ages 0 to 3 sit at column-row corners (2,0), (0,0), (2,1) and (0,1), each 2 x 2. The move
    // into age 1 reads row 1, columns 2 and 3, where the move into age 2 already wrote 11 and 20
    // over 70 and 80. So 70 becomes 70 + floor(-59 × 128 / 256) = 40, where truncation would give
    // 41.
    const std::vector<std::vector<int>> start = {{11, 20, 30, 40}, {50, 60, 70, 80}, {90, 100, 110, 120}};
    // Each case lists the expected strip row by row in memory order, after one shift at feed 128
    // from the same start.
    const struct {
        bool bottomFirst, flipH, flipV;
        std::vector<std::vector<int>> expected;
    } cases[] = {
        {true, false, false, {{30, 40, 30, 40}, {40, 50, 11, 20}, {110, 120, 60, 70}}},
        {true, true, false, {{40, 30, 30, 40}, {45, 45, 20, 11}, {120, 110, 65, 65}}},
        {true, false, true, {{30, 40, 30, 40}, {65, 75, 60, 70}, {110, 120, 11, 20}}},
        {true, true, true, {{40, 30, 30, 40}, {72, 67, 65, 65}, {120, 110, 20, 11}}},
        {false, false, false, {{30, 40, 60, 70}, {80, 90, 90, 100}, {110, 120, 110, 120}}},
    };
    for (int bpp : {3, 4}) {
        for (const auto &c : cases) {
            const StripFrame frame{4, 3, bpp, c.bottomFirst};
            const std::vector<uint8_t> shown = uniformBytes(start, bpp);
            std::vector<uint8_t> work = shown;
            // The source is the unchanged start and the target is a copy of it. Pixels that no
            // move reaches keep their start values, as the last two pixels of row 2 do in the
            // top-first case.
            shiftStrip(shown.data(), work.data(), frame, tileGridFor(4, 3, 2, 2), c.flipH, c.flipV, 128);
            EXPECT_EQ(work, uniformBytes(c.expected, bpp))
                << "bpp " << bpp << " bottomFirst " << c.bottomFirst << " flipH " << c.flipH << " flipV " << c.flipV;
        }
    }
}

// The shift written straight from its definition, one byte at a time.
void referenceShift(const std::vector<uint8_t> &shown, std::vector<uint8_t> &work, int W, int H, int bpp,
                    bool bottomFirst, int cX, int cY, bool flipH, bool flipV, int feed) {
    // Counts above the pixel count drop to it, as in the grid test.
    cX = std::min(cX, W);
    cY = std::min(cY, H);
    // Tile sizes are in 16.16 fixed point, truncated: 640 wide over 3 tiles is 13981013, which is
    // 213 pixels and a remainder.
    const uint64_t tw = ((uint64_t)W << 16) / cX, th = ((uint64_t)H << 16) / cY;
    // A span is the tile size rounded up to whole pixels: 213 and a fraction gives 214, while an
    // exact 128 stays 128.
    const int spanX = (int)(tw >> 16) + ((tw & 0xFFFF) != 0), spanY = (int)(th >> 16) + ((th & 0xFFFF) != 0);
    // Slot a's corner has column a mod cX, counted leftward from the right edge. Its row is a div
    // cX, counted down from memory row 0 when bottom-first, or up from the last tile row
    // otherwise. Each coordinate is clamped so a whole span fits inside the frame.
    auto corner = [&](int a, int &col, int &row) {
        const int c = a % cX, r = a / cX;
        const uint64_t x = ((uint64_t)W << 16) - tw * (1 + c);
        const uint64_t y = bottomFirst ? th * r : th * (cY - 1 - r);
        col = (int)std::min<uint64_t>(x >> 16, W - spanX);
        row = (int)std::min<uint64_t>(y >> 16, H - spanY);
    };
    // Moves run from the oldest destination down. Where slots overlap, a later move's t reads what
    // an earlier move wrote into work, and the later move's write wins on shared pixels.
    for (int a = cX * cY - 1; a >= 1; --a) {
        // A crossing move fills the first slot of a row from the last slot of the row before.
        const bool crossing = a % cX == 0;
        // Rows reverse only on crossing moves with Flip V. Columns reverse on moves within a row,
        // and on crossing moves too when the count across is even.
        const bool revRows = flipV && crossing, revCols = flipH && (!crossing || cX % 2 == 0);
        int dc, dr, sc, sr;
        corner(a, dc, dr);
        corner(a - 1, sc, sr);
        for (int i = 0; i < spanY; ++i)
            for (int j = 0; j < spanX; ++j)
                for (int k = 0; k < bpp; ++k) {
                    const size_t src = ((size_t)(sr + i) * W + sc + j) * bpp + k;
                    const size_t dst =
                        ((size_t)(dr + (revRows ? spanY - 1 - i : i)) * W + dc + (revCols ? spanX - 1 - j : j)) * bpp + k;
                    // s is the shown byte and t is whatever work holds at the source. They differ
                    // only where an earlier move of this call has already written.
                    const int s = shown[src], t = work[src];
                    // The blend floors toward minus infinity. Feed 0 copies s and feed 256 copies
                    // t; s 70 and t 11 at feed 128 give 40.
                    work[dst] = (uint8_t)(s + (int)std::floor((double)(t - s) * feed / 256.0));
                }
    }
}

TEST(TileStripShift, MatchesPerByteReferenceOnRandomGrids) {
    std::mt19937 rng(7);
    // Frames are up to 23 x 19 pixels with up to 8 tiles a side, so counts often exceed the frame
    // and spans overlap.
    for (int round = 0; round < 400; ++round) {
        const int W = 1 + (int)(rng() % 23), H = 1 + (int)(rng() % 19);
        const int cX = 2 + (int)(rng() % 7), cY = 2 + (int)(rng() % 7);
        const int bpp = 3 + (int)(rng() % 2);
        const bool bottomFirst = rng() % 2, flipH = rng() % 2, flipV = rng() % 2;
        // The feeds cover both ends, 0 and 256, one step in from each end, the middle, and an odd
        // value.
        const int feeds[] = {0, 1, 77, 128, 255, 256};
        const int feed = feeds[rng() % 6];
        std::vector<uint8_t> shown((size_t)W * H * bpp);
        for (auto &b : shown) b = (uint8_t)rng();
        std::vector<uint8_t> work = shown, expected = shown;
        shiftStrip(shown.data(), work.data(), StripFrame{W, H, bpp, bottomFirst}, tileGridFor(W, H, cX, cY), flipH,
                   flipV, feed);
        referenceShift(shown, expected, W, H, bpp, bottomFirst, cX, cY, flipH, flipV, feed);
        ASSERT_EQ(work, expected) << W << "x" << H << " grid " << cX << "x" << cY << " bpp " << bpp << " bottomFirst "
                                  << bottomFirst << " flips " << flipH << flipV << " feed " << feed;
    }
}

// The row-by-row frame of plain-copy shifts against the serial steps:
// shiftStrip and insertFrame on a copy of the strip, then the mix. The
// target starts with unrelated bytes (the buffer swapped in holds an older
// picture), and an output that is the input is mixed only after the insert.
TEST(TileStripRows, MatchShiftInsertAndMixOnRandomGrids) {
    std::mt19937 rng(11);
    for (int round = 0; round < 300; ++round) {
        const bool large = round % 10 == 0;  // enough pixels for the rows to be shared out
        const int W = large ? 200 + (int)(rng() % 90) : 1 + (int)(rng() % 29);
        const int H = large ? 160 + (int)(rng() % 70) : 1 + (int)(rng() % 23);
        const int cX = 2 + (int)(rng() % 15), cY = 2 + (int)(rng() % 15);
        const int bpp = 3 + (int)(rng() % 2);
        const bool bottomFirst = rng() % 2, flipH = rng() % 2, flipV = rng() % 2, fourth = rng() % 2;
        const TileGrid grid = tileGridFor(W, H, cX, cY);
        const int feeds[] = {0, 0, 77, 256};
        // A nonzero feed is drawn only for grids that shiftCopiesOnly accepts with feed 77; other
        // grids keep feed 0.
        const int feed = shiftCopiesOnly(grid, 77) ? feeds[rng() % 4] : 0;
        const int amounts[] = {0, 1, 128, 255};
        const int amount = amounts[rng() % 4];
        // In place, the output is frameIo itself, which is also the buffer the insert reads. The
        // expected bytes come from an untouched input, so any early write to the output would
        // show.
        const bool inPlace = rng() % 2;
        // Random placement values are in hundredths, with a wobble of 0.1 as the last field.
        InsertParameters p = {(float)(rng() % 101) / 100.0f, (float)(rng() % 101) / 100.0f,
                              (float)(rng() % 101) / 100.0f, (float)(rng() % 101) / 100.0f,
                              (float)(rng() % 101) / 100.0f, 0.1f};
        const size_t bytes = (size_t)W * H * bpp;
        std::vector<uint8_t> shown(bytes), input(bytes), stale(bytes);
        for (auto &b : shown) b = (uint8_t)rng();
        for (auto &b : input) b = (uint8_t)rng();
        for (auto &b : stale) b = (uint8_t)rng();
        const StripFrame frame{W, H, bpp, bottomFirst};
        TileStripInstance walkState{};
        const InsertWalk walk = buildInsertWalk(&walkState, p, frame, grid);

        const std::vector<uint32_t> tables = insertWrapTables(W, H);
        // shownCopy lets the test check afterwards that shiftAndInsertRows never wrote through
        // stripShown.
        std::vector<uint8_t> work = shown, shownCopy = shown, expectedOutput(bytes);
        // The serial reference shifts into work, inserts the input, then mixes input and strip
        // into the expected output.
        shiftStrip(shown.data(), work.data(), frame, grid, flipH, flipV, feed);
        insertFrame(work.data(), {input.data(), tables.data()}, frame, grid, walk, feed, fourth);
        fxMix(FxMixForm::standard, expectedOutput.data(), input.data(), work.data(), W, H, bpp, amount, 1, alphaOver,
              alphaPlus, 1);

        // Each round uses a random 1 to 8 threads; large rounds have enough rows to be shared out.
        setParallelThreads(1 + (int)(rng() % 8));
        // next starts from unrelated bytes, so any pixel the row path leaves unwritten fails the
        // first check.
        std::vector<uint8_t> next = stale, output(bytes, 0), frameIo = input;
        uint8_t *out = inPlace ? frameIo.data() : output.data();
        shiftAndInsertRows(next.data(), shown.data(), {frameIo.data(), tables.data()}, out, frame, grid, flipH, flipV,
                           walk, feed, fourth, amount);
        const std::string what = std::to_string(W) + "x" + std::to_string(H) + " grid " + std::to_string(cX) + "x" +
                                 std::to_string(cY) + " bpp " + std::to_string(bpp) + " feed " +
                                 std::to_string(feed) + " amount " + std::to_string(amount) +
                                 (inPlace ? " in place" : "");
        ASSERT_EQ(next, work) << what;
        ASSERT_EQ(shown, shownCopy) << what << ": stripShown is only read";
        ASSERT_EQ(inPlace ? frameIo : output, expectedOutput) << what;
    }
    // The thread count is set back after the loop, so later tests do not inherit a random one.
    setParallelThreads(0);
}

// Slot a of a grid painted with colour a + 1 (bottom-aligned rectangles,
// older slots painted last as the re-layout writes them).
std::vector<uint8_t> paintedSlots(const TileGrid &g, int W, int H, int bpp, bool bottomFirst) {
    // The strip is zero-filled and colours start at 1, so a pixel left at 0 lies in no slot.
    std::vector<uint8_t> strip((size_t)W * H * bpp, 0);
    for (int a = 0; a < g.countX * g.countY; ++a) {
        // The left column is the right edge minus (1 + column index) tile widths in 16.16,
        // floored. This is the shift's formula without its clamp.
        const int col0 = (int)(((((uint64_t)W << 16) - g.tileWidth * (1 + a % g.countX)) >> 16));
        const uint64_t r = a / g.countX;
        // The top row is r tile heights from memory row 0 when bottom-first. Otherwise it is H
        // minus (1 + r) tile heights.
        const int row0 = (int)((bottomFirst ? g.tileHeight * r : ((uint64_t)H << 16) - g.tileHeight * (1 + r)) >> 16);
        for (int y = row0; y < row0 + g.spanY; ++y)
            for (int x = col0; x < col0 + g.spanX; ++x)
                for (int k = 0; k < bpp; ++k) strip[((size_t)y * W + x) * bpp + k] = (uint8_t)(a + 1);
    }
    return strip;
}

TEST(TileStripRelayout, KeepsTheNewestPicturesAndRepeatsTheOldest) {
    // 5 x 5 to 2 x 5 keeps ages 0..9; 2 x 2 to 4 x 4 fills ages 3..15 with
    // old age 3. Both orientations, both pixel sizes give the same colours.
    const struct {
        int oldX, oldY, newX, newY;
    } cases[] = {{5, 5, 2, 5}, {2, 2, 4, 4}, {4, 4, 2, 2}, {3, 7, 5, 5}};
    for (auto c : cases)
        for (int bpp : {3, 4})
            for (bool bottomFirst : {false, true}) {
                const int W = 640, H = 480;
                // Both grids are on the same 640 x 480 frame; only the counts differ.
                const TileGrid oldGrid = tileGridFor(W, H, c.oldX, c.oldY), newGrid = tileGridFor(W, H, c.newX, c.newY);
                const std::vector<uint8_t> work = paintedSlots(oldGrid, W, H, bpp, bottomFirst);
                std::vector<uint8_t> shown(work.size(), 0);
                // The re-layout reads the old layout from work and writes the new one into shown,
                // which starts black.
                relayoutStrip(shown.data(), work.data(), StripFrame{W, H, bpp, bottomFirst}, oldGrid, newGrid);
                const int oldCount = c.oldX * c.oldY;
                for (int a = 0; a < c.newX * c.newY; ++a) {
                    // The middle pixel of each new slot; neighbours overlap
                    // only at the edges.
                    const int col = (int)((((uint64_t)W << 16) - newGrid.tileWidth * (1 + a % c.newX)) >> 16) +
                                    newGrid.spanX / 2;
                    const uint64_t r = a / c.newX;
                    const int row = (int)((bottomFirst ? newGrid.tileHeight * r
                                                       : ((uint64_t)H << 16) - newGrid.tileHeight * (1 + r)) >>
                                          16) +
                                    newGrid.spanY / 2;
                    const uint8_t *p = &shown[((size_t)row * W + col) * bpp];
                    // New ages past the old count repeat the oldest old picture. Going from 2 x 2
                    // to 4 x 4 leaves 4 old ages, so new ages 3 to 15 all expect colour 4.
                    const int expected = std::min(a, oldCount - 1) + 1;
                    ASSERT_EQ(p[0], expected) << c.oldX << "x" << c.oldY << "->" << c.newX << "x" << c.newY
                                              << " age " << a << " bpp " << bpp << " bottomFirst " << bottomFirst;
                    EXPECT_EQ(p[2], expected);
                    // Painted fourth bytes are a + 1 and never 0, so a 0 here shows they were not
                    // copied.
                    if (bpp == 4) {
                        EXPECT_EQ(p[3], 0) << "the re-layout copies colour bytes only";
                    }
                }
            }
}

TEST(TileStripRelayout, ReadsOneStepPastTheOldTileAndOlderSlotsWin) {
    // One row of 5 pixels: old 2 tiles of 2.5 (columns 0.. and 2..), new 3
    // tiles of 1.67 (columns 3, 1, 0, span 2, step 2.5 old pixels). New age
    // 0 reads old columns 2 and 4 (clamped to the frame), age 1 old columns
    // 0 and 2, age 2 (the old oldest again) the same over columns 0 and 1,
    // overwriting age 1's first column.
    const std::vector<uint8_t> work = {10, 10, 10, 20, 20, 20, 30, 30, 30, 40, 40, 40, 50, 50, 50};
    std::vector<uint8_t> shown(work.size(), 0);
    // The old grid has 2 tiles across and the new grid 3, both on one 5 x 1 row. A Count Y of 2
    // drops to the single row.
    relayoutStrip(shown.data(), work.data(), StripFrame{5, 1, 3, false}, tileGridFor(5, 1, 2, 2),
                  tileGridFor(5, 1, 3, 2));
    // Columns 0 and 1 come from age 2 (10, 30), column 2 from the second pixel of age 1 (30), and
    // columns 3 and 4 from age 0 (30, 50). Column 1 would hold 10 if age 1 had been written last.
    EXPECT_EQ(shown, (std::vector<uint8_t>{10, 10, 10, 30, 30, 30, 30, 30, 30, 30, 30, 30, 50, 50, 50}));
}

// ---- insert -----------------------------------------------------------------

InsertParameters defaultInsert() { return {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.01f}; }

TEST(TileStripInsert, WalkMapsTilePixelsToTheInput) {
    // 640 x 480, orientation 1; expected input pixels worked from the
    // single-precision formulas. Wrapped columns land at (65536 + x) mod W.
    struct Probe {
        // i and j give a pixel of the newest tile; x and y give the input pixel it must read.
        int i, j, x, y;
    };
    struct Case {
        const char *what;
        int cx, cy;
        InsertParameters p;
        std::vector<Probe> probes;
    };
    // Each variant changes one field of the defaults.
    InsertParameters offsetX51 = defaultInsert(), offsetX49 = defaultInsert(), scale1 = defaultInsert(),
                     scale0 = defaultInsert(), rotation0 = defaultInsert(), rotation1 = defaultInsert();
    offsetX51.offsetX = 0.51f;
    offsetX49.offsetX = 0.49f;
    scale1.scaleX = 1.0f;
    scale0.scaleX = 0.0f;
    rotation0.rotation = 0.0f;
    rotation1.rotation = 1.0f;
    // At the defaults, 5 x 5 tiles are 128 x 96 pixels, so tile pixels step five input pixels:
    // (127, 95) reads (635, 475).
    const Case cases[] = {
        {"defaults 5x5", 5, 5, defaultInsert(), {{0, 0, 0, 0}, {1, 0, 5, 0}, {127, 95, 635, 475}}},
        {"defaults 3x7", 3, 7, defaultInsert(), {{0, 0, 0, 0}, {213, 0, 639, 0}, {0, 68, 0, 479}}},
        {"offset x 0.51", 3, 7, offsetX51, {{0, 0, 6, 0}, {1, 0, 9, 0}, {213, 0, 6, 0}}},
        {"offset x 0.49 wraps left", 3, 7, offsetX49, {{0, 0, 249, 0}}},
        {"scale x 1 (three widths)", 5, 5, scale1, {{0, 0, 256, 0}, {1, 0, 271, 0}}},
        {"scale x 0 mirrors", 5, 5, scale0, {{0, 0, 0, 0}, {1, 0, 635, 0}}},
        {"rotation 0", 5, 5, rotation0, {{0, 0, 639, 0}, {1, 0, 634, 0}, {0, 95, 639, 5}}},
        {"rotation 1", 5, 5, rotation1, {{0, 0, 0, 479}, {1, 0, 635, 479}}},
    };
    for (const Case &c : cases) {
        // Each case gets a zeroed instance, so wobble state and angle start the same every time.
        TileStripInstance strip{};
        const StripFrame frame{640, 480, 4, false};
        const TileGrid grid = tileGridFor(640, 480, c.cx, c.cy);
        const InsertWalk walk = buildInsertWalk(&strip, c.p, frame, grid);
        for (const Probe &p : c.probes) {
            int sx, sy;
            // insertSource applies the walk and wraps into the 640 x 480 input.
            insertSource(walk, p.i, p.j, 640, 480, &sx, &sy);
            EXPECT_EQ(sx, p.x) << c.what << " tile pixel " << p.i << "," << p.j;
            EXPECT_EQ(sy, p.y) << c.what << " tile pixel " << p.i << "," << p.j;
        }
    }
    // The 3 x 7 steps: 640 / 213 and 480 / 68 pixels in 16.16.
    TileStripInstance strip{};
    const InsertWalk walk =
        buildInsertWalk(&strip, defaultInsert(), StripFrame{640, 480, 4, false}, tileGridFor(640, 480, 3, 7));
    // 640 × 65536 / 213 is 196915.7 and 480 × 65536 / 68 is 462607.1, both truncated. The steps
    // divide by the floored tile size, and tile pixel 213, the last of the span, reaches 213 ×
    // 196915 >> 16 = 639.
    EXPECT_EQ(walk.stepColX, 196915u);
    EXPECT_EQ(walk.stepRowY, 462607u);
    // At rotation 0.5 there are no cross terms: the walk moves along rows and columns only.
    EXPECT_EQ(walk.stepColY, 0u);
    EXPECT_EQ(walk.stepRowX, 0u);
}

TEST(TileStripInsert, WobbleAlternatesAndAngleIsReduced) {
    TileStripInstance strip{};
    InsertParameters p = defaultInsert();
    p.wobble = 0.05f;
    const StripFrame frame{640, 480, 4, false};
    const TileGrid grid = tileGridFor(640, 480, 5, 5);
    // The default wobble of 0.01 leaves the state at 0, so this walk gives the reference origin.
    const InsertWalk still = buildInsertWalk(&strip, defaultInsert(), frame, grid);
    ASSERT_EQ(strip.wobbleState, 0);
    // A wobble of 0.05 toggles the state on each build: 1, 0, 1.
    const int expectedStates[] = {1, 0, 1};
    for (int state : expectedStates) {
        const InsertWalk walk = buildInsertWalk(&strip, p, frame, grid);
        EXPECT_EQ(strip.wobbleState, state);
        // Along the rectangle's diagonal: one pixel right and down.
        EXPECT_EQ(walk.originX, still.originX + (uint32_t)state * 65536u);
        EXPECT_EQ(walk.originY, still.originY + (uint32_t)state * 65536u);
    }
    // Half a turn either way, reduced into [0, 2 pi] in single precision.
    p = defaultInsert();
    p.rotation = 0.0f;
    buildInsertWalk(&strip, p, frame, grid);
    // Rotation 0 lands on the float just below pi and rotation 1 on the float just above. The
    // bottom-first frame turns rotation 1 back to the lower float.
    EXPECT_EQ(strip.rotationAngle, 3.1415925f);
    p.rotation = 1.0f;
    buildInsertWalk(&strip, p, frame, grid);
    EXPECT_EQ(strip.rotationAngle, 3.1415927f);
    buildInsertWalk(&strip, p, StripFrame{640, 480, 4, true}, grid);
    EXPECT_EQ(strip.rotationAngle, 3.1415925f);
}

TEST(TileStripInsert, FeedBlendFloorsTowardTheNewPictureAndKeepsTheTileInPlace) {
    // n is the input byte, o the strip byte already there, and d the result n + floor((o - n) feed
    // / 256). For example, 10 and 9 at feed 128 give 10 + floor(-0.5) = 9, where truncation would
    // keep 10.
    const struct {
        int n, o, feed, d;
    } cases[] = {{10, 9, 128, 9}, {255, 0, 1, 254}, {0, 255, 1, 0}, {100, 200, 128, 150},
                 {200, 100, 128, 150}, {37, 201, 0, 37}, {37, 201, 256, 201}};
    // Tiles are 3 x 2.5 pixels, with spans of 3 x 3.
    const int W = 6, H = 5;
    const std::vector<uint32_t> tables = insertWrapTables(W, H);
    for (bool bottomFirst : {false, true})
        for (int bpp : {3, 4})
            for (bool fourth : {false, true})
                for (auto c : cases) {
                    // 6 x 5 with 2 x 2 tiles: the newest tile is 3 x 3 (rows
                    // 2..4, or 0..2 bottom-first); everything else must stay
                    // untouched, and so must the fourth byte unless blended.
                    const std::vector<uint8_t> input((size_t)W * H * bpp, (uint8_t)c.n);
                    std::vector<uint8_t> work((size_t)W * H * bpp, (uint8_t)c.o);
                    TileStripInstance strip{};
                    const StripFrame frame{W, H, bpp, bottomFirst};
                    const TileGrid grid = tileGridFor(W, H, 2, 2);
                    insertFrame(work.data(), {input.data(), tables.data()}, frame, grid,
                                buildInsertWalk(&strip, defaultInsert(), frame, grid), c.feed, fourth);
                    // Top-first, the newest tile sits on the last three memory rows, starting at H
                    // minus the span. Bottom-first, it sits on the first three.
                    const int row0 = bottomFirst ? 0 : 2;
                    for (int y = 0; y < H; ++y)
                        for (int x = 0; x < W; ++x) {
                            const uint8_t *p = &work[((size_t)y * W + x) * bpp];
                            // The tile covers columns 3 to 5, starting at W minus the span of 3.
                            const bool inTile = x >= 3 && y >= row0 && y < row0 + 3;
                            for (int k = 0; k < 3; ++k)
                                ASSERT_EQ(p[k], inTile ? c.d : c.o) << x << "," << y << " bpp " << bpp;
                            if (bpp == 4) {
                                EXPECT_EQ(p[3], inTile && fourth ? c.d : c.o) << "fourth byte " << x << "," << y;
                            }
                        }
        }
}

TEST(TileStripOutput, CopyPathsMatchTheMix) {
    std::mt19937 rng(3);
    for (int bpp : {3, 4})
        for (int amount : {0, 1, 128, 254, 255}) {
            const int W = 13, H = 7;
            const size_t bytes = (size_t)W * H * bpp;
            std::vector<uint8_t> input(bytes), work(bytes), shown(bytes, 0), output(bytes, 0), expected(bytes);
            for (auto &b : input) b = (uint8_t)rng();
            for (auto &b : work) b = (uint8_t)rng();
            fxMix(FxMixForm::standard, expected.data(), input.data(), work.data(), W, H, bpp, amount, 1, alphaOver,
                  alphaPlus, 1);
            // finishStripFrame must leave shown equal to work and write the mixed picture to
            // output. shown starts black, so a missed copy would show.
            finishStripFrame(output.data(), input.data(), shown.data(), work.data(), StripFrame{W, H, bpp, false},
                             amount);
            EXPECT_EQ(shown, work) << "bpp " << bpp << " amount " << amount;
            EXPECT_EQ(output, expected) << "bpp " << bpp << " amount " << amount;
            // In place (an aliased host frame set) gives the same.
            std::vector<uint8_t> inPlace = input;
            // Output and input are the same buffer here.
            finishStripFrame(inPlace.data(), inPlace.data(), shown.data(), work.data(), StripFrame{W, H, bpp, false},
                             amount);
            EXPECT_EQ(inPlace, expected) << "in place, bpp " << bpp << " amount " << amount;
        }
}

// ---- the deliverables through plugMain ---------------------------------------

class ReelRow : public ::testing::Test {
protected:
    void SetUp() override {
        // Both deliverables are loaded by name for each test and unloaded in TearDown.
        ASSERT_TRUE(loadPlugin(reelRow1, "OrvReelRow1"));
        ASSERT_TRUE(loadPlugin(reelRow1A, "OrvReelRow1A"));
    }
    void TearDown() override {
        unloadPlugin(reelRow1);
        unloadPlugin(reelRow1A);
    }
    HostPlugin reelRow1, reelRow1A;
};

TEST_F(ReelRow, IdentitiesAndParameterTables) {
    struct Expect {
        HostPlugin *plugin;
        const char *id;
        uint32_t minor;
        std::vector<std::pair<std::string, float>> parameters;
    };
    const Expect expected[] = {
        {&reelRow1, "Oq04", 894, {{"Feed Blend", 0.0f}, {"Count X", 0.28f}, {"Count Y", 0.28f}, {"Flip H", 1.0f},
                                  {"Flip V", 1.0f}, {"Scale X", 0.5f}, {"Scale Y", 0.5f}, {"Rotation", 0.5f},
                                  {"Offset X", 0.5f}, {"Offset Y", 0.5f}, {"Wobble", 0.01f}, {"FX Amount", 1.0f}}},
        {&reelRow1A, "Oq03", 882, {{"Feed Blend", 0.0f}, {"Count X", 0.18f}, {"Count Y", 0.18f}, {"Flip H", 0.1f},
                                   {"Flip V", 0.1f}, {"Scale X", 0.5f}, {"Scale Y", 0.5f}, {"Rotation", 0.5f},
                                   {"Offset X", 0.5f}, {"Offset Y", 0.5f}, {"Wobble", 0.01f}, {"Enable Alpha", 0.0f},
                                   {"FX Amount", 0.25f}}},
    };
    for (const Expect &e : expected) {
        // The unique ID is four bytes without a terminator, so it is read with an explicit length.
        const auto *info = reinterpret_cast<const PlugInfoStruct *>(callPlugMain(*e.plugin, FF_GETINFO, 0, nullptr));
        EXPECT_EQ(std::string((const char *)info->PluginUniqueID, 4), e.id);
        const auto *ext =
            reinterpret_cast<const PlugExtendedInfoStruct *>(callPlugMain(*e.plugin, FF_GETEXTENDEDINFO, 0, nullptr));
        EXPECT_EQ(ext->PluginMinorVersion, e.minor);
        // Both deliverables share one description string.
        EXPECT_STREQ(ext->Description,
                     "Advanced filmstrip effect (delayed input) with per frame zoom/stretch/offset++");
        // The count must match before any name or default is read by index.
        ASSERT_EQ(callCode(*e.plugin, FF_GETNUMPARAMETERS, 0, nullptr), e.parameters.size());
        for (uint32_t i = 0; i < e.parameters.size(); ++i) {
            EXPECT_EQ(parameterName(*e.plugin, i), e.parameters[i].first);
            // Defaults are compared as exact floats.
            EXPECT_EQ(callFloat(*e.plugin, FF_GETPARAMETERDEFAULT, i, nullptr), e.parameters[i].second);
        }
    }
}

// Input frame k: blue = k, green = x, red = y, alpha 77.
void fillNumberedFrame(std::vector<uint8_t> &frame, int W, int H, int bpp, int k) {
    // Channel values are taken modulo 256; the frames below stay under 256 pixels a side.
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            uint8_t *p = &frame[((size_t)y * W + x) * bpp];
            p[0] = (uint8_t)k;
            p[1] = (uint8_t)x;
            p[2] = (uint8_t)y;
            if (bpp == 4) p[3] = 77;
        }
}

// Each slot of the output tells which frame it holds and which way up: at
// the defaults the newest tile shows input pixel (scale i, scale j). After
// frame K, slot age m holds frame K - m (black if m >= K), mirrored left to
// right once per within-row move (and per row-crossing move when the count
// across is even) with "Flip H", upside down once per row-crossing move
// with "Flip V".
TEST_F(ReelRow, EveryTileShowsItsFrameAtItsAgeTheRightWayUp) {
    // 120 and 60 divide evenly by 3 and 4 tiles, so tile edges fall on whole pixels and each tile
    // pixel maps to one input pixel.
    const int W = 120, H = 60, cY = 3;
    for (int cX : {3, 4})
        for (int flips = 0; flips < 4; ++flips)
            for (uint32_t orientation : {1u, 2u})
                for (int bpp : {3, 4}) {
                    const bool flipH = flips & 1, flipV = flips & 2;
                    HostInstance inst;
                    ASSERT_TRUE(inst.create(reelRow1, W, H, bpp == 4 ? FF_DEPTH_32 : FF_DEPTH_24, orientation));
                    // By the count rule tested above, 0.08 gives three tiles across and 0.15 gives
                    // four. Count Y 0.08 gives three rows.
                    ASSERT_TRUE(inst.setParameter("Count X", cX == 3 ? 0.08f : 0.15f));
                    ASSERT_TRUE(inst.setParameter("Count Y", 0.08f));
                    ASSERT_TRUE(inst.setParameter("Flip H", flipH ? 1.0f : 0.0f));
                    ASSERT_TRUE(inst.setParameter("Flip V", flipV ? 1.0f : 0.0f));
                    const int N = cX * cY, tileW = W / cX, tileH = H / cY;
                    std::vector<uint8_t> input(inst.frameSize()), output(inst.frameSize());
                    // The run goes two frames past N, so the strip is full and the oldest frames
                    // fall off.
                    for (int K = 1; K <= N + 2; ++K) {
                        fillNumberedFrame(input, W, H, bpp, K);
                        ASSERT_EQ(inst.processCopy(input, output), FF_SUCCESS);
                        for (int m = 0; m < N; ++m) {
                            int hFlips = 0, vFlips = 0;
                            // Moves 1 to m carry a picture from age 0 to age m. Each move that
                            // reverses columns or rows counts toward that slot's parity.
                            for (int a = 1; a <= m; ++a) {
                                const bool crossing = a % cX == 0;
                                hFlips += !crossing || cX % 2 == 0;
                                vFlips += crossing;
                            }
                            const bool mirrored = flipH && hFlips % 2, upsideDown = flipV && vFlips % 2;
                            const int col0 = W - tileW * (1 + m % cX);
                            const int r = m / cX;
                            // Orientation 2 places the first row of slots at memory row 0;
                            // orientation 1 places it at the last tile row.
                            const int row0 = orientation == 2 ? tileH * r : tileH * (cY - 1 - r);
                            for (int j = 0; j < tileH; ++j)
                                for (int i = 0; i < tileW; ++i) {
                                    const uint8_t *p = &output[((size_t)(row0 + j) * W + col0 + i) * bpp];
                                    const int li = mirrored ? tileW - 1 - i : i, lj = upsideDown ? tileH - 1 - j : j;
                                    const bool black = m >= K;
                                    // Blue names the frame. Green and red name the input column
                                    // and row, li or lj times the tile ratio: with three tiles
                                    // across, tile pixel 5 shows input column 15. Slots older than
                                    // the frames so far stay black.
                                    const int want[3] = {black ? 0 : K - m, black ? 0 : li * (W / tileW),
                                                         black ? 0 : lj * (H / tileH)};
                                    for (int k = 0; k < 3; ++k)
                                        ASSERT_EQ(p[k], want[k])
                                            << "cX " << cX << " flipH " << flipH << " flipV " << flipV
                                            << " orientation " << orientation << " bpp " << bpp << " frame " << K
                                            << " age " << m << " pixel " << i << "," << j << " byte " << k;
                                    if (bpp == 4) {
                                        ASSERT_EQ(p[3], 77) << "output alpha is the input's";
                                    }
                                }
                        }
                    }
                }
}

// A sequence with rotation, scaling, feed, wobble, a mix and a re-layout.
std::vector<std::vector<uint8_t>> renderBusySequence(const HostPlugin &plugin, int W, int H, uint32_t depth,
                                                     uint32_t orientation) {
    HostInstance inst;
    EXPECT_TRUE(inst.create(plugin, W, H, depth, orientation));
    // Counts of 0 give 2 x 2 tiles, 512 x 256 pixels at this size. Count X 0.08 at frame 5 and
    // back to 0 at frame 9 forces two re-layouts.
    const std::pair<const char *, float> settings[] = {
        {"Feed Blend", 0.4f}, {"Count X", 0.0f},  {"Count Y", 0.0f},   {"Rotation", 0.3f}, {"Scale X", 0.8f},
        {"Scale Y", 0.35f},   {"Offset X", 0.3f}, {"Offset Y", 0.62f}, {"Wobble", 0.1f},   {"FX Amount", 0.6f},
        {"Flip H", 1.0f},     {"Flip V", 1.0f}};
    for (auto s : settings) EXPECT_TRUE(inst.setParameter(s.first, s.second)) << s.first;
    std::vector<std::vector<uint8_t>> outputs;
    std::vector<uint8_t> frame(inst.frameSize());
    for (int k = 0; k < 12; ++k) {
        // 2 x 2 tiles of 512 x 256 pixels are inserted by all threads, the
        // 3 x 2 ones after the first re-layout by the calling thread.
        if (k == 5) {
            EXPECT_TRUE(inst.setParameter("Count X", 0.08f));
        }
        if (k == 9) {
            EXPECT_TRUE(inst.setParameter("Count X", 0.0f));
        }
        // The pattern changes with k, so each output depends on the frames before it.
        fillTestPattern(frame.data(), W, H, inst.bytesPerPixel, k);
        // The frame is processed in place, so the vector holds the output pushed below.
        EXPECT_EQ(inst.processInPlace(frame), FF_SUCCESS);
        outputs.push_back(frame);
    }
    return outputs;
}

// Each sequence's instance is its only one, so the loaded library starts
// its workers afresh with the count set before it.
TEST_F(ReelRow, OutputIsTheSameForAnyNumberOfThreads) {
    for (uint32_t orientation : {1u, 2u}) {
        // The thread count is set before the instance exists, so its workers start with this
        // count.
        setPluginThreads(1);
        const auto serial = renderBusySequence(reelRow1, 1024, 512, FF_DEPTH_32, orientation);
        setPluginThreads(8);
        const auto parallel = renderBusySequence(reelRow1, 1024, 512, FF_DEPTH_32, orientation);
        // The outputs must match on every frame, byte for byte.
        EXPECT_TRUE(serial == parallel) << "orientation " << orientation;
    }
    setPluginThreads(0);
}

TEST_F(ReelRow, EnableAlphaChangesNothingAndFxAmountZeroGivesTheInput) {
    auto run = [&](float enableAlpha, float fx) {
        HostInstance inst;
        EXPECT_TRUE(inst.create(reelRow1A, 64, 48, FF_DEPTH_32));
        EXPECT_TRUE(inst.setParameter("Enable Alpha", enableAlpha));
        EXPECT_TRUE(inst.setParameter("FX Amount", fx));
        EXPECT_TRUE(inst.setParameter("Rotation", 0.2f));
        std::vector<uint8_t> input(inst.frameSize()), output(inst.frameSize());
        std::vector<std::vector<uint8_t>> outputs;
        for (int k = 0; k < 20; ++k) {
            fillTestPattern(input.data(), 64, 48, 4, k);
            EXPECT_EQ(inst.processCopy(input, output), FF_SUCCESS);
            outputs.push_back(output);
            // FX Amount 0 must return the input exactly on every frame, whatever the strip holds.
            if (fx == 0.0f) {
                EXPECT_EQ(output, input) << "frame " << k;
            }
        }
        return outputs;
    };
    // Enable Alpha 0 and 1 must give identical sequences.
    EXPECT_TRUE(run(0.0f, 0.25f) == run(1.0f, 0.25f));
    // Only the per-frame checks at FX Amount 0 matter here; the outputs are discarded.
    run(0.5f, 0.0f);
}

// Frames with fewer pixels than tiles, and frames 65536 pixels or more
// across: one tile per pixel at most, every position inside the buffers
// (the sanitizer build checks the reads and writes).
TEST_F(ReelRow, TinyAndVeryWideFramesStayInsideTheirBuffers) {
    const struct {
        int w, h;
    } sizes[] = {{1, 1}, {8, 8}, {15, 15}, {2, 17}, {31, 3}, {65536, 2}, {70001, 1}, {1, 70001}};
    for (auto s : sizes)
        for (int bpp : {3, 4})
            for (uint32_t orientation : {1u, 2u}) {
                HostInstance inst;
                ASSERT_TRUE(inst.create(reelRow1, s.w, s.h, bpp == 4 ? FF_DEPTH_32 : FF_DEPTH_24, orientation));
                // Count 1.0 asks for 16 tiles, more than the small frames have pixels.
                inst.setParameter("Count X", 1.0f);
                inst.setParameter("Count Y", 1.0f);
                inst.setParameter("Feed Blend", 0.5f);
                inst.setParameter("Scale X", 1.0f);
                inst.setParameter("Rotation", 0.3f);
                inst.setParameter("Offset Y", 0.1f);
                inst.setParameter("Wobble", 0.2f);
                inst.setParameter("FX Amount", 0.5f);
                std::vector<uint8_t> frame(inst.frameSize());
                for (int k = 0; k < 9; ++k) {
                    if (k == 3) inst.setParameter("Count X", 0.28f);  // re-layouts both ways
                    if (k == 6) inst.setParameter("Count X", 1.0f);
                    fillTestPattern(frame.data(), s.w, s.h, bpp, k);
                    ASSERT_EQ(inst.processInPlace(frame), FF_SUCCESS) << s.w << "x" << s.h;
                }
            }
}

TEST_F(ReelRow, SixteenTilesOnEightPixelsGiveOnePixelPerTile) {
    // 8 x 8 pixels, "Count" 1.0: an 8 x 8 grid of one-pixel tiles. Frame k
    // is the colour k; after frame K the slot of age a, at column 7 - a mod 8
    // of picture row 7 - a div 8, holds K - a (0 before the strip is full).
    for (uint32_t orientation : {1u, 2u}) {
        HostInstance inst;
        ASSERT_TRUE(inst.create(reelRow1, 8, 8, FF_DEPTH_32, orientation));
        // Count 1.0 asks for 16 tiles each way; eight pixels cap the grid at 8 x 8.
        inst.setParameter("Count X", 1.0f);
        inst.setParameter("Count Y", 1.0f);
        inst.setParameter("Flip H", 0.0f);
        inst.setParameter("Flip V", 0.0f);
        std::vector<uint8_t> input(inst.frameSize()), output(inst.frameSize());
        // There are 64 slots: at frame 40, ages 40 to 63 are still black; at frame 70, every slot
        // holds a frame.
        for (int K = 1; K <= 70; ++K) {
            std::fill(input.begin(), input.end(), (uint8_t)K);
            ASSERT_EQ(inst.processCopy(input, output), FF_SUCCESS);
            if (K != 40 && K != 70) continue;
            for (int a = 0; a < 64; ++a) {
                const int x = 7 - a % 8, pictureRow = 7 - a / 8;
                // Orientation 2 reverses the memory order of picture rows.
                const int memoryRow = orientation == 2 ? 7 - pictureRow : pictureRow;
                const uint8_t *p = &output[((size_t)memoryRow * 8 + x) * 4];
                // At frame 40, age 39 holds frame 1 and age 40 still holds 0.
                EXPECT_EQ(p[0], a < K ? K - a : 0) << "orientation " << orientation << " frame " << K << " age " << a;
                // Every slot carries the input's alpha, K.
                EXPECT_EQ(p[3], K) << "alpha from the input";
            }
        }
    }
}

TEST_F(ReelRow, ParametersOutsideTheRangeAreClampedBeforeUse) {
    // NaN, infinities and values beyond [0, 1] on every parameter of the
    // four deliverables: no conversion may leave its range (the sanitizer
    // build traps float-cast overflow).
    const float wild[] = {std::nanf(""), INFINITY, -INFINITY, 2.0f, -1.0f, 1e30f};
    for (const char *name : {"OrvReelRow1", "OrvReelRow1A", "OrvRateDrop1", "OrvFlashBeat1"}) {
        HostPlugin plugin;
        ASSERT_TRUE(loadPlugin(plugin, name));
        const uint32_t count = callCode(plugin, FF_GETNUMPARAMETERS, 0, nullptr);
        // The frames are one pixel and 7 x 7.
        for (int size : {1, 7})
            for (float value : wild) {
                HostInstance inst;
                ASSERT_TRUE(inst.create(plugin, size, size, FF_DEPTH_32));
                // Every parameter gets the same value by index. The return is not checked; only
                // the processing that follows must succeed.
                for (uint32_t i = 0; i < count; ++i) inst.setParameter(i, value);
                std::vector<uint8_t> frame(inst.frameSize());
                // Five frames are processed, so the clamped values are used on more than the first
                // call.
                for (int k = 0; k < 5; ++k) {
                    fillTestPattern(frame.data(), size, size, 4, k);
                    ASSERT_EQ(inst.processInPlace(frame), FF_SUCCESS) << name << " value " << value;
                }
            }
        unloadPlugin(plugin);
    }
}

TEST_F(ReelRow, HostFrameSetsOfAnotherPixelSizeAreRefused) {
    // Records whose pixel size is not 3 or 4 pass the framework's checks;
    // the strips are 4 bytes a pixel, so such frames must not be processed.
    for (const char *name : {"OrvReelRow1", "OrvReelRow1A", "OrvRateDrop1", "OrvFlashBeat1"}) {
        HostPlugin plugin;
        ASSERT_TRUE(loadPlugin(plugin, name));
        for (int inBpp : {1, 2, 4})
            for (int outBpp : {1, 2, 4}) {
                // The one valid pair is skipped; every other mix of 1, 2 and 4 bytes must fail.
                if (inBpp == 4 && outBpp == 4) continue;
                HostInstance inst;
                ASSERT_TRUE(inst.create(plugin, 16, 16, FF_DEPTH_32));
                // The frame set has separate input and output records with the given pixel sizes.
                HostFrameSet frames(16, 16, inBpp, outBpp, nullptr, HostFrameSet::separateBuffers);
                // This silences whatever the refusal prints to stderr.
                StderrCapture quiet;
                quiet.start();
                // Each mismatched pair must return FF_FAIL.
                EXPECT_EQ(frames.process(inst), FF_FAIL)
                    << name << " input bpp " << inBpp << " output bpp " << outBpp;
                quiet.stop();
                inst.release();  // the adopted buffers go with the instance
            }
        unloadPlugin(plugin);
    }
}

}  // namespace
