// The wet/dry mix against values worked by hand from the compositing
// formulas, for every type, both pixel sizes and both alpha rules.
#include "framework/framework.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// One row of the table: the byte that fills every byte of the first and second frames, the amount
// m the second frame is weighted by (the first gets 255 - m), and the byte each colour channel of
// the output must hold.
struct MixCase {
    const char *what;
    int type;
    uint8_t first, second;
    int amount;
    uint8_t expected;
};

// Worked by hand: over = nearest(((255-m)A + m m B/255)/255),
// atop = nearest(m((255-m)A + mB)/65025), plus = nearest(((255-m)A + mB)/255),
// premultiplied over = min(255, A + ((t + (t>>8))>>8)) with t = Bm + 128,
// premultiplied plus = min(255, A + B).
const MixCase kCases[] = {
    {"over, equal bytes", alphaOver, 200, 200, 128, 150},
    {"over from black, 38", alphaOver, 0, 255, 38, 6},
    {"over from black, 128", alphaOver, 0, 255, 128, 64},
    {"over from black, 229", alphaOver, 0, 255, 229, 206},
    {"over from black, 255", alphaOver, 0, 255, 255, 255},
    {"over amount 0 keeps first", alphaOver, 77, 255, 0, 77},
    {"over amount 255 gives second", alphaOver, 77, 13, 255, 13},
    {"plus, equal bytes", alphaPlus, 200, 200, 128, 200},
    {"plus from black is the amount", alphaPlus, 0, 255, 38, 38},
    {"plus from black, 229", alphaPlus, 0, 255, 229, 229},
    {"plus amount 0", alphaPlus, 91, 3, 0, 91},
    {"plus amount 255", alphaPlus, 91, 3, 255, 3},
    {"plus 100 and 50 at 100", alphaPlus, 100, 50, 100, 80},  // (155*100+100*50)/255 = 80.39
    {"atop amount 0 is black", alphaAtop, 200, 100, 0, 0},
    {"atop 200 and 100 at 128", alphaAtop, 200, 100, 128, 75},  // 128*(127*200+128*100)/65025 = 75.2
    {"atop amount 255", alphaAtop, 200, 100, 255, 100},
    {"premultiplied over, 38", alphaOverPremul, 100, 200, 38, 130},
    {"premultiplied over, 229", alphaOverPremul, 100, 200, 229, 255},
    {"premultiplied over, 0", alphaOverPremul, 100, 200, 0, 100},
    {"premultiplied plus saturates", alphaPlusPremul, 100, 200, 77, 255},
    {"premultiplied plus", alphaPlusPremul, 100, 50, 200, 150},
};

// Each case runs on a 3x2 region at both pixel sizes, with each row's step equal to its width in
// bytes. Worked through for "over from black, 128": (127*0 + 128*128*255/255)/255 = 16384/255 =
// 64.25, which rounds to 64.
TEST(AlphaComposite, MatchesWorkedValuesOnBothPixelSizes) {
    for (const MixCase &c : kCases) {
        for (int channels : {3, 4}) {
            const int w = 3, h = 2, n = w * h * channels;
            // The destination starts at 0x5A in every byte, so a four-channel alpha byte that the
            // composite leaves alone still reads 0x5A afterwards.
            std::vector<uint8_t> a(n, c.first), b(n, c.second), d(n, 0x5A);
            const int step = w * channels;
            // The two weights always sum to 255, so amount 0 gives the first frame all the weight
            // and 255 gives it none.
            int status = channels == 3 ? alphaCompositeRGB(a.data(), step, (uint8_t)(255 - c.amount), b.data(), step,
                                                           (uint8_t)c.amount, d.data(), step, w, h, c.type)
                                       : alphaCompositeRGBA(a.data(), step, (uint8_t)(255 - c.amount), b.data(),
                                                            step, (uint8_t)c.amount, d.data(), step, w, h, c.type);
            ASSERT_EQ(status, 0) << c.what;
            for (int i = 0; i < n; ++i) {
                if (channels == 4 && i % 4 == 3)
                    EXPECT_EQ(d[i], 0x5A) << c.what << ": alpha byte written";
                else
                    EXPECT_EQ(d[i], c.expected) << c.what << " channels " << channels << " byte " << i;
            }
        }
    }
}

TEST(AlphaComposite, ExhaustiveOverAndPlusAgainstRealArithmetic) {
    // Every A, B for a spread of amounts, against the formula in double.
    for (int m : {1, 38, 100, 128, 200, 254}) {
        // A and B step by 3 and by 5, so each amount covers 86 by 52 pairs instead of all 65536.
        for (int a = 0; a < 256; a += 3) {
            for (int b = 0; b < 256; b += 5) {
                const uint8_t A = (uint8_t)a, B = (uint8_t)b;
                uint8_t a3[3] = {A, A, A}, b3[3] = {B, B, B}, d3[3];
                // A 1x1 region with a step of 3 is a single pixel, and only its first channel is
                // compared.
                alphaCompositeRGB(a3, 3, (uint8_t)(255 - m), b3, 3, (uint8_t)m, d3, 3, 1, 1, alphaOver);
                // For m=38, A=0 and B=255 this gives 38*38/255 = 5.66, which matches the table's 6
                // for "over from black, 38".
                double over = ((255.0 - m) * a + m * m * b / 255.0) / 255.0;
                // Rounding to the nearest byte is never more than half a unit from the real value.
                // The extra 1e-9 absorbs double error where the value falls exactly on a half.
                EXPECT_NEAR(d3[0], over, 0.5 + 1e-9) << a << " " << b << " " << m;
                alphaCompositeRGB(a3, 3, (uint8_t)(255 - m), b3, 3, (uint8_t)m, d3, 3, 1, 1, alphaPlus);
                double plus = ((255.0 - m) * a + m * b) / 255.0;
                EXPECT_NEAR(d3[0], plus, 0.5 + 1e-9);
            }
        }
    }
}

// Each call breaks one argument: a null first, second or destination frame, a zero width, a zero
// height, or a type of 12. After all six refusals, no destination byte may have changed from 0xEE.
TEST(AlphaComposite, RefusesBadArgumentsWithoutWriting) {
    uint8_t a[12] = {1}, b[12] = {2}, d[12];
    for (uint8_t &x : d) x = 0xEE;
    // Three RGB pixels make one row of 9 bytes; the RGBA calls use rows of 12.
    EXPECT_LT(alphaCompositeRGB(nullptr, 9, 0, b, 9, 0, d, 9, 3, 1, 0), 0);
    EXPECT_LT(alphaCompositeRGB(a, 9, 0, nullptr, 9, 0, d, 9, 3, 1, 0), 0);
    EXPECT_LT(alphaCompositeRGB(a, 9, 0, b, 9, 0, nullptr, 9, 3, 1, 0), 0);
    EXPECT_LT(alphaCompositeRGBA(a, 12, 0, b, 12, 0, d, 12, 0, 1, 5), 0);
    EXPECT_LT(alphaCompositeRGBA(a, 12, 0, b, 12, 0, d, 12, 3, 0, 5), 0);
    EXPECT_LT(alphaCompositeRGBA(a, 12, 0, b, 12, 0, d, 12, 3, 1, 12), 0);
    for (uint8_t x : d) EXPECT_EQ(x, 0xEE);
}

struct FrameSet {
    std::vector<uint8_t> first, second, out;
};

// Byte i of the first frame is i*7+1 and byte i of the second is 255-3i, both wrapping modulo 256,
// so neighbouring bytes differ in every channel, alpha included. For example, i=3 gives 22 and
// 246. The output starts at 0x33.
FrameSet makeFrames(int w, int h, int bpp) {
    FrameSet f;
    f.first.resize((size_t)w * h * bpp);
    f.second.resize(f.first.size());
    f.out.assign(f.first.size(), 0x33);
    for (size_t i = 0; i < f.first.size(); ++i) {
        f.first[i] = (uint8_t)(i * 7 + 1);
        f.second[i] = (uint8_t)(255 - i * 3);
    }
    return f;
}

// Each form case gives the requested keepAlpha and the two requested types, and names the types
// whose composite fxMix must reproduce. Where 11 is requested, the expected types differ from it,
// so those forms pick their own types.
TEST(FxMix, FormsChooseTypesAndAlpha) {
    const int w = 5, h = 3;
    struct FormCase {
        FxMixForm form;
        int keepAlpha, type3, type4;
        int expectedType3, expectedType4;
        bool opaque;
    };
    const FormCase cases[] = {
        {FxMixForm::standard, 0, 11, 11, alphaOver, alphaPlus, false},  // reads neither
        {FxMixForm::alphaSwitch, 1, 11, 11, alphaOver, alphaPlus, false},
        {FxMixForm::alphaSwitch, 0, 11, 11, alphaOver, alphaPlus, true},
        {FxMixForm::atop, 0, 11, 11, alphaOver, alphaAtop, false},
        {FxMixForm::typed, 0, alphaOverPremul, alphaPlusPremul, alphaOverPremul, alphaPlusPremul, false},
    };
    // 0 and 255 take the mix's copy paths; they must give the operation's bytes.
    for (int amount : {0, 100, 255}) {
        for (const FormCase &c : cases) {
            for (int bpp : {3, 4}) {
                FrameSet f = makeFrames(w, h, bpp);
                ASSERT_EQ(fxMix(c.form, f.out.data(), f.first.data(), f.second.data(), w, h, bpp, amount,
                                c.keepAlpha, c.type3, c.type4, 1),
                          0);
                // Expected starts as a copy of the first frame, so alpha bytes that the
                // four-channel composite does not write keep the first frame's alpha.
                std::vector<uint8_t> expected = f.first;
                const int step = w * bpp;
                const uint8_t a1 = (uint8_t)(255 - amount), a2 = (uint8_t)amount;
                if (bpp == 4)
                    alphaCompositeRGBA(f.first.data(), step, a1, f.second.data(), step, a2, expected.data(), step, w,
                                       h, c.expectedType4);
                else
                    alphaCompositeRGB(f.first.data(), step, a1, f.second.data(), step, a2, expected.data(), step, w,
                                      h, c.expectedType3);
                // An alpha switch with keepAlpha 0 must instead leave every alpha byte at 255.
                if (bpp == 4 && c.opaque)
                    for (size_t i = 3; i < expected.size(); i += 4) expected[i] = 255;
                EXPECT_EQ(f.out, expected) << "form " << (int)c.form << " bpp " << bpp << " amount " << amount;
            }
        }
    }
}

TEST(FxMix, InPlaceAndZeroSizes) {
    FrameSet f = makeFrames(4, 4, 4);
    std::vector<uint8_t> expected(f.first.size());
    // The reference result is computed out of place first, then compared with the in-place run.
    fxMix(FxMixForm::standard, expected.data(), f.first.data(), f.second.data(), 4, 4, 4, 200, 1, 0, 5, 1);
    // Destination is the first frame: mixed in place, same bytes.
    ASSERT_EQ(fxMix(FxMixForm::standard, f.first.data(), f.first.data(), f.second.data(), 4, 4, 4, 200, 1, 0, 5, 1), 0);
    EXPECT_EQ(f.first, expected);
    // Amount 255 with plus: the second frame's colours, the first's alpha.
    FrameSet g = makeFrames(4, 4, 4);
    fxMix(FxMixForm::standard, g.out.data(), g.first.data(), g.second.data(), 4, 4, 4, 255, 1, 0, 5, 1);
    // At amount 255 the colour bytes are the second frame's, and the alpha bytes stay the first
    // frame's.
    for (size_t i = 0; i < g.out.size(); ++i) EXPECT_EQ(g.out[i], i % 4 == 3 ? g.first[i] : g.second[i]);
    // A zero-sized region changes nothing.
    FrameSet z = makeFrames(4, 4, 3);
    std::vector<uint8_t> before = z.out;
    // A width or a height of 0 must be refused with a negative status, leaving the output as it
    // was.
    EXPECT_LT(fxMix(FxMixForm::standard, z.out.data(), z.first.data(), z.second.data(), 0, 4, 3, 9, 1, 0, 5, 1), 0);
    EXPECT_LT(fxMix(FxMixForm::standard, z.out.data(), z.first.data(), z.second.data(), 4, 0, 3, 9, 1, 0, 5, 1), 0);
    EXPECT_EQ(z.out, before);
    // Pixels of another size would be walked past their rows: refused.
    EXPECT_LT(fxMix(FxMixForm::standard, z.out.data(), z.first.data(), z.second.data(), 4, 4, 2, 9, 1, 0, 5, 1), 0);
    EXPECT_EQ(z.out, before);
}

}  // namespace
