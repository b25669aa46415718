// The line mirror: its angle and sine tables, the line set-up, the fold,
// every pixel against a direct model without tables, whole frames of
// awkward sizes against a plain reference of the effect on every road and
// thread count, frames beyond the table, coinciding points, the frame's
// last byte and aliasing. On machines with AVX2 they check the vector pass
// and the plain pass through the pixels it leaves (row ends, offsets
// beyond the table, far reflections); the 32-bit and Windows builds take
// the plain pass alone.
#include "effects/geometry/line_mirror.h"
#include "mirrors_fixture.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

constexpr double kPiValue = 3.141592653589793;

TEST(SplitFold2, AngleTableEntries) {
    struct Entry {
        int ox, oy;
        int32_t value;
    };
    const Entry pinned[] = {
        {0, 0, 131072},         // atan2(0, 0) = 0
        {0, 2047, 131072},      // straight down
        {2047, 0, 147456},      // right
        {0, -2048, 163840},     // straight up
        {-2048, 0, 114688},     // left
        {-2048, -2048, 106496}, // up and left
        // Down and left: a precomputed 65536 / (2 pi) would give 122880.
        {-1, 1, 122879},
        {-2047, 2047, 122879},
    };
    for (const Entry &e : pinned) EXPECT_EQ(lineAngleOfOffset(e.ox, e.oy), e.value) << e.ox << "," << e.oy;

    // The built table holds the same entries' low 16 bits.
    SplitFold2Instance mirror{};
    ASSERT_TRUE(buildAngleTable(&mirror, 40, 30));
    EXPECT_EQ(mirror.angleTableWidth, 80);
    EXPECT_EQ(mirror.angleTableHeight, 60);
    int wrong = 0, outside = 0;
    for (int i = 0; i < mirror.angleTableHeight; i++)
        for (int j = 0; j < mirror.angleTableWidth; j++) {
            const int32_t entry = lineAngleOfOffset(j - mirror.angleTableCentreX, i - mirror.angleTableCentreY);
            wrong += mirror.angleTable[(size_t)i * mirror.angleTableWidth + j] != (uint16_t)entry;
            outside += entry < 98304 || entry > 163840;
        }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(outside, 0);

    ASSERT_TRUE(buildSinCosTable(&mirror));
    EXPECT_EQ(mirror.sinCosTable[0], 0.0f);
    EXPECT_TRUE(std::signbit(mirror.sinCosTable[0]));
    EXPECT_EQ(mirror.sinCosTable[1], -1.0f);
    EXPECT_EQ(mirror.sinCosTable[2 * 32768 + 1], 1.0f);  // -cos(pi)
    freeBuffer(mirror.angleTable);
    freeBuffer(mirror.sinCosTable);
}

// The table at its full reach, 4096 x 4096 entries, built once for the
// tests that walk all of it.
class SplitFold2FullTable : public ::testing::Test {
protected:
    static void SetUpTestSuite() { built = buildAngleTable(&mirror, 2100, 2048); }
    static void TearDownTestSuite() {
        freeBuffer(mirror.angleTable);
        mirror.angleTable = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(built);
        ASSERT_EQ(mirror.angleTableWidth, 4096);
        ASSERT_EQ(mirror.angleTableHeight, 4096);
    }
    static SplitFold2Instance mirror;
    static bool built;
};
SplitFold2Instance SplitFold2FullTable::mirror{};
bool SplitFold2FullTable::built = false;

TEST_F(SplitFold2FullTable, BuiltBySymmetryHoldsEveryDirectEntry) {
    // The build takes one arc tangent per four offsets; at the table's full
    // reach every entry must still be the one its own arc tangent gives.
    // Sixteen million arc tangents: rows interleaved over a few threads.
    const int checkers = (int)std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    std::vector<int64_t> wrong(checkers, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < checkers; t++)
        threads.emplace_back([&wrong, t, checkers] {
            for (int i = t; i < mirror.angleTableHeight; i += checkers)
                for (int j = 0; j < mirror.angleTableWidth; j++)
                    wrong[t] += mirror.angleTable[(size_t)i * mirror.angleTableWidth + j] !=
                                (uint16_t)lineAngleOfOffset(j - mirror.angleTableCentreX, i - mirror.angleTableCentreY);
        });
    for (std::thread &thread : threads) thread.join();
    for (int t = 0; t < checkers; t++) EXPECT_EQ(wrong[t], 0) << "rows " << t << " + k * " << checkers;
}

// Every row of the table turns one way through at most half a turn: left to
// right, the entries never step back modulo one turn (forward below the
// reference point and on its row, backward above it), and they move 32768
// units at most from end to end. So any half turn of directions, as the
// mirrored side is, holds one run of each row's pixels, which is what the
// mirror pass looks for.
TEST_F(SplitFold2FullTable, EveryRowTurnsOneWayThroughAtMostHalfATurn) {
    const int width = mirror.angleTableWidth;
    for (int i = 0; i < mirror.angleTableHeight; i++) {
        const uint16_t *row = mirror.angleTable + (size_t)i * width;
        const int oy = i - mirror.angleTableCentreY;
        int64_t turned = 0;
        int backward = 0;
        for (int j = 0; j + 1 < width; j++) {
            const int step = (int16_t)(uint16_t)(row[j + 1] - row[j]);
            backward += oy < 0 ? step > 0 : step < 0;
            turned += step;
        }
        ASSERT_EQ(backward, 0) << "row offset " << oy;
        ASSERT_LE(std::llabs(turned), 32768) << "row offset " << oy;
    }
}

TEST(SplitFold2, LineSetUp) {
    struct Case {
        const char *name;
        int width, height;
        float x1, y1, x2, y2;
        int referenceX, referenceY;
        int32_t mirrorAngle;
    };
    const Case cases[] = {
        {"square defaults", 480, 480, 0.0f, 0.0f, 1.0f, 1.0f, 0, 0, 270336},
        {"640x480 defaults", 640, 480, 0.0f, 0.0f, 1.0f, 1.0f, 0, 0, 262144 + 9672},
        {"vertical", 640, 480, 0.5f, 0.0f, 0.5f, 1.0f, 320, 0, 262144},
        {"horizontal", 640, 480, 0.0f, 0.5f, 1.0f, 0.5f, 0, 240, 278528},
        // A rising pair becomes the falling diagonal of its box, and the
        // start walks back by 0.6 per pass to the top border.
        {"rising pair", 640, 480, 0.2f, 0.8f, 0.8f, 0.2f, 31, 0, 262144 + 9672},
        {"coinciding points", 640, 480, 0.5f, 0.5f, 0.5f, 0.5f, 320, 240, 262144},
        {"points one float step apart", 640, 480, 0.5f, 0.5f, std::nextafter(0.5f, 1.0f), 0.5f, 320, 240, 278528},
        // A start a hair inside the corner takes one whole-pixel step and
        // rounds to -1.
        {"start a hair inside the corner", 64, 48, 1e-30f, 1e-30f, 1.0f, 1.0f, -1, -1, 262144 + 9672},
    };
    for (const Case &k : cases) {
        const LineMirrorSetup line = lineMirrorSetup(k.width, k.height, k.x1, k.y1, k.x2, k.y2);
        EXPECT_EQ(line.referenceX, k.referenceX) << k.name;
        EXPECT_EQ(line.referenceY, k.referenceY) << k.name;
        EXPECT_EQ(line.mirrorAngle, k.mirrorAngle) << k.name;
    }
}

// The walk back as it always ran, without the stop for passes that move
// nothing; only for points whose walk ends on its own.
void walkWithoutStop(int width, int height, float x1, float y1, float x2, float y2, int &refX, int &refY) {
    const float w = (float)width, h = (float)height;
    float d = std::min(x1 * w, x2 * w), g = std::min(y1 * h, y2 * h);
    const float stepX = (std::max(x1 * w, x2 * w) - d) / w, stepY = (std::max(y1 * h, y2 * h) - g) / h;
    while (d > 0 && g > 0 && d < w && g < h) {
        d = d - stepX;
        g = g - stepY;
    }
    refX = (int)d;
    refY = (int)g;
}

TEST(SplitFold2, WalkBackEndsAsItAlwaysDidWhereItEnded) {
    const float pairs[][4] = {{0.5f, 0.5f, 0.5001f, 0.5001f}, {0.3f, 0.6f, 0.3f, 0.9f}, {0.25f, 0.4f, 0.9f, 0.4f},
                              {0.7f, 0.1f, 0.2f, 0.95f}, {0.999f, 0.999f, 0.9991f, 0.9995f}};
    for (const auto &p : pairs) {
        int refX, refY;
        walkWithoutStop(333, 197, p[0], p[1], p[2], p[3], refX, refY);
        const LineMirrorSetup line = lineMirrorSetup(333, 197, p[0], p[1], p[2], p[3]);
        EXPECT_EQ(line.referenceX, refX) << p[0] << "," << p[1] << "," << p[2] << "," << p[3];
        EXPECT_EQ(line.referenceY, refY) << p[0] << "," << p[1] << "," << p[2] << "," << p[3];
    }
}

// The walk back one pass at a time, stopping where a pass moves neither
// coordinate.
void walkPassByPass(float &x, float &y, float stepX, float stepY, float w, float h) {
    while (x > 0.0f && y > 0.0f && x < w && y < h) {
        const float nextX = x - stepX, nextY = y - stepY;
        if (nextX == x && nextY == y) break;
        x = nextX;
        y = nextY;
    }
}

TEST(SplitFold2, WalkBackInRunsEndsWherePassByPassEnds) {
    // Steps as multiples of the start's float spacing: below half a spacing
    // (never moves), ties (half-way multiples, rounding to even) and others.
    const double smallMultiples[] = {1.0, 1.5, 2.5, 3.7};
    const double multiples[] = {0.0, 0.3, 0.5, 16.5, 17.5, 33.0, 64.25, 100.75, 1000.5, 4097.5, 1e5, 3e7};
    std::mt19937 random(20261214);
    auto pick = [&](double low, double high) { return std::uniform_real_distribution<double>(low, high)(random); };
    auto spacingOf = [](float v) { return std::nextafter(v, 1e30f) - v; };
    auto check = [&](float x, float y, float stepX, float stepY, float w, float h) {
        float refX = x, refY = y, runX = x, runY = y;
        walkPassByPass(refX, refY, stepX, stepY, w, h);
        walkBackToBorder(runX, runY, stepX, stepY, w, h);
        ASSERT_EQ(runX, refX) << std::hexfloat << x << " " << y << " " << stepX << " " << stepY << " " << w << " " << h;
        ASSERT_EQ(runY, refY) << std::hexfloat << x << " " << y << " " << stepX << " " << stepY << " " << w << " " << h;
    };
    for (int i = 0; i < 400; i++) {
        const float w = (float)(int)pick(1, 4097), h = (float)(int)pick(1, 4097);
        float x = (float)pick(0, w), y = (float)pick(0, h);
        // Starts on a binade's floor, where the spacing below is finer.
        if (i % 4 == 1) x = std::exp2(std::floor(std::log2(x)));
        if (i % 4 == 2) y = std::exp2(std::floor(std::log2(y)));
        const double mx = multiples[random() % 12], my = multiples[random() % 12];
        // Both coordinates with small steps take millions of passes: keep
        // those to a few cases.
        check(x, y, (float)(spacingOf(x) * mx), (float)(spacingOf(y) * my), w, h);
    }
    for (double m : smallMultiples) check(777.25f, 0.3f, (float)(spacingOf(777.25f) * m), 0.0f, 1920.0f, 1080.0f);
    // A start on a power of two moves under a step too small to move it
    // anywhere else in its binade, while the other coordinate walks on.
    check(512.0f, 700.0f, (float)(spacingOf(512.0f) * 0.3), (float)(spacingOf(700.0f) * 40.0), 1920.0f, 1080.0f);
    check(700.0f, 256.0f, (float)(spacingOf(700.0f) * 40.0), (float)(spacingOf(256.0f) * 0.4), 1920.0f, 1080.0f);
    // The slider pairs that walk longest: about a spacing per pass.
    for (float dy : {3e-5f, 4e-5f, 1e-4f}) {
        const LineMirrorSetup line = lineMirrorSetup(1920, 1080, 0.5f, 0.5f, 0.5f, 0.5f + dy);
        float refX = 960.0f, refY = 540.0f;
        walkPassByPass(refX, refY, 0.0f, ((0.5f + dy) * 1080.0f - 540.0f) / 1080.0f, 1920.0f, 1080.0f);
        EXPECT_EQ(line.referenceX, (int)refX);
        EXPECT_EQ(line.referenceY, (int)refY);
    }
}

// The fold as a loop of single reflections.
int foldByReflections(int64_t v, int n) {
    while (v < 0 || v > n - 1) v = v < 0 ? -v : std::llabs(2 * (int64_t)n - 1 - v);
    return (int)v;
}

TEST(SplitFold2, FoldReflectsAboutPixelZeroAndTheFarBorder) {
    EXPECT_EQ(foldIndex(-3, 640), 3);
    EXPECT_EQ(foldIndex(-1, 640), 1);
    EXPECT_EQ(foldIndex(640, 640), 639);
    EXPECT_EQ(foldIndex(642, 640), 637);
    for (int n : {1, 2, 5, 640})
        for (int64_t v = -7 * n - 3; v <= 7 * n + 3; v++) ASSERT_EQ(foldIndex(v, n), foldByReflections(v, n)) << v;
}

// Every pixel from its own arc tangent, sine and cosine, without tables.
SourcePixel modelSource(int x, int y, const LineMirrorSetup &line, int width, int height) {
    const int ox = x - line.referenceX, oy = y - line.referenceY;
    const int32_t direction = (int32_t)((std::atan2((double)ox, (double)oy) + 4.0 * kPiValue) * 65536.0 /
                                        (2.0 * kPiValue));
    int32_t a = (direction - line.mirrorAngle) % 65536;
    if (a < 0) a += 65536;
    if (a >= 32768) return SourcePixel{x, y};
    const double angle = (double)(2 * a) * (2.0 * kPiValue) / 65536.0;
    const float s = (float)-std::sin(angle), c = (float)-std::cos(angle);
    const float rx = c * (float)ox - s * (float)oy;
    const float ry = c * (float)oy + s * (float)ox;
    return SourcePixel{foldByReflections(line.referenceX - (int64_t)rx, width),
                       foldByReflections(line.referenceY - (int64_t)ry, height)};
}

// One frame of coordinates mirrored about the line through the points.
std::vector<uint8_t> mirrorFrame(HostInstance &instance, const float points[4]) {
    const char *names[] = {"x1", "y1", "x2", "y2"};
    for (int i = 0; i < 4; i++) EXPECT_TRUE(instance.setParameter(names[i], points[i]));
    std::vector<uint8_t> frame = coordinateFrame(instance.width, instance.height, instance.bytesPerPixel);
    EXPECT_EQ(instance.processInPlace(frame), FF_SUCCESS);
    return frame;
}

std::vector<uint8_t> mirrorFrame(int width, int height, int bytesPerPixel, const float points[4]) {
    HostInstance instance;
    EXPECT_TRUE(instance.create(mirrorsPlugin("OrvSplitFold2"), width, height,
                                bytesPerPixel == 4 ? FF_DEPTH_32 : FF_DEPTH_24));
    return mirrorFrame(instance, points);
}

int countModelMismatches(const std::vector<uint8_t> &output, int width, int height, int bytesPerPixel,
                         const float p[4]) {
    const LineMirrorSetup line = lineMirrorSetup(width, height, p[0], p[1], p[2], p[3]);
    int wrong = 0;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            wrong += !(decodeSource(&output[((size_t)y * width + x) * bytesPerPixel]) ==
                       modelSource(x, y, line, width, height));
    return wrong;
}

TEST(SplitFold2, EveryPixelMatchesADirectModel) {
    const float lines[][4] = {
        {0.0f, 0.0f, 1.0f, 1.0f},   {0.5f, 0.0f, 0.5f, 1.0f}, {0.0f, 0.5f, 1.0f, 0.5f},
        {0.2f, 0.8f, 0.8f, 0.2f},   {0.1f, 0.3f, 0.9f, 0.45f}, {0.6f, 0.05f, 0.65f, 0.9f},
        {0.5f, 0.5f, 0.5f, 0.5f},   {1.0f, 0.0f, 1.0f, 1.0f}, {1e-30f, 1e-30f, 1.0f, 1.0f},
    };
    // 600x37: several column spans, and reflections that land more than a
    // frame beyond the border.
    const int sizes[][2] = {{64, 48}, {37, 53}, {600, 37}};
    for (const auto &size : sizes)
        for (int bytesPerPixel : {3, 4}) {
            HostInstance instance;
            ASSERT_TRUE(instance.create(mirrorsPlugin("OrvSplitFold2"), size[0], size[1],
                                        bytesPerPixel == 4 ? FF_DEPTH_32 : FF_DEPTH_24));
            for (const auto &p : lines) {
                const std::vector<uint8_t> output = mirrorFrame(instance, p);
                EXPECT_EQ(countModelMismatches(output, size[0], size[1], bytesPerPixel, p), 0)
                    << size[0] << "x" << size[1] << " at " << bytesPerPixel << " bytes, points " << p[0] << ","
                    << p[1] << " " << p[2] << "," << p[3];
            }
        }
}

// A frame whose every byte differs from its neighbours, alpha included, so
// that a pixel read from the wrong place or an alpha from the wrong pixel
// shows.
std::vector<uint8_t> noiseFrame(int width, int height, int bytesPerPixel, uint32_t seed) {
    std::vector<uint8_t> frame((size_t)width * height * bytesPerPixel);
    uint32_t state = seed * 2654435761u + 1u;
    for (uint8_t &byte : frame) {
        state = state * 1664525u + 1013904223u;
        byte = (uint8_t)(state >> 24);
    }
    return frame;
}

// The effect written plainly from its formulas: every pixel's source from
// its own arc tangent, sine and cosine (modelSource), then the mix byte by
// byte: over for 3-byte pixels, nearest((255 (255 - m) A + m m B) / 65025),
// plus for 4-byte ones, min(255, nearest(((255 - m) A + m B) / 255)), with
// the input's alpha.
std::vector<uint8_t> referenceFrame(const std::vector<uint8_t> &input, int width, int height, int bytesPerPixel,
                                    const float p[4], float fxAmount) {
    const LineMirrorSetup line = lineMirrorSetup(width, height, p[0], p[1], p[2], p[3]);
    const uint32_t m = (uint32_t)(int)(fxAmount * 255.0f);
    std::vector<uint8_t> output(input.size());
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            const SourcePixel from = modelSource(x, y, line, width, height);
            const size_t at = ((size_t)y * width + x) * bytesPerPixel;
            const size_t source = ((size_t)from.y * width + from.x) * bytesPerPixel;
            for (int b = 0; b < bytesPerPixel; b++) {
                const uint32_t a = input[at + b], s = input[source + b];
                uint32_t v;
                if (b == 3)
                    v = a;
                else if (bytesPerPixel == 3)
                    v = (255u * (255u - m) * a + m * m * s + 32512u) / 65025u;
                else
                    v = std::min(255u, ((255u - m) * a + m * s + 127u) / 255u);
                output[at + b] = (uint8_t)v;
            }
        }
    return output;
}

// How a host hands the frame over.
enum class Road { copy, inPlace, sharedRecords };

// One frame through `instance` with the line's points and the amount;
// `frames` holds the input for the shared-records road.
std::vector<uint8_t> processFrame(HostInstance &instance, const std::vector<uint8_t> &input, const float p[4],
                                  float amount, Road road, HostFrameSet *frames) {
    const char *names[] = {"x1", "y1", "x2", "y2"};
    for (int i = 0; i < 4; i++) EXPECT_TRUE(instance.setParameter(names[i], p[i]));
    EXPECT_TRUE(instance.setParameter("FX Amount", amount));
    std::vector<uint8_t> output(input.size(), 0xA5);
    if (road == Road::copy) {
        EXPECT_EQ(instance.processCopy(input, output), FF_SUCCESS);
    } else if (road == Road::inPlace) {
        output = input;
        EXPECT_EQ(instance.processInPlace(output), FF_SUCCESS);
    } else {
        EXPECT_EQ(frames->process(instance), FF_SUCCESS);
        output = frames->outputPixels();
        frames->releaseSharedBuffer();
    }
    return output;
}

// One frame through a new instance of the deliverable.
std::vector<uint8_t> runEffect(const std::vector<uint8_t> &input, int width, int height, int bytesPerPixel,
                               const float p[4], float amount, Road road) {
    // Output record and input record on one buffer: the mirror must read
    // every input pixel before any output pixel is written. The instance
    // adopts the records, so they outlive it.
    std::unique_ptr<HostFrameSet> frames;
    if (road == Road::sharedRecords)
        frames = std::make_unique<HostFrameSet>(width, height, bytesPerPixel, input.data(), HostFrameSet::sharedBuffer);
    HostInstance instance;
    EXPECT_TRUE(instance.create(mirrorsPlugin("OrvSplitFold2"), width, height,
                                bytesPerPixel == 4 ? FF_DEPTH_32 : FF_DEPTH_24));
    return processFrame(instance, input, p, amount, road, frames.get());
}

std::string describe(int width, int height, int bytesPerPixel, const float p[4], float amount, Road road,
                     int threads) {
    std::ostringstream text;
    text << width << "x" << height << " at " << bytesPerPixel << " bytes, points " << p[0] << "," << p[1] << " "
         << p[2] << "," << p[3] << ", amount " << amount << ", road " << (int)road << ", threads " << threads;
    return text.str();
}

TEST(SplitFold2, EveryFrameMatchesThePlainReference) {
    // Widths around the vector groups of 8 and the column steps of 256,
    // single rows and columns, a frame whose reflections land more than a
    // frame beyond the border (600x37), and frames beyond the table.
    const int sizes[][2] = {{1, 1},   {1, 9},   {9, 1},    {7, 5},    {8, 8},    {15, 3},   {16, 17},
                            {17, 16}, {31, 1},  {255, 6},  {256, 7},  {257, 9},  {263, 11}, {513, 5},
                            {600, 37}, {2053, 3}, {5, 2060}};
    const float lines[][4] = {
        {0.0f, 0.0f, 1.0f, 1.0f}, {0.5f, 0.0f, 0.5f, 1.0f},   {0.0f, 0.5f, 1.0f, 0.5f},  {0.2f, 0.8f, 0.8f, 0.2f},
        {0.1f, 0.3f, 0.9f, 0.45f}, {0.6f, 0.05f, 0.65f, 0.9f}, {0.5f, 0.5f, 0.5f, 0.5f}, {1.0f, 0.0f, 1.0f, 1.0f},
        {0.37f, 0.61f, 0.52f, 0.58f}, {0.9f, 0.1f, 0.15f, 0.95f},
    };
    const float amounts[] = {1.0f, 0.5f, 0.0f, 0.77f};
    const Road roads[] = {Road::copy, Road::inPlace, Road::sharedRecords};
    int run = 0;
    for (const auto &size : sizes)
        for (int bytesPerPixel : {3, 4})
            for (const auto &p : lines) {
                const float amount = amounts[run % 4];
                const Road road = roads[run % 3];
                run++;
                const std::vector<uint8_t> input = noiseFrame(size[0], size[1], bytesPerPixel, run);
                EXPECT_TRUE(runEffect(input, size[0], size[1], bytesPerPixel, p, amount, road) ==
                            referenceFrame(input, size[0], size[1], bytesPerPixel, p, amount))
                    << describe(size[0], size[1], bytesPerPixel, p, amount, road, 1);
            }
}

TEST(SplitFold2, LargeFramesMatchThePlainReferenceOnAnyThreadCount) {
    // Large enough to be shared out over three threads, with odd sizes.
    const int width = 1283, height = 613;
    const float lines[][4] = {{0.0f, 0.0f, 1.0f, 1.0f}, {0.15f, 0.9f, 0.7f, 0.3f}, {0.52f, 0.0f, 0.47f, 1.0f}};
    for (int bytesPerPixel : {3, 4}) {
        const std::vector<uint8_t> input = noiseFrame(width, height, bytesPerPixel, bytesPerPixel);
        for (int l = 0; l < 3; l++) {
            const float amount = l == 1 ? 0.6f : 1.0f;
            const std::vector<uint8_t> expected = referenceFrame(input, width, height, bytesPerPixel, lines[l], amount);
            for (int threads : {1, 2, 3}) {
                setPluginThreads(threads);
                for (Road road : {Road::copy, Road::inPlace, Road::sharedRecords})
                    EXPECT_TRUE(runEffect(input, width, height, bytesPerPixel, lines[l], amount, road) == expected)
                        << describe(width, height, bytesPerPixel, lines[l], amount, road, threads);
            }
        }
    }
    setPluginThreads(0);
}

TEST(SplitFold2, HeldMovedAndReturningLinesMatchThePlainReferenceFrameByFrame) {
    // One instance over a run of frames, each with a new input: a line held
    // for some frames, moved, held again and brought back, and points given
    // in the other order (the same line). A map kept for the wrong line, or
    // filled from the wrong frame, shows as a frame unlike its reference.
    const float held[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    const float swapped[4] = {1.0f, 1.0f, 0.0f, 0.0f};
    const float moved[4] = {0.15f, 0.9f, 0.7f, 0.3f};
    const float other[4] = {0.6f, 0.05f, 0.65f, 0.9f};
    const float *sequence[] = {held,  held,  held,  moved, held,  swapped, moved, moved, moved,
                               other, moved, held,  held,  other, other,   other, moved, moved};
    // 600x37: reflections more than a frame beyond the border, redone one
    // pixel at a time; 2053x5: directions beyond the table; 263x131 on
    // three threads.
    const int sizes[][3] = {{600, 37, 1}, {2053, 5, 1}, {263, 131, 3}};
    for (const auto &size : sizes) {
        setPluginThreads(size[2]);
        for (int bytesPerPixel : {3, 4}) {
            const int width = size[0], height = size[1];
            HostInstance instance;
            ASSERT_TRUE(instance.create(mirrorsPlugin("OrvSplitFold2"), width, height,
                                        bytesPerPixel == 4 ? FF_DEPTH_32 : FF_DEPTH_24));
            int frame = 0;
            for (const float *p : sequence) {
                // The full amount in place and in copy mode, and a mix.
                const float amount = frame % 5 == 4 ? 0.6f : 1.0f;
                const Road road = frame % 3 == 1 ? Road::copy : Road::inPlace;
                const std::vector<uint8_t> input = noiseFrame(width, height, bytesPerPixel, 100 + frame);
                const std::vector<uint8_t> output = processFrame(instance, input, p, amount, road, nullptr);
                EXPECT_TRUE(output == referenceFrame(input, width, height, bytesPerPixel, p, amount))
                    << "frame " << frame << ": " << describe(width, height, bytesPerPixel, p, amount, road, size[2]);
                frame++;
            }
        }
    }
    setPluginThreads(0);
}

TEST(SplitFold2, MirrorRowsWritesItsRowsOnlyWithEitherAlpha) {
    // The pass itself, linked in: rows 3..16 of a frame, the alpha of each
    // pixel's source or its own.
    const int width = 301, height = 23;
    SplitFold2Instance mirror{};
    ASSERT_TRUE(buildAngleTable(&mirror, width, height));
    ASSERT_TRUE(buildSinCosTable(&mirror));
    const float p[4] = {0.1f, 0.2f, 0.85f, 0.7f};
    const LineMirrorSetup line = lineMirrorSetup(width, height, p[0], p[1], p[2], p[3]);
    for (int bytesPerPixel : {3, 4})
        for (bool inputAlpha : {false, true}) {
            const std::vector<uint8_t> input = noiseFrame(width, height, bytesPerPixel, 7);
            std::vector<uint8_t> output(input.size(), 0x5A);
            lineMirrorRows(&mirror, line, input.data(), output.data(), width, height, bytesPerPixel, inputAlpha, 3,
                           17);
            int wrong = 0;
            for (int y = 0; y < height; y++)
                for (int x = 0; x < width; x++) {
                    const SourcePixel from = modelSource(x, y, line, width, height);
                    const uint8_t *got = &output[((size_t)y * width + x) * bytesPerPixel];
                    for (int b = 0; b < bytesPerPixel; b++) {
                        const bool own = b == 3 && inputAlpha;
                        const uint8_t expected =
                            y < 3 || y >= 17 ? 0x5A
                                             : input[((size_t)(own ? y : from.y) * width + (own ? x : from.x)) *
                                                         bytesPerPixel + b];
                        wrong += got[b] != expected;
                    }
                }
            EXPECT_EQ(wrong, 0) << bytesPerPixel << " bytes, input alpha " << inputAlpha;
        }
    freeBuffer(mirror.angleTable);
    freeBuffer(mirror.sinCosTable);
}

#if defined(__linux__)
TEST(SplitFold2, TheLastPixelIsReadWithoutReadingPastTheFrame) {
    // A 24-bit frame that ends where an unreadable page begins: a line
    // along the middle row makes row 0 read the last row, so the frame's
    // last pixel is a source, and a read of a whole word there would fault.
    const int width = 256, height = 8, bytes = width * height * 3;
    const size_t page = (size_t)sysconf(_SC_PAGESIZE);
    const size_t mapped = ((size_t)bytes + page - 1) / page * page + page;
    uint8_t *base = (uint8_t *)mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(base, MAP_FAILED);
    ASSERT_EQ(mprotect(base + mapped - page, page, PROT_NONE), 0);
    uint8_t *input = base + mapped - page - bytes;
    const std::vector<uint8_t> pixels = noiseFrame(width, height, 3, 11);
    std::memcpy(input, pixels.data(), bytes);
    SplitFold2Instance mirror{};
    ASSERT_TRUE(buildAngleTable(&mirror, width, height));
    ASSERT_TRUE(buildSinCosTable(&mirror));
    const LineMirrorSetup line = lineMirrorSetup(width, height, 0.0f, 0.5f, 1.0f, 0.5f);
    ASSERT_EQ(modelSource(width - 1, 0, line, width, height), (SourcePixel{width - 1, height - 1}));
    std::vector<uint8_t> output(bytes);
    lineMirrorRows(&mirror, line, input, output.data(), width, height, 3, false, 0, height);
    int wrong = 0;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            const SourcePixel from = modelSource(x, y, line, width, height);
            wrong += std::memcmp(&output[((size_t)y * width + x) * 3], &pixels[((size_t)from.y * width + from.x) * 3],
                                 3) != 0;
        }
    EXPECT_EQ(wrong, 0);
    munmap(base, mapped);
    freeBuffer(mirror.angleTable);
    freeBuffer(mirror.sinCosTable);
}
#endif

TEST(SplitFold2, VerticalAndHorizontalLinesOn640x480) {
    // Vertical line through column 320: column x reads 641 - x in nearly
    // every pixel, one column nearer than the exact reflection 640 - x.
    const float vertical[4] = {0.5f, 0.0f, 0.5f, 1.0f};
    std::vector<uint8_t> output = mirrorFrame(640, 480, 4, vertical);
    EXPECT_EQ(countModelMismatches(output, 640, 480, 4, vertical), 0);
    EXPECT_EQ(decodeSource(&output[((size_t)100 * 640 + 400) * 4]), (SourcePixel{241, 100}));
    EXPECT_EQ(decodeSource(&output[((size_t)100 * 640 + 320) * 4]), (SourcePixel{320, 100}));
    EXPECT_EQ(decodeSource(&output[((size_t)100 * 640 + 100) * 4]), (SourcePixel{100, 100}));
    // Horizontal line through row 240: row y above it reads 479 - y.
    const float horizontal[4] = {0.0f, 0.5f, 1.0f, 0.5f};
    output = mirrorFrame(640, 480, 4, horizontal);
    EXPECT_EQ(countModelMismatches(output, 640, 480, 4, horizontal), 0);
    EXPECT_EQ(decodeSource(&output[((size_t)100 * 640 + 300) * 4]), (SourcePixel{300, 379}));
    EXPECT_EQ(decodeSource(&output[((size_t)300 * 640 + 300) * 4]), (SourcePixel{300, 300}));
}

TEST(SplitFold2, FramesBeyondTheAngleTable) {
    // Reference point (2100, 0) with a vertical line: every pixel lies left
    // of it, so the picture is unchanged; offsets reach -2100.
    const float rightEdge[4] = {1.0f, 0.0f, 1.0f, 1.0f};
    std::vector<uint8_t> output = mirrorFrame(2100, 8, 4, rightEdge);
    EXPECT_EQ(output, coordinateFrame(2100, 8, 4));
    // A horizontal line along the bottom of a tall frame: offsets reach
    // -2100 rows.
    const float bottomEdge[4] = {0.0f, 1.0f, 1.0f, 1.0f};
    output = mirrorFrame(8, 2100, 3, bottomEdge);
    EXPECT_EQ(countModelMismatches(output, 8, 2100, 3, bottomEdge), 0);
}

TEST(SplitFold2, MixAmountsAndRefusedPixelSize) {
    const HostPlugin &plugin = mirrorsPlugin("OrvSplitFold2");
    const std::vector<uint8_t> input = patternFrame(32, 24, 4);
    HostInstance instance;
    ASSERT_TRUE(instance.create(plugin, 32, 24, FF_DEPTH_32));
    std::vector<uint8_t> output(input.size());
    ASSERT_TRUE(instance.setParameter("FX Amount", 0.0f));
    ASSERT_EQ(instance.processCopy(input, output), FF_SUCCESS);
    EXPECT_EQ(output, input);
    // "FX Amount" 1.0: the mirrored colour bytes with the input's own alpha.
    ASSERT_TRUE(instance.setParameter("FX Amount", 1.0f));
    ASSERT_EQ(instance.processCopy(input, output), FF_SUCCESS);
    const LineMirrorSetup line = lineMirrorSetup(32, 24, 0.0f, 0.0f, 1.0f, 1.0f);
    for (int y = 0; y < 24; y++)
        for (int x = 0; x < 32; x++) {
            const SourcePixel from = modelSource(x, y, line, 32, 24);
            const uint8_t *got = &output[((size_t)y * 32 + x) * 4];
            ASSERT_EQ(std::memcmp(got, &input[((size_t)from.y * 32 + from.x) * 4], 3), 0) << x << "," << y;
            ASSERT_EQ(got[3], input[((size_t)y * 32 + x) * 4 + 3]) << x << "," << y;
        }

    // 2-byte pixels, or a 2-byte output beside a 4-byte input, from a host.
    for (const auto &sizes : {std::pair<int, int>{2, 2}, std::pair<int, int>{4, 2}}) {
        const std::vector<uint8_t> pixels((size_t)32 * 24 * sizes.first, 5);
        HostFrameSet frames(32, 24, sizes.first, sizes.second, pixels.data(), HostFrameSet::separateBuffers);
        HostInstance other;
        ASSERT_TRUE(other.create(plugin, 32, 24, FF_DEPTH_32));
        EXPECT_EQ(frames.process(other), FF_FAIL) << sizes.first << " and " << sizes.second << " bytes";
    }
}

TEST(SplitFold2, SameBytesForAnyThreadCountAndWhenInPlace) {
    const HostPlugin &plugin = mirrorsPlugin("OrvSplitFold2");
    // Large enough to be shared out over several threads.
    const int width = 1101, height = 997;
    // A partial amount at 3 bytes, the full amount (straight into the
    // output) at 4.
    const std::pair<int, float> settings[] = {{3, 0.7f}, {4, 1.0f}};
    for (const auto &setting : settings) {
        const int bytesPerPixel = setting.first;
        const uint32_t depth = bytesPerPixel == 4 ? FF_DEPTH_32 : FF_DEPTH_24;
        SCOPED_TRACE(bytesPerPixel);
        const std::vector<uint8_t> input = patternFrame(width, height, bytesPerPixel);
        auto configure = [&](HostInstance &instance) {
            instance.setParameter("x1", 0.15f);
            instance.setParameter("y1", 0.9f);
            instance.setParameter("x2", 0.7f);
            instance.setParameter("y2", 0.3f);
            instance.setParameter("FX Amount", setting.second);
        };
        auto run = [&](int threads) {
            setPluginThreads(threads);
            HostInstance instance;
            EXPECT_TRUE(instance.create(plugin, width, height, depth));
            configure(instance);
            std::vector<uint8_t> output(input.size());
            EXPECT_EQ(instance.processCopy(input, output), FF_SUCCESS);
            return output;
        };
        const std::vector<uint8_t> serial = run(1);
        const std::vector<uint8_t> parallel = run(8);
        setPluginThreads(0);
        EXPECT_EQ(serial, parallel);

        HostFrameSet frames(width, height, bytesPerPixel, input.data(), HostFrameSet::sharedBuffer);
        HostInstance instance;
        ASSERT_TRUE(instance.create(plugin, width, height, depth));
        configure(instance);
        ASSERT_EQ(frames.process(instance), FF_SUCCESS);
        EXPECT_EQ(frames.outputPixels(), serial);
        frames.releaseSharedBuffer();
        instance.release();
    }
}

}  // namespace
