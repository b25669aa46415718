// Tiled rotation and zoom.
//
// A window 0.5 to 10.5 frame sizes across, rotated and panned, is walked
// over the output; positions outside the frame repeat it as tiles, plain or
// with every other tile mirrored so neighbours join without seams. The
// origin bias of 12 frame sizes is an even number of tiles, so the tile
// that holds the frame's own position is always shown unmirrored. The view
// is written unmixed; the output alpha is the sampled pixel's.
#include "spin_scale.h"

#include "framework/effect_math.h"
#include "framework/parallel.h"
#include "framework/row_blocks.h"
#include "effects/sampling/wide_walk.h"

#include <algorithm>
#include <cmath>
#include <cstring>

WarpWalk spinScaleWalk(const PluginInstance *instance, int wobble) {
    const int width = instanceWidth(instance), height = instanceHeight(instance);
    const float tilesY = 10.0f * paramValue(instance, spinScaleScaleY) + 0.5f;
    float tilesX = paramValue(instance, spinScaleScaleX) * 10.0f + 0.5f;
    if (paramValue(instance, spinScaleScaleLinked) > 0.5f) tilesX = tilesY;

    const float rotation = paramValue(instance, spinScaleRotation);
    const float degrees = instance->fVideoInfo.Orientation == 2 ? 360.0f - (1.0f - rotation) * 360.0f
                                                                : 360.0f - 360.0f * rotation;
    const float angle = wrapAngle((float)((double)degrees * kPi / 180.0));
    const float S = std::sin(angle), C = std::cos(angle);

    const float cx = ((paramValue(instance, spinScalePanX) - 0.5f) * tilesX + 0.5f) * (float)width;
    const float cy = ((paramValue(instance, spinScalePanY) - 0.5f) * tilesY + 0.5f) * (float)height;
    const WarpCorners corners = mapWarpCorners(tilesX, tilesY, S, C, cx, cy, wobble, width, height);
    return buildWarpWalk(corners, width, height, 12.0 * (double)width, 12.0 * (double)height);
}

uint32_t createSpinScale(PluginInstance *instance) {
    SpinScaleInstance *e = effectOf<SpinScaleInstance>(instance);
    const int width = instanceWidth(instance), height = instanceHeight(instance);
    const size_t bytes = frameBytes(width, height, instanceBytesPerPixel(instance));
    e->workFrame = bytes ? (uint8_t *)allocZeroed(bytes, 1) : nullptr;
    e->columnWrap = (uint16_t *)allocZeroed(kWrapTableSize, sizeof(uint16_t));
    e->rowWrap = (uint16_t *)allocZeroed(kWrapTableSize, sizeof(uint16_t));
    e->columnMirror = (uint16_t *)allocZeroed(kWrapTableSize, sizeof(uint16_t));
    e->rowMirror = (uint16_t *)allocZeroed(kWrapTableSize, sizeof(uint16_t));
    if (!e->workFrame || !e->columnWrap || !e->rowWrap || !e->columnMirror || !e->rowMirror) return FF_FAIL;
    fillWideWrapTable(e->columnWrap, width, false);
    fillWideWrapTable(e->rowWrap, height, false);
    fillWideWrapTable(e->columnMirror, width, true);
    fillWideWrapTable(e->rowMirror, height, true);
    e->wobbleState = 0;
    return FF_SUCCESS;
}

void releaseSpinScale(PluginInstance *instance) {
    SpinScaleInstance *e = effectOf<SpinScaleInstance>(instance);
    if (!e) return;
    uint16_t **tables[] = {&e->columnWrap, &e->rowWrap, &e->columnMirror, &e->rowMirror};
    for (uint16_t **table : tables) {
        freeBuffer(*table);
        *table = nullptr;
    }
    freeBuffer(e->workFrame);
    e->workFrame = nullptr;
}

uint32_t processSpinScale(PluginInstance *instance, MultiFrame *frames) {
    SpinScaleInstance *e = effectOf<SpinScaleInstance>(instance);
    const FrameRecord *input = frames->inputs[0];
    FrameRecord *output = frames->outputs[0];
    const int width = instanceWidth(instance), height = instanceHeight(instance);
    const int bpp = input->bytesPerPixel;
    // 3 and 4 are the instance's own size (checked before we run); a host
    // record of any other size would be walked past its end.
    if (!frameRecordsMatchInstance(instance, frames)) return FF_FAIL;

    const int wobble = toggleWobble(e->wobbleState, paramValue(instance, spinScaleWobble));
    const WarpWalk walk = spinScaleWalk(instance, wobble);
    const bool mirrored = paramValue(instance, spinScaleMirror) > 0.5f;
    const WideWalkSource source = {input->data, width, height, mirrored ? e->columnMirror : e->columnWrap,
                                   mirrored ? e->rowMirror : e->rowWrap, mirrored};

    // Straight into the output unless a host handed us records that share
    // memory; then through workFrame so no source pixel is overwritten
    // before it is read.
    const size_t bytes = (size_t)width * height * bpp;
    const bool overlap = buffersOverlap(input->data, output->data, bytes);
    uint8_t *view = overlap ? e->workFrame : output->data;

    const int blocks = rowBlockCount(height);
    parallelFor(blocks, height >= 16 ? 0 : 1,
                [&](int b) { sampleWideWalkRows(walk, source, view, bpp, rowBlockBegin(b), rowBlockEnd(b, height)); });

    if (overlap) memmove(output->data, view, bytes);
    return FF_SUCCESS;
}
