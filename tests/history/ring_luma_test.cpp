// The brightness-proportional delay (OrvChronoSlip2).
#include "ring_support.h"

namespace {

TEST(PixelLuma, IsTheTruncatedMeanOfTheColourBytes) {
    const uint8_t cases[][4] = {{1, 1, 0, 9}, {255, 255, 254, 0}, {255, 255, 255, 0}, {0, 0, 2, 255}, {10, 20, 31, 7}};
    const int expected[] = {0, 254, 255, 0, 20};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(pixelLuma(cases[i]), expected[i]) << i;
}

// The frames before the last name themselves in their colour bytes; in the
// last, each test pixel's brightness picks how many frames back it is read
// (one slot per frame at the default speed). "Feedback" and "FX Amount" at
// 1.0 make the output's colour bytes those of the frame read.
TEST(ChronoSlip2, DelayGrowsWithBrightness) {
    struct Case {
        int width, height;
        float offsetLuma;
        uint8_t grey[4];   // colour of four test pixels in the last frame
        int expectedLag[4];
    };
    const Case cases[] = {
        // Defaults, 64 slots: span 51.
        {4, 1, 0.8f, {255, 128, 0, 1}, {50, 25, 0, 0}},
        // Full span: white lags 63, the longest delay.
        {4, 1, 1.0f, {255, 200, 128, 0}, {63, 50, 32, 0}},
        // 16 slots (a side above 4096): span 12.
        {4097, 1, 0.8f, {255, 128, 21, 22}, {11, 6, 0, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.width);
        Slip slip(orvChronoSlip2, c.width, c.height, FF_DEPTH_32);
        ASSERT_NE(slip.instance, nullptr);
        slip.set("Offset Luma", c.offsetLuma);
        slip.set("Feedback", 1.0f);
        const int last = slip.ring()->historyLength + 4;
        for (int f = 0; f < last; ++f) slip.run(std::vector<uint8_t>(slip.frameSize(), (uint8_t)(f + 1)));
        std::vector<uint8_t> frame(slip.frameSize(), 0);
        for (int k = 0; k < 4; ++k) memset(&frame[k * 4], c.grey[k], 4);
        const std::vector<uint8_t> output = slip.run(frame);
        for (int k = 0; k < 4; ++k) {
            // Frame f holds f + 1; lag 0 is this frame itself.
            const uint8_t expected = c.expectedLag[k] == 0 ? c.grey[k] : (uint8_t)(last - c.expectedLag[k] + 1);
            for (int b = 0; b < 3; ++b) EXPECT_EQ(output[k * 4 + b], expected) << "pixel " << k;
        }
    }
}

// Noise input (so brightness varies from pixel to pixel) against a
// reference ring; "Feedback" and "FX Amount" at 1.0 make the output's
// colour bytes the warp frame's exactly.
TEST(ChronoSlip2, MatchesAPerPixelReference) {
    const float speeds[] = {0.6f, 1.0f, 0.45f, 0.2f};
    const float delays[] = {1.0f, 0.3f, 0.77f, 0.0f};
    const float offsets[] = {0.8f, 1.0f, 0.37f, 0.0f, 0.55f};
    for (uint32_t depth : {FF_DEPTH_32, FF_DEPTH_24}) {
        Slip slip(orvChronoSlip2, 16, 12, depth);
        const int bpp = slip.bytesPerPixel;
        const size_t pixels = 16 * 12;
        slip.set("Feedback", 1.0f);
        ReferenceRing model(64, slip.frameSize());
        for (int f = 0; f < 150; ++f) {
            const float speed = speeds[(f / 19) % 4], delay = delays[(f / 13) % 4], offset = offsets[(f / 7) % 5];
            slip.set("Buffering Speed", speed);
            slip.set("TimeDelay", delay);
            slip.set("Offset Luma", offset);
            const std::vector<uint8_t> input = noiseFrame(slip.frameSize(), 1000 + f);
            model.advance(speed, 10.0f);
            model.frames[model.writeIndex] = input;
            const int base = model.base(delay);
            const int span = (int)(64.0f * offset);
            const std::vector<uint8_t> output = slip.run(input);
            for (size_t p = 0; p < pixels; ++p) {
                const uint8_t *in = &input[p * bpp];
                const int luma = (in[0] + in[1] + in[2]) / 3;
                const int source = model.back(base, (luma * span) >> 8);
                for (int c = 0; c < 3; ++c)
                    ASSERT_EQ(output[p * bpp + c], model.frames[source][p * bpp + c]) << "frame " << f << " pixel " << p;
                if (bpp == 4) {
                    ASSERT_EQ(output[p * 4 + 3], in[3]);
                }
            }
        }
    }
}

// "Offset Luma" 0 reads every pixel from the base slot: the whole-frame
// delay, byte for byte, with the same mixes.
TEST(ChronoSlip2, NoLumaOffsetIsTheWholeFrameDelay) {
    for (uint32_t depth : {FF_DEPTH_32, FF_DEPTH_24}) {
        Slip byLuma(orvChronoSlip2, 16, 12, depth), whole(orvChronoSlip1, 16, 12, depth);
        byLuma.set("Offset Luma", 0.0f);
        for (Slip *s : {&byLuma, &whole}) {
            s->set("Feedback", 0.6f);
            s->set("FX Amount", 0.7f);
            s->set("Alpha Mode", 1.0f);
        }
        for (int f = 0; f < 80; ++f) {
            const float delay = f < 40 ? 0.2f : 0.9f, speed = f < 50 ? 0.6f : 0.35f;
            for (Slip *s : {&byLuma, &whole}) {
                s->set("TimeDelay", delay);
                s->set("Buffering Speed", speed);
            }
            const std::vector<uint8_t> input = noiseFrame(byLuma.frameSize(), 2000 + f);
            ASSERT_EQ(byLuma.run(input), whole.run(input)) << f;
        }
    }
}

}  // namespace
