// Three-dimensional inverse tiling. Three corners of a rotated plane give a
// 24.8 walk over the output; per pixel the walk's depth picks a reciprocal
// from a table, the two screen coordinates are scaled by it, biased by 500
// frame sizes and reduced modulo the frame, and the sampled input pixel is
// blended into whatever output record 0 already holds by "Blend".
#include "effects/geometry/depth_tessel.h"

#include "framework/row_blocks.h"

#include "framework/effect_math.h"

#include <cmath>
#include <cstring>

namespace {

enum {
    paramBlend = 0,
    paramScaleX,
    paramScaleY,
    paramRotationX,
    paramRotationY,
    paramRotationZ,
    paramWobble,
    paramRotBlend,
    paramOffsetX,
    paramOffsetY,
    paramOffsetZ,
    paramMult3D,
    paramZoom3D,
    parameterCount,
};

constexpr int kMaxDepthIndex = kReciprocalEntries - 1;

struct ScreenPoint {
    float x, y, z;
};

struct PlaneTurn {
    float sX, cX, sY, cY, sZ, cZ;
    float offX, offY, offZ;
};

// Kept in exactly this single-precision order, intermediates included.
ScreenPoint mapPlanePoint(const PlaneTurn &t, float px, float py) {
    const float a = py * t.cX;
    const float b = py * t.sX;
    const float z2 = t.cY * b - t.sY * px;
    ScreenPoint p;
    p.x = (t.cZ * z2 + t.offX) - t.sZ * a;
    p.y = (t.sZ * z2 + t.offY) + a * t.cZ;
    p.z = (px * t.cY + t.offZ) + t.sY * b;
    return p;
}

// The angle is moved by the whole difference to its target, in the mixed
// precision that makes the first frame after creation differ from later
// ones by an ulp now and then.
float moveAngle(float held, float targetDegrees) {
    const double target = (double)targetDegrees * kPi / 180.0;
    const float moved = (float)(target - (double)held) + held;
    return wrapAngle(moved);
}

// a mod d for every 32-bit a and d >= 1 by one multiply-high instead of a
// division (Lemire, Kaser and Kurz); exact, also for d = 1.
struct Remainder {
    uint64_t multiplier;
    uint32_t divisor;
};

inline Remainder makeRemainder(uint32_t divisor) {
    return Remainder{UINT64_C(0xFFFFFFFFFFFFFFFF) / divisor + 1, divisor};
}

inline uint32_t remainderOf(uint32_t value, const Remainder &r) {
#if defined(__SIZEOF_INT128__)
    const uint64_t low = r.multiplier * value;
    return (uint32_t)(((unsigned __int128)low * r.divisor) >> 64);
#else
    return value % r.divisor;  // 32-bit targets: no 64 x 64 -> 128 product
#endif
}

// Source index along one axis: by - ((a >> 8) * tz >> 8), wrapping, as
// unsigned, modulo the size.
inline uint32_t projectedIndex(uint32_t accumulator, int32_t reciprocal, uint32_t bias, const Remainder &size) {
    const uint32_t product = (uint32_t)((int32_t)accumulator >> 8) * (uint32_t)reciprocal;
    return remainderOf(bias - (uint32_t)((int32_t)product >> 8), size);
}

// Pixels are taken in spans: first every source position of the span is
// worked out and its pixel prefetched, then the span is blended. The
// gathers of a span then overlap instead of each waiting for memory.
constexpr int kSpan = 256;

template <int bytesPerPixel>
void tileRows(const DepthTesselFrame &f, const int32_t *reciprocalTable, const uint8_t *source, uint8_t *output,
              int width, int height, int rowBegin, int rowEnd) {
    const Remainder columns = makeRemainder((uint32_t)width);
    const Remainder rows = makeRemainder((uint32_t)height);
    const size_t rowBytes = (size_t)width * bytesPerPixel;
    const int blend = f.blend;
    const uint8_t *sources[kSpan];
    for (int r = rowBegin; r < rowEnd; r++) {
        uint32_t xa = f.originX + (uint32_t)r * f.rowStepX;
        uint32_t ya = f.originY + (uint32_t)r * f.rowStepY;
        uint32_t za = f.originZ + (uint32_t)r * f.rowStepZ;
        for (int spanBegin = 0; spanBegin < width; spanBegin += kSpan) {
            const int count = width - spanBegin < kSpan ? width - spanBegin : kSpan;
            for (int i = 0; i < count; i++) {
                int32_t depthIndex = f.depthDistance - ((int32_t)za >> 8);
                if (depthIndex < 1) depthIndex = 1;
                if (depthIndex > kMaxDepthIndex) depthIndex = kMaxDepthIndex;
                const int32_t reciprocal = reciprocalTable[depthIndex];
                const uint32_t sy = projectedIndex(ya, reciprocal, f.biasY, rows);
                const uint32_t sx = projectedIndex(xa, reciprocal, f.biasX, columns);
                sources[i] = source + (size_t)sy * rowBytes + (size_t)sx * bytesPerPixel;
                __builtin_prefetch(sources[i]);
                xa += f.columnStepX;
                ya += f.columnStepY;
                za += f.columnStepZ;
            }
            uint8_t *out = output + (size_t)r * rowBytes + (size_t)spanBegin * bytesPerPixel;
            if (blend == 256) {
                for (int i = 0; i < count; i++) std::memcpy(out + (size_t)i * bytesPerPixel, sources[i], bytesPerPixel);
            } else {
                // Floor of the weighted difference: an arithmetic shift,
                // not a division, so the result never passes o or s.
                for (int i = 0; i < count; i++) {
                    const uint8_t *s = sources[i];
                    uint8_t *o = out + (size_t)i * bytesPerPixel;
                    for (int k = 0; k < bytesPerPixel; k++) o[k] = (uint8_t)(o[k] + (((s[k] - o[k]) * blend) >> 8));
                }
            }
        }
    }
}

}  // namespace

DepthTesselFrame depthTesselSetup(const float *p, int width, int height, uint32_t orientation, float *heldAngles) {
    const float w = (float)width;
    const float h = (float)height;
    const float scaleX = p[paramScaleX] * 19.0f + 1.0f;
    const float scaleY = 19.0f * p[paramScaleY] + 1.0f;

    // Orientation 2 turns the X and Z rotations the other way.
    const bool flipped = orientation == 2;
    const float degreesX = flipped ? p[paramRotationX] * 360.0f : (1.0f - p[paramRotationX]) * 360.0f;
    const float degreesY = p[paramRotationY] * 360.0f;
    const float degreesZ = flipped ? p[paramRotationZ] * 360.0f : (1.0f - p[paramRotationZ]) * 360.0f;
    heldAngles[0] = moveAngle(heldAngles[0], degreesX);
    heldAngles[1] = moveAngle(heldAngles[1], degreesY);
    heldAngles[2] = moveAngle(heldAngles[2], degreesZ);

    PlaneTurn turn;
    turn.sX = std::sin(heldAngles[0]);
    turn.cX = std::cos(heldAngles[0]);
    turn.sY = std::sin(heldAngles[1]);
    turn.cY = std::cos(heldAngles[1]);
    turn.sZ = std::sin(heldAngles[2]);
    turn.cZ = std::cos(heldAngles[2]);
    turn.offX = p[paramOffsetX] * (2.0f * w) - w;
    turn.offY = p[paramOffsetY] * (2.0f * h) - h;
    turn.offZ = p[paramOffsetZ] * (2.0f * w) - w;  // depth offset scaled by the width
    const float halfWidth = (0.5f * w) * scaleX;
    const float halfHeight = (0.5f * h) * scaleY;

    const ScreenPoint p00 = mapPlanePoint(turn, -halfWidth, -halfHeight);
    const ScreenPoint p10 = mapPlanePoint(turn, halfWidth, -halfHeight);
    const ScreenPoint p01 = mapPlanePoint(turn, -halfWidth, halfHeight);

    DepthTesselFrame f;
    // Column steps from a single-precision difference, row steps from a
    // double-precision one; both truncated, wrapping into 32 bits.
    f.columnStepX = (uint32_t)truncToInt32Wrapped((double)(p10.x - p00.x) / (double)width * 256.0);
    f.columnStepY = (uint32_t)truncToInt32Wrapped((double)(p10.y - p00.y) / (double)width * 256.0);
    f.columnStepZ = (uint32_t)truncToInt32Wrapped((double)(p10.z - p00.z) / (double)width * 256.0);
    f.rowStepX = (uint32_t)truncToInt32Wrapped(((double)p01.x - (double)p00.x) / (double)height * 256.0);
    f.rowStepY = (uint32_t)truncToInt32Wrapped(((double)p01.y - (double)p00.y) / (double)height * 256.0);
    f.rowStepZ = (uint32_t)truncToInt32Wrapped(((double)p01.z - (double)p00.z) / (double)height * 256.0);
    f.originX = (uint32_t)truncToInt32Wrapped((double)p00.x * 256.0);
    f.originY = (uint32_t)truncToInt32Wrapped((double)p00.y * 256.0);
    f.originZ = (uint32_t)truncToInt32Wrapped((double)p00.z * 256.0);

    // D and K in single precision, like every other per-frame value here.
    f.depthDistance = (int32_t)(8000.0f * p[paramZoom3D] + 800.0f);
    f.projection = (int32_t)(2000.0f * p[paramMult3D] + 400.0f) * 256;
    // 500 frame sizes of bias keep the unsigned remainder continuous.
    f.biasX = (uint32_t)width / 2u + 500u * (uint32_t)width;
    f.biasY = (uint32_t)height / 2u + 500u * (uint32_t)height;
    f.blend = (int)(256.0f * p[paramBlend]);
    return f;
}

void buildReciprocalTable(int32_t *table, int32_t numerator) {
    table[0] = 0;
    for (int i = 1; i < kReciprocalEntries; i++) table[i] = numerator / i;
}

void depthTesselRows(const DepthTesselFrame &frame, const int32_t *reciprocalTable, const uint8_t *source,
                     uint8_t *output, int width, int height, int bytesPerPixel, int rowBegin, int rowEnd) {
    if (bytesPerPixel == 4)
        tileRows<4>(frame, reciprocalTable, source, output, width, height, rowBegin, rowEnd);
    else
        tileRows<3>(frame, reciprocalTable, source, output, width, height, rowBegin, rowEnd);
}

uint32_t depthTessel1Create(PluginInstance *instance) {
    DepthTesselInstance *tessel = effectOf<DepthTesselInstance>(instance);
    const size_t bytes = frameBytes(instanceWidth(instance), instanceHeight(instance), instanceBytesPerPixel(instance));
    tessel->inputCopy = bytes ? (uint8_t *)allocZeroed(bytes, 1) : nullptr;
    if (!tessel->inputCopy) return FF_FAIL;
    tessel->rotationAngleX = 0.17453292f;
    tessel->rotationAngleY = 1.5707964f;
    tessel->rotationAngleZ = 0.0f;
    tessel->wobbleState = 0;
    tessel->reciprocalNumerator = 0;
    return FF_SUCCESS;
}

void depthTessel1Release(PluginInstance *instance) {
    DepthTesselInstance *tessel = effectOf<DepthTesselInstance>(instance);
    freeBuffer(tessel->inputCopy);
    tessel->inputCopy = nullptr;
}

uint32_t depthTessel1ProcessFrame(PluginInstance *instance, MultiFrame *frames) {
    DepthTesselInstance *tessel = effectOf<DepthTesselInstance>(instance);
    const FrameRecord *input = frames->inputs[0];
    FrameRecord *output = frames->outputs[0];
    const int width = instanceWidth(instance);
    const int height = instanceHeight(instance);
    const int bytesPerPixel = input->bytesPerPixel;
    // Another pixel size, or an output record whose size differs from the
    // input's (only a host's own frame set can carry them), would step over
    // the buffers at the wrong size: refused before any state changes.
    if (!frameRecordsMatchInstance(instance, frames)) return FF_FAIL;

    float parameters[parameterCount];
    for (int i = 0; i < parameterCount; i++) parameters[i] = paramValue(instance, i);
    float held[3] = {tessel->rotationAngleX, tessel->rotationAngleY, tessel->rotationAngleZ};
    const DepthTesselFrame frame =
        depthTesselSetup(parameters, width, height, instance->fVideoInfo.Orientation, held);
    tessel->rotationAngleX = held[0];
    tessel->rotationAngleY = held[1];
    tessel->rotationAngleZ = held[2];
    // The wobble state alternates as in the other warping effects, but no
    // offset is taken from it.
    toggleWobble(tessel->wobbleState, parameters[paramWobble]);

    if (tessel->reciprocalNumerator != frame.projection) {
        buildReciprocalTable(tessel->reciprocalTable, frame.projection);
        tessel->reciprocalNumerator = frame.projection;
    }
    if (frame.blend == 0) return FF_SUCCESS;  // every byte keeps its value

    // Sampling must not see pixels already blended; a copy is needed only
    // when the input shares memory with the output.
    const size_t bytes = frameBytes(width, height, bytesPerPixel);
    const uint8_t *source = input->data;
    if (buffersOverlap(input->data, output->data, bytes)) {
        std::memcpy(tessel->inputCopy, input->data, bytes);
        source = tessel->inputCopy;
    }

    // Some 3.5 ns a pixel: with 150000 pixels a thread gets about half a
    // millisecond.
    const int team = rowTeamSize((size_t)width * (size_t)height, 150000);
    const int blocks = rowBlockCount(height);
#pragma omp parallel for schedule(dynamic, 1) num_threads(team) if (team > 1)
    for (int block = 0; block < blocks; block++)
        depthTesselRows(frame, tessel->reciprocalTable, source, output->data, width, height, bytesPerPixel,
                        rowBlockBegin(block), rowBlockEnd(block, height));
    return FF_SUCCESS;
}
