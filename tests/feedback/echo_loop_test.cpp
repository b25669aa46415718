// Warped feedback (OrvEchoLoop1, 1A, 2, 2A): identities, parameter
// mappings worked by hand, a plain per-pixel reference run frame by frame
// against the effect at 1 and 8 threads, and fixtures for rounding, wobble
// and refused frames.
#include "effects/feedback/echo_loop.h"
#include "effects/feedback/feedback_common.h"
#include "effects/sampling/tile_wrap_sampler.h"
#include "feedback_driver.h"
#include "ffhost.h"

#include <cmath>
#include <functional>
#include <string>

namespace {

// For each descriptor this checks what the host reads: the four-byte id, the name zero-padded to
// 16 bytes, major version 3 and the minor version, the description, the About text, the parameter
// count and three capability answers.
TEST(FeedbackDeliverables, Identities) {
    struct Case {
        const EffectDescriptor *d;
        const char *name, *id;
        uint32_t minor, parameters, caps24;
        const char *description;
    };
    // OrvEchoLoop1 and 1A share one description, and 2 and 2A share the other.
    const char *loopText = "Input feedback effect, makes video vibrate/stream";
    const char *narrowText = "Input feedback effect, makes video vibrate/stream, less extreme parameters";
    // The id order (Oq06 to Oq09, then Oq20) is not the minor-version order: 2A (947) comes before
    // 2 (954). OrvEchoPrism1 is the only case with 31 parameters and 24-bit support.
    const Case cases[] = {
        {&orvEchoLoop1, "OrvEchoLoop1", "Oq06", 888, 12, 0, loopText},
        {&orvEchoLoop1A, "OrvEchoLoop1A", "Oq07", 882, 12, 0, loopText},
        {&orvEchoLoop2A, "OrvEchoLoop2A", "Oq08", 947, 12, 0, narrowText},
        {&orvEchoLoop2, "OrvEchoLoop2", "Oq09", 954, 12, 0, narrowText},
        {&orvEchoPrism1, "OrvEchoPrism1", "Oq20", 899, 31, 1,
         "Input feedback effect, makes video vibrate/stream, Red Green Blue separated"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const PlugInfoStruct *info = getInfo(c.d);
        EXPECT_EQ(std::string((const char *)info->PluginUniqueID, 4), c.id);
        // The buffer is zeroed before the copy, so comparing all 16 bytes also requires the host
        // name to be padded with zero bytes, not spaces.
        char name[16] = {};
        std::memcpy(name, c.name, std::strlen(c.name));
        EXPECT_EQ(std::memcmp(info->PluginName, name, 16), 0);
        const PlugExtendedInfoStruct *ext = getExtendedInfo(c.d);
        EXPECT_EQ(ext->PluginMajorVersion, 3u);
        EXPECT_EQ(ext->PluginMinorVersion, c.minor);
        EXPECT_STREQ(ext->Description, c.description);
        // For the first case this builds "OrvEchoLoop1 - Version 3.888 - Orv video effects pack".
        EXPECT_EQ(std::string(ext->About), std::string(c.name) + " - Version 3." + std::to_string(c.minor) +
                                                " - Orv video effects pack");
        // The count comes through the dispatch entry, as a host would ask for it, rather than from
        // the descriptor field.
        EXPECT_EQ(ffDispatch(c.d, FF_GETNUMPARAMETERS, 0, nullptr), c.parameters);
        // 24-bit is announced only where 24-bit frames are processed.
        EXPECT_EQ(getPluginCaps(c.d, FF_CAP_24BITVIDEO), c.caps24);
        // Every case answers 1 for 32-bit frames and 3 for copy-or-in-place, whatever its 24-bit
        // answer.
        EXPECT_EQ(getPluginCaps(c.d, FF_CAP_32BITVIDEO), 1u);
        EXPECT_EQ(getPluginCaps(c.d, FF_CAP_COPYORINPLACE), 3u);
    }
}

// The four loop variants share the twelve names in this order and differ only in defaults;
// OrvEchoPrism1 is left out because its table has 31 entries.
TEST(EchoLoop, ParameterTables) {
    const char *names[] = {"Feed Blend", "Scale X", "Scale Y",  "Rotation",   "Offset X",      "Offset Y",
                           "Wobble",     "Add Mul", "Sub Mul", "Blend Mode", "Process Alpha", "FX Amount"};
    struct Column {
        const EffectDescriptor *d;
        float defaults[12];
    };
    const Column columns[] = {
        {&orvEchoLoop1, {0.25f, 0.49f, 0.49f, 0.5f, 0.5f, 0.5f, 0.01f, 0.48f, 0.15f, 0.75f, 1.0f, 0.9f}},
        {&orvEchoLoop1A, {0.25f, 0.49f, 0.49f, 0.5f, 0.5f, 0.5f, 0.01f, 0.1f, 0.1f, 0.0f, 0.0f, 0.9f}},
        {&orvEchoLoop2A, {0.05f, 0.39f, 0.39f, 0.5f, 0.5f, 0.5f, 0.01f, 0.39f, 0.1f, 0.75f, 0.06f, 1.0f}},
        {&orvEchoLoop2, {0.11f, 0.49f, 0.49f, 0.5f, 0.5f, 0.5f, 0.01f, 0.73f, 0.1f, 0.75f, 0.0f, 0.9f}},
    };
    for (const Column &c : columns) {
        SCOPED_TRACE(c.d->pluginName);
        for (int i = 0; i < 12; ++i) {
            EXPECT_STREQ(c.d->parameters[i].name, names[i]);
            // Exact float equality holds because the table and this column are written with the
            // same float literals.
            EXPECT_EQ(c.d->parameters[i].defaultValue, c.defaults[i]) << names[i];
        }
    }
}

TEST(FeedbackMappings, DefaultsAndBoundaries) {
    // Defaults of the four deliverables: feed amount, gains, mode, amount.
    struct Row {
        float feed, add, sub, mode, alpha, fx;
        int feedAmount, addGain, subGain, modeIndex;
        bool alphaOn;
        int amount;
    };
    // For OrvEchoLoop1: feed 0.25 * 256 = 64; add 0.48 gives factor 1224, and 1224 * 64 >> 8 =
    // 306; sub 0.15 gives 382 * 64 >> 8 = 95; mode 0.75 * 10 truncates to 7; FX 0.9 * 255 = 229.5
    // truncates to 229.
    const Row rows[] = {
        {0.25f, 0.48f, 0.15f, 0.75f, 1.0f, 0.9f, 64, 306, 95, 7, true, 229},    // OrvEchoLoop1
        {0.25f, 0.1f, 0.1f, 0.0f, 0.0f, 0.9f, 64, 63, 63, 0, false, 229},       // OrvEchoLoop1A
        {0.05f, 0.39f, 0.1f, 0.75f, 0.06f, 1.0f, 12, 46, 11, 7, true, 255},     // OrvEchoLoop2A
        {0.11f, 0.73f, 0.1f, 0.75f, 0.0f, 0.9f, 28, 203, 27, 7, false, 229},    // OrvEchoLoop2
    };
    for (const Row &r : rows) {
        const int feedAmount = feedAmountOf(r.feed);
        EXPECT_EQ(feedAmount, r.feedAmount);
        // The gains are scaled by the feed amount, so a feed of 0 makes both gains 0 whatever Add
        // Mul and Sub Mul say.
        EXPECT_EQ((gainFactorOf(r.add) * feedAmount) >> 8, r.addGain);
        EXPECT_EQ((gainFactorOf(r.sub) * feedAmount) >> 8, r.subGain);
        EXPECT_EQ(blendModeIndexOf(r.mode), r.modeIndex);
        // Alpha counts as on whenever the truncated product is non-zero: OrvEchoLoop2A's 0.06
        // gives 15, so it is on.
        EXPECT_EQ((int)(r.alpha * 255.0f) != 0, r.alphaOn);
        EXPECT_EQ((int)(r.fx * 255.0f), r.amount);
    }
    // Single against double precision: each of these differs between them.
    EXPECT_EQ(gainFactorOf(0.48f), 1224);   // 1223 in double
    EXPECT_EQ(gainFactorOf(0.15f), 382);
    // 0.35f is just below 0.35, so times 20 in double it is 6.9999999 and truncates to 6, matching
    // the reference's double product.
    EXPECT_EQ(wobbleOffsetOf(0.35f), 6);     // 7 in single
    EXPECT_EQ(wobbleOffsetOf(0.05f), 1);
    EXPECT_EQ(wobbleOffsetOf(1.0f), 20);
    // 0.9f is just below 0.9, so 8.9999998 truncates to 8; likewise 0.59 gives 5 and 1.0 gives 10.
    EXPECT_EQ(blendModeIndexOf(0.9f), 8);    // 9 in single
    EXPECT_EQ(blendModeIndexOf(0.59f), 5);
    EXPECT_EQ(blendModeIndexOf(1.0f), 10);
    // Indices 1 to 5 freeze the history and 6 to 10 use the gain blend; the reference writes
    // nothing to the work frame for 1 to 5.
    EXPECT_EQ(feedbackBlendOf(5), FeedbackBlend::frozen);
    EXPECT_EQ(feedbackBlendOf(6), FeedbackBlend::gainAddSub);
    EXPECT_EQ(feedbackBlendOf(10), FeedbackBlend::gainAddSub);
    // Scales: defaults of the wide and the narrow deliverables and the ends.
    EXPECT_EQ(feedbackScaleOf(0.49f, echoLoopWideSpan), 0.96000004f);
    EXPECT_EQ(feedbackScaleOf(0.25f, echoLoopWideSpan), 0.0f);
    EXPECT_EQ(feedbackScaleOf(1.0f, echoLoopWideSpan), 3.0f);
    EXPECT_EQ(feedbackScaleOf(0.0f, echoLoopWideSpan), -1.0f);
    EXPECT_EQ(feedbackScaleOf(0.39f, echoLoopNarrowSpan), 0.978f);
    // Angles: 0 at 0.5, +30 degrees at 0, -30 reached as 330 at 1; the
    // orientation 2 swaps the directions.
    const float thirty = (float)(30.0 * kPi / 180.0);
    // -30 degrees is rounded to float first and 2 pi is then added in double, the same order the
    // reference's wrap loop uses.
    const float threeThirty = (float)((double)(float)(-30.0 * kPi / 180.0) + kTwoPi);
    // The angle is 30 - 60v degrees: v = 0.5 gives 0, v = 0 gives +30 and v = 1 gives -30, wrapped
    // to 330.
    EXPECT_EQ(feedbackAngleOf(0.5f, 1), 0.0f);
    EXPECT_EQ(feedbackAngleOf(0.0f, 1), thirty);
    EXPECT_EQ(feedbackAngleOf(1.0f, 1), threeThirty);
    EXPECT_EQ(feedbackAngleOf(0.0f, 2), threeThirty);
    EXPECT_EQ(feedbackAngleOf(1.0f, 2), thirty);
    // Blends round down: a fade converges onto its target from above.
    EXPECT_EQ(feedLerp(100, 97, 64), 99);
    EXPECT_EQ(feedLerp(97, 100, 64), 97);
    // 2550 * 255 / 256 is about 2540, which clamps to 255; in the second case the same amount is
    // subtracted and clamps to 0.
    EXPECT_EQ(gainAddSub(0, 255, 2550, 0), 255);
    EXPECT_EQ(gainAddSub(255, 0, 0, 2550), 0);
    EXPECT_EQ(gainAddSub(100, 90, 306, 95), 96);   // 100 + floor(-950 / 256)
    // Equal bytes take the subtract branch with a zero difference, so the byte is unchanged.
    EXPECT_EQ(gainAddSub(90, 90, 306, 95), 90);
}

// The warped feedback as the effect is described, pixel by pixel, with a
// copy from the work frame into the feedback frame and divisions where the
// effect shifts.
struct EchoLoopReference {
    int width, height;
    // The span that maps "Scale X"/"Scale Y" around 1; the tests pass echoLoopWideSpan or
    // echoLoopNarrowSpan.
    float scaleSpan;
    uint32_t orientation;
    // The warp reads feedback and writes work, and work is copied over feedback only after the
    // whole frame. Every pixel therefore samples the previous frame's history and never this
    // frame's writes.
    std::vector<uint8_t> feedback, work;
    // Non-zero means the last frame was wobbled, so this frame runs unshifted and clears the
    // state. When Wobble * 20 truncates to 0 the state stays 0 and no frame is shifted.
    int32_t wobbleState = 0;

    // Both frames start zero-filled, so the first frame blends against black with alpha 0.
    EchoLoopReference(int w, int h, float span, uint32_t o)
        : width(w), height(h), scaleSpan(span), orientation(o), feedback((size_t)w * h * 4),
          work((size_t)w * h * 4) {}

    void process(const float *p, const std::vector<uint8_t> &in, std::vector<uint8_t> &out) {
        const int feedAmount = (int)((double)p[0] * 256.0);
        const float sX = (p[1] - 0.5f) * scaleSpan + 1.0f;
        const float sY = (p[2] - 0.5f) * scaleSpan + 1.0f;
        const float v = orientation == 2 ? 1.0f - p[3] : p[3];
        // The degrees are computed in float and converted to radians in double, matching
        // feedbackAngleOf bit for bit.
        float angle = (float)((double)(30.0f - 60.0f * v) * 3.141592653589793 / 180.0);
        while ((double)angle > 6.283185307179586) angle = (float)((double)angle - 6.283185307179586);
        while (angle < 0.0f) angle = (float)((double)angle + 6.283185307179586);
        // Offsets are in pixels: 0.5 puts the pivot at the frame's centre.
        const float ox = p[4] * (float)width, oy = p[5] * (float)height;
        int wobble = 0;
        if (wobbleState != 0)
            wobbleState = 0;
        else
            wobble = wobbleState = (int)((double)p[6] * 20.0);
        const WarpCorners k = mapWarpCorners(sX, sY, sinf(angle), cosf(angle), ox, oy, wobble, width, height);
        const WarpWalk32 walk = lowWords(buildWarpWalk(k, width, height, 2.0 * width, 2.0 * height));
        const int addK = (int)(p[7] * 2550.0f), subK = (int)(p[8] * 2550.0f);
        const int mode = (int)((double)p[9] * 10.0);
        const bool alphaOn = (int)(p[10] * 255.0f) != 0;
        const int addGain = (addK * feedAmount) >> 8, subGain = (subK * feedAmount) >> 8;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const size_t at = ((size_t)y * width + x) * 4;
                // The source index wraps modulo the frame size, so coordinates left of or above
                // the frame read from the opposite edge.
                const uint8_t *h = &feedback[walkSourceIndex(walk, x, y, WrapRule::modulo, width, height) * 4];
                const int bytes = alphaOn ? 4 : 3;
                for (int b = 0; b < bytes; ++b) {
                    const int hv = h[b], iv = in[at + b];
                    // Modes 1 to 5 match no branch, so work keeps last frame's bytes unwarped,
                    // which is the frozen history.
                    if (mode == 0)
                        work[at + b] = (uint8_t)(hv + floorDiv256((iv - hv) * feedAmount));
                    else if (mode >= 6 && iv > hv)
                        work[at + b] = (uint8_t)std::min(255, hv + floorDiv256((iv - hv) * addGain));
                    else if (mode >= 6)
                        work[at + b] = (uint8_t)std::max(0, hv + floorDiv256((iv - hv) * subGain));
                }
                // Only mode 0 copies the input's alpha when alpha is off; in the other modes the
                // alpha byte keeps whatever work already held, which is 0 on the first frame.
                if (!alphaOn && mode == 0) work[at + 3] = in[at + 3];
            }
        }
        feedback = work;
        out.resize(in.size());
        // The input and the new feedback are mixed at "FX Amount" * 255 truncated; with 1.0 that
        // is 255.
        fxMix(FxMixForm::standard, out.data(), in.data(), feedback.data(), width, height, 4,
              (int)(p[11] * 255.0f), 1, alphaOver, alphaPlus, 1);
    }
};

// Runs the effect and the reference side by side for `frames` frames of
// random input; `vary` changes the parameters before each frame.
void expectMatchesReference(const EffectDescriptor &d, float span, int w, int h, uint32_t orientation, int frames,
                            uint32_t seed, const std::function<void(int, std::mt19937 &, float *)> &vary) {
    std::mt19937 rng(seed);
    EffectRun run(d, w, h, FF_DEPTH_32, orientation);
    ASSERT_NE(run.instance, nullptr);
    EchoLoopReference reference(w, h, span, orientation);
    float params[12];
    // Parameters start at the descriptor's defaults, so a frame where vary changes nothing still
    // tests the defaults.
    for (int i = 0; i < 12; ++i) params[i] = d.parameters[i].defaultValue;
    std::vector<uint8_t> out, expected;
    for (int f = 0; f < frames; ++f) {
        // The parameters are changed before both sides read them, so the effect and the reference
        // always see the same values.
        vary(f, rng, params);
        for (int i = 0; i < 12; ++i) run.set(i, params[i]);
        const std::vector<uint8_t> in = randomFrame(rng, run.frameSize());
        ASSERT_EQ(run.process(in, out), FF_SUCCESS);
        reference.process(params, in, expected);
        const EchoLoopInstance *e = effectOf<EchoLoopInstance>(run.instance);
        // ASSERT stops at the first differing frame, since every later frame inherits the diverged
        // history.
        ASSERT_EQ(out, expected) << d.pluginName << " " << w << "x" << h << " frame " << f;
        // The effect's own history buffer is compared as well, so a divergence in state is
        // reported on the frame where it starts.
        ASSERT_EQ(std::memcmp(e->feedbackFrame, reference.feedback.data(), reference.feedback.size()), 0)
            << d.pluginName << " feedback frame " << f;
    }
}

void varyRandomly(int, std::mt19937 &rng, float *p) {
    // Between 0 and 4 random parameters change per frame, so some frames keep the previous
    // settings.
    const int changes = rng() % 5;
    for (int c = 0; c < changes; ++c) p[rng() % 12] = pickParameter(rng);
}

TEST(EchoLoop, MatchesReferenceAtAnyThreadCount) {
    struct Case {
        const EffectDescriptor *d;
        float span;
        int w, h;
        uint32_t orientation;
    };
    const Case cases[] = {
        {&orvEchoLoop1, echoLoopWideSpan, 37, 23, 1},
        {&orvEchoLoop1A, echoLoopWideSpan, 64, 48, 2},
        {&orvEchoLoop2, echoLoopNarrowSpan, 61, 17, 1},
        {&orvEchoLoop2A, echoLoopNarrowSpan, 1, 9, 1},
        // Rows longer than the kernels' pixel chunks.
        {&orvEchoLoop1, echoLoopWideSpan, 1100, 3, 1},
    };
    // Each thread count replays the same seeds, 1234 plus the width, so both runs see identical
    // input and parameter sequences.
    for (int threads : {1, 8})
        withThreads(threads, [&] {
            for (const Case &c : cases)
                expectMatchesReference(*c.d, c.span, c.w, c.h, c.orientation, 40, 1234 + c.w, varyRandomly);
        });
}

TEST(EchoLoop, ScaledRotatedAboutCornerWrapsRowsBelowZero) {
    // Scale 3 and 30 degrees about the top-left corner of 640x480: rows near
    // the top right read at -143 and wrap to the bottom of the frame.
    auto corner = [](int, std::mt19937 &, float *p) {
        // 1.0 on both scales gives 3 through the wide span.
        p[1] = p[2] = 1.0f;
        p[3] = p[4] = p[5] = 0.0f;
        // 0.7f is just below 0.7, so the double product 6.9999999 gives index 6, which is still in
        // the gain blend.
        p[9] = 0.7f;
    };
    for (int threads : {1, 8})
        withThreads(threads, [&] { expectMatchesReference(orvEchoLoop1, echoLoopWideSpan, 640, 480, 1, 3, 7, corner); });
}

// The identity warp of OrvEchoLoop1 with the output showing the feedback
// frame's colour bytes exactly ("FX Amount" 1).
void setIdentityWarp(EffectRun &run) {
    // A scale of 0.5 maps to 1 with either span, a rotation of 0.5 maps to 0 degrees, and offsets
    // of 0.5 put the pivot at the centre.
    run.set(echoScaleX, 0.5f);
    run.set(echoScaleY, 0.5f);
    run.set(echoRotation, 0.5f);
    run.set(echoOffsetX, 0.5f);
    run.set(echoOffsetY, 0.5f);
    // A wobble of 0 keeps the toggle at 0, so no frame is shifted.
    run.set(echoWobble, 0.0f);
    run.set(echoFxAmount, 1.0f);
}

TEST(EchoLoop, FeedInterpolationRoundsDownSoFadesReachTheirTarget) {
    EffectRun run(orvEchoLoop1, 8, 4, FF_DEPTH_32);
    setIdentityWarp(run);
    run.set(echoBlendMode, 0.0f);
    // A feed of 0.25 becomes 64 of 256, the amount the comment below works with.
    run.set(echoFeedBlend, 0.25f);
    std::vector<uint8_t> out;
    // Rising towards 200 stalls at 197 (3 x 64 < 256); falling towards 100
    // arrives exactly, where a truncating division would stall at 103.
    for (int f = 0; f < 60; ++f) run.process(std::vector<uint8_t>(run.frameSize(), 200), out);
    // Bytes 0 and 5 are colour bytes of the first two pixels; 60 frames are far more than the fade
    // needs to settle.
    EXPECT_EQ(out[0], 197);
    EXPECT_EQ(out[5], 197);
    for (int f = 0; f < 60; ++f) run.process(std::vector<uint8_t>(run.frameSize(), 100), out);
    EXPECT_EQ(out[0], 100);
    EXPECT_EQ(out[6], 100);
    EXPECT_EQ(out[7], 100);  // the input's alpha
}

TEST(EchoLoop, WobbleShiftsTheWalkOnEveryOtherFrame) {
    const int w = 9, h = 5;
    EffectRun run(orvEchoLoop1, w, h, FF_DEPTH_32);
    setIdentityWarp(run);
    run.set(echoBlendMode, 0.0f);
    // 0.05f * 20 in double is 1.0000000149, which truncates to 1.
    run.set(echoWobble, 0.05f);  // one pixel
    std::mt19937 rng(3);
    const std::vector<uint8_t> picture = randomFrame(rng, run.frameSize());
    std::vector<uint8_t> out;
    // A feed of 1.0 is 256, so h + floor((i - h) * 256 / 256) = i exactly: the history becomes the
    // picture even though this frame's read is shifted.
    run.set(echoFeedBlend, 1.0f);  // frame 1 (wobbled): takes the picture whole
    ASSERT_EQ(run.process(picture, out), FF_SUCCESS);
    // A feed of 0 keeps the warped history alone, so the black input has no effect on the colour
    // bytes.
    run.set(echoFeedBlend, 0.0f);  // from now on the feedback alone
    const std::vector<uint8_t> black(run.frameSize(), 0);
    ASSERT_EQ(run.process(black, out), FF_SUCCESS);  // frame 2: no shift
    // Only colour bytes are compared, since i % 4 == 3 is the alpha byte.
    for (size_t i = 0; i < out.size(); ++i)
        if (i % 4 != 3) {
            ASSERT_EQ(out[i], picture[i]) << i;
        }
    // The toggle applies the wobble again here, so pixel (x, y) shows the picture at ((x + 1) mod
    // w, (y + 1) mod h).
    ASSERT_EQ(run.process(black, out), FF_SUCCESS);  // frame 3: shifted by (1, 1)
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int b = 0; b < 3; ++b)
                ASSERT_EQ(out[(y * w + x) * 4 + b], picture[(((y + 1) % h) * w + (x + 1) % w) * 4 + b]);
}

// The identity test expects OrvEchoLoop2 to announce no 24-bit support, and this checks that a
// 24-bit instance refuses to process.
TEST(EchoLoop, RefusesEveryTwentyFourBitFrame) {
    EffectRun run(orvEchoLoop2, 6, 4, FF_DEPTH_24);
    ASSERT_NE(run.instance, nullptr);
    std::mt19937 rng(5);
    std::vector<uint8_t> frame = randomFrame(rng, run.frameSize());
    const std::vector<uint8_t> original = frame;
    // The in-place call fails and leaves the frame byte for byte as it was.
    EXPECT_EQ(processFrame(run.instance, frame.data()), FF_FAIL);
    EXPECT_EQ(frame, original);
    std::vector<uint8_t> out(run.frameSize(), 77);
    EXPECT_EQ(run.process(original, out), FF_FAIL);
    // After the failed copying call the output holds zeros, not the 77 it was filled with.
    EXPECT_EQ(out, std::vector<uint8_t>(run.frameSize(), 0));
}

// In each case the input or the output record's bytes per pixel disagree with the depth (4 for
// 32-bit, 3 for 24-bit), and each such call must fail.
TEST(FeedbackEffects, RefuseHostRecordsOfAnotherPixelSize) {
    struct Case {
        const EffectDescriptor *d;
        uint32_t depth;
        int inBytes, outBytes;
    };
    const Case cases[] = {
        {&orvEchoLoop1, FF_DEPTH_32, 4, 1},   // 4-byte input, 1-byte output record
        {&orvEchoLoop1A, FF_DEPTH_32, 2, 4},
        {&orvEchoPrism1, FF_DEPTH_32, 4, 2},
        {&orvEchoPrism1, FF_DEPTH_32, 2, 2},
        {&orvEchoPrism1, FF_DEPTH_24, 1, 3},
    };
    for (const Case &c : cases) {
        // Declared first: the instance adopts the records and frees their
        // buffers when it is released.
        HostFrameSet records(7, 5, c.inBytes, c.outBytes, nullptr, HostFrameSet::separateBuffers);
        EffectRun run(*c.d, 7, 5, c.depth);
        EXPECT_EQ(processFrameMulti(run.instance, &records.frames), FF_FAIL)
            << c.d->pluginName << " " << c.inBytes << "/" << c.outBytes;
    }
}

}  // namespace
