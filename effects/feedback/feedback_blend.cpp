#include "effects/feedback/feedback_blend.h"

#include <cstring>
#include <type_traits>

// The byte loop works in 16-bit lanes so that a vector holds twice as many
// bytes as with 32-bit products. A weight g (0..2550) is split as 256 q + r:
// floor(d g / 256) = d q + floor(d r / 256), and floor(d r / 256) is the
// high half of (128 d)(2 r). For |d| <= 255 and q <= 9 every product and
// sum fits 16 bits, so the results are exactly feedLerp's and gainAddSub's.
struct SplitWeight {
    int16_t whole;          // q
    int16_t twiceFraction;  // 2 r
};
static SplitWeight splitWeight(int weight) { return {(int16_t)(weight >> 8), (int16_t)((weight & 255) << 1)}; }

static inline int16_t scaledDifference(int16_t d, int16_t whole, int16_t twiceFraction) {
    const int16_t fraction = (int16_t)(((int32_t)(int16_t)(d * 128) * (int32_t)twiceFraction) >> 16);
    return (int16_t)(d * whole + fraction);
}

// The alpha bytes (the last of each unit) of `out` replaced by those of
// `kept`, a unit at a time as one word with a byte mask, which the compiler
// vectorises on any byte order.
template <int unitBytes> inline void keepAlphaBytes(const uint8_t *__restrict kept, uint8_t *__restrict out, int bytes) {
    using Word = std::conditional_t<unitBytes == 4, uint32_t, uint16_t>;
    uint8_t maskBytes[unitBytes] = {};
    maskBytes[unitBytes - 1] = 0xFF;
    Word alphaMask;
    std::memcpy(&alphaMask, maskBytes, unitBytes);
    for (int at = 0; at < bytes; at += unitBytes) {
        Word blended, keptWord;
        std::memcpy(&blended, out + at, unitBytes);
        std::memcpy(&keptWord, kept + at, unitBytes);
        blended = (Word)((blended & (Word)~alphaMask) | (keptWord & alphaMask));
        std::memcpy(out + at, &blended, unitBytes);
    }
}

// A plain loop over contiguous bytes, which the compiler vectorises. The
// alpha bytes that are not blended are put back afterwards in a second
// pass: a per-byte select inside the loop costs more than the blend itself.
template <FeedbackBlend blend, int unitBytes, bool processAlpha>
ORV_VECTOR_KERNEL void blendBytes(const uint8_t *__restrict warped, const uint8_t *__restrict incoming,
                                  const uint8_t *__restrict kept, uint8_t *__restrict out, int bytes,
                                  FeedbackGains gains) {
    const SplitWeight feed = splitWeight(gains.feedAmount);
    const SplitWeight add = splitWeight(gains.addGain), sub = splitWeight(gains.subGain);
    for (int k = 0; k < bytes; ++k) {
        const int16_t h = warped[k], i = incoming[k];
        const int16_t d = (int16_t)(i - h);
        if constexpr (blend == FeedbackBlend::feedLerp) {
            out[k] = (uint8_t)(h + scaledDifference(d, feed.whole, feed.twiceFraction));
        } else {
            const bool rising = i > h;
            const int16_t whole = rising ? add.whole : sub.whole;
            const int16_t twiceFraction = rising ? add.twiceFraction : sub.twiceFraction;
            const int16_t v = (int16_t)(h + scaledDifference(d, whole, twiceFraction));
            out[k] = (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v);
        }
    }
    if constexpr (!processAlpha) keepAlphaBytes<unitBytes>(kept, out, bytes);
}

template <int unitBytes> static BlendBytesKernel kernelForUnit(FeedbackBlend blend, bool processAlpha) {
    switch (blend) {
    case FeedbackBlend::feedLerp:
        return processAlpha ? vectorClones<blendBytes<FeedbackBlend::feedLerp, unitBytes, true>>
                            : vectorClones<blendBytes<FeedbackBlend::feedLerp, unitBytes, false>>;
    case FeedbackBlend::gainAddSub:
        return processAlpha ? vectorClones<blendBytes<FeedbackBlend::gainAddSub, unitBytes, true>>
                            : vectorClones<blendBytes<FeedbackBlend::gainAddSub, unitBytes, false>>;
    case FeedbackBlend::frozen:
        break;
    }
    return nullptr;
}

BlendBytesKernel blendBytesKernel(FeedbackBlend blend, int unitBytes, bool processAlpha) {
    return unitBytes == 4 ? kernelForUnit<4>(blend, processAlpha) : kernelForUnit<2>(blend, processAlpha);
}
