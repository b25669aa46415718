// Stripes: rows darkened in a fixed six-row pattern, then every pixel
// pulled toward a tone that a contrast and brightness curve gives for its
// first colour byte. Works on each frame alone; no mix.
#pragma once

#include "framework/framework.h"

#include <cstdint>

enum { kToneTableSize = 256 };

// The four parameters mapped to the curve and blend.
struct ToneParameters {
    float contrastAngle;  // radians, single precision
    int toneGain;         // 0..1024, 256 is unity
    int toneOffset;       // -256..256
    int blendAmount;      // 0..255
};

// `values` are the four clamped parameter values in table order.
ToneParameters toneParameters(const float *values);

// Truncation toward zero the way an x86 build converts: a value outside
// the 32-bit range (or NaN) gives the "integer indefinite" -2147483648
// instead of an undefined conversion.
int32_t truncToInt32Indefinite(double value);

// The curve's cut-off indices from the slope.
struct ToneCuts {
    double slope;
    int32_t lowCut, highCut;
};
ToneCuts toneCuts(float contrastAngle);

void buildToneTable(const ToneParameters &tone, uint16_t table[kToneTableSize]);

// Stripes and tone blend for rows [rowBegin, rowEnd) of 3- or 4-byte
// frames; `input` and `output` may be one buffer.
void stripeToneRows(const uint8_t *input, uint8_t *output, int width, int bytesPerPixel, int rowBegin,
                    int rowEnd, const uint16_t table[kToneTableSize], int blendAmount);

uint32_t bandLinesProcessFrame(PluginInstance *instance, MultiFrame *frames);
