// Constant-alpha compositing and the wet/dry mix built on it. Every
// result byte is the exactly rounded value of its formula; the row loops
// are plain integer arithmetic the compiler vectorises.
#include "framework.h"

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
    uint32_t kA, kB;
    PlusOp(uint32_t a1, uint32_t a2) : kA(a1), kB(a2) {}
    uint8_t operator()(uint32_t a, uint32_t b) const {
        uint32_t v = (kA * a + kB * b + 127u) / 255u;
        return (uint8_t)(v > 255u ? 255u : v);
    }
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

template <class Op>
void compositeRows3(const uint8_t *first, int firstStep, const uint8_t *second, int secondStep, uint8_t *dst,
                    int dstStep, int width, int height, Op op) {
    const size_t n = (size_t)width * 3;
    for (int y = 0; y < height; ++y) {
        const uint8_t *a = first + (size_t)y * firstStep;
        const uint8_t *b = second + (size_t)y * secondStep;
        uint8_t *d = dst + (size_t)y * dstStep;
        for (size_t i = 0; i < n; ++i) d[i] = op(a[i], b[i]);
    }
}

template <class Op>
void compositeRows4(const uint8_t *first, int firstStep, const uint8_t *second, int secondStep, uint8_t *dst,
                    int dstStep, int width, int height, Op op) {
    for (int y = 0; y < height; ++y) {
        const uint8_t *a = first + (size_t)y * firstStep;
        const uint8_t *b = second + (size_t)y * secondStep;
        uint8_t *d = dst + (size_t)y * dstStep;
        // One straight byte loop over the row so that it vectorises; every
        // fourth byte (alpha) is carried through from the destination.
        const size_t n = (size_t)width * 4;
        for (size_t i = 0; i < n; ++i) {
            const uint8_t mixed = op(a[i], b[i]);
            const uint8_t colour = (uint8_t)((((uint32_t)i & 3u) + 1u) >> 2) - 1u;  // 0 on alpha
            d[i] = (uint8_t)((mixed & colour) | (d[i] & (uint8_t)~colour));
        }
    }
}

template <int Channels>
int composite(const uint8_t *first, int firstStep, uint8_t firstAlpha, const uint8_t *second, int secondStep,
              uint8_t secondAlpha, uint8_t *dst, int dstStep, int width, int height, int type) {
    if (!first || !second || !dst) return -8;
    if (width < 1 || height < 1) return -6;
    if (type < 0 || type > 11) return -13;
    const uint32_t a1 = firstAlpha, a2 = secondAlpha;
    auto run = [&](auto op) {
        if (Channels == 3)
            compositeRows3(first, firstStep, second, secondStep, dst, dstStep, width, height, op);
        else
            compositeRows4(first, firstStep, second, secondStep, dst, dstStep, width, height, op);
    };
    switch (type) {
    case alphaOver: run(OverOp(a1, a2)); break;
    case alphaAtop: run(AtopOp(a1, a2)); break;
    case alphaPlus: run(PlusOp(a1, a2)); break;
    case alphaOverPremul: run(PremulOverOp(a1, a2)); break;
    case alphaPlusPremul: run(PremulPlusOp(a1, a2)); break;
    default: return -13;  // in, out, xor and their premultiplied forms: never used
    }
    return 0;
}

}  // namespace

int alphaCompositeRGB(const uint8_t *first, int firstStep, uint8_t firstAlpha, const uint8_t *second,
                      int secondStep, uint8_t secondAlpha, uint8_t *destination, int destinationStep, int width,
                      int height, int type) {
    return composite<3>(first, firstStep, firstAlpha, second, secondStep, secondAlpha, destination,
                        destinationStep, width, height, type);
}

int alphaCompositeRGBA(const uint8_t *first, int firstStep, uint8_t firstAlpha, const uint8_t *second,
                       int secondStep, uint8_t secondAlpha, uint8_t *destination, int destinationStep, int width,
                       int height, int type) {
    return composite<4>(first, firstStep, firstAlpha, second, secondStep, secondAlpha, destination,
                        destinationStep, width, height, type);
}

int fxMix(FxMixForm form, uint8_t *destination, const uint8_t *first, const uint8_t *second, int width, int height,
          int bytesPerPixel, int amount, int keepAlpha, int alphaType3, int alphaType4, int /*last*/) {
    // Rows of another pixel size would be walked with a 3-byte stride past
    // their end: nothing to mix.
    if (bytesPerPixel != 3 && bytesPerPixel != 4) return -6;
    if (destination != first && width > 0 && height > 0)
        std::memmove(destination, first, frameBytes(width, height, bytesPerPixel));
    if (form == FxMixForm::alphaSwitch && bytesPerPixel == 4 && keepAlpha == 0 && width > 0 && height > 0) {
        const size_t pixels = (size_t)width * (size_t)height;
        for (size_t i = 0; i < pixels; ++i) destination[i * 4 + 3] = 255;
    }
    int type3 = alphaOver, type4 = alphaPlus;
    if (form == FxMixForm::atop) type4 = alphaAtop;
    if (form == FxMixForm::typed) {
        type3 = alphaType3;
        type4 = alphaType4;
    }
    const int step = width * bytesPerPixel;
    const uint8_t firstAlpha = (uint8_t)(255 - amount), secondAlpha = (uint8_t)amount;
    if (bytesPerPixel == 4)
        return alphaCompositeRGBA(first, step, firstAlpha, second, step, secondAlpha, destination, step, width,
                                  height, type4);
    return alphaCompositeRGB(first, step, firstAlpha, second, step, secondAlpha, destination, step, width, height,
                             type3);
}
