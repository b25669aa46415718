// Television scan noise: horizontal bands scaled by random gains around
// two alternating base gains, optional per-pixel noise and a retrace bar
// that blends a stretch of rows toward a grey, mixed with the input.
#pragma once

#include "framework/framework.h"

#include <cstdint>

// The effect's members; they live in the instance's zeroed allocation.
struct TubeNoiseInstance {
    uint8_t *workFrame;  // W x H x instance bytes per pixel
    int *rowGains;       // H: each row's band gain, drawn before the rows run
};

// One frame's parameters mapped and the band geometry.
struct ScanNoiseFrame {
    int mixAmount;
    int64_t bandCount;  // U, 1..H
    int lineGain1, lineGain2;
    int gainSpread;
    int noiseDepth;      // 0 switches the pixel noise off
    float fieldY;
    int barHeight;
    int barBlend, barValue;
    int64_t bandStep;  // 8.8 fixed point, rounded up
    int64_t bandRows;
};

// `values` are the nine clamped parameter values in table order.
ScanNoiseFrame scanNoiseFrame(const float *values, int height);

// First row of band i, and the end of the rows it keeps: a row shared
// with the next band takes that band's values, so band i keeps only the
// rows below the next band's start (the last band keeps its own end).
int64_t bandTop(const ScanNoiseFrame &frame, int64_t band);
int64_t bandKeptEnd(const ScanNoiseFrame &frame, int64_t band, int height);

// Gain of band i from the draw r (0..32767).
int bandGain(const ScanNoiseFrame &frame, int64_t band, int r);

// The bar covers rows strictly between barStart and barStart + barHeight.
int64_t barStart(const ScanNoiseFrame &frame, int height, uint32_t orientation);

uint32_t tubeNoiseCreate(PluginInstance *instance);
void tubeNoiseRelease(PluginInstance *instance);
uint32_t tubeNoiseProcessFrame(PluginInstance *instance, MultiFrame *frames);
