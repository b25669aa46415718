// The split-line mirror: which source pixel every output pixel shows, the
// atop mix and its alpha, the refusals, thread counts and aliasing.
#include "effects/geometry/split_fold.h"
#include "mirrors_fixture.h"

namespace {

// A slider value whose single-precision product with n - 1 truncates to k.
float sliderFor(int k, int n) { return n > 1 ? ((float)k + 0.5f) / (float)(n - 1) : 0.0f; }

struct SplitCase {
    const char *name;
    int width, height;
    int column, row;  // wanted splitColumn and splitRow
    bool useDefaultY; // leave "Split Y" at its default 0.6
    // Hand-worked spot checks: output pixel -> source pixel.
    std::vector<std::pair<SourcePixel, SourcePixel>> spots;
};

// The side rules written out pixel by pixel.
SourcePixel expectedSource(int x, int y, int width, int height, int c, int r) {
    int sy = y, sx = x;
    if (2 * r < height) {
        if (y < r) sy = 2 * r - y;
    } else if (y >= r) {
        sy = 2 * r - y;
    }
    if (2 * c < width) {
        if (x < c) sx = 2 * c - x;
    } else if (x >= c) {
        sx = 2 * c - x;
    }
    return SourcePixel{sx, sy};
}

TEST(SplitFold1, EveryOutputPixelReadsTheMirroredSource) {
    const std::vector<SplitCase> cases = {
        {"no split", 9, 7, 0, 0, false, {{{3, 4}, {3, 4}}}},
        {"last column and row mirror onto themselves", 9, 7, 8, 6, false, {{{8, 6}, {8, 6}}, {{0, 0}, {0, 0}}}},
        // Even tie: the bottom side (split row included) is mirrored.
        {"even height split in the middle", 8, 480, 0, 240, false,
         {{{0, 239}, {0, 239}}, {{0, 240}, {0, 240}}, {{0, 479}, {0, 1}}}},
        {"odd height split in the middle", 8, 481, 0, 240, false,
         {{{0, 0}, {0, 480}}, {{0, 239}, {0, 241}}, {{0, 240}, {0, 240}}, {{0, 480}, {0, 480}}}},
        {"even width split in the middle", 640, 4, 320, 0, false,
         {{{319, 2}, {319, 2}}, {{320, 2}, {320, 2}}, {{639, 2}, {1, 2}}}},
        // Split row below the middle, split column left of it: top-left is
        // mirrored left to right, bottom-left both ways, bottom-right top
        // to bottom, top-right is the input.
        {"both splits", 64, 48, 10, 40, false,
         {{{2, 5}, {18, 5}}, {{2, 44}, {18, 36}}, {{30, 44}, {30, 36}}, {{30, 5}, {30, 5}}}},
        {"single pixel", 1, 1, 0, 0, false, {{{0, 0}, {0, 0}}}},
        {"default split row", 8, 480, 0, 287, true, {{{0, 286}, {0, 286}}, {{0, 287}, {0, 287}}, {{0, 479}, {0, 95}}}},
    };
    const HostPlugin &plugin = mirrorsPlugin("OrvSplitFold1");
    for (const SplitCase &k : cases) {
        SCOPED_TRACE(k.name);
        const float splitX = sliderFor(k.column, k.width);
        const float splitY = k.useDefaultY ? 0.6f : sliderFor(k.row, k.height);
        const SplitFoldSides sides = splitFoldSides(k.width, k.height, splitX, splitY);
        ASSERT_EQ(sides.splitColumn, k.column);
        ASSERT_EQ(sides.splitRow, k.row);

        HostInstance instance;
        ASSERT_TRUE(instance.create(plugin, k.width, k.height, FF_DEPTH_32));
        ASSERT_TRUE(instance.setParameter("Split X", splitX));
        if (!k.useDefaultY) {
            ASSERT_TRUE(instance.setParameter("Split Y", splitY));
        }
        const std::vector<uint8_t> input = coordinateFrame(k.width, k.height, 4);
        std::vector<uint8_t> output(input.size(), 0);
        ASSERT_EQ(instance.processCopy(input, output), FF_SUCCESS);

        auto at = [&](int x, int y) { return decodeSource(&output[((size_t)y * k.width + x) * 4]); };
        for (const auto &spot : k.spots) {
            const SourcePixel got = at(spot.first.x, spot.first.y);
            EXPECT_EQ(got.x, spot.second.x) << "at " << spot.first.x << "," << spot.first.y;
            EXPECT_EQ(got.y, spot.second.y) << "at " << spot.first.x << "," << spot.first.y;
        }
        int wrong = 0;
        for (int y = 0; y < k.height; y++)
            for (int x = 0; x < k.width; x++)
                if (!(at(x, y) == expectedSource(x, y, k.width, k.height, k.column, k.row))) wrong++;
        EXPECT_EQ(wrong, 0);
    }
}

// The row builders against the side rules pixel by pixel: widths around
// the vector steps of the row kernels, every split column of each width,
// split rows on both sides of the middle, rows built in two blocks. The
// plain mirror keeps each source pixel whole; the full-amount form takes
// byte 3 from the input's own pixel instead.
TEST(SplitFold1, RowBuildersMatchTheSideRulesAtEveryWidth) {
    const int height = 7;
    for (int width : {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 65}) {
        std::vector<uint8_t> input((size_t)width * height * 4);
        uint32_t state = (uint32_t)width * 2654435761u;
        for (uint8_t &b : input) {
            state = state * 1664525u + 1013904223u;
            b = (uint8_t)(state >> 24);
        }
        auto pixel = [&](const std::vector<uint8_t> &frame, int x, int y) {
            return &frame[((size_t)y * width + x) * 4];
        };
        for (int c = 0; c < width; c++)
            for (int r : {0, 2, 3, 4, 6}) {
                const SplitFoldSides sides = splitFoldSides(width, height, sliderFor(c, width), sliderFor(r, height));
                ASSERT_EQ(sides.splitColumn, c);
                ASSERT_EQ(sides.splitRow, r);
                std::vector<uint8_t> mirrored(input.size(), 0xCD), keeping(input.size(), 0xCD);
                for (const auto &rows : {std::pair<int, int>{0, 3}, std::pair<int, int>{3, height}}) {
                    splitFoldRows(sides, input.data(), mirrored.data(), width, rows.first, rows.second);
                    splitFoldRowsKeepingAlpha(sides, input.data(), keeping.data(), width, rows.first, rows.second);
                }
                for (int y = 0; y < height; y++)
                    for (int x = 0; x < width; x++) {
                        const SourcePixel from = expectedSource(x, y, width, height, c, r);
                        const uint8_t *source = pixel(input, from.x, from.y);
                        ASSERT_EQ(std::memcmp(pixel(mirrored, x, y), source, 4), 0)
                            << "width " << width << " split " << c << "," << r << " at " << x << "," << y;
                        ASSERT_EQ(std::memcmp(pixel(keeping, x, y), source, 3), 0)
                            << "width " << width << " split " << c << "," << r << " at " << x << "," << y;
                        ASSERT_EQ(pixel(keeping, x, y)[3], pixel(input, x, y)[3])
                            << "width " << width << " split " << c << "," << r << " at " << x << "," << y;
                    }
            }
    }
}

TEST(SplitFold1, MixIsAtopAndKeepsTheInputAlpha) {
    const HostPlugin &plugin = mirrorsPlugin("OrvSplitFold1");
    const int width = 24, height = 18;
    HostInstance instance;
    ASSERT_TRUE(instance.create(plugin, width, height, FF_DEPTH_32));
    ASSERT_TRUE(instance.setParameter("Split X", 0.7f));
    const std::vector<uint8_t> input = patternFrame(width, height, 4);

    // "Alpha Mode" changes nothing.
    std::vector<uint8_t> reference(input.size());
    ASSERT_TRUE(instance.setParameter("Alpha Mode", 0.0f));
    ASSERT_EQ(instance.processCopy(input, reference), FF_SUCCESS);
    for (float mode : {0.5f, 1.0f}) {
        std::vector<uint8_t> output(input.size());
        ASSERT_TRUE(instance.setParameter("Alpha Mode", mode));
        ASSERT_EQ(instance.processCopy(input, output), FF_SUCCESS);
        EXPECT_EQ(output, reference) << "Alpha Mode " << mode;
    }

    // "FX Amount" 1.0: the mirrored colour bytes with the input's own alpha.
    const SplitFoldSides sides = splitFoldSides(width, height, 0.7f, 0.6f);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            const SourcePixel from = expectedSource(x, y, width, height, sides.splitColumn, sides.splitRow);
            const uint8_t *got = &reference[((size_t)y * width + x) * 4];
            const uint8_t *source = &input[((size_t)from.y * width + from.x) * 4];
            ASSERT_EQ(std::memcmp(got, source, 3), 0) << x << "," << y;
            ASSERT_EQ(got[3], input[((size_t)y * width + x) * 4 + 3]) << x << "," << y;
        }

    // "FX Amount" 0: atop scales both terms by m, so colour bytes are black.
    std::vector<uint8_t> output(input.size());
    ASSERT_TRUE(instance.setParameter("FX Amount", 0.0f));
    ASSERT_EQ(instance.processCopy(input, output), FF_SUCCESS);
    for (size_t i = 0; i < output.size(); i += 4) {
        ASSERT_EQ(output[i] | output[i + 1] | output[i + 2], 0) << "pixel " << i / 4;
        ASSERT_EQ(output[i + 3], input[i + 3]) << "pixel " << i / 4;
    }

    // 0.5 gives m = 127; on a constant 200 frame the mirror is 200 too:
    // nearest(127 * (128 * 200 + 127 * 200) / 65025) = nearest(99.6) = 100.
    std::vector<uint8_t> flat(input.size(), 200);
    for (size_t i = 3; i < flat.size(); i += 4) flat[i] = (uint8_t)(i / 4);
    ASSERT_TRUE(instance.setParameter("FX Amount", 0.5f));
    ASSERT_EQ(instance.processCopy(flat, output), FF_SUCCESS);
    for (size_t i = 0; i < output.size(); i += 4) {
        ASSERT_EQ(output[i], 100);
        ASSERT_EQ(output[i + 2], 100);
        ASSERT_EQ(output[i + 3], flat[i + 3]);
    }
}

TEST(SplitFold1, RefusesEveryPixelSizeButFour) {
    const HostPlugin &plugin = mirrorsPlugin("OrvSplitFold1");
    EXPECT_EQ(callCode(plugin, FF_GETPLUGINCAPS, FF_CAP_24BITVIDEO, nullptr), 0u);
    EXPECT_EQ(callCode(plugin, FF_GETPLUGINCAPS, FF_CAP_32BITVIDEO, nullptr), 1u);

    // A 24-bit instance is created but refuses every frame.
    HostInstance instance24;
    ASSERT_TRUE(instance24.create(plugin, 16, 12, FF_DEPTH_24));
    const std::vector<uint8_t> input = patternFrame(16, 12, 3);
    std::vector<uint8_t> frame = input;
    EXPECT_EQ(instance24.processInPlace(frame), FF_FAIL);
    EXPECT_EQ(frame, input);
    std::vector<uint8_t> output(input.size(), 77);
    EXPECT_EQ(instance24.processCopy(input, output), FF_FAIL);
    EXPECT_EQ(output, std::vector<uint8_t>(input.size(), 0));

    // A host's frame set with 2-byte pixels, or with a 2-byte output
    // record beside a 4-byte input, on a 32-bit instance.
    for (const auto &sizes : {std::pair<int, int>{2, 2}, std::pair<int, int>{4, 2}}) {
        const std::vector<uint8_t> pixels((size_t)16 * 12 * sizes.first, 9);
        HostFrameSet frames(16, 12, sizes.first, sizes.second, pixels.data(), HostFrameSet::separateBuffers);
        HostInstance instance32;
        ASSERT_TRUE(instance32.create(plugin, 16, 12, FF_DEPTH_32));
        EXPECT_EQ(frames.process(instance32), FF_FAIL) << sizes.first << " and " << sizes.second << " bytes";
    }
}

TEST(SplitFold1, SameBytesForAnyThreadCountAndWhenInPlace) {
    const HostPlugin &plugin = mirrorsPlugin("OrvSplitFold1");
    // Large enough that the plain mirror (about 1.25 million pixels a
    // thread) and the mix run on more than one thread.
    const int width = 1601, height = 1603;
    const std::vector<uint8_t> input = patternFrame(width, height, 4);
    // A partial amount mixes through the work frame; the full amount writes
    // the mirror straight into a separate output.
    for (float amount : {0.6f, 1.0f}) {
        SCOPED_TRACE(amount);
        auto configure = [amount](HostInstance &instance) {
            instance.setParameter("Split X", 0.3f);
            instance.setParameter("Split Y", 0.7f);
            instance.setParameter("FX Amount", amount);
        };
        auto run = [&](int threads) {
            setPluginThreads(threads);
            HostInstance instance;
            EXPECT_TRUE(instance.create(plugin, width, height, FF_DEPTH_32));
            configure(instance);
            std::vector<uint8_t> output(input.size());
            EXPECT_EQ(instance.processCopy(input, output), FF_SUCCESS);
            return output;
        };
        const std::vector<uint8_t> serial = run(1);
        const std::vector<uint8_t> parallel = run(8);
        setPluginThreads(0);
        EXPECT_EQ(serial, parallel);

        // Input and output records sharing one buffer give the same picture.
        HostFrameSet frames(width, height, 4, input.data(), HostFrameSet::sharedBuffer);
        HostInstance instance;
        ASSERT_TRUE(instance.create(plugin, width, height, FF_DEPTH_32));
        configure(instance);
        ASSERT_EQ(frames.process(instance), FF_SUCCESS);
        EXPECT_EQ(frames.outputPixels(), serial);
        frames.releaseSharedBuffer();
        instance.release();
    }
}

}  // namespace
