// Instance lifecycle and frame records, in-process, where the records
// themselves can be looked at.
#include "framework/framework.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// The pass-through effect's descriptor, passed to instantiate directly and copied below to build a
// variant effect.
extern const EffectDescriptor orvPassThrough;

namespace {

// Builds a pass-through instance for a w x h frame at the given depth, giving null where
// instantiate refuses the format.
PluginInstance *make(uint32_t w, uint32_t h, uint32_t depth) {
    VideoInfoStruct info{w, h, depth, 1};
    return instantiate(&orvPassThrough, &info);
}

TEST(Instance, RefusesFormatsItCannotProcess) {
    // Besides bad depths and zero sides, the list holds very large sizes, up to the full 32-bit
    // range on both sides; the streamed values name any that is accepted.
    const struct {
        uint32_t w, h, depth;
    } refused[] = {{8, 8, 0}, {8, 8, 3}, {8, 8, 0xFFFFFFFFu}, {0, 8, 2}, {8, 0, 1},
                   {65536, 65536, 2}, {0xFFFFFFFFu, 0xFFFFFFFFu, 2}, {1u << 30, 2, 1}};
    for (auto r : refused) EXPECT_EQ(make(r.w, r.h, r.depth), nullptr) << r.w << "x" << r.h << " depth " << r.depth;
    // A null format is refused as well.
    EXPECT_EQ(instantiate(&orvPassThrough, nullptr), nullptr);
}

TEST(Instance, StartsReadyWithEmptyRecordsAndDefaults) {
    PluginInstance *p = make(16, 8, FF_DEPTH_24);
    ASSERT_NE(p, nullptr);
    // A new instance is ready at once, and fMulti points at a set that starts with no inputs or
    // outputs.
    EXPECT_TRUE(p->fMultiReady);
    ASSERT_NE(p->fMulti, nullptr);
    EXPECT_EQ(p->fMulti->numInputs, 0u);
    EXPECT_EQ(p->fMulti->numOutputs, 0u);
    EXPECT_EQ(p->fMultiLocal.numInputs, 0u);
    // Every slot of both arrays holds a record, empty and without buffers, so later fills always
    // have a structure to write into.
    for (int i = 0; i < kMaxFrameRecords; ++i) {
        for (FrameRecord *r : {p->fMulti->inputs[i], p->fMulti->outputs[i]}) {
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(r->format, (uint32_t)frameFormatEmpty);
            EXPECT_EQ(r->data, nullptr);
            EXPECT_EQ(r->auxData, nullptr);
            EXPECT_EQ(r->bytesPerPixel, 0);
        }
    }
    EXPECT_EQ(p->fParams[0].value, 0.5f);
    EXPECT_EQ(p->fParams[1].value, 0.0f);
    // FF_DEPTH_24 gives 3 bytes per pixel.
    EXPECT_EQ(instanceBytesPerPixel(p), 3);
    EXPECT_EQ(deinstantiate(p), FF_SUCCESS);
    // A null instance is answered with FF_FAIL.
    EXPECT_EQ(deinstantiate(nullptr), FF_FAIL);
}

TEST(FrameRecords, FillKeepsItsBufferAndReleaseFreesSharedBuffersOnce) {
    PluginInstance *p = make(4, 3, FF_DEPTH_32);
    std::vector<uint8_t> source(4 * 3 * 4);
    for (size_t i = 0; i < source.size(); ++i) source[i] = (uint8_t)i;
    FrameRecord r{};
    r.format = frameFormatEmpty;
    // The fill copies the source and sets format, size and bytes per pixel from the instance: a
    // 4x3 32-bit instance gives 4, 3 and 4, and 48 copied bytes.
    ASSERT_TRUE(fillFrameRecord(&r, source.data(), p));
    uint8_t *first = r.data;
    EXPECT_EQ(r.format, (uint32_t)frameFormatPacked8);
    EXPECT_EQ(r.width, 4);
    EXPECT_EQ(r.height, 3);
    EXPECT_EQ(r.bytesPerPixel, 4);
    EXPECT_EQ(std::memcmp(r.data, source.data(), source.size()), 0);
    // Refilling a record that already has the instance's size reuses its buffer.
    ASSERT_TRUE(fillFrameRecord(&r, source.data(), p));
    EXPECT_EQ(r.data, first);
    // A record of another size gets a buffer of the instance's size.
    r.width = 2;
    ASSERT_TRUE(fillFrameRecord(&r, source.data(), p));
    // The width goes back to the instance's 4.
    EXPECT_EQ(r.width, 4);
    // One buffer named twice is freed once (the sanitizer build checks).
    r.auxData = r.data;
    r.reserved0 = 7;
    // Release clears data, auxData and format and zeroes reserved0.
    releaseFrameRecord(&r);
    EXPECT_EQ(r.data, nullptr);
    EXPECT_EQ(r.auxData, nullptr);
    EXPECT_EQ(r.format, (uint32_t)frameFormatEmpty);
    EXPECT_EQ(r.reserved0, 0u);
    // A second buffer of its own is freed with the record, also on refill.
    ASSERT_TRUE(fillFrameRecord(&r, source.data(), p));
    // A separate auxData buffer is dropped by a refill, which leaves auxData null.
    r.auxData = static_cast<uint8_t *>(std::malloc(10));
    ASSERT_TRUE(fillFrameRecord(&r, source.data(), p));
    EXPECT_EQ(r.auxData, nullptr);
    r.auxData = static_cast<uint8_t *>(std::malloc(10));
    // Release frees a separate auxData buffer too.
    releaseFrameRecord(&r);
    deinstantiate(p);
}

TEST(Instance, AdoptedHostRecordsKeepTheirStructuresOwnRecordsAreFreed) {
    PluginInstance *p = make(4, 4, FF_DEPTH_32);
    std::vector<uint8_t> frame(4 * 4 * 4, 9);
    ASSERT_EQ(processFrame(p, frame.data()), FF_SUCCESS);  // own records get buffers

    // Host records carry malloc'd buffers because the instance frees them once it adopts the set.
    FrameRecord hostIn{}, hostOut{};
    for (FrameRecord *r : {&hostIn, &hostOut}) {
        r->format = frameFormatPacked8;
        r->bytesPerPixel = 4;
        r->width = 4;
        r->height = 4;
        r->data = static_cast<uint8_t *>(std::malloc(frame.size()));
        std::memset(r->data, 50, frame.size());
    }
    MultiFrame host{};
    host.numInputs = 1;
    host.numOutputs = 1;
    host.inputs[0] = &hostIn;
    host.outputs[0] = &hostOut;
    // The multi-frame call adopts the host's set, so fMulti's first input is now the host's own
    // record.
    ASSERT_EQ(processFrameMulti(p, &host), FF_SUCCESS);
    EXPECT_EQ(p->fMulti->inputs[0], &hostIn);
    // The next in-place frame works on the host's records, and slots the
    // host left empty fall back to the instance's own records.
    ASSERT_EQ(processFrame(p, frame.data()), FF_SUCCESS);
    // Slot 1 was null in the host's set, yet holds a record after the frame.
    EXPECT_NE(p->fMulti->inputs[1], nullptr);
    EXPECT_EQ(hostIn.width, 4);
    // Releasing frees the host records' buffers (ours now) but not the
    // structures, which live on this stack; leaks show under the sanitizer.
    EXPECT_EQ(deinstantiate(p), FF_SUCCESS);
    // Release clears both buffer pointers inside the host's structures.
    EXPECT_EQ(hostIn.data, nullptr);
    EXPECT_EQ(hostOut.data, nullptr);
}

}  // namespace

namespace {

// Each report the hook receives, as "caption: text", in arrival order.
std::vector<std::string> reports;
void collect(const char *text, const char *caption) { reports.push_back(std::string(caption) + ": " + text); }

// An effect body that fails every frame, to show what the prologue does when the effect itself
// fails.
uint32_t refuseEveryFrame(PluginInstance *, MultiFrame *) { return FF_FAIL; }

TEST(Prologue, ReadinessChecksReportTheirTextsAndCaptions) {
    // Reports go to collect while the hook is set; it is reset before the checks so later tests
    // use the default.
    setReportHook(collect);
    reports.clear();
    PluginInstance *p = make(4, 4, FF_DEPTH_32);
    std::vector<uint8_t> frame(64, 1), out(64, 2);
    void *inputs[1] = {frame.data()};
    ProcessFrameCopyStruct copy{1, inputs, out.data()};

    // With fMultiReady false all three entry points fail before touching either buffer.
    p->fMultiReady = false;
    EXPECT_EQ(processFrame(p, frame.data()), FF_FAIL);
    EXPECT_EQ(processFrameCopy(p, &copy), FF_FAIL);
    EXPECT_EQ(processFrameMulti(p, p->fMulti), FF_FAIL);
    p->fMultiReady = true;
    MultiFrame *saved = p->fMulti;
    // With fMulti null the multi path fails with its own message even when given a valid set.
    p->fMulti = nullptr;
    EXPECT_EQ(processFrameMulti(p, saved), FF_FAIL);
    p->fMulti = saved;
    EXPECT_EQ(processFrameMulti(p, nullptr), FF_FAIL);
    setReportHook(nullptr);

    // One report per refused call, in call order; in-place and copy each carry their own caption.
    const std::vector<std::string> expected = {
        "processFrame Error: pPlugObj->fMultiReady is false, setup for processing hasn't been done.",
        "processFrameCopy Error: pPlugObj->fMultiReady is false, setup for processing hasn't been done.",
        "Orv_Multi: Error: fMultiReady == false",
        "Orv_Multi: Error: fMulti == NULL",
        "Orv_Multi: Error: pFrameData == NULL",
    };
    EXPECT_EQ(reports, expected);
    // No refused call wrote into either buffer.
    EXPECT_EQ(frame, std::vector<uint8_t>(64, 1));
    EXPECT_EQ(out, std::vector<uint8_t>(64, 2));
    deinstantiate(p);
}

TEST(Prologue, AFailingEffectLeavesTheInPlaceFrameAndClearsTheCopyOutput) {
    // Only the effect is replaced, so instantiate and the prologue stay those of the pass-through.
    EffectDescriptor refusing = orvPassThrough;
    refusing.processFrameMulti = refuseEveryFrame;
    VideoInfoStruct info{5, 3, FF_DEPTH_24, 1};
    PluginInstance *p = instantiate(&refusing, &info);
    std::vector<uint8_t> frame(45, 7), out(45, 9);
    // In place, a failing effect leaves the host's frame as it was: all 45 bytes (5 x 3 x 3) stay
    // 7.
    EXPECT_EQ(processFrame(p, frame.data()), FF_FAIL);
    EXPECT_EQ(frame, std::vector<uint8_t>(45, 7));
    void *inputs[1] = {frame.data()};
    ProcessFrameCopyStruct copy{1, inputs, out.data()};
    EXPECT_EQ(processFrameCopy(p, &copy), FF_FAIL);
    // In copy mode the output is zeroed instead: all 45 bytes of 9 become 0.
    EXPECT_EQ(out, std::vector<uint8_t>(45, 0));
    deinstantiate(p);
}

}  // namespace

namespace {

TEST(Instance, HostRecordsSharingOneBufferAreFreedOnce) {
    PluginInstance *p = make(4, 4, FF_DEPTH_32);
    // One malloc'd buffer named by in.data, out.data and out.auxData; once the instance adopts the
    // set it must free this buffer exactly once.
    uint8_t *shared = static_cast<uint8_t *>(std::malloc(64));
    std::memset(shared, 1, 64);
    FrameRecord in{frameFormatPacked8, 4, shared, 4, 4, nullptr, 0, 0};
    FrameRecord out{frameFormatPacked8, 4, shared, 4, 4, shared, 0, 0};
    MultiFrame host{};
    host.numInputs = 1;
    host.numOutputs = 1;
    host.inputs[0] = &in;
    host.outputs[0] = &out;
    // Slot 1 repeats the input record although numInputs is 1, so release meets the same record
    // twice.
    host.inputs[1] = &in;  // the same record twice, too
    ASSERT_EQ(processFrameMulti(p, &host), FF_SUCCESS);
    EXPECT_EQ(deinstantiate(p), FF_SUCCESS);  // a double free shows under the sanitizer
    // Both records end with their data pointers cleared.
    EXPECT_EQ(in.data, nullptr);
    EXPECT_EQ(out.data, nullptr);
}

}  // namespace
