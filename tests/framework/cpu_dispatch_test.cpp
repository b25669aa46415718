// The processor check and the vector clones: the level found against the
// compiler's own run-time check, the environment cap, one clone chosen on
// first use (also when many threads make that first call together), every
// clone against a plain loop over awkward lengths and alignments, and the
// framework's cloned compositing against its formulas. Built twice: once
// as it stands, once with ORV_VECTOR_BASELINE_ONLY.
#include "framework/cpu_features.h"
#include "framework/framework.h"
#include "framework/vector_clones.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

// A byte loop of the kind the effects clone, and its plain reference.
ORV_VECTOR_KERNEL void addScaled(const uint8_t *__restrict a, const uint8_t *__restrict b, uint8_t *__restrict out,
                                 int n, int weight) {
    for (int k = 0; k < n; ++k) {
        const int v = a[k] + ((b[k] * weight) >> 8);
        out[k] = (uint8_t)(v > 255 ? 255 : v);
    }
}

void addScaledReference(const uint8_t *a, const uint8_t *b, uint8_t *out, int n, int weight) {
    for (int k = 0; k < n; ++k) {
        int v = a[k] + b[k] * weight / 256;
        if (v > 255) v = 255;
        out[k] = (uint8_t)v;
    }
}

// A copy of the same loop for the racing first calls: a kernel no other
// test calls, so its first call is the test's.
template <int>
ORV_VECTOR_KERNEL void addScaledCopy(const uint8_t *__restrict a, const uint8_t *__restrict b, uint8_t *__restrict out,
                                     int n, int weight) {
    addScaled(a, b, out, n, weight);
}

// A result and a reference parameter, as the span kernels have.
struct Threshold {
    uint8_t level;
    int32_t weight;
};

ORV_VECTOR_KERNEL int32_t weightAbove(const Threshold &threshold, const uint8_t *bytes, int n) {
    int32_t sum = 0;
    for (int k = 0; k < n; ++k) sum += bytes[k] > threshold.level ? threshold.weight : 0;
    return sum;
}

std::vector<uint8_t> patternBytes(size_t n, uint32_t seed) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        bytes[i] = (uint8_t)(seed >> 24);
    }
    return bytes;
}

// Lengths about the vector widths (16, 32 and 64 bytes) and their
// unrolled loops, and a long odd one.
const int kLengths[] = {0, 1, 7, 15, 16, 17, 31, 32, 33, 63, 64, 65, 95, 127, 128, 129, 255, 257, 1023, 4099};

#ifdef ORV_VECTOR_DISPATCH
// Every clone this machine can run, whatever the environment's cap.
template <auto kernel> std::vector<typename VectorClones<kernel>::Function> runnableClones() {
    std::vector<typename VectorClones<kernel>::Function> clones = {VectorClones<kernel>::baseline};
    if (detectedVectorLevel() >= VectorLevel::avx2) clones.push_back(VectorClones<kernel>::avx2);
    if (detectedVectorLevel() >= VectorLevel::avx512bw) clones.push_back(VectorClones<kernel>::avx512bw);
    return clones;
}
#else
template <auto kernel> std::vector<typename VectorClones<kernel>::Function> runnableClones() {
    return {VectorClones<kernel>::baseline};
}
#endif

TEST(CpuFeatures, LevelAgreesWithTheCompilersOwnCheck) {
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
    // The compiler's run-time library also asks the system which registers
    // it saves.
    __builtin_cpu_init();
    const bool ssse3 = __builtin_cpu_supports("ssse3"), avx2 = __builtin_cpu_supports("avx2");
    const bool slowingCore = __builtin_cpu_is("skylake-avx512") || __builtin_cpu_is("cascadelake") ||
                             __builtin_cpu_is("cooperlake") || __builtin_cpu_is("cannonlake");
    const bool avx512bw = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                          __builtin_cpu_supports("avx512vl") && !slowingCore;
    const VectorLevel expected = avx2 && avx512bw ? VectorLevel::avx512bw
                                 : avx2           ? VectorLevel::avx2
                                 : ssse3          ? VectorLevel::ssse3
                                                  : VectorLevel::baseline;
    EXPECT_EQ((int)detectedVectorLevel(), (int)expected);
#else
    EXPECT_EQ((int)detectedVectorLevel(), (int)VectorLevel::baseline);
#endif
}

TEST(CpuFeatures, EnvironmentTextCapsTheLevel) {
    const struct {
        const char *text;
        VectorLevel cap;
    } cases[] = {
        {nullptr, VectorLevel::avx512bw},      {"baseline", VectorLevel::baseline},
        {"ssse3", VectorLevel::ssse3},         {"avx2", VectorLevel::avx2},
        {"avx512bw", VectorLevel::avx512bw},
        {"", VectorLevel::avx512bw},           {"AVX2", VectorLevel::avx512bw},
        {"baseline ", VectorLevel::avx512bw},  {"avx", VectorLevel::avx512bw},
    };
    for (const auto &c : cases)
        EXPECT_EQ((int)vectorLevelCap(c.text), (int)c.cap) << (c.text ? c.text : "(unset)");
}

TEST(CpuFeatures, LevelIsTheDetectedOneUnderTheCap) {
    const int detected = (int)detectedVectorLevel(), cap = (int)vectorLevelCap(std::getenv("ORV_VECTOR_LEVEL"));
    EXPECT_EQ((int)vectorLevel(), detected < cap ? detected : cap);
}

TEST(VectorClones, FirstCallChoosesTheCloneForTheLevelAndKeepsIt) {
    using Clones = VectorClones<addScaled>;
    const auto a = patternBytes(100, 1), b = patternBytes(100, 2);
    std::vector<uint8_t> out(100), expected(100);
    addScaledReference(a.data(), b.data(), expected.data(), 100, 77);
    vectorClones<addScaled>(a.data(), b.data(), out.data(), 100, 77);
    EXPECT_EQ(out, expected);
#ifdef ORV_VECTOR_DISPATCH
    const VectorLevel level = vectorLevel();
    const Clones::Function wanted = level >= VectorLevel::avx512bw ? Clones::avx512bw
                                    : level >= VectorLevel::avx2   ? Clones::avx2
                                                                   : Clones::baseline;
    EXPECT_EQ(Clones::chosen(), wanted);
    EXPECT_EQ(Clones::pointer.load(), wanted);
    vectorClones<addScaled>(b.data(), a.data(), out.data(), 100, 200);
    EXPECT_EQ(Clones::pointer.load(), wanted);
#else
    EXPECT_EQ(Clones::chosen(), Clones::baseline);
#endif
}

TEST(VectorClones, EveryCloneGivesThePlainLoopsBytes) {
    const auto clones = runnableClones<addScaled>();
    const auto a = patternBytes(4200, 3), b = patternBytes(4200, 4);
    for (auto clone : clones) {
        for (int n : kLengths) {
            // Misaligned starts, and output just behind its guard bytes.
            for (int offset = 0; offset < 4; ++offset) {
                for (int weight : {0, 1, 255, 256, 257}) {
                    std::vector<uint8_t> out(n + 8, 0xA5), expected(n + 8, 0xA5);
                    addScaledReference(a.data() + offset, b.data() + 3 - offset, expected.data() + 4, n, weight);
                    clone(a.data() + offset, b.data() + 3 - offset, out.data() + 4, n, weight);
                    ASSERT_EQ(out, expected) << "length " << n << " offset " << offset << " weight " << weight;
                }
            }
        }
    }
}

TEST(VectorClones, ResultsAndReferenceParametersPassThrough) {
    const auto bytes = patternBytes(4099, 5);
    for (int n : kLengths) {
        const Threshold threshold = {(uint8_t)(n % 256), n + 1};
        int32_t expected = 0;
        for (int k = 0; k < n; ++k) expected += bytes[k] > threshold.level ? threshold.weight : 0;
        EXPECT_EQ(vectorClones<weightAbove>(threshold, bytes.data(), n), expected) << "length " << n;
        for (auto clone : runnableClones<weightAbove>())
            EXPECT_EQ(clone(threshold, bytes.data(), n), expected) << "length " << n;
    }
}

TEST(VectorClones, RacingFirstCallsAllRunTheKernel) {
    constexpr int kThreads = 8, kBytes = 3000;
    const auto a = patternBytes(kBytes, 6), b = patternBytes(kBytes, 7);
    std::vector<uint8_t> expected(kBytes);
    addScaledReference(a.data(), b.data(), expected.data(), kBytes, 99);
    std::vector<std::vector<uint8_t>> outs(kThreads, std::vector<uint8_t>(kBytes));
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ready.fetch_add(1);
            while (ready.load() < kThreads) {
            }
            vectorClones<addScaledCopy<1>>(a.data(), b.data(), outs[t].data(), kBytes, 99);
        });
    }
    for (auto &thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(outs[t], expected) << "thread " << t;
#ifdef ORV_VECTOR_DISPATCH
    EXPECT_EQ(VectorClones<addScaledCopy<1>>::pointer.load(), VectorClones<addScaledCopy<1>>::chosen());
#endif
}

// The framework's own cloned loops: the constant-alpha compositing over
// rows long enough for every vector width, and across the row part of
// 2048 pixels, against the formulas worked in double. CTest runs this
// program once per level, so each clone meets them.
int compositeByte(int type, int a, int b, int m) {
    auto nearest = [](double x) { return (int)std::floor(x + 0.5); };
    switch (type) {
    case alphaOver: return nearest((255.0 * (255 - m) * a + (double)m * m * b) / 65025.0);
    case alphaAtop: return nearest((double)m * ((255 - m) * a + m * b) / 65025.0);
    case alphaPlus: return std::min(255, nearest(((255 - m) * a + m * b) / 255.0));
    case alphaOverPremul: return std::min(255, a + nearest(b * m / 255.0));
    case alphaPlusPremul: return std::min(255, a + b);
    }
    return -1;
}

TEST(VectorClones, CompositeRowsMatchTheFormulasAtEveryWidth) {
    const int widths[] = {1, 5, 8, 11, 16, 21, 32, 33, 64, 65, 100, 2047, 2048, 2049, 2100};
    const int types[] = {alphaOver, alphaAtop, alphaPlus, alphaOverPremul, alphaPlusPremul};
    for (int channels : {3, 4}) {
        for (int width : widths) {
            // Two rows, each with a few spare bytes after it.
            const int step = width * channels + 5, height = 2;
            const size_t bytes = (size_t)step * height;
            const auto first = patternBytes(bytes, 11), second = patternBytes(bytes, 12);
            const auto before = patternBytes(bytes, 13);
            for (int type : types) {
                for (int m : {1, 38, 128, 254}) {
                    std::vector<uint8_t> out = before;
                    const int status = (channels == 3 ? alphaCompositeRGB : alphaCompositeRGBA)(
                        first.data(), step, (uint8_t)(255 - m), second.data(), step, (uint8_t)m, out.data(), step,
                        width, height, type);
                    ASSERT_EQ(status, 0);
                    int wrong = 0;
                    for (int y = 0; y < height; ++y) {
                        for (int i = 0; i < step; ++i) {
                            const size_t at = (size_t)y * step + i;
                            const bool colour = i < width * channels && (channels == 3 || i % 4 != 3);
                            const int expected = colour ? compositeByte(type, first[at], second[at], m) : before[at];
                            wrong += out[at] != expected;
                        }
                    }
                    EXPECT_EQ(wrong, 0) << "channels " << channels << " width " << width << " type " << type
                                        << " amount " << m;
                }
            }
        }
    }
}

// The wet/dry mix fuses its copy of the first frame: alpha from the first
// frame, or 255 with the alpha switch off; also when the output is the
// first frame itself.
TEST(VectorClones, MixTakesAlphaFromTheFirstFrameOrMakesItOpaque) {
    const int width = 2049, height = 3, bytes = width * height * 4;
    const auto first = patternBytes(bytes, 21), second = patternBytes(bytes, 22);
    for (bool opaque : {false, true}) {
        for (bool inPlace : {false, true}) {
            std::vector<uint8_t> out = inPlace ? first : std::vector<uint8_t>(bytes, 0x5A);
            const FxMixForm form = opaque ? FxMixForm::alphaSwitch : FxMixForm::standard;
            const uint8_t *firstFrame = inPlace ? out.data() : first.data();
            const int status =
                fxMix(form, out.data(), firstFrame, second.data(), width, height, 4, 100, 0, alphaOver, alphaPlus, 1);
            ASSERT_EQ(status, 0);
            int wrong = 0;
            for (int i = 0; i < bytes; ++i) {
                const int colour = compositeByte(alphaPlus, first[i], second[i], 100);
                const int expected = i % 4 != 3 ? colour : opaque ? 255 : first[i];
                wrong += out[i] != expected;
            }
            EXPECT_EQ(wrong, 0) << "opaque " << opaque << " in place " << inPlace;
        }
    }
}

}  // namespace
