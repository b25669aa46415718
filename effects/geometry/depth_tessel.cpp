// Three-dimensional inverse tiling. Three corners of a rotated plane give a
// 24.8 walk over the output; per pixel the walk's depth picks a reciprocal
// from a table, the two screen coordinates are scaled by it, biased by 500
// frame sizes and reduced modulo the frame, and the sampled input pixel is
// blended into whatever output record 0 already holds by "Blend".
#include "effects/geometry/depth_tessel.h"

#include "framework/vector_clones.h"
#include "framework/parallel.h"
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

// The same index for the vector pass. The scaled coordinate t =
// (product >> 8) lies in -2^23 .. 2^23 - 1, so with a bias below 2^23 the
// difference e = bias - t is an exact 32-bit value and an exact float.
// Its floored remainder comes from a float quotient that is at most two
// off, mended by whole sizes; a negative e stands for e + 2^32, whose
// remainder is one more step of 2^32 mod size.
struct VectorModulus {
    int32_t size;
    float inverse;       // 1 / size, rounded
    int32_t wrapOffset;  // 2^32 mod size
};

inline VectorModulus makeVectorModulus(int32_t size) {
    return VectorModulus{size, 1.0f / (float)size, (int32_t)((UINT64_C(1) << 32) % (uint64_t)size)};
}

constexpr uint32_t kVectorBiasLimit = 1u << 23;

inline int32_t projectedIndexVector(uint32_t accumulator, int32_t reciprocal, int32_t bias,
                                    const VectorModulus &m) {
    const uint32_t product = (uint32_t)((int32_t)accumulator >> 8) * (uint32_t)reciprocal;
    const int32_t e = bias - ((int32_t)product >> 8);
    const int32_t quotient = (int32_t)((float)e * m.inverse);
    int32_t r = e - quotient * m.size;
    r += r < 0 ? m.size : 0;
    r += r < 0 ? m.size : 0;
    r -= r >= m.size ? m.size : 0;
    r += e < 0 ? m.wrapOffset : 0;
    r -= r >= m.size ? m.size : 0;
    return r;
}

// Pixels are taken in spans: first every source position of the span is
// worked out, then the span is blended.
constexpr int kSpan = 256;

// Source rows and columns of `count` pixels from the walk position
// (xa, ya, za): the reciprocals are looked up first, then the rest is
// straight-line integer and float steps, so that it vectorises.
ORV_VECTOR_KERNEL void projectSpan(const DepthTesselFrame &f, const int32_t *__restrict reciprocalTable,
                                   uint32_t xa, uint32_t ya, uint32_t za, VectorModulus columns,
                                   VectorModulus rows, int count, int32_t *__restrict sourceX,
                                   int32_t *__restrict sourceY) {
    const int32_t depthDistance = f.depthDistance;
    const int32_t biasX = (int32_t)f.biasX, biasY = (int32_t)f.biasY;
    const uint32_t stepX = f.columnStepX, stepY = f.columnStepY, stepZ = f.columnStepZ;
    int32_t reciprocals[kSpan];
    for (int i = 0; i < count; i++) {
        int32_t depthIndex = depthDistance - ((int32_t)(za + (uint32_t)i * stepZ) >> 8);
        depthIndex = depthIndex < 1 ? 1 : depthIndex;
        depthIndex = depthIndex > kMaxDepthIndex ? kMaxDepthIndex : depthIndex;
        reciprocals[i] = reciprocalTable[depthIndex];
    }
    for (int i = 0; i < count; i++) {
        sourceY[i] = projectedIndexVector(ya + (uint32_t)i * stepY, reciprocals[i], biasY, rows);
        sourceX[i] = projectedIndexVector(xa + (uint32_t)i * stepX, reciprocals[i], biasX, columns);
    }
}

// The same positions for frames whose bias reaches 2^23 (some 16760
// pixels across): a multiply-high remainder per pixel.
void projectSpanScalar(const DepthTesselFrame &f, const int32_t *reciprocalTable, uint32_t xa, uint32_t ya,
                       uint32_t za, const Remainder &columns, const Remainder &rows, int count, int32_t *sourceX,
                       int32_t *sourceY) {
    for (int i = 0; i < count; i++) {
        int32_t depthIndex = f.depthDistance - ((int32_t)za >> 8);
        if (depthIndex < 1) depthIndex = 1;
        if (depthIndex > kMaxDepthIndex) depthIndex = kMaxDepthIndex;
        const int32_t reciprocal = reciprocalTable[depthIndex];
        sourceY[i] = (int32_t)projectedIndex(ya, reciprocal, f.biasY, rows);
        sourceX[i] = (int32_t)projectedIndex(xa, reciprocal, f.biasX, columns);
        xa += f.columnStepX;
        ya += f.columnStepY;
        za += f.columnStepZ;
    }
}

// o + floor((s - o) * blend / 256) is floor((o * (256 - blend) + s * blend)
// / 256): both products and their sum fit 16 bits, so the byte loop runs
// in 16-bit lanes.
ORV_VECTOR_KERNEL void blendSpan(uint8_t *__restrict output, const uint8_t *__restrict sampled, int bytes,
                                 int blend) {
    const uint16_t keep = (uint16_t)(256 - blend), take = (uint16_t)blend;
    for (int i = 0; i < bytes; i++)
        output[i] = (uint8_t)((uint16_t)(output[i] * keep + sampled[i] * take) >> 8);
}

template <int bytesPerPixel>
void tileRows(const DepthTesselFrame &f, const int32_t *reciprocalTable, const uint8_t *source, uint8_t *output,
              int width, int height, int rowBegin, int rowEnd) {
    const bool vectorBias = f.biasX < kVectorBiasLimit && f.biasY < kVectorBiasLimit;
    const VectorModulus vectorColumns = makeVectorModulus(width), vectorRows = makeVectorModulus(height);
    const Remainder columns = makeRemainder((uint32_t)width);
    const Remainder rows = makeRemainder((uint32_t)height);
    const size_t rowBytes = (size_t)width * bytesPerPixel;
    const int blend = f.blend;
    int32_t sourceX[kSpan], sourceY[kSpan];
    uint8_t sampled[kSpan * bytesPerPixel];
    for (int r = rowBegin; r < rowEnd; r++) {
        const uint32_t rowX = f.originX + (uint32_t)r * f.rowStepX;
        const uint32_t rowY = f.originY + (uint32_t)r * f.rowStepY;
        const uint32_t rowZ = f.originZ + (uint32_t)r * f.rowStepZ;
        for (int spanBegin = 0; spanBegin < width; spanBegin += kSpan) {
            const int count = width - spanBegin < kSpan ? width - spanBegin : kSpan;
            const uint32_t xa = rowX + (uint32_t)spanBegin * f.columnStepX;
            const uint32_t ya = rowY + (uint32_t)spanBegin * f.columnStepY;
            const uint32_t za = rowZ + (uint32_t)spanBegin * f.columnStepZ;
            if (vectorBias)
                vectorClones<projectSpan>(f, reciprocalTable, xa, ya, za, vectorColumns, vectorRows, count, sourceX,
                                          sourceY);
            else
                projectSpanScalar(f, reciprocalTable, xa, ya, za, columns, rows, count, sourceX, sourceY);
            uint8_t *out = output + (size_t)r * rowBytes + (size_t)spanBegin * bytesPerPixel;
            uint8_t *gathered = blend == 256 ? out : sampled;
            for (int i = 0; i < count; i++)
                std::memcpy(gathered + (size_t)i * bytesPerPixel,
                            source + (size_t)sourceY[i] * rowBytes + (size_t)sourceX[i] * bytesPerPixel,
                            bytesPerPixel);
            if (blend != 256) vectorClones<blendSpan>(out, sampled, count * bytesPerPixel, blend);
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
    const int threads = rowTeamSize((size_t)width * (size_t)height, 150000);
    parallelFor(rowBlockCount(height), threads, [&](int block) {
        depthTesselRows(frame, tessel->reciprocalTable, source, output->data, width, height, bytesPerPixel,
                        rowBlockBegin(block), rowBlockEnd(block, height));
    });
    return FF_SUCCESS;
}
