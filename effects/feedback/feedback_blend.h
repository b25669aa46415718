// The feedback blends over a run of bytes: the warped history against the
// incoming bytes, one result per byte. Pixels (or channel samples) are
// `unitBytes` long with the alpha byte last; without "Process Alpha" the
// alpha byte is not blended but taken from `kept`.
#pragma once

#include "effects/feedback/feedback_common.h"

#include <cstdint>

struct FeedbackGains {
    int feedAmount;  // interpolation weight of the input, 0..256
    int addGain;     // gain add/sub weights, 0..2550
    int subGain;
};

using BlendBytesKernel = void (*)(const uint8_t *__restrict warped, const uint8_t *__restrict incoming,
                                  const uint8_t *__restrict kept, uint8_t *__restrict out, int bytes,
                                  FeedbackGains gains);

// The kernel for a blend (interpolation or gain; null when frozen), a unit
// size (4: BGRA pixels, 2: channel samples) and the alpha switch.
BlendBytesKernel blendBytesKernel(FeedbackBlend blend, int unitBytes, bool processAlpha);
