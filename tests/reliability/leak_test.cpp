// Create, process and release cycles of every deliverable, down every road
// and with host frame sets adopted through code 16, released right after
// adoption, after in-place and copy frames that refill the adopted
// records, and after a second frame set replaced the first. The sanitizer
// build runs this under the leak checker; the plain build watches the heap
// in use over repeated cycles.
#include "host_roads.h"

#include <gtest/gtest.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cstdlib>
#include <cstring>

namespace {

using namespace reliability;

constexpr int kWidth = 96, kHeight = 64;

// A host frame set of its own: record 0 on each side, three spare output
// records with buffers, an input record whose second buffer is its first
// and one with a second buffer of its own; records may share buffers. Every buffer is malloc'd: the
// instance frees them once it has adopted the set.
struct SpareRecordFrameSet {
    FrameRecord records[6]{};
    MultiFrame set{};
    SpareRecordFrameSet(int width, int height, int bytesPerPixel, bool sharedFrame) {
        const size_t bytes = (size_t)width * height * bytesPerPixel;
        for (FrameRecord &r : records) {
            r = FrameRecord{frameFormatPacked8, bytesPerPixel, nullptr, width, height, nullptr, 0, 0};
            r.data = static_cast<uint8_t *>(std::malloc(bytes));
            std::memset(r.data, 90, bytes);
        }
        records[3].auxData = records[3].data;
        records[4].auxData = static_cast<uint8_t *>(std::malloc(32));
        if (sharedFrame) {
            // Input and output on one buffer, as the overlay effects allow,
            // and two spare records on one buffer too.
            std::free(records[1].data);
            records[1].data = records[0].data;
            std::free(records[2].data);
            records[2].data = records[3].data;
        }
        set.numInputs = 2;
        set.inputs[0] = &records[0];
        set.inputs[1] = &records[3];
        set.numOutputs = 4;
        set.outputs[0] = &records[1];
        set.outputs[1] = &records[2];
        set.outputs[2] = &records[4];
        set.outputs[3] = &records[5];
    }
    // Once another frame set has replaced this one, its buffers are the
    // host's again.
    void freeDropped() {
        for (int i = 0; i < 6; ++i) {
            if (records[i].auxData && records[i].auxData != records[i].data) std::free(records[i].auxData);
            bool sharedWithEarlier = false;
            for (int j = 0; j < i; ++j) sharedWithEarlier |= records[j].data == records[i].data;
            if (!sharedWithEarlier) std::free(records[i].data);
        }
    }
};

uint32_t processSet(HostInstance &host, SpareRecordFrameSet &frames) {
    return callCode(*host.plugin, FF_PROCESSFRAMEMULTI, reinterpret_cast<uintptr_t>(&frames.set), host.instance);
}

// One of each cycle for one deliverable and depth.
void cycles(const HostPlugin &plugin, uint32_t depth) {
    std::vector<uint8_t> source, result;
    {
        GuardedInstance instance;
        ASSERT_TRUE(instance.create(plugin, kWidth, kHeight, depth));
        source.resize(instance.host.frameSize());
        for (int f = 0; f < 6; ++f) {
            fillTestPattern(source.data(), kWidth, kHeight, instance.host.bytesPerPixel, f);
            instance.process(static_cast<Road>(f % 3), source.data(), result);
        }
        EXPECT_EQ(instance.faults, "");
    }
    for (bool shared : {false, true}) {
        for (int variant = 0; variant < 4; ++variant) {
            HostInstance host;
            ASSERT_TRUE(host.create(plugin, kWidth, kHeight, depth));
            SpareRecordFrameSet first(kWidth, kHeight, host.bytesPerPixel, shared);
            processSet(host, first);
            std::vector<uint8_t> frame(host.frameSize(), 30), output(host.frameSize(), 0);
            if (variant == 1) host.processInPlace(frame);  // refills the adopted records
            if (variant == 2) host.processCopy(frame, output);
            if (variant == 3) {
                SpareRecordFrameSet second(kWidth, kHeight, host.bytesPerPixel, !shared);
                processSet(host, second);
                first.freeDropped();
                host.processInPlace(frame);
                host.release();
                continue;
            }
            host.release();  // right after adoption, or after the refills
        }
    }
}

class Leak : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override { ASSERT_TRUE(loadPlugin(plugin, GetParam())) << GetParam(); }
    void TearDown() override { unloadPlugin(plugin); }
    HostPlugin plugin;
};

// Bytes the C heap has handed out. Only glibc tells it cheaply; elsewhere
// the leak checker of the sanitizer build is the only watch.
size_t heapInUse() {
#if defined(__GLIBC__)
    return mallinfo2().uordblks;
#else
    return 0;
#endif
}

TEST_P(Leak, CreateProcessReleaseCyclesGiveEverythingBack) {
    for (uint32_t depth : {FF_DEPTH_24, FF_DEPTH_32}) {
        if (!supportsDepth(plugin, depth)) continue;
        // The first cycle runs the parallel loops (for the leak checker)
        // and lets thread pools and first-use buffers settle; the rounds
        // after it keep to one thread, so the heap they leave is theirs.
        setPluginThreads(2);
        cycles(plugin, depth);
        setPluginThreads(1);
        const size_t before = heapInUse();
        for (int round = 0; round < 4; ++round) cycles(plugin, depth);
        const size_t after = heapInUse();
        // A leaked frame per cycle would be hundreds of kilobytes here.
        EXPECT_LT(after, before + 128 * 1024) << "depth " << depth << ": heap grew by " << after - before;
    }
    setPluginThreads(0);
}

INSTANTIATE_TEST_SUITE_P(Deliverables, Leak, ::testing::ValuesIn(deliverables()),
                         [](const ::testing::TestParamInfo<std::string> &info) { return info.param; });

}  // namespace
