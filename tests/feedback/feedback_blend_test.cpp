// The vectorised blend loops against the plain per-byte formulas, over
// every pair of history and input bytes and weights around each boundary
// of the 16-bit split (multiples of 256, the largest gain 2550).
#include "effects/feedback/feedback_blend.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(FeedbackBlend, KernelsMatchPerByteFormulasForEveryBytePair) {
    const int pairs = 256 * 256;
    std::vector<uint8_t> warped(pairs), incoming(pairs), kept(pairs), out(pairs);
    for (int h = 0; h < 256; ++h) {
        for (int i = 0; i < 256; ++i) {
            warped[h * 256 + i] = (uint8_t)h;
            incoming[h * 256 + i] = (uint8_t)i;
            kept[h * 256 + i] = (uint8_t)(h * 7 + i * 13);
        }
    }
    const int weights[] = {0, 1, 2, 127, 128, 255, 256, 257, 306, 511, 512, 767, 1224, 2303, 2304, 2549, 2550};
    const int count = sizeof weights / sizeof weights[0];
    for (FeedbackBlend blend : {FeedbackBlend::feedLerp, FeedbackBlend::gainAddSub}) {
        for (int unit : {2, 4}) {
            for (bool processAlpha : {false, true}) {
                const BlendBytesKernel kernel = blendBytesKernel(blend, unit, processAlpha);
                ASSERT_NE(kernel, nullptr);
                for (int a = 0; a < count; ++a) {
                    // Interpolation weights stop at 256; gains pair each
                    // weight with another as add and subtract gain.
                    if (blend == FeedbackBlend::feedLerp && weights[a] > 256) continue;
                    const FeedbackGains gains = {weights[a], weights[a], weights[(a + 5) % count]};
                    kernel(warped.data(), incoming.data(), kept.data(), out.data(), pairs, gains);
                    int mismatches = 0;
                    for (int k = 0; k < pairs; ++k) {
                        int expected = blend == FeedbackBlend::feedLerp
                                           ? feedLerp(warped[k], incoming[k], gains.feedAmount)
                                           : gainAddSub(warped[k], incoming[k], gains.addGain, gains.subGain);
                        if (!processAlpha && k % unit == unit - 1) expected = kept[k];
                        mismatches += out[k] != expected;
                    }
                    EXPECT_EQ(mismatches, 0) << "blend " << (int)blend << " unit " << unit << " alpha "
                                             << processAlpha << " gains " << gains.addGain << "/" << gains.subGain;
                }
            }
        }
    }
    EXPECT_EQ(blendBytesKernel(FeedbackBlend::frozen, 4, true), nullptr);
}

}  // namespace
