// The tile strip's row kernels against slow references written from the
// definitions: a move's row copy, the insert, and whole plain-copy frames
// built row by row (shift, insert and mix), at sizes beside the kernels'
// vector widths, chunk and row-block boundaries, at several thread counts.
// Built twice: with the vector forms and with the baseline alone.
#include "effects/history/tile_strip.h"
#include "framework/parallel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> randomBytes(std::mt19937 &rng, size_t count) {
    std::vector<uint8_t> bytes(count);
    for (auto &b : bytes) b = (uint8_t)rng();
    return bytes;
}

std::vector<uint32_t> insertWrapTables(int W, int H) {
    std::vector<uint32_t> tables(2 * kWrapTableEntries);
    fillInsertWrapTables(tables.data(), W, H);
    return tables;
}

// ---- a move's row ------------------------------------------------------------

// Spans 1..80 cover every remainder of the 4-, 5- and 8-pixel steps; the
// others are tile widths of the defaults and wider.
std::vector<int> rowSpans() {
    std::vector<int> spans;
    for (int span = 1; span <= 80; ++span) spans.push_back(span);
    for (int span : {383, 384, 385, 480, 1023, 1024, 1025, 1920}) spans.push_back(span);
    return spans;
}

TEST(TileStripRowCopy, PlainAndReversedRowsMatchPixelByPixelCopies) {
    std::mt19937 rng(5);
    constexpr size_t kGuard = 32;
    for (int bpp : {3, 4})
        for (bool reverse : {false, true})
            for (int span : rowSpans()) {
                const size_t bytes = (size_t)span * bpp;
                // Exactly sized, so that the sanitizer build sees any read
                // or write outside the row.
                const std::vector<uint8_t> source = randomBytes(rng, bytes);
                std::vector<uint8_t> expected(bytes), exact(bytes, 0);
                for (int j = 0; j < span; ++j)
                    std::memcpy(&expected[(size_t)(reverse ? span - 1 - j : j) * bpp], &source[(size_t)j * bpp],
                                (size_t)bpp);
                copyTileRow(exact.data(), source.data(), span, bpp, reverse);
                ASSERT_EQ(exact, expected) << "bpp " << bpp << " span " << span << " reverse " << reverse;
                // Inside a larger row: the bytes around it stay as they were.
                std::vector<uint8_t> padded(bytes + 2 * kGuard, 0xA5);
                copyTileRow(padded.data() + kGuard, source.data(), span, bpp, reverse);
                ASSERT_TRUE(std::equal(expected.begin(), expected.end(), padded.begin() + kGuard))
                    << "bpp " << bpp << " span " << span;
                for (size_t k = 0; k < kGuard; ++k) {
                    ASSERT_EQ(padded[k], 0xA5) << "before the row, span " << span;
                    ASSERT_EQ(padded[kGuard + bytes + k], 0xA5) << "after the row, span " << span;
                }
            }
}

// ---- the insert ---------------------------------------------------------------

// The insert from its definition: tile pixel (i, j) reads the input where
// insertSource says and blends byte by byte, d = n + floor((o - n) feed /
// 256), on the colour bytes and on the fourth byte only when asked.
void referenceInsert(std::vector<uint8_t> &strip, const std::vector<uint8_t> &input, const StripFrame &frame,
                     const TileGrid &grid, const InsertWalk &walk, int feed, bool blendFourthByte) {
    const int W = frame.width, H = frame.height, bpp = frame.bpp;
    const int bytes = bpp == 4 && blendFourthByte ? 4 : 3;
    const int col0 = W - grid.spanX, row0 = frame.bottomFirst ? 0 : H - grid.spanY;
    for (int j = 0; j < grid.spanY; ++j)
        for (int i = 0; i < grid.spanX; ++i) {
            int sx, sy;
            insertSource(walk, (uint32_t)i, (uint32_t)j, W, H, &sx, &sy);
            for (int k = 0; k < bytes; ++k) {
                const int n = input[((size_t)sy * W + sx) * bpp + k];
                uint8_t &d = strip[((size_t)(row0 + j) * W + col0 + i) * bpp + k];
                const int diff = (d - n) * feed;
                d = (uint8_t)(n + (diff >= 0 ? diff / 256 : -((-diff + 255) / 256)));
            }
        }
}

InsertParameters randomInsert(std::mt19937 &rng) {
    auto value = [&] {
        // Ends and middles of the ranges as often as values between.
        const float ends[] = {0.0f, 0.5f, 1.0f};
        return rng() % 3 == 0 ? ends[rng() % 3] : (float)(rng() % 1001) / 1000.0f;
    };
    InsertParameters p;
    p.scaleX = value();
    p.scaleY = value();
    p.rotation = value();
    p.offsetX = value();
    p.offsetY = value();
    p.wobble = rng() % 2 ? 0.0f : 0.2f;
    return p;
}

struct FrameCase {
    int W, H, cX, cY;
};

// Tiles 1, 2, 4, 5, 8 or 9 pixels across and down, one-row frames, tiles
// beside and past the insert's 1024-pixel chunks, the defaults' tiles, and
// frames wider than the 16.16 positions reach.
const FrameCase kFrameCases[] = {
    {1, 1, 2, 2},      {3, 1, 2, 2},     {5, 3, 2, 2},      {16, 9, 16, 9},   {10, 10, 2, 2},   {17, 9, 2, 2},
    {40, 7, 5, 7},     {45, 20, 5, 4},   {72, 18, 8, 2},    {81, 37, 9, 4},   {33, 65, 4, 16},  {127, 41, 3, 5},
    {2048, 2, 2, 2},   {2050, 3, 2, 3},  {2045, 1, 2, 2},   {3075, 4, 3, 4},  {1920, 24, 5, 5}, {1920, 27, 4, 4},
    {70001, 1, 16, 2},
};

TEST(TileStripInsert, MatchesPerPixelReference) {
    std::mt19937 rng(17);
    for (const FrameCase &c : kFrameCases)
        for (int round = 0; round < 6; ++round) {
            const int bpp = 3 + (int)(rng() % 2);
            const bool bottomFirst = rng() % 2, fourth = rng() % 2;
            const int feeds[] = {0, 0, 1, 77, 128, 255, 256};
            const int feed = feeds[rng() % 7];
            const StripFrame frame{c.W, c.H, bpp, bottomFirst};
            const TileGrid grid = tileGridFor(c.W, c.H, c.cX, c.cY);
            TileStripInstance walkState{};
            walkState.wobbleState = (int)(rng() % 2);
            const InsertWalk walk = buildInsertWalk(&walkState, randomInsert(rng), frame, grid);
            const size_t bytes = (size_t)c.W * c.H * bpp;
            const std::vector<uint8_t> input = randomBytes(rng, bytes), start = randomBytes(rng, bytes);
            const std::vector<uint32_t> tables = insertWrapTables(c.W, c.H);
            std::vector<uint8_t> expected = start;
            referenceInsert(expected, input, frame, grid, walk, feed, fourth);
            std::vector<uint8_t> strip = start;
            insertFrame(strip.data(), {input.data(), tables.data()}, frame, grid, walk, feed, fourth);
            ASSERT_EQ(strip, expected) << c.W << "x" << c.H << " grid " << c.cX << "x" << c.cY << " bpp " << bpp
                                       << " feed " << feed << " fourth " << fourth << " walk step "
                                       << walk.stepColX << "," << walk.stepColY;
        }
}

// The same through insertFrame's parallel rows: a tile of more than 2^17
// pixels is shared out, and every split gives the reference's bytes.
TEST(TileStripInsert, LargeTilesGiveTheSameBytesOnAnyNumberOfThreads) {
    std::mt19937 rng(23);
    const int W = 1100, H = 500;
    const TileGrid grid = tileGridFor(W, H, 2, 2);
    ASSERT_GE((int64_t)grid.spanX * grid.spanY, 1 << 17);
    const std::vector<uint32_t> tables = insertWrapTables(W, H);
    for (int bpp : {3, 4}) {
        const StripFrame frame{W, H, bpp, false};
        TileStripInstance walkState{};
        const InsertWalk walk = buildInsertWalk(&walkState, randomInsert(rng), frame, grid);
        const size_t bytes = (size_t)W * H * bpp;
        const std::vector<uint8_t> input = randomBytes(rng, bytes), start = randomBytes(rng, bytes);
        std::vector<uint8_t> expected = start;
        referenceInsert(expected, input, frame, grid, walk, 77, true);
        for (int threads : {1, 2, 3, 8}) {
            setParallelThreads(threads);
            std::vector<uint8_t> strip = start;
            insertFrame(strip.data(), {input.data(), tables.data()}, frame, grid, walk, 77, true);
            ASSERT_EQ(strip, expected) << "bpp " << bpp << " threads " << threads;
        }
    }
    setParallelThreads(0);
}

// ---- whole plain-copy frames -----------------------------------------------------

// The shift of plain copies from its definition: destination ages N - 1
// down to 1, each pixel of the move into age a taken from age a - 1
// (top-aligned rows, rows reversed on row-crossing moves with "Flip V",
// columns on within-row moves and on row-crossing ones when the count
// across is even with "Flip H"); the later move wins on shared pixels.
std::vector<uint8_t> referencePlainShift(const std::vector<uint8_t> &shown, const StripFrame &frame,
                                         const TileGrid &g, bool flipH, bool flipV) {
    const int W = frame.width, H = frame.height, bpp = frame.bpp;
    std::vector<uint8_t> work = shown;
    auto corner = [&](int a, int &col, int &row) {
        const uint64_t x = ((uint64_t)W << 16) - g.tileWidth * (uint64_t)(1 + a % g.countX);
        const uint64_t r = (uint64_t)(a / g.countX);
        const uint64_t y = frame.bottomFirst ? g.tileHeight * r : g.tileHeight * (uint64_t)(g.countY - 1 - (int)r);
        col = (int)std::min<uint64_t>(x >> 16, (uint64_t)(W - g.spanX));
        row = (int)std::min<uint64_t>(y >> 16, (uint64_t)(H - g.spanY));
    };
    for (int a = g.countX * g.countY - 1; a >= 1; --a) {
        const bool crossing = a % g.countX == 0;
        const bool revRows = flipV && crossing, revCols = flipH && (!crossing || g.countX % 2 == 0);
        int dc, dr, sc, sr;
        corner(a, dc, dr);
        corner(a - 1, sc, sr);
        for (int i = 0; i < g.spanY; ++i)
            for (int j = 0; j < g.spanX; ++j) {
                const size_t from = ((size_t)(sr + i) * W + sc + j) * bpp;
                const size_t to =
                    ((size_t)(dr + (revRows ? g.spanY - 1 - i : i)) * W + dc + (revCols ? g.spanX - 1 - j : j)) * bpp;
                std::memcpy(&work[to], &shown[from], (size_t)bpp);
            }
    }
    return work;
}

struct RowsCase {
    FrameCase size;
    int bpp;
    bool bottomFirst, flipH, flipV, fourth, inPlace;
    int feed, amount;
};

std::string describe(const RowsCase &c) {
    return std::to_string(c.size.W) + "x" + std::to_string(c.size.H) + " grid " + std::to_string(c.size.cX) + "x" +
           std::to_string(c.size.cY) + " bpp " + std::to_string(c.bpp) + " bottomFirst " +
           std::to_string(c.bottomFirst) + " flips " + std::to_string(c.flipH) + std::to_string(c.flipV) +
           " fourth " + std::to_string(c.fourth) + " feed " + std::to_string(c.feed) + " amount " +
           std::to_string(c.amount) + (c.inPlace ? " in place" : "");
}

// One frame built row by row from stripShown into a buffer holding an
// older picture, against the reference shift, the reference insert and one
// mix of the whole frame; stripShown is only read.
void checkRowsFrame(const RowsCase &c, std::mt19937 &rng, const std::vector<int> &threadCounts) {
    const int W = c.size.W, H = c.size.H;
    const StripFrame frame{W, H, c.bpp, c.bottomFirst};
    const TileGrid grid = tileGridFor(W, H, c.size.cX, c.size.cY);
    ASSERT_TRUE(shiftCopiesOnly(grid, c.feed)) << describe(c);
    TileStripInstance walkState{};
    const InsertWalk walk = buildInsertWalk(&walkState, randomInsert(rng), frame, grid);
    const size_t bytes = (size_t)W * H * c.bpp;
    const std::vector<uint8_t> shown = randomBytes(rng, bytes), input = randomBytes(rng, bytes),
                               older = randomBytes(rng, bytes);
    const std::vector<uint32_t> tables = insertWrapTables(W, H);

    std::vector<uint8_t> expectedStrip = referencePlainShift(shown, frame, grid, c.flipH, c.flipV);
    referenceInsert(expectedStrip, input, frame, grid, walk, c.feed, c.fourth);
    std::vector<uint8_t> expectedOutput(bytes);
    fxMix(FxMixForm::standard, expectedOutput.data(), input.data(), expectedStrip.data(), W, H, c.bpp, c.amount, 1,
          alphaOver, alphaPlus, 1);

    for (int threads : threadCounts) {
        setParallelThreads(threads);
        std::vector<uint8_t> next = older, frameIo = input, output(bytes, 0);
        uint8_t *out = c.inPlace ? frameIo.data() : output.data();
        shiftAndInsertRows(next.data(), shown.data(), {frameIo.data(), tables.data()}, out, frame, grid, c.flipH,
                           c.flipV, walk, c.feed, c.fourth, c.amount);
        ASSERT_EQ(next, expectedStrip) << describe(c) << " threads " << threads;
        ASSERT_EQ(c.inPlace ? frameIo : output, expectedOutput) << describe(c) << " threads " << threads;
    }
    setParallelThreads(0);
}

TEST(TileStripRows, MatchReferenceShiftInsertAndMixBesideEveryBoundary) {
    std::mt19937 rng(29);
    const int amounts[] = {0, 1, 63, 128, 254, 255};
    for (const FrameCase &size : kFrameCases) {
        if ((int64_t)size.W * size.H > 100000) continue;  // the widest frame only in the next test
        for (int bpp : {3, 4})
            for (int flips = 0; flips < 4; ++flips) {
                RowsCase c{size, bpp, rng() % 2 == 0, (flips & 1) != 0, (flips & 2) != 0, rng() % 2 == 0,
                           rng() % 4 == 0, 0, amounts[rng() % 6]};
                const TileGrid grid = tileGridFor(size.W, size.H, size.cX, size.cY);
                // A feed only where whole-pixel tiles keep every move a copy.
                if (shiftCopiesOnly(grid, 77) && rng() % 2) c.feed = (int)(rng() % 257);
                checkRowsFrame(c, rng, {1, 3});
            }
    }
}

// The deliverables' defaults at 1920 x 1080 (5 x 5 with both flips at the
// full amount, 4 x 4 at a quarter), the widest frame, and random grids of
// fractional tiles, at 1, 2, 3 and 8 threads.
TEST(TileStripRows, FullSizeFramesGiveTheSameBytesOnAnyNumberOfThreads) {
    std::mt19937 rng(31);
    const std::vector<int> threads = {1, 2, 3, 8};
    for (int bpp : {3, 4}) {
        checkRowsFrame({{1920, 1080, 5, 5}, bpp, false, true, true, false, false, 0, 255}, rng, threads);
        checkRowsFrame({{1920, 1080, 4, 4}, bpp, true, false, false, true, false, 0, 63}, rng, threads);
        checkRowsFrame({{1920, 1080, 4, 4}, bpp, false, true, false, true, true, 0, 255}, rng, threads);
        checkRowsFrame({{70001, 1, 16, 2}, bpp, false, true, true, false, false, 0, 255}, rng, threads);
    }
    for (int round = 0; round < 6; ++round) {
        const FrameCase size{301 + (int)(rng() % 400), 200 + (int)(rng() % 200), 2 + (int)(rng() % 15),
                             2 + (int)(rng() % 15)};
        checkRowsFrame({size, 3 + (int)(rng() % 2), rng() % 2 == 0, rng() % 2 == 0, rng() % 2 == 0, rng() % 2 == 0,
                        rng() % 2 == 0, 0, round % 2 ? 255 : 128},
                       rng, threads);
    }
}

}  // namespace
