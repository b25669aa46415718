// The three roads of a frame through plugMain, with exact byte counts,
// and the prologue's checks with their texts and captions.
#include "ffhost.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Over of a byte with itself at m = trunc(0.5 * 255) = 127, worked by hand:
// nearest(((255 - 127) A + 127 * 127 * A / 255) / 255).
uint8_t overSelf(uint8_t a) {
    const uint32_t n = 255u * 128u * a + 127u * 127u * a;
    return (uint8_t)((n + 32512u) / 65025u);
}

std::vector<uint8_t> expectedPassThrough(const std::vector<uint8_t> &in, int bpp) {
    std::vector<uint8_t> out = in;
    if (bpp == 3)
        for (uint8_t &b : out) b = overSelf(b);
    return out;  // plus of a frame with itself gives the frame back
}

constexpr size_t kGuard = 64;

class HostFrames : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(loadPlugin(plugin, "OrvPassThrough")); }
    void TearDown() override { unloadPlugin(plugin); }
    HostPlugin plugin;
};

TEST_F(HostFrames, InPlaceReadsAndWritesExactlyOneFrame) {
    for (uint32_t depth : {FF_DEPTH_24, FF_DEPTH_32}) {
        HostInstance inst;
        ASSERT_TRUE(inst.create(plugin, 320, 240, depth));
        const size_t bytes = 320u * 240u * (depth == FF_DEPTH_24 ? 3u : 4u);
        ASSERT_EQ(inst.frameSize(), bytes);
        std::vector<uint8_t> host(bytes + kGuard, 0xC7);
        fillTestPattern(host.data(), 320, 240, inst.bytesPerPixel, 3);
        std::vector<uint8_t> input(host.begin(), host.begin() + bytes);
        ASSERT_EQ(callCode(plugin, FF_PROCESSFRAME, (uintptr_t)host.data(), inst.instance), FF_SUCCESS);
        EXPECT_TRUE(std::equal(host.begin(), host.begin() + bytes, expectedPassThrough(input, inst.bytesPerPixel).begin()));
        for (size_t i = bytes; i < host.size(); ++i) ASSERT_EQ(host[i], 0xC7) << "written past the frame";
    }
}

TEST_F(HostFrames, CopyModeUsesTheFirstInputAndWritesOneFrame) {
    HostInstance inst;
    ASSERT_TRUE(inst.create(plugin, 33, 17, FF_DEPTH_24));
    const size_t bytes = inst.frameSize();
    std::vector<uint8_t> first(bytes), second(bytes, 0x11), output(bytes + kGuard, 0xC7);
    fillTestPattern(first.data(), 33, 17, 3, 1);
    void *inputs[2] = {first.data(), second.data()};
    ProcessFrameCopyStruct copy{2, inputs, output.data()};
    ASSERT_EQ(callCode(plugin, FF_PROCESSFRAMECOPY, (uintptr_t)&copy, inst.instance), FF_SUCCESS);
    EXPECT_TRUE(std::equal(output.begin(), output.begin() + bytes, expectedPassThrough(first, 3).begin()));
    for (size_t i = bytes; i < output.size(); ++i) ASSERT_EQ(output[i], 0xC7);

    // No input frame: refused silently, the output untouched.
    std::vector<uint8_t> untouched(bytes, 0x42);
    ProcessFrameCopyStruct none{0, inputs, untouched.data()};
    StderrCapture capture;
    capture.start();
    EXPECT_EQ(callCode(plugin, FF_PROCESSFRAMECOPY, (uintptr_t)&none, inst.instance), FF_FAIL);
    EXPECT_EQ(capture.stop(), "");
    EXPECT_EQ(untouched, std::vector<uint8_t>(bytes, 0x42));
    // Null frames inside the record are refused as well.
    ProcessFrameCopyStruct nullOutput{1, inputs, nullptr};
    EXPECT_EQ(callCode(plugin, FF_PROCESSFRAMECOPY, (uintptr_t)&nullOutput, inst.instance), FF_FAIL);
    void *nullInputs[1] = {nullptr};
    ProcessFrameCopyStruct nullInput{1, nullInputs, untouched.data()};
    EXPECT_EQ(callCode(plugin, FF_PROCESSFRAMECOPY, (uintptr_t)&nullInput, inst.instance), FF_FAIL);
    EXPECT_EQ(untouched, std::vector<uint8_t>(bytes, 0x42));
}

TEST_F(HostFrames, HostFrameSetIsAdoptedAndChecked) {
    HostInstance inst;
    ASSERT_TRUE(inst.create(plugin, 8, 6, FF_DEPTH_32));
    const size_t bytes = inst.frameSize();
    // The records' buffers become the instance's: allocate them with malloc.
    auto *inPixels = static_cast<uint8_t *>(std::malloc(bytes));
    auto *outPixels = static_cast<uint8_t *>(std::malloc(bytes));
    fillTestPattern(inPixels, 8, 6, 4, 0);
    std::memset(outPixels, 0, bytes);
    FrameRecord in{frameFormatPacked8, 4, inPixels, 8, 6, nullptr, 0, 0};
    FrameRecord out{frameFormatPacked8, 4, outPixels, 8, 6, nullptr, 0, 0};
    MultiFrame set{};
    set.numInputs = 1;
    set.numOutputs = 1;
    set.inputs[0] = &in;
    set.outputs[0] = &out;

    StderrCapture capture;
    capture.start();
    EXPECT_EQ(callCode(plugin, FF_PROCESSFRAMEMULTI, 0, inst.instance), FF_FAIL);
    EXPECT_EQ(capture.stop(), "Orv_Multi: Error: pFrameData == NULL\n");

    ASSERT_EQ(callCode(plugin, FF_PROCESSFRAMEMULTI, (uintptr_t)&set, inst.instance), FF_SUCCESS);
    EXPECT_EQ(std::memcmp(out.data, in.data, bytes), 0);

    // Records that are not a frame of this instance are refused with the
    // check-4 report, whatever field is off.
    struct Bad {
        const char *what;
        void (*spoil)(FrameRecord &in, FrameRecord &out, MultiFrame &set);
    } bad[] = {
        {"no inputs", [](FrameRecord &, FrameRecord &, MultiFrame &s) { s.numInputs = 0; }},
        {"no outputs", [](FrameRecord &, FrameRecord &, MultiFrame &s) { s.numOutputs = 0; }},
        {"null input record", [](FrameRecord &, FrameRecord &, MultiFrame &s) { s.inputs[0] = nullptr; }},
        {"output without pixels", [](FrameRecord &, FrameRecord &o, MultiFrame &) { o.data = nullptr; }},
        {"narrower input", [](FrameRecord &i, FrameRecord &, MultiFrame &) { i.width = 7; }},
        {"taller output", [](FrameRecord &, FrameRecord &o, MultiFrame &) { o.height = 7; }},
        {"3-byte input on a 32-bit instance", [](FrameRecord &i, FrameRecord &, MultiFrame &) { i.bytesPerPixel = 3; }},
    };
    for (const Bad &b : bad) {
        FrameRecord i2 = in, o2 = out;
        MultiFrame s2 = set;
        s2.inputs[0] = &i2;
        s2.outputs[0] = &o2;
        b.spoil(i2, o2, s2);
        capture.start();
        EXPECT_EQ(callCode(plugin, FF_PROCESSFRAMEMULTI, (uintptr_t)&s2, inst.instance), FF_FAIL) << b.what;
        EXPECT_EQ(capture.stop(), "Orv_Multi: Error: No valid input data present\n") << b.what;
    }
    // A refused set is still adopted (its records are the host's from then
    // on); adopt the good one again, then a code-3 frame fills its records.
    ASSERT_EQ(callCode(plugin, FF_PROCESSFRAMEMULTI, (uintptr_t)&set, inst.instance), FF_SUCCESS);
    std::vector<uint8_t> frame(bytes);
    fillTestPattern(frame.data(), 8, 6, 4, 5);
    std::vector<uint8_t> input = frame;
    EXPECT_EQ(inst.processInPlace(frame), FF_SUCCESS);
    EXPECT_EQ(frame, input);
    inst.release();  // frees the adopted buffers (the sanitizer build checks)
}

}  // namespace
