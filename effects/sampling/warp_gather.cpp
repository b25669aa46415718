#include "effects/sampling/warp_gather.h"

#include <algorithm>
#include <cstring>

// The vector stretches use AVX2 where the processor and the system allow
// it (framework/cpu_features.h), on every x86 target; the plain loops give
// the same samples everywhere.
#include "framework/vector_clones.h"

#if defined(ORV_VECTOR_DISPATCH)
#define WARP_GATHER_AVX2 1
#include <immintrin.h>
#endif

namespace {

// Slots first..last of an accumulator's high half (accumulator >> 16) that
// the wrap table maps to slot - base: from the slot at hand up to where the
// wrapped value returns to 0 or down to where it left 0. With signed
// accumulators the positions also jump at the sign change, between slots
// 32767 and 32768.
struct WrapSpan {
    int64_t first, last, base;
};

WrapSpan wrapSpanOf(uint32_t slot, const uint32_t *table, WrapRule rule, int size) {
    const int64_t base = (int64_t)slot - table[slot];
    int64_t lowest = 0, highest = 65535;
    if (rule == WrapRule::modulo) {
        if (slot < 32768)
            highest = 32767;
        else
            lowest = 32768;
    }
    return {std::max(base, lowest), std::min(base + size - 1, highest), base};
}

// Pixels, from this one on, whose accumulator (exact, without the 2^32
// wrap) stays within the span's slots.
int64_t pixelsWithinSpan(uint32_t accumulator, uint32_t step, const WrapSpan &span) {
    const int64_t delta = (int32_t)step;
    if (delta > 0) return ((span.last << 16 | 0xFFFF) - (int64_t)accumulator) / delta + 1;
    if (delta < 0) return ((int64_t)accumulator - (span.first << 16)) / -delta + 1;
    return INT64_MAX;
}

// The frames are written as bytes: samples are read as bytes too.
template <class Sample> inline void copySample(const Sample *from, Sample *to) {
    std::memcpy(to, from, sizeof(Sample));
}

template <class Sample>
void gatherThroughTables(const WarpGatherSource<Sample> &source, uint32_t accX, uint32_t accY, uint32_t stepX,
                         uint32_t stepY, int n, Sample *__restrict out) {
    const size_t width = (size_t)source.width;
    for (int k = 0; k < n; ++k) {
        copySample(source.samples + (size_t)source.wrapRow[wrapTableSlot(accY)] * width +
                       source.wrapColumn[wrapTableSlot(accX)],
                   out + k);
        accX += stepX;
        accY += stepY;
    }
}

// A stretch: source column (accX >> 16) - baseX, row (accY >> 16) - baseY.
struct Stretch {
    uint32_t accX, accY, stepX, stepY;
    int64_t baseX, baseY;
    int n;
};

template <class Sample>
void gatherStretchPlain(const WarpGatherSource<Sample> &source, const Stretch &s, int from,
                        Sample *__restrict out) {
    const size_t width = (size_t)source.width;
    uint32_t accX = s.accX + (uint32_t)from * s.stepX, accY = s.accY + (uint32_t)from * s.stepY;
    for (int k = from; k < s.n; ++k) {
        const size_t column = (size_t)((int64_t)(accX >> 16) - s.baseX);
        const size_t row = (size_t)((int64_t)(accY >> 16) - s.baseY);
        copySample(source.samples + row * width + column, out + k);
        accX += s.stepX;
        accY += s.stepY;
    }
}

#ifdef WARP_GATHER_AVX2

// Accumulators of pixels 0..7 of a stretch.
__attribute__((target("avx2"))) inline __m256i laneAccumulators(uint32_t acc, uint32_t step) {
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    return _mm256_add_epi32(_mm256_set1_epi32((int)acc), _mm256_mullo_epi32(lanes, _mm256_set1_epi32((int)step)));
}

// Eight 4-byte pixels (or 2-byte samples) of a stretch whose source
// indices, relative to `base`, are `index`: gathered.
template <class Sample>
__attribute__((target("avx2"))) inline void storeGroup(const Sample *base, __m256i index, Sample *out);

template <>
__attribute__((target("avx2"))) inline void storeGroup<uint32_t>(const uint32_t *base, __m256i index,
                                                                 uint32_t *out) {
    _mm256_storeu_si256((__m256i *)out, _mm256_i32gather_epi32((const int *)base, index, 4));
}

template <>
__attribute__((target("avx2"))) inline void storeGroup<uint16_t>(const uint16_t *base, __m256i index,
                                                                 uint16_t *out) {
    // 4-byte reads at 2-byte steps: the spare sample after the plane keeps
    // the last one inside the buffer. The high halves are dropped.
    const __m256i words = _mm256_i32gather_epi32((const int *)base, index, 2);
    const __m256i low = _mm256_and_si256(words, _mm256_set1_epi32(0xFFFF));
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi32(low, low), 0x08);
    _mm_storeu_si128((__m128i *)out, _mm256_castsi256_si128(packed));
}

// The same when all eight lie within the eight samples from `window` on:
// one load, permuted by `offsets` (0..7).
template <class Sample>
__attribute__((target("avx2"))) inline void storeWindow(const Sample *window, __m256i offsets, Sample *out);

template <>
__attribute__((target("avx2"))) inline void storeWindow<uint32_t>(const uint32_t *window, __m256i offsets,
                                                                  uint32_t *out) {
    const __m256i pixels = _mm256_loadu_si256((const __m256i *)window);
    _mm256_storeu_si256((__m256i *)out, _mm256_permutevar8x32_epi32(pixels, offsets));
}

template <>
__attribute__((target("avx2"))) inline void storeWindow<uint16_t>(const uint16_t *window, __m256i offsets,
                                                                  uint16_t *out) {
    // Offsets 0..7 as 16-bit lanes, then as byte pairs 2k, 2k + 1.
    const __m256i narrow = _mm256_permute4x64_epi64(_mm256_packus_epi32(offsets, offsets), 0x08);
    const __m128i pairs = _mm_add_epi16(_mm_mullo_epi16(_mm256_castsi256_si128(narrow), _mm_set1_epi16(0x0202)),
                                        _mm_set1_epi16(0x0100));
    const __m128i samples = _mm_loadu_si128((const __m128i *)window);
    _mm_storeu_si128((__m128i *)out, _mm_shuffle_epi8(samples, pairs));
}

// Groups of eight pixels of a stretch; returns the pixels done.
template <class Sample>
__attribute__((target("avx2"))) int gatherStretchAvx2(const WarpGatherSource<Sample> &source, const Stretch &s,
                                                      Sample *__restrict out) {
    const int width = source.width;
    __m256i accX = laneAccumulators(s.accX, s.stepX);
    const __m256i stepX8 = _mm256_set1_epi32((int)(s.stepX * 8u));
    const __m256i baseX = _mm256_set1_epi32((int)s.baseX);
    int k = 0;
    if (s.stepY == 0) {
        const Sample *row = source.samples + (size_t)((int64_t)(s.accY >> 16) - s.baseY) * (size_t)width;
        const int32_t step = (int32_t)s.stepX;
        if (step > -65536 && step < 65536) {
            // Below one column per pixel, eight pixels read at most eight
            // neighbouring columns: a window from the lowest, which is
            // the first pixel's, or the last's when the walk runs left.
            uint32_t lowest = s.accX + (step < 0 ? 7u * s.stepX : 0u);
            for (; k + 8 <= s.n; k += 8) {
                const __m256i column = _mm256_sub_epi32(_mm256_srli_epi32(accX, 16), baseX);
                const int64_t low = (int64_t)(lowest >> 16) - s.baseX;
                if (low + 8 <= width)
                    storeWindow(row + low, _mm256_sub_epi32(column, _mm256_set1_epi32((int)low)), out + k);
                else
                    storeGroup(row, column, out + k);
                accX = _mm256_add_epi32(accX, stepX8);
                lowest += 8u * s.stepX;
            }
            return k;
        }
        for (; k + 8 <= s.n; k += 8) {
            storeGroup(row, _mm256_sub_epi32(_mm256_srli_epi32(accX, 16), baseX), out + k);
            accX = _mm256_add_epi32(accX, stepX8);
        }
        return k;
    }
    // Index column + row * width, taken modulo 2^32: the true value lies
    // in 0..width * height - 1, below 2^31 (checked by the caller).
    __m256i accY = laneAccumulators(s.accY, s.stepY);
    const __m256i stepY8 = _mm256_set1_epi32((int)(s.stepY * 8u));
    const __m256i base = _mm256_set1_epi32((int)(uint32_t)(s.baseX + s.baseY * width));
    const __m256i widths = _mm256_set1_epi32(width);
    for (; k + 8 <= s.n; k += 8) {
        const __m256i index = _mm256_sub_epi32(
            _mm256_add_epi32(_mm256_srli_epi32(accX, 16), _mm256_mullo_epi32(_mm256_srli_epi32(accY, 16), widths)),
            base);
        storeGroup(source.samples, index, out + k);
        accX = _mm256_add_epi32(accX, stepX8);
        accY = _mm256_add_epi32(accY, stepY8);
    }
    return k;
}

#endif

template <class Sample>
void gatherStretch(const WarpGatherSource<Sample> &source, const Stretch &s, Sample *__restrict out) {
    int done = 0;
#ifdef WARP_GATHER_AVX2
    if (vectorLevel() >= VectorLevel::avx2 && (int64_t)source.width * source.height < ((int64_t)1 << 31))
        done = gatherStretchAvx2(source, s, out);
#endif
    gatherStretchPlain(source, s, done, out);
}

// Stretches shorter than this take the tables.
constexpr int64_t kShortStretch = 16;

}  // namespace

template <class Sample>
void gatherWarpedRow(const WarpGatherSource<Sample> &source, uint32_t accX, uint32_t accY, uint32_t stepX,
                     uint32_t stepY, int n, Sample *__restrict out) {
    int k = 0;
    while (k < n) {
        const WrapSpan spanX = wrapSpanOf(wrapTableSlot(accX), source.wrapColumn, source.rule, source.width);
        const WrapSpan spanY = wrapSpanOf(wrapTableSlot(accY), source.wrapRow, source.rule, source.height);
        const int64_t run = std::min({pixelsWithinSpan(accX, stepX, spanX), pixelsWithinSpan(accY, stepY, spanY),
                                      (int64_t)(n - k)});
        int count;
        if (run < kShortStretch) {
            count = (int)std::min<int64_t>(kShortStretch, n - k);
            gatherThroughTables(source, accX, accY, stepX, stepY, count, out + k);
        } else {
            count = (int)run;
            gatherStretch(source, Stretch{accX, accY, stepX, stepY, spanX.base, spanY.base, count}, out + k);
        }
        accX += (uint32_t)count * stepX;
        accY += (uint32_t)count * stepY;
        k += count;
    }
}

template void gatherWarpedRow<uint32_t>(const WarpGatherSource<uint32_t> &, uint32_t, uint32_t, uint32_t, uint32_t,
                                        int, uint32_t *__restrict);
template void gatherWarpedRow<uint16_t>(const WarpGatherSource<uint16_t> &, uint32_t, uint32_t, uint32_t, uint32_t,
                                        int, uint16_t *__restrict);
