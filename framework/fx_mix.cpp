// Constant-alpha compositing and the wet/dry mix built on it. Every
// result byte is the exactly rounded value of its formula; the row loops
// are plain integer arithmetic the compiler vectorises.
#include "framework.h"
#include "parallel.h"
#include "vector_clones.h"

#include <cstring>

namespace {

// Per-byte results for first byte A, second byte B, amount m = second alpha
// (first alpha 255 - m). Divisions by the constants 255 and 65025 round to
// nearest.
struct OverOp {  // nearest(((255 - m) A + m m B / 255) / 255)
    uint32_t kA, kB;
    OverOp(uint32_t a1, uint32_t a2) : kA(255u * a1), kB((255u - a1) * a2) {}
    uint8_t operator()(uint32_t a, uint32_t b) const { return (uint8_t)((kA * a + kB * b + 32512u) / 65025u); }
};
struct AtopOp {  // nearest(m ((255 - m) A + m B) / 65025)
    uint32_t kA, kB;
    AtopOp(uint32_t a1, uint32_t a2) : kA(a1 * a2), kB((255u - a1) * a2) {}
    uint8_t operator()(uint32_t a, uint32_t b) const { return (uint8_t)((kA * a + kB * b + 32512u) / 65025u); }
};
struct PlusOp {  // min(255, nearest(((255 - m) A + m B) / 255))
    // (255 - m) + m = 255, so the sum never passes 255 and fits 16 bits,
    // where x / 255 for x <= 65152 is (x + 1 + (x >> 8)) >> 8 exactly.
    uint16_t kA, kB;
    PlusOp(uint32_t a1, uint32_t a2) : kA((uint16_t)a1), kB((uint16_t)a2) {}
    uint8_t operator()(uint32_t a, uint32_t b) const {
        const uint16_t x = (uint16_t)(kA * (uint16_t)a + kB * (uint16_t)b + 127u);
        const uint16_t v = (uint16_t)((uint16_t)(x + 1u + (x >> 8)) >> 8);
        return (uint8_t)(v > 255u ? 255u : v);
    }
};
// Over and plus at amount 0 give the first byte, and over, plus and atop
// at amount 255 the second, exactly: the mix then runs as a copy.
struct FirstOp {
    uint8_t operator()(uint32_t a, uint32_t) const { return (uint8_t)a; }
};
struct SecondOp {
    uint8_t operator()(uint32_t, uint32_t b) const { return (uint8_t)b; }
};

struct PremulOverOp {  // min(255, A + q), q = B m / 255 rounded the kit's way
    uint32_t m;
    PremulOverOp(uint32_t, uint32_t a2) : m(a2) {}
    uint8_t operator()(uint32_t a, uint32_t b) const {
        uint32_t t = b * m + 128u;
        uint32_t v = a + ((t + (t >> 8)) >> 8);
        return (uint8_t)(v > 255u ? 255u : v);
    }
};
struct PremulPlusOp {  // min(255, A + B)
    PremulPlusOp(uint32_t, uint32_t) {}
    uint8_t operator()(uint32_t a, uint32_t b) const {
        uint32_t v = a + b;
        return (uint8_t)(v > 255u ? 255u : v);
    }
};

// One row of `bytes` bytes. With four channels every fourth byte is alpha:
// it is never composited but taken from `alphaFrom` (the destination itself
// for the plain operation, the first frame when the mix fuses its copy),
// or set to 255 when `opaque`. Every byte goes through the operation into
// a scratch row in one plain loop the compiler vectorises; the row then
// goes to the destination as whole pixels, byte 3 from `alphaFrom`, each
// pixel's alpha read before its word is stored (the destination may be
// the first frame or `alphaFrom`).
constexpr size_t kMaxRowPixels = 2048;

template <int Channels, class Op>
ORV_VECTOR_KERNEL void compositeRowPart(const uint8_t *a, const uint8_t *b, uint8_t *d, const uint8_t *alphaFrom,
                                        bool opaque, size_t bytes, Op op) {
    if (Channels == 3) {
        for (size_t i = 0; i < bytes; ++i) d[i] = op(a[i], b[i]);
        return;
    }
    // Word masks vectorise where a store to every fourth byte does not.
    const uint8_t alphaBytes[4] = {0, 0, 0, 0xFF};
    uint32_t alphaByte;
    std::memcpy(&alphaByte, alphaBytes, 4);
    const uint32_t opaqueByte = opaque ? alphaByte : 0;
    uint8_t mixed[kMaxRowPixels * 4];
    for (size_t i = 0; i < bytes; ++i) mixed[i] = op(a[i], b[i]);
    for (size_t p = 0; p < bytes / 4; ++p) {
        uint32_t colour, alpha;
        std::memcpy(&colour, mixed + 4 * p, 4);
        std::memcpy(&alpha, alphaFrom + 4 * p, 4);
        const uint32_t word = (colour & ~alphaByte) | (alpha & alphaByte) | opaqueByte;
        std::memcpy(d + 4 * p, &word, 4);
    }
}

template <int Channels, class Op>
void compositeRow(const uint8_t *a, const uint8_t *b, uint8_t *d, const uint8_t *alphaFrom, bool opaque, size_t bytes,
                  Op op) {
    constexpr size_t kPart = kMaxRowPixels * 4;
    for (size_t at = 0; at < bytes; at += kPart)
        vectorClones<compositeRowPart<Channels, Op>>(a + at, b + at, d + at, alphaFrom + at, opaque,
                                                     bytes - at < kPart ? bytes - at : kPart, op);
}

struct CompositeJob {
    const uint8_t *first;
    int firstStep;
    const uint8_t *second;
    int secondStep;
    uint8_t *dst;
    int dstStep;
    const uint8_t *alphaFrom;  // rows with the destination's step
    bool opaque;
    int width, height;
};

// Rows are independent and every byte depends on its own inputs only, so
// large frames are shared out in small row blocks: the bytes are those of
// one serial pass whatever the number of threads, and a delayed worker
// holds up one block, not a fixed share of the frame.
constexpr int kMixRowBlock = 8;
constexpr size_t kMixParallelMinBytes = 256 * 1024;

template <int Channels, class Op> void compositeRows(const CompositeJob &job, Op op) {
    const size_t rowBytes = (size_t)job.width * Channels;
    const int blocks = (job.height + kMixRowBlock - 1) / kMixRowBlock;
    // Effects that mix block by block inside their own parallel loop call
    // in here from a worker: that call stays on its thread.
    const bool parallel = rowBytes * (size_t)job.height >= kMixParallelMinBytes && !inParallelWork();
    parallelFor(blocks, parallel ? 0 : 1, [&](int block) {
        const int end = block * kMixRowBlock + kMixRowBlock < job.height ? block * kMixRowBlock + kMixRowBlock
                                                                         : job.height;
        for (int y = block * kMixRowBlock; y < end; ++y) {
            const size_t offsetD = (size_t)y * job.dstStep;
            compositeRow<Channels>(job.first + (size_t)y * job.firstStep, job.second + (size_t)y * job.secondStep,
                                   job.dst + offsetD, job.alphaFrom + offsetD, job.opaque, rowBytes, op);
        }
    });
}

template <int Channels>
int composite(const CompositeJob &job, uint8_t firstAlpha, uint8_t secondAlpha, int type) {
    if (!job.first || !job.second || !job.dst) return -8;
    if (job.width < 1 || job.height < 1) return -6;
    if (type < 0 || type > 11) return -13;
    const uint32_t a1 = firstAlpha, a2 = secondAlpha;
    switch (type) {
    case alphaOver: compositeRows<Channels>(job, OverOp(a1, a2)); break;
    case alphaAtop: compositeRows<Channels>(job, AtopOp(a1, a2)); break;
    case alphaPlus: compositeRows<Channels>(job, PlusOp(a1, a2)); break;
    case alphaOverPremul: compositeRows<Channels>(job, PremulOverOp(a1, a2)); break;
    case alphaPlusPremul: compositeRows<Channels>(job, PremulPlusOp(a1, a2)); break;
    default: return -13;  // in, out, xor and their premultiplied forms: never used
    }
    return 0;
}

bool usedType(int type) {
    return type == alphaOver || type == alphaAtop || type == alphaPlus || type == alphaOverPremul ||
           type == alphaPlusPremul;
}

}  // namespace

int alphaCompositeRGB(const uint8_t *first, int firstStep, uint8_t firstAlpha, const uint8_t *second,
                      int secondStep, uint8_t secondAlpha, uint8_t *destination, int destinationStep, int width,
                      int height, int type) {
    const CompositeJob job{first, firstStep, second, secondStep, destination, destinationStep, destination, false,
                           width, height};
    return composite<3>(job, firstAlpha, secondAlpha, type);
}

int alphaCompositeRGBA(const uint8_t *first, int firstStep, uint8_t firstAlpha, const uint8_t *second,
                       int secondStep, uint8_t secondAlpha, uint8_t *destination, int destinationStep, int width,
                       int height, int type) {
    const CompositeJob job{first, firstStep, second, secondStep, destination, destinationStep, destination, false,
                           width, height};
    return composite<4>(job, firstAlpha, secondAlpha, type);
}

int fxMix(FxMixForm form, uint8_t *destination, const uint8_t *first, const uint8_t *second, int width, int height,
          int bytesPerPixel, int amount, int keepAlpha, int alphaType3, int alphaType4, int /*last*/) {
    // Rows of another pixel size would be walked with a 3-byte stride past
    // their end: nothing to mix.
    if (bytesPerPixel != 3 && bytesPerPixel != 4) return -6;
    int type3 = alphaOver, type4 = alphaPlus;
    if (form == FxMixForm::atop) type4 = alphaAtop;
    if (form == FxMixForm::typed) {
        type3 = alphaType3;
        type4 = alphaType4;
    }
    const int type = bytesPerPixel == 4 ? type4 : type3;
    const bool opaque = form == FxMixForm::alphaSwitch && bytesPerPixel == 4 && keepAlpha == 0;
    const bool valid = destination && first && second && width > 0 && height > 0 && usedType(type);
    if (!valid) {
        // The copy (and opaque alpha) still happen; the compositing refuses.
        if (destination && first && destination != first && width > 0 && height > 0)
            std::memmove(destination, first, frameBytes(width, height, bytesPerPixel));
        if (opaque && destination && width > 0 && height > 0)
            for (size_t i = 0, n = (size_t)width * height; i < n; ++i) destination[i * 4 + 3] = 255;
        return bytesPerPixel == 4 ? composite<4>(CompositeJob{first, 0, second, 0, destination, 0, destination,
                                                              false, width, height},
                                                 0, 0, type)
                                  : composite<3>(CompositeJob{first, 0, second, 0, destination, 0, destination,
                                                              false, width, height},
                                                 0, 0, type);
    }
    // The copy of the first frame into the destination is fused with the
    // compositing, which overwrites every colour byte anyway: the alpha
    // bytes come straight from the first frame (or are 255).
    const int step = width * bytesPerPixel;
    const CompositeJob job{first, step, second, step, destination, step, first, opaque, width, height};
    const bool overOrPlus = type == alphaOver || type == alphaPlus;
    if (amount == 0 && overOrPlus && !opaque) {
        // The first frame, alpha and all.
        copyFrameBytes(destination, first, frameBytes(width, height, bytesPerPixel));
        return 0;
    }
    if ((amount == 0 && overOrPlus) || (amount == 255 && (overOrPlus || type == alphaAtop))) {
        if (bytesPerPixel == 4)
            amount == 0 ? compositeRows<4>(job, FirstOp()) : compositeRows<4>(job, SecondOp());
        else
            amount == 0 ? compositeRows<3>(job, FirstOp()) : compositeRows<3>(job, SecondOp());
        return 0;
    }
    const uint8_t firstAlpha = (uint8_t)(255 - amount), secondAlpha = (uint8_t)amount;
    return bytesPerPixel == 4 ? composite<4>(job, firstAlpha, secondAlpha, type)
                              : composite<3>(job, firstAlpha, secondAlpha, type);
}
