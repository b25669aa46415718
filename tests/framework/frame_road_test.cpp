// The adapters' short roads (the host's frames lent to the instance's own
// records, the output fill skipped for effects that overwrite it) must be
// invisible: the effect sees the records a plain fill gives, the host gets
// the same bytes back, failures leave the host frames as before, and the
// records own their buffers after the call.
#include "framework/framework.h"
#include "framework/parallel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern const EffectDescriptor orvPassThrough;

namespace {

constexpr int kW = 7, kH = 5;
constexpr size_t kGuard = 32;
constexpr uint8_t kGuardByte = 0xC3;

// What the effect saw in its records on the last call.
std::vector<uint8_t> seenInput, seenOutput;

void remember(const MultiFrame *m, size_t bytes) {
    seenInput.assign(m->inputs[0]->data, m->inputs[0]->data + bytes);
    seenOutput.assign(m->outputs[0]->data, m->outputs[0]->data + bytes);
}

size_t bytesOf(const PluginInstance *p) { return frameBytes(instanceWidth(p), instanceHeight(p), instanceBytesPerPixel(p)); }

// Writes the first half of the output only (0x5A): the rest keeps what the
// fill put there.
uint32_t writeFirstHalf(PluginInstance *p, MultiFrame *m) {
    remember(m, bytesOf(p));
    std::memset(m->outputs[0]->data, 0x5A, bytesOf(p) / 2);
    return FF_SUCCESS;
}

// Writes every byte from the input alone.
uint32_t invertEveryByte(PluginInstance *p, MultiFrame *m) {
    remember(m, bytesOf(p));
    for (size_t i = 0; i < bytesOf(p); ++i) m->outputs[0]->data[i] = (uint8_t)(255 - m->inputs[0]->data[i]);
    return FF_SUCCESS;
}

// Refuses the frame before writing anything, as an effect that may write
// over its input must.
uint32_t refuseUntouched(PluginInstance *p, MultiFrame *m) {
    remember(m, bytesOf(p));
    return FF_FAIL;
}

// Writes the whole output and then refuses the frame.
uint32_t scribbleThenRefuse(PluginInstance *p, MultiFrame *m) {
    remember(m, bytesOf(p));
    std::memset(m->outputs[0]->data, 0xEE, bytesOf(p));
    return FF_FAIL;
}

struct Road {
    const char *name;
    int code;      // 3 or 14
    bool adopted;  // after a host frame set was handed over with code 16
    bool aliased;  // code 14 with one buffer as input and output
};

const Road kRoads[] = {
    {"in place", 3, false, false},         {"copy", 14, false, false},
    {"copy, one buffer", 14, false, true}, {"in place, host records", 3, true, false},
    {"copy, host records", 14, true, false},
};

struct HostSet {
    FrameRecord in{}, out{};
    MultiFrame set{};
};

// Hands the instance a frame set of the host's (records with buffers of
// the instance's size); the frame it processes is of no interest.
void adoptHostRecords(PluginInstance *p, HostSet &host) {
    for (FrameRecord *r : {&host.in, &host.out}) {
        r->format = frameFormatPacked8;
        r->bytesPerPixel = instanceBytesPerPixel(p);
        r->width = instanceWidth(p);
        r->height = instanceHeight(p);
        r->data = static_cast<uint8_t *>(std::malloc(bytesOf(p)));
        std::memset(r->data, 0x11, bytesOf(p));
    }
    host.set.numInputs = 1;
    host.set.numOutputs = 1;
    host.set.inputs[0] = &host.in;
    host.set.outputs[0] = &host.out;
    processFrameMulti(p, &host.set);
}

std::vector<uint8_t> picture(size_t bytes, int seed) {
    std::vector<uint8_t> v(bytes + kGuard, kGuardByte);
    for (size_t i = 0; i < bytes; ++i) v[i] = (uint8_t)(i * 7 + seed * 31 + (i >> 3));
    return v;
}

bool guardsIntact(const std::vector<uint8_t> &v, size_t bytes) {
    for (size_t i = bytes; i < v.size(); ++i)
        if (v[i] != kGuardByte) return false;
    return true;
}

struct Outcome {
    uint32_t result;
    std::vector<uint8_t> input, output;  // host frames after the call (in place: both the one frame)
    std::vector<uint8_t> inputBefore, outputBefore;
};

// One frame down `road` on a fresh instance of `effect` (writesEvery and
// oneFrame set the descriptor's promises).
Outcome runRoad(const Road &road, uint32_t (*effect)(PluginInstance *, MultiFrame *), bool writesEvery,
                uint32_t depth, int seed, bool oneFrame = false) {
    EffectDescriptor d = orvPassThrough;
    d.processFrameMulti = effect;
    d.writesEveryOutputByte = writesEvery;
    d.outputMayBeInput = oneFrame;
    VideoInfoStruct info{kW, kH, depth, 1};
    PluginInstance *p = instantiate(&d, &info);
    EXPECT_NE(p, nullptr);
    HostSet host;
    if (road.adopted) adoptHostRecords(p, host);
    const size_t bytes = bytesOf(p);
    Outcome o;
    o.input = picture(bytes, seed);
    o.output = picture(bytes, seed + 1);
    o.inputBefore = o.input;
    o.outputBefore = o.output;
    if (road.code == 3) {
        o.result = processFrame(p, o.input.data());
        o.output = o.input;
        o.outputBefore = o.inputBefore;
    } else if (road.aliased) {
        void *inputs[1] = {o.output.data()};
        ProcessFrameCopyStruct copy{1, inputs, o.output.data()};
        o.inputBefore = o.outputBefore;
        o.result = processFrameCopy(p, &copy);
        o.input = o.output;
    } else {
        void *inputs[1] = {o.input.data()};
        ProcessFrameCopyStruct copy{1, inputs, o.output.data()};
        o.result = processFrameCopy(p, &copy);
    }
    // Records after the call: record 0 on each side holds a buffer of its
    // own of the frame's size, never one of the host's frames; 1..15 empty.
    MultiFrame *m = p->fMulti;
    EXPECT_EQ(m->numInputs, 1u);
    EXPECT_EQ(m->numOutputs, 1u);
    for (FrameRecord *r : {m->inputs[0], m->outputs[0]}) {
        EXPECT_NE(r->data, nullptr);
        EXPECT_NE(r->data, o.input.data());
        EXPECT_NE(r->data, o.output.data());
        EXPECT_EQ(r->format, (uint32_t)frameFormatPacked8);
        EXPECT_EQ(r->width, kW);
        EXPECT_EQ(r->height, kH);
        EXPECT_EQ(r->bytesPerPixel, instanceBytesPerPixel(p));
        EXPECT_EQ(r->auxData, nullptr);
    }
    for (int i = 1; i < kMaxFrameRecords; ++i) {
        EXPECT_EQ(m->inputs[i]->data, nullptr);
        EXPECT_EQ(m->outputs[i]->data, nullptr);
    }
    if (road.adopted) {
        // The host's records are the frame set, and hold this frame.
        EXPECT_EQ(m->inputs[0], &host.in);
        EXPECT_EQ(m->outputs[0], &host.out);
        EXPECT_TRUE(std::equal(seenInput.begin(), seenInput.end(), host.in.data));
        if (o.result == FF_SUCCESS) {
            EXPECT_TRUE(std::equal(host.out.data, host.out.data + bytes, o.output.begin()));
        }
    }
    deinstantiate(p);  // frees the adopted buffers too; the sanitizer build checks each is freed once
    return o;
}

TEST(FrameRoad, EffectsSeeWhatAFillGivesAndTheHostGetsItsResult) {
    for (uint32_t depth : {FF_DEPTH_24, FF_DEPTH_32}) {
        const size_t bytes = (size_t)kW * kH * (depth == FF_DEPTH_24 ? 3 : 4);
        for (const Road &road : kRoads) {
            SCOPED_TRACE(road.name);
            // An effect that leaves half of the output alone sees the host's
            // output frame there (in place: the input), and the host gets
            // it back.
            Outcome o = runRoad(road, writeFirstHalf, false, depth, 1);
            ASSERT_EQ(o.result, FF_SUCCESS);
            EXPECT_TRUE(std::equal(seenInput.begin(), seenInput.end(), o.inputBefore.begin()));
            EXPECT_TRUE(std::equal(seenOutput.begin(), seenOutput.end(), o.outputBefore.begin()));
            for (size_t i = 0; i < bytes; ++i)
                ASSERT_EQ(o.output[i], i < bytes / 2 ? 0x5A : o.outputBefore[i]) << "byte " << i;
            EXPECT_TRUE(guardsIntact(o.output, bytes));
            if (road.code == 14 && !road.aliased) {
                EXPECT_EQ(o.input, o.inputBefore) << "input frame written";
            }

            // An effect that promises to write every byte gets the same
            // result whatever its output record held; one that may write
            // over its input, whatever buffer its input record is.
            for (bool writesEvery : {false, true}) {
                for (bool oneFrame : {false, true}) {
                    Outcome full = runRoad(road, invertEveryByte, writesEvery, depth, 2, oneFrame);
                    ASSERT_EQ(full.result, FF_SUCCESS);
                    EXPECT_TRUE(std::equal(seenInput.begin(), seenInput.end(), full.inputBefore.begin()));
                    for (size_t i = 0; i < bytes; ++i) ASSERT_EQ(full.output[i], 255 - full.inputBefore[i]);
                    EXPECT_TRUE(guardsIntact(full.output, bytes));
                    if (road.code == 14 && !road.aliased) {
                        EXPECT_EQ(full.input, full.inputBefore);
                    }
                    if (!writesEvery) {
                        EXPECT_TRUE(std::equal(seenOutput.begin(), seenOutput.end(), full.outputBefore.begin()));
                    }
                }
            }
        }
    }
}

// In place, and in copy mode with one buffer, an effect that may write
// over its input reads the host's frame itself: no copy of it is made.
bool sawOneBuffer = false;
uint32_t noteSharedBuffer(PluginInstance *p, MultiFrame *m) {
    sawOneBuffer = m->inputs[0]->data == m->outputs[0]->data;
    return invertEveryByte(p, m);
}

TEST(FrameRoad, EffectsThatMayWriteOverTheirInputReadTheHostFrameInPlace) {
    for (const Road &road : kRoads) {
        SCOPED_TRACE(road.name);
        for (bool oneFrame : {false, true}) {
            sawOneBuffer = false;
            Outcome o = runRoad(road, noteSharedBuffer, true, FF_DEPTH_32, 5, oneFrame);
            ASSERT_EQ(o.result, FF_SUCCESS);
            const bool hostFrameShared = road.code == 3 || road.aliased;
            EXPECT_EQ(sawOneBuffer, oneFrame && hostFrameShared && !road.adopted) << "one frame " << oneFrame;
        }
    }
}

TEST(FrameRoad, AFailedFrameLeavesTheInPlaceFrameAndClearsTheCopyOutput) {
    for (uint32_t depth : {FF_DEPTH_24, FF_DEPTH_32}) {
        const size_t bytes = (size_t)kW * kH * (depth == FF_DEPTH_24 ? 3 : 4);
        for (const Road &road : kRoads) {
            SCOPED_TRACE(road.name);
            for (bool writesEvery : {false, true}) {
                Outcome o = runRoad(road, scribbleThenRefuse, writesEvery, depth, 3);
                EXPECT_EQ(o.result, FF_FAIL);
                if (road.code == 3) {
                    EXPECT_EQ(o.output, o.outputBefore) << "in-place frame not as it was";
                } else {
                    EXPECT_TRUE(std::all_of(o.output.begin(), o.output.begin() + bytes, [](uint8_t b) { return b == 0; }));
                    EXPECT_TRUE(guardsIntact(o.output, bytes));
                    if (!road.aliased) {
                        EXPECT_EQ(o.input, o.inputBefore);
                    }
                }
            }
            // An effect that may write over its input refuses before it
            // writes: the host's frames are as a refusal leaves them.
            Outcome untouched = runRoad(road, refuseUntouched, true, depth, 4, true);
            EXPECT_EQ(untouched.result, FF_FAIL);
            EXPECT_TRUE(std::equal(seenInput.begin(), seenInput.end(), untouched.inputBefore.begin()));
            if (road.code == 3) {
                EXPECT_EQ(untouched.output, untouched.outputBefore) << "in-place frame not as it was";
            } else {
                EXPECT_TRUE(std::all_of(untouched.output.begin(), untouched.output.begin() + bytes,
                                        [](uint8_t b) { return b == 0; }));
                if (!road.aliased) {
                    EXPECT_EQ(untouched.input, untouched.inputBefore);
                }
            }
        }
    }
}

TEST(FrameRoad, HostFrameSetsGetTheResultInTheirOutputRecord) {
    // Code 16 processes in the host's records: the output record holds the
    // result, the input record stays as the host filled it.
    EffectDescriptor d = orvPassThrough;
    d.processFrameMulti = invertEveryByte;
    d.writesEveryOutputByte = true;
    VideoInfoStruct info{kW, kH, FF_DEPTH_32, 1};
    PluginInstance *p = instantiate(&d, &info);
    const size_t bytes = bytesOf(p);
    std::vector<uint8_t> in = picture(bytes, 4), out(bytes, 0x77);
    FrameRecord hostIn{frameFormatPacked8, 4, in.data(), kW, kH, nullptr, 0, 0};
    FrameRecord hostOut{frameFormatPacked8, 4, out.data(), kW, kH, nullptr, 0, 0};
    MultiFrame set{};
    set.numInputs = 1;
    set.numOutputs = 1;
    set.inputs[0] = &hostIn;
    set.outputs[0] = &hostOut;
    const std::vector<uint8_t> inBefore = in;
    ASSERT_EQ(processFrameMulti(p, &set), FF_SUCCESS);
    EXPECT_EQ(in, inBefore);
    for (size_t i = 0; i < bytes; ++i) ASSERT_EQ(out[i], 255 - in[i]);
    EXPECT_EQ(hostOut.data, out.data());
    // The buffers are the test's: take them back before the instance goes.
    hostIn.data = nullptr;
    hostOut.data = nullptr;
    deinstantiate(p);
}

TEST(FrameCopies, LargeFramesCopyAndClearExactlyWhateverTheThreads) {
    // Above the size where the pieces are shared out, with a tail piece.
    const size_t bytes = 3 * 1024 * 1024 + 4097;
    std::vector<uint8_t> source = picture(bytes, 5);
    for (int threads : {1, 3, 8}) {
        setParallelThreads(threads);
        std::vector<uint8_t> target(bytes + kGuard, kGuardByte);
        copyFrameBytes(target.data(), source.data(), bytes);
        EXPECT_TRUE(std::equal(target.begin(), target.begin() + bytes, source.begin())) << threads;
        EXPECT_TRUE(guardsIntact(target, bytes));
        clearFrameBytes(target.data(), bytes);
        EXPECT_TRUE(std::all_of(target.begin(), target.begin() + bytes, [](uint8_t b) { return b == 0; }));
        EXPECT_TRUE(guardsIntact(target, bytes));
    }
    // Buffers sharing bytes in part move as memmove does.
    std::vector<uint8_t> shifted = source, expected = source;
    std::memmove(expected.data() + 1000, expected.data(), bytes - 1000);
    copyFrameBytes(shifted.data() + 1000, shifted.data(), bytes - 1000);
    EXPECT_EQ(shifted, expected);
    setParallelThreads(0);
}

}  // namespace
