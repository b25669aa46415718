// Stripes with a tone curve. Reads top-down: parameter mapping, the tone
// table rebuilt every frame, the row kernel that darkens a row by its
// place in the six-row pattern and blends it toward the tones, and the
// frame function.
#include "effects/overlay/stripes.h"

#include "framework/parallel.h"
#include "framework/row_blocks.h"

#include <cmath>

namespace {

enum { paramContrast = 0, paramBrightMul = 1, paramBrightAdd = 2, paramBlend = 3, kParamCount = 4 };

constexpr double kHalfPi = 1.5707963267948966;

// Level of row y by y mod 6, as a multiplier of c >> 2: a quarter, a
// half, three quarters, full, three quarters, a half. (c * 2) >> 2 is
// c >> 1 and (c * 4) >> 2 is c, so one formula serves every row.
constexpr int kStripeMultiplier[6] = {1, 2, 3, 4, 3, 2};

// Colour bytes times the level of the row; alpha unchanged.
template <int BPP>
void stripeRow(const uint8_t *in, uint8_t *out, int width, int multiplier) {
    const auto scale = [multiplier](const uint8_t *from, uint8_t *to, size_t bytes) {
        for (size_t i = 0; i < bytes; i++) to[i] = (uint8_t)((from[i] * multiplier) >> 2);
    };
    if (BPP == 3)
        scale(in, out, (size_t)width * 3);
    else
        overRowKeepingAlpha(in, out, width, scale);
}

// Striped bytes pulled toward one tone, from the striped first byte,
// for all three; the signed step floors.
template <int BPP>
void stripeToneRow(const uint8_t *in, uint8_t *out, int width, int multiplier, const uint16_t *table, int blend) {
    for (int x = 0; x < width; x++, in += BPP, out += BPP) {
        const uint8_t alpha = BPP == 4 ? in[3] : 0;
        const int c0 = (in[0] * multiplier) >> 2;
        const int c1 = (in[1] * multiplier) >> 2;
        const int c2 = (in[2] * multiplier) >> 2;
        const int t = table[c0];
        out[0] = (uint8_t)(c0 + (((t - c0) * blend) >> 8));
        out[1] = (uint8_t)(c1 + (((t - c1) * blend) >> 8));
        out[2] = (uint8_t)(c2 + (((t - c2) * blend) >> 8));
        if (BPP == 4) out[3] = alpha;
    }
}

template <int BPP>
void stripeToneRowsOf(const uint8_t *input, uint8_t *output, int width, int rowBegin, int rowEnd,
                      const uint16_t *table, int blend) {
    const size_t rowBytes = (size_t)width * BPP;
    for (int y = rowBegin; y < rowEnd; y++) {
        const int multiplier = kStripeMultiplier[y % 6];
        const uint8_t *in = input + (size_t)y * rowBytes;
        uint8_t *out = output + (size_t)y * rowBytes;
        // With Blend 0 the blend changes nothing.
        if (blend == 0)
            stripeRow<BPP>(in, out, width, multiplier);
        else
            stripeToneRow<BPP>(in, out, width, multiplier, table, blend);
    }
}

}  // namespace

ToneParameters toneParameters(const float *values) {
    ToneParameters tone;
    // The difference in single precision, the product in double, rounded
    // back to single: rounding the angle moves table entries.
    tone.contrastAngle = (float)((double)(1.0f - values[paramContrast]) * kHalfPi);
    tone.toneGain = (int)(values[paramBrightMul] * 1024.0f);
    tone.toneOffset = (int)((values[paramBrightAdd] - 0.5f) * 512.0f);
    tone.blendAmount = (int)(values[paramBlend] * 255.0f);
    return tone;
}

int32_t truncToInt32Indefinite(double value) {
    if (!(value > -2147483649.0 && value < 2147483648.0)) return INT32_MIN;
    return (int32_t)value;
}

ToneCuts toneCuts(float contrastAngle) {
    ToneCuts cuts;
    // Tangent in single precision, used in double from here on.
    cuts.slope = (double)std::tan(contrastAngle);
    // At "Contrast" 0 the angle rounds just past pi/2 and the slope is
    // about -2.3e7: both cuts leave the 32-bit range and come out as
    // -2147483648, so every index passes the first test (255).
    cuts.lowCut = truncToInt32Indefinite(128.0 - 128.0 * cuts.slope);
    cuts.highCut = truncToInt32Indefinite(128.0 + 128.0 * cuts.slope);
    return cuts;
}

void buildToneTable(const ToneParameters &tone, uint16_t table[kToneTableSize]) {
    const ToneCuts cuts = toneCuts(tone.contrastAngle);
    for (int i = 0; i < kToneTableSize; i++) {
        int v;
        if (i >= cuts.highCut)
            v = 255;
        else if (i <= cuts.lowCut)
            v = 0;
        else
            v = truncToInt32Indefinite((double)(i - 128) / cuts.slope) + 128;
        int entry = tone.toneOffset + ((tone.toneGain * v) >> 8);
        entry = entry < 0 ? 0 : (entry > 255 ? 255 : entry);
        table[i] = (uint16_t)entry;
    }
}

void stripeToneRows(const uint8_t *input, uint8_t *output, int width, int bytesPerPixel, int rowBegin,
                    int rowEnd, const uint16_t table[kToneTableSize], int blendAmount) {
    if (bytesPerPixel == 4)
        stripeToneRowsOf<4>(input, output, width, rowBegin, rowEnd, table, blendAmount);
    else
        stripeToneRowsOf<3>(input, output, width, rowBegin, rowEnd, table, blendAmount);
}

uint32_t bandLinesProcessFrame(PluginInstance *instance, MultiFrame *frames) {
    const FrameRecord *input = frames->inputs[0];
    FrameRecord *output = frames->outputs[0];
    const int bytesPerPixel = input->bytesPerPixel;
    // Other pixel sizes come only from a host's own frame set: nothing is
    // written and the frame counts as done.
    if (bytesPerPixel != 3 && bytesPerPixel != 4) return FF_SUCCESS;
    if (!frameRecordsMatchInstance(instance, frames)) return FF_FAIL;
    const int width = instanceWidth(instance);
    const int height = instanceHeight(instance);

    float values[kParamCount];
    for (int p = 0; p < kParamCount; p++) values[p] = paramValue(instance, p);
    const ToneParameters tone = toneParameters(values);
    uint16_t toneTable[kToneTableSize];
    buildToneTable(tone, toneTable);

    // Each row depends on its own input row only, so the stripe and the
    // blend run as one pass, spread over rows.
    parallelFor(rowBlockCount(height), 0, [&](int b) {
        const int begin = rowBlockBegin(b);
        const int end = rowBlockEnd(b, height);
        stripeToneRows(input->data, output->data, width, bytesPerPixel, begin, end, toneTable, tone.blendAmount);
    });
    return FF_SUCCESS;
}
