#include "cpu_features.h"

#include "framework.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "windows_headers.h"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define ORV_CPUID 1
#include <cpuid.h>
#endif

namespace {

#ifdef ORV_CPUID
// Leaf 1, ECX: SSSE3; the system has turned XSAVE on (so xgetbv may run);
// AVX.
constexpr uint32_t kSsse3 = 1u << 9, kOsXsave = 1u << 27, kAvx = 1u << 28;
// Leaf 7, EBX: AVX2, AVX-512 F, BW and VL.
constexpr uint32_t kAvx2 = 1u << 5, kAvx512 = 1u << 16 | 1u << 30 | 1u << 31;
// XCR0: the register state the system saves on a thread switch. SSE and
// AVX halves; AVX-512 mask registers and both upper parts of the 32 ZMM.
constexpr uint64_t kAvxState = 0x6, kAvx512State = 0xE0;

uint64_t savedRegisterState() {
    uint32_t low, high;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (uint64_t)high << 32 | low;
}

// Intel's first AVX-512 cores (Skylake and Cascade Lake servers, Cannon
// Lake) lower the core's clock for 512-bit multiplies, for a while after
// them too, and the host's own work on that core pays for it: there the
// 256-bit clones run. `signature` is leaf 1's EAX.
bool widestVectorsSlowTheCore(uint32_t signature) {
    unsigned a = 0, b = 0, c = 0, d = 0;
    __get_cpuid(0, &a, &b, &c, &d);
    const bool intel = b == 0x756E6547 && d == 0x49656E69 && c == 0x6C65746E;  // "GenuineIntel"
    const uint32_t family = (signature >> 8) & 0xF;
    const uint32_t model = ((signature >> 4) & 0xF) | ((signature >> 12) & 0xF0);
    return intel && family == 6 && (model == 0x55 || model == 0x66);
}
#endif

// ORV_VECTOR_LEVEL, read once; null when unset.
const char *levelCapText(char *text, size_t size) {
    return environmentText("ORV_VECTOR_LEVEL", text, size) ? text : nullptr;
}

}  // namespace

VectorLevel detectedVectorLevel() {
#ifdef ORV_CPUID
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & kSsse3)) return VectorLevel::baseline;
    const uint32_t signature = a;
    if (!(c & kOsXsave) || !(c & kAvx)) return VectorLevel::ssse3;
    const uint64_t state = savedRegisterState();
    if ((state & kAvxState) != kAvxState) return VectorLevel::ssse3;
    if (__get_cpuid_max(0, nullptr) < 7) return VectorLevel::ssse3;
    __cpuid_count(7, 0, a, b, c, d);
    if (!(b & kAvx2)) return VectorLevel::ssse3;
    if ((b & kAvx512) == kAvx512 && (state & kAvx512State) == kAvx512State && !widestVectorsSlowTheCore(signature))
        return VectorLevel::avx512bw;
    return VectorLevel::avx2;
#else
    return VectorLevel::baseline;
#endif
}

VectorLevel vectorLevelCap(const char *text) {
    if (!text) return VectorLevel::avx512bw;
    if (std::strcmp(text, "baseline") == 0) return VectorLevel::baseline;
    if (std::strcmp(text, "ssse3") == 0) return VectorLevel::ssse3;
    if (std::strcmp(text, "avx2") == 0) return VectorLevel::avx2;
    return VectorLevel::avx512bw;
}

VectorLevel vectorLevel() {
    // Racing first calls all find the same answer.
    static std::atomic<int> known{-1};
    int level = known.load(std::memory_order_relaxed);
    if (level < 0) {
        char text[16];
        const int detected = (int)detectedVectorLevel(), cap = (int)vectorLevelCap(levelCapText(text, sizeof text));
        level = detected < cap ? detected : cap;
        known.store(level, std::memory_order_relaxed);
    }
    return (VectorLevel)level;
}
