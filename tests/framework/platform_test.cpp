// The platform stand-ins: generator sequence, per-thread state, scripted
// draws, report hook, size arithmetic.
#include "framework/effect_math.h"
#include "framework/framework.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(RandomGenerator, UnseededSequenceAndPerThreadState) {
    // Restarts the calling thread's generator, so the sequence begins again at 41.
    resetRandomState();
    // The first draws of an unseeded C runtime generator.
    const int expected[] = {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358};
    for (int e : expected) EXPECT_EQ(randomDraw(), e);
    // Another thread starts from its own state.
    int first = -1;
    // The main thread has already drawn eight values, yet the new thread's first draw is 41, so
    // the state is per thread rather than shared.
    std::thread([&] { first = randomDraw(); }).join();
    EXPECT_EQ(first, 41);
    // Every draw stays within 0 to 32767.
    for (int i = 0; i < 100000; ++i) {
        int v = randomDraw();
        ASSERT_GE(v, 0);
        ASSERT_LE(v, 32767);
    }
}

int scriptedDraws[] = {0, 32767, 100};
int scriptPosition = 0;
// Cycles through the three values; the modulo wraps position 3 back to index 0.
int scripted() { return scriptedDraws[scriptPosition++ % 3]; }

TEST(RandomGenerator, TestsCanScriptTheDraws) {
    setRandomHook(scripted);
    EXPECT_EQ(randomDraw(), 0);
    EXPECT_EQ(randomDraw(), 32767);
    EXPECT_EQ(randomDraw(), 100);
    // Clearing the hook and resetting the state brings back the built-in sequence starting at 41.
    setRandomHook(nullptr);
    resetRandomState();
    EXPECT_EQ(randomDraw(), 41);
}

std::string lastReport;
// Joins caption and text so that one comparison checks both arguments.
void captureReport(const char *text, const char *caption) { lastReport = std::string(caption) + ": " + text; }

TEST(Reports, HookReceivesTextAndCaption) {
    setReportHook(captureReport);
    reportMessage("Error: fMulti == NULL", "Orv_Multi");
    setReportHook(nullptr);
    EXPECT_EQ(lastReport, "Orv_Multi: Error: fMulti == NULL");
}

TEST(Sizes, FrameBytesRefusesOverflowAndEmptyFrames) {
    // frameBytes returns 0 both for an empty frame and for a product that does not fit in size_t.
    EXPECT_EQ(frameBytes(1920, 1080, 4), 1920u * 1080u * 4u);
    EXPECT_EQ(frameBytes(0, 10, 4), 0u);
    EXPECT_EQ(frameBytes(10, 0, 4), 0u);
    if (sizeof(size_t) == 8) {
        // With a 64-bit size_t, (2^31 - 1)^2 x 4 is 2^64 - 2^34 + 4, which still fits.
        EXPECT_EQ(frameBytes(INT_MAX, INT_MAX, 4), (size_t)INT_MAX * INT_MAX * 4);
    } else {
        // A 32-bit size_t: 32768 x 32768 x 4 is 4 GiB, one past its range.
        EXPECT_EQ(frameBytes(INT_MAX, INT_MAX, 4), 0u);
        EXPECT_EQ(frameBytes(32768, 32768, 4), 0u);
        // 32768 x 32767 x 4 is 4294836224, just under 2^32.
        EXPECT_EQ(frameBytes(32768, 32767, 4), (size_t)32768 * 32767 * 4);
    }
    // SIZE_MAX / 2 elements of 4 bytes exceed SIZE_MAX, and the test expects null rather than a
    // short block.
    EXPECT_EQ(allocZeroed(SIZE_MAX / 2, 4), nullptr);
    EXPECT_EQ(bytesPerPixelOf(FF_DEPTH_24), 3);
    EXPECT_EQ(bytesPerPixelOf(FF_DEPTH_32), 4);
    EXPECT_EQ(bytesPerPixelOf(FF_DEPTH_16), 2);
}

TEST(EffectMath, AngleWrapRoundsEachStepToSinglePrecision) {
    EXPECT_EQ(wrapAngle(0.0f), 0.0f);
    EXPECT_EQ(wrapAngle(1.0f), 1.0f);
    // float(2 pi) is just above 2 pi and comes down by one turn.
    EXPECT_EQ(wrapAngle((float)kTwoPi), (float)((double)(float)kTwoPi - kTwoPi));
    // Below zero: one turn added, rounded once; the upper loop is not re-run.
    EXPECT_EQ(wrapAngle(-1e-9f), (float)(-1e-9f + kTwoPi));
    // The wrapped result can be float(2 pi) itself, so the range includes its upper end.
    EXPECT_EQ(wrapAngle(-1e-9f), (float)kTwoPi);
    EXPECT_EQ(wrapAngle(-0.5f), (float)(-0.5 + kTwoPi));
    EXPECT_EQ(wrapAngle(7.0f), (float)(7.0 - kTwoPi));
    // Truncation is toward zero and modulo 2^32: 2^31 wraps to INT32_MIN, -1.9 gives -1,
    // 4294967297.5 truncates to 2^32 + 1 and wraps to 1, and 1e300 has no bits below 2^32, so it
    // gives 0.
    EXPECT_EQ(truncToInt32Wrapped(2147483648.0), INT32_MIN);
    EXPECT_EQ(truncToInt32Wrapped(-1.9), -1);
    EXPECT_EQ(truncToInt32Wrapped(4294967297.5), 1);
    EXPECT_EQ(truncToInt32Wrapped(1e300), 0);
}

}  // namespace

namespace {

TEST(RandomGenerator, BatchedDrawsContinueTheSameSequence) {
    resetRandomState();
    std::vector<int> single;
    for (int i = 0; i < 1000; ++i) single.push_back(randomDraw());
    resetRandomState();
    std::vector<int> batched(1000);
    // Three batched draws, one single draw and 996 batched draws make 1000, matching the
    // single-draw run.
    randomDraws(batched.data(), 3);
    batched[3] = randomDraw();
    randomDraws(batched.data() + 4, 996);
    EXPECT_EQ(batched, single);
    setRandomHook(scripted);
    // Restarts the script so the batch begins at its first value, whatever earlier tests drew.
    scriptPosition = 0;
    int scriptedBatch[4];
    randomDraws(scriptedBatch, 4);
    setRandomHook(nullptr);
    EXPECT_EQ(scriptedBatch[0], 0);
    EXPECT_EQ(scriptedBatch[1], 32767);
    // The fourth value wraps round the three-entry script back to 0, so batched draws go through
    // the hook too.
    EXPECT_EQ(scriptedBatch[3], 0);
}

}  // namespace
