// The feedback effects' gather: one output row's pixels (or channel
// samples) read through a walk whose positions are wrapped by the tables of
// the wrap rule (fillWrapTable).
//
// Along a row both accumulators move by a fixed step, so the row falls into
// stretches in which neither wrapped coordinate jumps back: there the
// source index is the accumulator's high half minus a constant, a range
// test found once per stretch instead of two table lookups per pixel, and
// the stretch runs as vectors (a window permute where the pixels read lie
// close together, a hardware gather elsewhere). Short stretches, as very
// large steps make them, take the table per pixel. The bytes are those of
// walkSourceIndex for every pixel.
#pragma once

#include "effects/sampling/tile_wrap_sampler.h"

#include <cstdint>

template <class Sample> struct WarpGatherSource {
    // width x height samples; 2-byte samples are followed by one spare
    // sample, never used, as a sample may be read as a 4-byte word
    const Sample *samples;
    int width, height;
    const uint32_t *wrapColumn;  // fillWrapTable(rule, width)
    const uint32_t *wrapRow;     // fillWrapTable(rule, height)
    WrapRule rule;
};

// Output pixels 0..n-1 of a row whose first accumulators are (accX, accY),
// advancing by (stepX, stepY) per pixel. Sample is uint32_t (a 4-byte
// pixel) or uint16_t (a 2-byte channel sample).
template <class Sample>
void gatherWarpedRow(const WarpGatherSource<Sample> &source, uint32_t accX, uint32_t accY, uint32_t stepX,
                     uint32_t stepY, int n, Sample *__restrict out);
