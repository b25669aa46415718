// The history ring and the whole-frame delay (OrvChronoSlip1), plus the
// behaviour the four ring deliverables share: the record check, creation
// failures, alpha and mix end points, and thread-count independence.
#include "ffhost.h"
#include "framework/parallel.h"
#include "ring_support.h"

#if defined(__linux__)
#include <malloc.h>
#include <sys/resource.h>
#endif

#include <algorithm>
#include <cmath>
#include <fstream>

namespace {

// This frame's per-luma delays of a ramp deliverable.
const int16_t *ramp(const Slip &slip) {
    return slip.descriptor == &orvChronoSlip3 ? slip.effect<ChronoSlip3Instance>()->delayOffsets
                                              : slip.effect<ChronoSlip4Instance>()->delayOffsets;
}

const EffectDescriptor *const kAllSlips[] = {&orvChronoSlip1, &orvChronoSlip2, &orvChronoSlip3, &orvChronoSlip4};

std::vector<int> writeIndexSequence(float speed, float factor, int frames) {
    HistoryRing ring{};
    ring.historyLength = 64;
    std::vector<int> sequence;
    for (int f = 0; f < frames; ++f) {
        advanceWritePosition(&ring, speed, factor);
        sequence.push_back(ring.writeIndex);
    }
    return sequence;
}

TEST(HistoryRing, WritePositionIsAccumulatedInSinglePrecision) {
    // 0.45: the step -0.5000001 rounds each position back onto a half, so
    // every slot is written twice; accumulated in double it would read
    // 63, 62, 62, 61, ...
    EXPECT_EQ(writeIndexSequence(0.45f, 10.0f, 6), (std::vector<int>{63, 63, 62, 62, 61, 61}));
    EXPECT_EQ(writeIndexSequence(1.0f, 10.0f, 4), (std::vector<int>{5, 10, 15, 20}));
    EXPECT_EQ(writeIndexSequence(1.0f, 20.0f, 7), (std::vector<int>{10, 20, 30, 40, 50, 60, 6}));
    EXPECT_EQ(writeIndexSequence(0.5f, 10.0f, 3), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(writeIndexSequence(0.0f, 10.0f, 3), (std::vector<int>{59, 54, 49}));

    // 0.4999999: the tiny negative step wraps to 64 - 9e-7, which rounds to
    // exactly 64.0: that must be slot 0, not one past the ring.
    HistoryRing ring{};
    ring.historyLength = 64;
    for (int f = 0; f < 6; ++f) {
        advanceWritePosition(&ring, 0.4999999f, 10.0f);
        EXPECT_EQ(ring.writeIndex, 0);
        EXPECT_EQ(ring.writePosition, f % 2 == 0 ? 64.0f : 0.0f);
    }

    // The slow default of the fed ring: a double accumulator parts from the
    // single-precision one within a few hundred frames.
    const std::vector<int> single = writeIndexSequence(0.51f, 20.0f, 400);
    double position = 0.0;
    const double step = (double)((0.51f - 0.5f) * 20.0f);
    bool parted = false;
    for (size_t f = 0; f < single.size(); ++f) {
        position += step;
        while (position >= 64.0) position -= 64.0;
        parted |= (int)position != single[f];
    }
    EXPECT_TRUE(parted);
}

TEST(HistoryRing, SlotCountDependsOnTheLargerSide) {
    EXPECT_EQ(historySlotCount(4096, 4096), 64);
    EXPECT_EQ(historySlotCount(1, 1), 64);
    EXPECT_EQ(historySlotCount(4097, 2), 16);
    EXPECT_EQ(historySlotCount(2, 4097), 16);
    for (auto size : {std::pair{4097, 2}, std::pair{2, 4097}, std::pair{4096, 3}}) {
        Slip slip(orvChronoSlip1, size.first, size.second, FF_DEPTH_32);
        ASSERT_NE(slip.instance, nullptr);
        EXPECT_EQ(slip.ring()->historyLength, historySlotCount(size.first, size.second));
    }
}

// Frames whose colour bytes name the frame (and the pixel), with random
// alpha: with "Feedback" and "FX Amount" at 1.0 the output's colour bytes
// are exactly those of the slot read.
std::vector<uint8_t> numberedFrame(int frameNumber, size_t pixels, int bytesPerPixel, std::mt19937 &random) {
    std::vector<uint8_t> frame(pixels * bytesPerPixel);
    for (size_t p = 0; p < pixels; ++p) {
        uint8_t *px = &frame[p * bytesPerPixel];
        px[0] = (uint8_t)(frameNumber + 1);
        px[1] = (uint8_t)((frameNumber + 1) >> 8);
        px[2] = (uint8_t)(p * 7 + 1);
        if (bytesPerPixel == 4) px[3] = (uint8_t)(random() >> 24);
    }
    return frame;
}

TEST(ChronoSlip1, FollowsTheRingModelOverSpeedAndDelayChanges) {
    const float speeds[] = {0.45f, 0.5f, 0.4999999f, 0.6f, 1.0f, 0.0f, 0.73f, 0.6f};
    const float delays[] = {0.99f, 0.5f, 0.0f, 1.0f, 0.3f, 0.99f, 0.07f, 0.61f, 0.2f};
    for (uint32_t depth : {FF_DEPTH_32, FF_DEPTH_24}) {
        SCOPED_TRACE(depth);
        Slip slip(orvChronoSlip1, 8, 4, depth);
        ASSERT_NE(slip.instance, nullptr);
        const size_t pixels = 32;
        const int bpp = slip.bytesPerPixel;
        slip.set("Feedback", 1.0f);
        slip.set("FX Amount", 1.0f);
        ReferenceRing model(64, slip.frameSize());
        std::mt19937 random(7);
        for (int f = 0; f < 300; ++f) {
            const float speed = speeds[(f / 23) % 8], delay = delays[(f / 17) % 9];
            slip.set("Buffering Speed", speed);
            slip.set("TimeDelay", delay);
            slip.set("Alpha Mode", (float)(f % 3) * 0.5f);
            const std::vector<uint8_t> input = numberedFrame(f, pixels, bpp, random);
            model.advance(speed, 10.0f);
            model.frames[model.writeIndex] = input;
            const int base = model.base(delay);
            const std::vector<uint8_t> output = slip.run(input);
            ASSERT_TRUE(sameColour(output.data(), model.frames[base].data(), pixels, bpp))
                << "frame " << f << " speed " << speed << " delay " << delay;
            if (delay == 0.0f || delay == 1.0f) {
                ASSERT_TRUE(sameColour(output.data(), input.data(), pixels, bpp));
            }
            for (size_t p = 0; bpp == 4 && p < pixels; ++p) ASSERT_EQ(output[p * 4 + 3], input[p * 4 + 3]);
            // The first frames of the longest delay still read zeroed slots.
            if (f == 0) {
                for (size_t p = 0; p < pixels; ++p)
                    for (int c = 0; c < 3; ++c) ASSERT_EQ(output[p * bpp + c], 0);
            }
        }
    }
}

TEST(ChronoSlip1, LongestDelayAndFrozenWriteSlot) {
    // Default speed: one slot per frame, so 0.99 shows the input of 63
    // frames ago; at 0.5 every frame overwrites slot 0 and a delayed read
    // is a still.
    Slip slip(orvChronoSlip1, 4, 2, FF_DEPTH_32);
    slip.set("Feedback", 1.0f);
    slip.set("TimeDelay", 0.99f);
    std::mt19937 random(1);
    std::vector<std::vector<uint8_t>> inputs;
    for (int f = 0; f < 70; ++f) {
        inputs.push_back(numberedFrame(f, 8, 4, random));
        const std::vector<uint8_t> output = slip.run(inputs.back());
        if (f >= 63) {
            ASSERT_TRUE(sameColour(output.data(), inputs[f - 63].data(), 8, 4)) << f;
        }
    }
    slip.set("Buffering Speed", 0.5f);
    slip.set("TimeDelay", 0.25f);
    const std::vector<uint8_t> still = slip.run(inputs[0]);
    for (int f = 0; f < 5; ++f) {
        const std::vector<uint8_t> output = slip.run(numberedFrame(200 + f, 8, 4, random));
        ASSERT_TRUE(sameColour(output.data(), still.data(), 8, 4));
    }
}

// End points every ring deliverable shares, at both depths: "FX Amount" 0
// passes the input through; output alpha is the input's whatever "Alpha
// Mode" says; "Feedback" 0 keeps the feedback frame black (not for the
// premultiplied plus of ChronoSlip3's 4-byte feedback mix, which adds the
// whole warp frame).
TEST(ChronoSlipAll, MixEndPointsAndOutputAlpha) {
    for (const EffectDescriptor *d : kAllSlips) {
        for (uint32_t depth : {FF_DEPTH_32, FF_DEPTH_24}) {
            SCOPED_TRACE(std::string(d->pluginName) + (depth == FF_DEPTH_32 ? " 32" : " 24"));
            Slip slip(*d, 16, 12, depth);
            ASSERT_NE(slip.instance, nullptr);
            const size_t pixels = 16 * 12;
            const bool feedbackAdds = d == &orvChronoSlip3 && depth == FF_DEPTH_32;
            for (int f = 0; f < 12; ++f) {
                const std::vector<uint8_t> input = noiseFrame(slip.frameSize(), 100 + f);
                slip.set("Alpha Mode", (float)(f % 3) * 0.5f);
                slip.set("Feedback", f < 6 ? 0.0f : 0.4f);
                slip.set("FX Amount", f % 4 == 3 ? 0.0f : 1.0f);
                const std::vector<uint8_t> output = slip.run(input);
                if (f % 4 == 3) {
                    ASSERT_EQ(output, input) << f;
                    continue;
                }
                for (size_t p = 0; slip.bytesPerPixel == 4 && p < pixels; ++p)
                    ASSERT_EQ(output[p * 4 + 3], input[p * 4 + 3]) << f;
                if (f < 6 && !feedbackAdds) {
                    for (size_t p = 0; p < pixels; ++p)
                        for (int c = 0; c < 3; ++c) ASSERT_EQ(output[p * slip.bytesPerPixel + c], 0) << f;
                }
            }
            // The feedback frame's alpha bytes are never written.
            for (size_t p = 0; slip.bytesPerPixel == 4 && p < pixels; ++p)
                ASSERT_EQ(slip.ring()->feedbackFrame[p * 4 + 3], 0);
        }
    }
}

// A host frame set (code 16) whose records do not fit the ring's frames is
// refused before anything is copied; a fitting one, even with input and
// output in one buffer, is processed.
TEST(ChronoSlipAll, HostFrameSetsOfAnotherPixelSizeAreRefused) {
    struct Case {
        uint32_t depth;
        int inputBytes, outputBytes;
        uint32_t expected;
    };
    const Case cases[] = {
        {FF_DEPTH_32, 2, 2, FF_FAIL}, {FF_DEPTH_32, 1, 4, FF_FAIL},   {FF_DEPTH_32, 4, 1, FF_FAIL},
        {FF_DEPTH_24, 2, 3, FF_FAIL}, {FF_DEPTH_24, 3, 0, FF_FAIL},   {FF_DEPTH_32, 4, 4, FF_SUCCESS},
        {FF_DEPTH_24, 3, 3, FF_SUCCESS},
    };
    const int w = 8, h = 6;
    for (const EffectDescriptor *d : kAllSlips) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(d->pluginName) + " in " + std::to_string(c.inputBytes) + " out " +
                         std::to_string(c.outputBytes));
            Slip slip(*d, w, h, c.depth);
            ASSERT_NE(slip.instance, nullptr);
            // Host records own malloc'd buffers: the instance frees them.
            const std::vector<uint8_t> pixels((size_t)w * h * c.inputBytes, 90);
            const bool shared = c.expected == FF_SUCCESS && d == &orvChronoSlip2;
            HostFrameSet frames(w, h, c.inputBytes, c.outputBytes, pixels.data(),
                                shared ? HostFrameSet::sharedBuffer : HostFrameSet::separateBuffers);
            EXPECT_EQ((uint32_t)ffDispatch(d, FF_PROCESSFRAMEMULTI, (uintptr_t)&frames.frames, slip.instance),
                      c.expected);
            if (c.expected == FF_SUCCESS) {
                std::vector<uint8_t> frame(slip.frameSize(), 90);
                EXPECT_EQ(slip.process(frame), FF_SUCCESS);
            }
            // Release the instance first (it frees the adopted buffers),
            // then the shared buffer must not be freed twice.
            frames.releaseSharedBuffer();
            ffDispatch(d, FF_DEINSTANTIATE, 0, slip.instance);
            slip.instance = nullptr;
            free(frames.input.data);
            free(frames.output.data);
        }
    }
}

#if !defined(__linux__)
TEST(ChronoSlipAll, RingAllocationFailureIsRefusedWithoutLeaks) {
    GTEST_SKIP() << "needs an address-space limit (setrlimit) and glibc's heap figures";
}
#elif !defined(__SANITIZE_ADDRESS__)
size_t heapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

size_t addressSpaceInUse() {
    std::ifstream status("/proc/self/status");
    std::string key;
    size_t kilobytes = 0;
    while (status >> key) {
        if (key == "VmSize:") {
            status >> kilobytes;
            break;
        }
    }
    return kilobytes * 1024;
}

// A ring that cannot be allocated part-way gives FF_FAIL from instantiate
// and leaves nothing behind; the next instance is fine.
TEST(ChronoSlipAll, RingAllocationFailureIsRefusedWithoutLeaks) {
    // Under user-mode emulation the limit and the address-space figures are
    // the emulator's own, not the program's.
    if (std::getenv("ORV_UNDER_EMULATOR")) GTEST_SKIP() << "address-space limit not applicable under emulation";
    for (const EffectDescriptor *d : kAllSlips) {
        SCOPED_TRACE(d->pluginName);
        struct rlimit saved;
        ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
        // Room for the instance and some slots of 1.2 MB, not for all 65.
        struct rlimit limited = saved;
        limited.rlim_cur = addressSpaceInUse() + ((size_t)24 << 20);
        VideoInfoStruct info{640, 480, FF_DEPTH_32, 1};
        const size_t before = heapInUse();
        ASSERT_EQ(setrlimit(RLIMIT_AS, &limited), 0);
        const uintptr_t r = ffDispatch(d, FF_INSTANTIATE, (uintptr_t)&info, nullptr);
        ASSERT_EQ(setrlimit(RLIMIT_AS, &saved), 0);
        const size_t after = heapInUse();
        EXPECT_EQ(r, (uintptr_t)FF_FAIL);
        if (r != (uintptr_t)FF_FAIL && r != 0) ffDispatch(d, FF_DEINSTANTIATE, 0, reinterpret_cast<void *>(r));
        // The allocator keeps a little bookkeeping after failed requests; a
        // leaked slot would be 1.2 MB.
        EXPECT_LT(after, before + ((size_t)64 << 10));
        Slip fine(*d, 640, 480, FF_DEPTH_32);
        EXPECT_NE(fine.instance, nullptr);
    }
}
#endif  // the sanitizer's own allocator dies under an address-space limit

// A frame's steps over whole frames, one after the other, written plainly:
// store (or feed), warp, feedback mix, output mix. The effects run them in
// one pass over row blocks, a chunk of pixels at a time, on any number of
// threads. Sizes: one pixel, one column, single rows beside the chunk
// (768 pixels), odd widths whose row blocks end in a chunk of 1 or 2
// pixels past a multiple of 3, and frames large enough to be shared out;
// both depths, amounts from 0 to 1, every alpha mode and both feed-alpha
// forms.
TEST(ChronoSlipAll, RowPassMatchesTheStepsOverWholeFrames) {
    struct Size {
        int width, height, frames;
    };
    const Size sizes[] = {{301, 131, 40}, {1, 1, 12}, {1, 37, 12}, {767, 1, 12}, {768, 1, 12}, {769, 2, 12},
                          {97, 3, 12},    {2305, 15, 14}};
    const float feedbackValues[] = {0.0f, 0.55f, 1.0f, 0.2f, 0.55f};
    const float fxValues[] = {0.0f, 0.7f, 1.0f, 0.7f, 1.0f, 0.35f, 0.7f};
    for (const Size &size : sizes)
        for (const EffectDescriptor *d : kAllSlips)
            for (uint32_t depth : {FF_DEPTH_32, FF_DEPTH_24}) {
                const int W = size.width, H = size.height;
                SCOPED_TRACE(std::string(d->pluginName) + (depth == FF_DEPTH_32 ? " 32 " : " 24 ") +
                             std::to_string(W) + "x" + std::to_string(H));
                Slip slip(*d, W, H, depth);
                const int bpp = slip.bytesPerPixel;
                const size_t pixels = (size_t)W * H, bytes = slip.frameSize();
                const bool slip1 = d == &orvChronoSlip1, slip2 = d == &orvChronoSlip2, slip4 = d == &orvChronoSlip4;
                const char *delayName = slip1 || slip2 ? "TimeDelay" : "Global Delay";
                ReferenceRing model(64, bytes);
                std::vector<uint8_t> feedback(bytes, 0);
                FeedCache cache;
                primeFeedCache(&cache);
                std::vector<int16_t> table(kFeedTableSize);
                for (int f = 0; f < size.frames; ++f) {
                    setParallelThreads(1 + f % 8);
                    const float speed = f < 25 ? 0.6f : 0.45f, delay = (float)((f * 29) % 100) / 100.0f;
                    const int alphaMode = f % 3;
                    const float feedbackValue = feedbackValues[f % 5], fxValue = fxValues[f % 7];
                    const float feedAlpha = f % 4 == 1 ? 0.0f : 1.0f, feedStrength = f % 9 == 4 ? 1.0f : 0.3f;
                    slip.set("Buffering Speed", speed);
                    slip.set(delayName, delay);
                    slip.set("Alpha Mode", (float)alphaMode * 0.5f);
                    slip.set("Feedback", feedbackValue);
                    slip.set("FX Amount", fxValue);
                    if (slip4) {
                        slip.set("Feed Alpha", feedAlpha);
                        slip.set("Feed Strength", feedStrength);
                    }
                    const std::vector<uint8_t> input = noiseFrame(bytes, 7000 + f);
                    const std::vector<uint8_t> output = slip.run(input);

                    model.advance(speed, slip4 ? 20.0f : 10.0f);
                    std::vector<uint8_t> &slot = model.frames[model.writeIndex];
                    if (!slip4 || feedStrength == 1.0f) {
                        slot = input;
                    } else {
                        const FeedShape defaults = {0.0f, 0.28f, 0.0f, 0.3f};
                        buildFeedTable(&cache, table.data(), &defaults);
                        const int level = (int)(1024.0f * feedAlpha);
                        for (size_t p = 0; p < pixels; ++p) {
                            const uint8_t *in = &input[p * bpp];
                            const int entry = table[2 * ((in[0] + in[1] + in[2]) / 3)];
                            const int w = level == 0 ? entry : (entry * level) >> 10;
                            for (int c = 0; c < bpp; ++c) {
                                const int h = slot[p * bpp + c];
                                const int target = c < 3 ? in[c] : alphaMode == 2 ? 255 : in[3];
                                slot[p * bpp + c] = c == 3 && level == 0
                                                        ? 255
                                                        : (uint8_t)(h + (int)std::floor((target - h) * w / 256.0));
                            }
                        }
                    }
                    const int span = (int)(64.0f * 0.8f);
                    std::vector<int> delayOfLuma(256);
                    for (int luma = 0; luma < 256; ++luma)
                        delayOfLuma[luma] = slip1 ? 0 : slip2 ? (luma * span) >> 8 : ramp(slip)[luma];
                    const std::vector<uint8_t> warp =
                        referenceWarp(model, model.base(delay), input, bpp, delayOfLuma, slip1 ? 1 : alphaMode);
                    const std::vector<uint8_t> expected = referenceMixes(
                        input, warp, feedback, W, H, bpp, d == &orvChronoSlip3, feedbackValue, fxValue);
                    ASSERT_EQ(output, expected) << "frame " << f;
                    ASSERT_TRUE(std::equal(feedback.begin(), feedback.end(), slip.ring()->feedbackFrame))
                        << "frame " << f;
                    ASSERT_EQ(slot, std::vector<uint8_t>(slip.ring()->historyBuffer[model.writeIndex],
                                                         slip.ring()->historyBuffer[model.writeIndex] + bytes))
                        << "frame " << f;
                }
            }
    setParallelThreads(0);
}

// A host frame set whose input and output records are one buffer: each
// pixel's input is read (brightness, store) before its output is written,
// so the frames come out as with separate buffers.
TEST(ChronoSlipAll, OneBufferForInputAndOutputGivesTheSameFrames) {
    const int w = 1000, h = 37;
    for (const EffectDescriptor *d : kAllSlips)
        for (uint32_t depth : {FF_DEPTH_32, FF_DEPTH_24}) {
            SCOPED_TRACE(std::string(d->pluginName) + (depth == FF_DEPTH_32 ? " 32" : " 24"));
            Slip shared(*d, w, h, depth), separate(*d, w, h, depth);
            ASSERT_NE(shared.instance, nullptr);
            const int bpp = shared.bytesPerPixel;
            const size_t bytes = shared.frameSize();
            for (Slip *s : {&shared, &separate}) {
                s->set("Feedback", 0.45f);
                s->set("FX Amount", 0.8f);
            }
            // The instance adopts the records and frees their buffer.
            HostFrameSet frames(w, h, bpp, nullptr, HostFrameSet::sharedBuffer);
            for (int f = 0; f < 6; ++f) {
                setParallelThreads(1 + f % 3);
                const std::vector<uint8_t> frame = noiseFrame(bytes, 900 + f);
                memcpy(frames.input.data, frame.data(), bytes);
                ASSERT_EQ((uint32_t)ffDispatch(d, FF_PROCESSFRAMEMULTI, (uintptr_t)&frames.frames, shared.instance),
                          FF_SUCCESS);
                ASSERT_EQ(std::vector<uint8_t>(frames.input.data, frames.input.data + bytes), separate.run(frame))
                    << "frame " << f;
            }
            frames.releaseSharedBuffer();
            ffDispatch(d, FF_DEINSTANTIATE, 0, shared.instance);
            shared.instance = nullptr;
            free(frames.input.data);
        }
    setParallelThreads(0);
}

// The parallel loops (brightness warp, feed blend, chunked copies) give the
// same bytes whatever the number of threads.
TEST(ChronoSlipAll, OutputDoesNotDependOnThreadCount) {
    auto runSequence = [](const EffectDescriptor &d, uint32_t depth, int threads) {
        setParallelThreads(threads);
        Slip slip(d, 320, 240, depth);
        slip.set("Alpha Mode", 0.5f);
        slip.set("Feedback", 0.55f);
        slip.set("Buffering Speed", 0.7f);
        if (&d == &orvChronoSlip4) slip.set("Feed Ramp Mode", 1.0f);
        std::vector<uint8_t> all;
        for (int f = 0; f < 6; ++f) {
            std::vector<uint8_t> frame = noiseFrame(slip.frameSize(), 500 + f);
            EXPECT_EQ(slip.process(frame), FF_SUCCESS);
            all.insert(all.end(), frame.begin(), frame.end());
        }
        return all;
    };
    for (const EffectDescriptor *d : kAllSlips)
        for (uint32_t depth : {FF_DEPTH_32, FF_DEPTH_24}) {
            SCOPED_TRACE(d->pluginName);
            const std::vector<uint8_t> one = runSequence(*d, depth, 1);
            EXPECT_EQ(runSequence(*d, depth, 8), one);
        }
    setParallelThreads(0);
}

}  // namespace
