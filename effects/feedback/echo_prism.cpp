// Per-channel feedback. Per frame: for red, green and blue in turn, map the
// channel's parameters, toggle its wobble and build its walk; then, row by
// row, blend each active channel's warped history with the input byte of
// that channel into its work plane, and write the output from the three
// planes.
//
// Rows run in parallel: a row's walk starts at origin + row x row step
// (modulo 2^32), the same value serial row-by-row accumulation reaches, and
// each row writes only its own plane samples and output pixels.
//
// A work plane becomes the history by swapping pointers instead of
// copying. An active channel writes every sample of its work plane, and a
// frozen channel's work plane already equals its history, so the swap (or,
// when frozen, nothing) leaves the planes as a copy would.
//
// A frame streams the input, three history planes, three work planes and
// the output once, about 40 MB at 1920x1080; the cost is in the work per
// sample. Where the processor has AVX2 a chunk of a row runs eight pixels
// at a time, channel by channel, with a channel's value and alpha bytes in
// 16-bit lanes, then the output. An unrotated walk, the usual one, reads
// one history row per output row through the same columns on every row:
// found once per frame, they let most groups of eight pixels take their
// samples from two 16-byte loads instead of a gather. The plain loops
// compute the same bytes and take the pixels left over (all of them
// without AVX2).
#include "effects/feedback/echo_prism.h"

#include "effects/feedback/feedback_blend.h"
#include "effects/sampling/warp_gather.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#include "framework/vector_clones.h"

// The hand-written AVX2 path is built for 64-bit x86, where its tests run
// on the processor itself; 32-bit builds take the compiler's clones.
#if defined(ORV_VECTOR_DISPATCH) && defined(__x86_64__)
#define ECHO_PRISM_AVX2 1
#include <immintrin.h>
#endif

namespace {

// Per-sample weights of an active channel's blend, for its value and its
// alpha byte: every form of the blend is gainAddSub with a weight for a
// rising input and one for the rest. Interpolation is the same weight
// twice (its result lies between h and i, so the clamp never acts), and an
// alpha that is not processed takes the input's (weight 256: h + (i - h) =
// i).
struct SampleWeights {
    int16_t rising[2], other[2];  // [value, alpha], 0..2550
};

struct ChannelSetup {
    BlendBytesKernel blend;         // null while the channel is frozen
    FeedbackGains gains;
    SampleWeights weights;          // the same blend, for the AVX2 pass
    WarpWalk32 walk;
    WarpGatherSource<uint16_t> history;  // the history plane, read through the walk
    ChannelSample *work;            // written by the blend
    const ChannelSample *result;    // the plane the output shows
    const uint32_t *rowColumns;     // planUnrotated's, or null
    const GroupWindow *groupWindows;
};

struct PrismRows {
    const uint8_t *input;
    uint8_t *output;
    int width;
    ChannelSetup channel[prismChannels];
};

// Pixels are taken in chunks, a 1920-pixel row in one: per active channel
// the chunk's warped samples are gathered through the walk and its
// incoming samples taken from the input, then blended as one run of bytes;
// then the chunk's output pixels are put together.
constexpr int pixelsPerChunk = 2048;

// Channel c reads byte 2 - c of each pixel (B, G, R, A). The incoming
// alpha is the input's, or opaque for 3-byte pixels; without "Process
// Alpha" it is also the sample's alpha. The pixel size and the channel are
// constants so that the byte reads form one group the compiler vectorises.
template <int bytesPerPixel, int c>
ORV_VECTOR_KERNEL void incomingChannel(const uint8_t *__restrict in, int n, uint8_t *__restrict incoming) {
    for (int k = 0; k < n; ++k) {
        incoming[2 * k] = in[bytesPerPixel * k + 2 - c];
        incoming[2 * k + 1] = bytesPerPixel == 4 ? in[bytesPerPixel * k + 3] : 255;
    }
}

template <int bytesPerPixel>
inline void incomingSamples(const uint8_t *__restrict in, int c, int n, uint8_t *__restrict incoming) {
    if (c == 0)
        vectorClones<incomingChannel<bytesPerPixel, 0>>(in, n, incoming);
    else if (c == 1)
        vectorClones<incomingChannel<bytesPerPixel, 1>>(in, n, incoming);
    else
        vectorClones<incomingChannel<bytesPerPixel, 2>>(in, n, incoming);
}

// Output byte 2 - c from channel c; with 4-byte pixels the alpha is the
// largest of the three channels' alphas. On little-endian machines a
// 4-byte pixel is put together as one word, {value, alpha} samples being
// value | alpha << 8, which the compiler vectorises.
ORV_VECTOR_KERNEL void combinePixelWords(const ChannelSample *__restrict red, const ChannelSample *__restrict green,
                                         const ChannelSample *__restrict blue, uint8_t *__restrict out, int n) {
    for (int k = 0; k < n; ++k) {
        uint16_t r, g, b;
        std::memcpy(&r, red + k, 2);
        std::memcpy(&g, green + k, 2);
        std::memcpy(&b, blue + k, 2);
        const uint32_t alpha = std::max(r >> 8, std::max(g >> 8, b >> 8));
        const uint32_t word = (b & 0xFFu) | (g & 0xFFu) << 8 | (r & 0xFFu) << 16 | alpha << 24;
        std::memcpy(out + 4 * k, &word, 4);
    }
}

// 3-byte pixels, colour bytes only; indexed stores the compiler vectorises.
ORV_VECTOR_KERNEL void combinePixels3(const ChannelSample *__restrict red, const ChannelSample *__restrict green,
                                      const ChannelSample *__restrict blue, uint8_t *__restrict out, int n) {
    for (int k = 0; k < n; ++k) {
        out[3 * k] = blue[k].value;
        out[3 * k + 1] = green[k].value;
        out[3 * k + 2] = red[k].value;
    }
}

template <int bytesPerPixel>
void combinePixels(const ChannelSample *__restrict red, const ChannelSample *__restrict green,
                   const ChannelSample *__restrict blue, uint8_t *__restrict out, int n) {
    if constexpr (bytesPerPixel == 3) {
        vectorClones<combinePixels3>(red, green, blue, out, n);
    } else if constexpr (std::endian::native == std::endian::little) {
        vectorClones<combinePixelWords>(red, green, blue, out, n);
    } else {
        for (int k = 0; k < n; ++k) {
            out[4 * k] = blue[k].value;
            out[4 * k + 1] = green[k].value;
            out[4 * k + 2] = red[k].value;
            out[4 * k + 3] = std::max(red[k].alpha, std::max(green[k].alpha, blue[k].alpha));
        }
    }
}

#ifdef ECHO_PRISM_AVX2

// A channel's weights as 16-bit lanes alternating value and alpha, the
// order of eight {value, alpha} samples widened, doubled for the product
// below. A lane's weight is the other one's, changed where the input
// rises.
struct ChannelLanes {
    __m256i other, risingChange;
};

__attribute__((target("avx2"))) inline __m256i sampleLanes(const int16_t pair[2]) {
    return _mm256_set1_epi32((int32_t)(uint32_t)(2 * pair[0]) | (int32_t)((uint32_t)(2 * pair[1]) << 16));
}

__attribute__((target("avx2"))) ChannelLanes channelLanes(const SampleWeights &w) {
    const __m256i other = sampleLanes(w.other);
    return {other, _mm256_xor_si256(sampleLanes(w.rising), other)};
}

// Eight samples blended: warped h and incoming i as 16-bit lanes, the
// results in 16-bit lanes still to be clamped. With d = i - h (|d| <= 255)
// and a weight g <= 2550, 128 d and 2 g fit 16 bits and the high half of
// their product is floor(256 d g / 65536) = floor(d g / 256), the >> 8 of
// gainAddSub.
__attribute__((target("avx2"))) inline __m256i blendLanes(__m256i h, __m256i i, const ChannelLanes &lanes) {
    const __m256i d = _mm256_sub_epi16(i, h);
    const __m256i rising = _mm256_cmpgt_epi16(i, h);
    const __m256i weight = _mm256_xor_si256(lanes.other, _mm256_and_si256(rising, lanes.risingChange));
    return _mm256_add_epi16(h, _mm256_mulhi_epi16(_mm256_slli_epi16(d, 7), weight));
}

// Blended lanes stored as {value, alpha} samples, the pack's saturation
// being gainAddSub's clamp to 0..255: one group, or two in a row.
__attribute__((target("avx2"))) inline void storeSamples(__m256i v, uint16_t *to) {
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(v, v), 0x08);
    _mm_storeu_si128((__m128i *)to, _mm256_castsi256_si128(packed));
}

__attribute__((target("avx2"))) inline void storeSamplePair(__m256i v0, __m256i v1, uint16_t *to) {
    _mm256_storeu_si256((__m256i *)to, _mm256_permute4x64_epi64(_mm256_packus_epi16(v0, v1), 0xD8));
}

// Shuffle of eight input pixels, as two 128-bit lanes of four pixels, into
// channel c's incoming samples {byte 2 - c, alpha byte} as 16-bit lanes. A
// 3-byte pixel group is loaded as bytes 0..15 and 8..23, so the second
// lane's pixels start at byte 4; its alpha is made opaque afterwards.
template <int bytesPerPixel> __attribute__((target("avx2"))) inline __m256i incomingShuffle(int c) {
    alignas(32) int8_t bytes[32];
    for (int lane = 0; lane < 2; ++lane)
        for (int p = 0; p < 4; ++p) {
            int8_t *at = bytes + 16 * lane + 4 * p;
            const int pixel = bytesPerPixel == 4 ? 4 * p : 4 * lane + 3 * p;
            at[0] = (int8_t)(pixel + 2 - c);
            at[1] = -128;
            at[2] = bytesPerPixel == 4 ? (int8_t)(pixel + 3) : -128;
            at[3] = -128;
        }
    return _mm256_load_si256((const __m256i *)bytes);
}

template <int bytesPerPixel>
__attribute__((target("avx2"))) inline __m256i incomingLanes(const uint8_t *in, __m256i shuffle) {
    if constexpr (bytesPerPixel == 4) {
        return _mm256_shuffle_epi8(_mm256_loadu_si256((const __m256i *)in), shuffle);
    } else {
        const __m256i pixels = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128((const __m128i *)in)),
                                                       _mm_loadu_si128((const __m128i *)(in + 8)), 1);
        return _mm256_or_si256(_mm256_shuffle_epi8(pixels, shuffle), _mm256_set1_epi32(0x00FF0000));
    }
}

// An unrotated walk reads one history row per output row, through the
// same source columns on every row: the columns are found once per frame
// (through the wrap table, as the walk's per-pixel form does), and with
// them each group's window and picks.
void planUnrotated(const WarpWalk32 &walk, const WarpGatherSource<uint16_t> &history, uint32_t *columns,
                   GroupWindow *windows) {
    const int width = history.width;
    for (int x = 0; x < width; ++x)
        columns[x] = history.wrapColumn[wrapTableSlot(walk.originX + (uint32_t)x * walk.stepColX)];
    for (int g = 0; g < width / 8; ++g) {
        GroupWindow &window = windows[g];
        for (int lane = 0; lane < 2; ++lane) {
            const uint32_t *lanePixels = columns + 8 * g + 4 * lane;
            const uint32_t low = *std::min_element(lanePixels, lanePixels + 4);
            const uint32_t high = *std::max_element(lanePixels, lanePixels + 4);
            if (high - low > 7 || low + 8 > (uint32_t)width) {
                window.first[0] = -1;
                break;
            }
            window.first[lane] = (int32_t)low;
            for (int p = 0; p < 4; ++p) {
                uint8_t *at = window.pick + 16 * lane + 4 * p;
                const int offset = (int)(lanePixels[p] - low);
                at[0] = (uint8_t)(2 * offset);
                at[1] = 0x80;
                at[2] = (uint8_t)(2 * offset + 1);
                at[3] = 0x80;
            }
        }
    }
}

// Group g's warped samples from history row `row` as 16-bit lanes {value,
// alpha}: from the lanes' windows, one load each, or else gathered by the
// columns (4-byte reads at 2-byte steps: the spare sample after the plane
// keeps the last inside it; each read's low half is its sample).
__attribute__((target("avx2"))) inline __m256i rowSamples(const uint16_t *row, const uint32_t *columns,
                                                          const GroupWindow &window) {
    if (window.first[0] >= 0) {
        const __m256i samples = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128((const __m128i *)(row + window.first[0]))),
            _mm_loadu_si128((const __m128i *)(row + window.first[1])), 1);
        return _mm256_shuffle_epi8(samples, _mm256_loadu_si256((const __m256i *)window.pick));
    }
    const __m256i words =
        _mm256_i32gather_epi32((const int *)(const void *)row, _mm256_loadu_si256((const __m256i *)columns), 2);
    const __m256i spread = _mm256_setr_epi32((int32_t)0x80018000, (int32_t)0x80058004, (int32_t)0x80098008,
                                             (int32_t)0x800D800C, (int32_t)0x80018000, (int32_t)0x80058004,
                                             (int32_t)0x80098008, (int32_t)0x800D800C);
    return _mm256_shuffle_epi8(words, spread);
}

// One channel's groups of a chunk, blended with the input into the work
// plane: the warped samples from the history row through the frame's
// columns and windows (unrotated walks), or from those gathered into
// `warped`. The input's next row (`rowBytes` on) is asked for ahead of
// its turn: the pass is otherwise held up waiting for it.
template <int bytesPerPixel>
__attribute__((target("avx2"))) void rowGroupsAvx2(const ChannelSetup &channel, int c, const uint16_t *row,
                                                   const uint32_t *columns, const GroupWindow *windows,
                                                   const uint8_t *in, size_t rowBytes, ChannelSample *work,
                                                   int groups) {
    const ChannelLanes lanes = channelLanes(channel.weights);
    const __m256i shuffle = incomingShuffle<bytesPerPixel>(c);
    uint16_t *to = (uint16_t *)(void *)work;
    int g = 0;
    for (; g + 2 <= groups; g += 2) {
        _mm_prefetch((const char *)(in + rowBytes + 8 * g * bytesPerPixel), _MM_HINT_T0);
        const __m256i h0 = rowSamples(row, columns + 8 * g, windows[g]);
        const __m256i h1 = rowSamples(row, columns + 8 * g + 8, windows[g + 1]);
        const __m256i i0 = incomingLanes<bytesPerPixel>(in + 8 * g * bytesPerPixel, shuffle);
        const __m256i i1 = incomingLanes<bytesPerPixel>(in + (8 * g + 8) * bytesPerPixel, shuffle);
        storeSamplePair(blendLanes(h0, i0, lanes), blendLanes(h1, i1, lanes), to + 8 * g);
    }
    if (g < groups) {
        const __m256i i = incomingLanes<bytesPerPixel>(in + 8 * g * bytesPerPixel, shuffle);
        storeSamples(blendLanes(rowSamples(row, columns + 8 * g, windows[g]), i, lanes), to + 8 * g);
    }
}

template <int bytesPerPixel>
__attribute__((target("avx2"))) void gatheredGroupsAvx2(const ChannelSetup &channel, int c, const uint16_t *warped,
                                                        const uint8_t *in, size_t rowBytes, ChannelSample *work,
                                                        int groups) {
    const ChannelLanes lanes = channelLanes(channel.weights);
    const __m256i shuffle = incomingShuffle<bytesPerPixel>(c);
    uint16_t *to = (uint16_t *)(void *)work;
    for (int g = 0; g < groups; ++g) {
        _mm_prefetch((const char *)(in + rowBytes + 8 * g * bytesPerPixel), _MM_HINT_T0);
        const __m256i h = _mm256_cvtepu8_epi16(_mm_loadu_si128((const __m128i *)(warped + 8 * g)));
        const __m256i i = incomingLanes<bytesPerPixel>(in + 8 * g * bytesPerPixel, shuffle);
        storeSamples(blendLanes(h, i, lanes), to + 8 * g);
    }
}

// Eight output pixels from the three channels' samples: bytes 0, 1, 2 the
// blue, green and red values, byte 3 (4-byte pixels) the largest alpha.
template <int bytesPerPixel>
__attribute__((target("avx2"))) void combineGroupsAvx2(const ChannelSample *red, const ChannelSample *green,
                                                       const ChannelSample *blue, uint8_t *out, int groups) {
    const __m128i valueByte = _mm_set1_epi16(0x00FF);
    const __m128i threeBytes = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -128, -128, -128, -128);
    for (int g = 0; g < groups; ++g) {
        const __m128i r = _mm_loadu_si128((const __m128i *)(red + 8 * g));
        const __m128i gr = _mm_loadu_si128((const __m128i *)(green + 8 * g));
        const __m128i b = _mm_loadu_si128((const __m128i *)(blue + 8 * g));
        const __m128i blueGreen = _mm_or_si128(_mm_and_si128(b, valueByte), _mm_slli_epi16(gr, 8));
        const __m128i alpha = _mm_max_epu8(_mm_max_epu8(r, gr), b);
        const __m128i redAlpha = _mm_or_si128(_mm_and_si128(r, valueByte), _mm_andnot_si128(valueByte, alpha));
        const __m128i low = _mm_unpacklo_epi16(blueGreen, redAlpha), high = _mm_unpackhi_epi16(blueGreen, redAlpha);
        uint8_t *at = out + 8 * g * bytesPerPixel;
        if constexpr (bytesPerPixel == 4) {
            _mm_storeu_si128((__m128i *)at, low);
            _mm_storeu_si128((__m128i *)(at + 16), high);
        } else {
            const __m128i first = _mm_shuffle_epi8(low, threeBytes), second = _mm_shuffle_epi8(high, threeBytes);
            _mm_storeu_si128((__m128i *)at, _mm_or_si128(first, _mm_slli_si128(second, 12)));
            _mm_storel_epi64((__m128i *)(at + 16), _mm_srli_si128(second, 4));
        }
    }
}

// A chunk's groups of eight pixels, channel by channel, then the output.
// The last n % 8 pixels' warped samples are left in `warped`. Returns the
// pixels done.
template <int bytesPerPixel>
int prismGroupsAvx2(const PrismRows &job, const uint32_t *accX, const uint32_t *accY,
                    uint16_t (*warped)[pixelsPerChunk], size_t x, size_t first, int n) {
    const int groups = n / 8;
    const uint8_t *in = job.input + first * bytesPerPixel;
    const size_t rowBytes = (size_t)job.width * bytesPerPixel;
    for (int c = 0; c < prismChannels; ++c) {
        const ChannelSetup &channel = job.channel[c];
        if (!channel.blend) continue;
        if (channel.rowColumns) {
            const WarpGatherSource<uint16_t> &history = channel.history;
            const size_t rowIndex = history.wrapRow[wrapTableSlot(accY[c])];
            const uint16_t *row = history.samples + rowIndex * (size_t)job.width;
            const uint32_t *columns = channel.rowColumns + x;
            rowGroupsAvx2<bytesPerPixel>(channel, c, row, columns, channel.groupWindows + x / 8, in, rowBytes,
                                         channel.work + first, groups);
            for (int k = 8 * groups; k < n; ++k) std::memcpy(warped[c] + k, row + columns[k], 2);
        } else {
            const WarpWalk32 &walk = channel.walk;
            gatherWarpedRow(channel.history, accX[c], accY[c], walk.stepColX, walk.stepColY, n, warped[c]);
            gatheredGroupsAvx2<bytesPerPixel>(channel, c, warped[c], in, rowBytes, channel.work + first, groups);
        }
    }
    combineGroupsAvx2<bytesPerPixel>(job.channel[0].result + first, job.channel[1].result + first,
                                     job.channel[2].result + first, job.output + first * bytesPerPixel, groups);
    return 8 * groups;
}

#endif

template <int bytesPerPixel> void prismRows(const PrismRows &job, int rowBegin, int rowEnd) {
    const size_t width = (size_t)job.width;
    alignas(64) uint16_t warped[prismChannels][pixelsPerChunk];
    alignas(64) uint8_t incoming[pixelsPerChunk * 2];
    for (int row = rowBegin; row < rowEnd; ++row) {
        uint32_t accX[prismChannels], accY[prismChannels];
        for (int c = 0; c < prismChannels; ++c) {
            const WarpWalk32 &walk = job.channel[c].walk;
            accX[c] = walkAccumulator(walk.originX, walk.stepRowX, walk.stepColX, row, 0);
            accY[c] = walkAccumulator(walk.originY, walk.stepRowY, walk.stepColY, row, 0);
        }
        for (size_t x = 0; x < width; x += pixelsPerChunk) {
            const int n = (int)std::min<size_t>(pixelsPerChunk, width - x);
            const size_t first = (size_t)row * width + x;
            int done = 0;
#ifdef ECHO_PRISM_AVX2
            if (vectorLevel() >= VectorLevel::avx2)
                done = prismGroupsAvx2<bytesPerPixel>(job, accX, accY, warped, x, first, n);
            else
#endif
                for (int c = 0; c < prismChannels; ++c) {
                    const ChannelSetup &channel = job.channel[c];
                    if (!channel.blend) continue;
                    const WarpWalk32 &walk = channel.walk;
                    gatherWarpedRow(channel.history, accX[c], accY[c], walk.stepColX, walk.stepColY, n, warped[c]);
                }
            const uint8_t *in = job.input + (first + done) * bytesPerPixel;
            const int rest = n - done;
            for (int c = 0; c < prismChannels; ++c) {
                const ChannelSetup &channel = job.channel[c];
                if (!channel.blend) continue;
                incomingSamples<bytesPerPixel>(in, c, rest, incoming);
                channel.blend((const uint8_t *)(warped[c] + done), incoming, incoming,
                              (uint8_t *)(channel.work + first + done), 2 * rest, channel.gains);
                accX[c] += (uint32_t)n * channel.walk.stepColX;
                accY[c] += (uint32_t)n * channel.walk.stepColY;
            }
            combinePixels<bytesPerPixel>(job.channel[0].result + first + done, job.channel[1].result + first + done,
                                         job.channel[2].result + first + done,
                                         job.output + (first + done) * bytesPerPixel, rest);
        }
    }
}

// The channel's per-frame values. The wobble toggles even when the channel
// is frozen.
ChannelSetup setUpChannel(PluginInstance *instance, EchoPrismInstance *effect, int c, bool processAlpha) {
    auto param = [instance, c](int kind) { return paramValue(instance, prismParameterIndex(kind, c)); };
    const int width = instanceWidth(instance), height = instanceHeight(instance);
    ChannelSetup channel = {};
    const int feedAmount = feedAmountOf(param(prismFeed));
    const float sX = feedbackScaleOf(param(prismScaleX), echoPrismScaleSpan);
    const float sY = feedbackScaleOf(param(prismScaleY), echoPrismScaleSpan);
    const float angle = feedbackAngleOf(param(prismRotation), instance->fVideoInfo.Orientation);
    const float ox = param(prismOffsetX) * (float)width;
    const float oy = param(prismOffsetY) * (float)height;
    const int wobble = toggleWobble(effect->wobbleState[c], param(prismWobble));
    channel.walk = feedbackWalk(sX, sY, angle, ox, oy, wobble, width, height);

    const int addK = gainFactorOf(param(prismAddMul));
    const int subK = gainFactorOf(param(prismSubMul));
    channel.gains = {feedAmount, (addK * feedAmount) >> 8, (subK * feedAmount) >> 8};
    const FeedbackBlend blend = feedbackBlendOf(blendModeIndexOf(param(prismBlendMode)));
    channel.blend = blendBytesKernel(blend, 2, processAlpha);
    const int rising = blend == FeedbackBlend::gainAddSub ? channel.gains.addGain : feedAmount;
    const int other = blend == FeedbackBlend::gainAddSub ? channel.gains.subGain : feedAmount;
    channel.weights = {{(int16_t)rising, (int16_t)(processAlpha ? rising : 256)},
                       {(int16_t)other, (int16_t)(processAlpha ? other : 256)}};
    channel.history = {(const uint16_t *)(const void *)effect->channelHistory[c], width, height, effect->wrapTables,
                       effect->wrapTables + kWrapTableEntries, WrapRule::subtract};
    channel.work = effect->channelWork[c];
    channel.result = channel.blend ? channel.work : effect->channelHistory[c];
#ifdef ECHO_PRISM_AVX2
    // Unrotated: no step moves the column along a column of pixels, nor
    // the row along a row of pixels.
    if (channel.blend && vectorLevel() >= VectorLevel::avx2 && channel.walk.stepRowX == 0 && channel.walk.stepColY == 0) {
        planUnrotated(channel.walk, channel.history, effect->rowColumns[c], effect->groupWindows[c]);
        channel.rowColumns = effect->rowColumns[c];
        channel.groupWindows = effect->groupWindows[c];
    }
#endif
    return channel;
}

}  // namespace

uint32_t echoPrismCreate(PluginInstance *instance) {
    EchoPrismInstance *effect = effectOf<EchoPrismInstance>(instance);
    const int width = instanceWidth(instance), height = instanceHeight(instance);
    const size_t samples = frameBytes(width, height, 1);
    if (samples == 0) return FF_FAIL;
    for (int c = 0; c < prismChannels; ++c) {
        // One spare sample after each plane, for the gather's 4-byte reads.
        effect->channelHistory[c] = (ChannelSample *)allocZeroed(samples + 1, sizeof(ChannelSample));
        effect->channelWork[c] = (ChannelSample *)allocZeroed(samples + 1, sizeof(ChannelSample));
        effect->wobbleState[c] = 0;
        effect->rowColumns[c] = (uint32_t *)allocZeroed((size_t)width, sizeof(uint32_t));
        effect->groupWindows[c] = (GroupWindow *)allocZeroed((size_t)width / 8 + 1, sizeof(GroupWindow));
        if (!effect->channelHistory[c] || !effect->channelWork[c] || !effect->rowColumns[c] ||
            !effect->groupWindows[c])
            return FF_FAIL;
    }
    effect->wrapTables = (uint32_t *)allocZeroed(2 * kWrapTableEntries, sizeof(uint32_t));
    if (!effect->wrapTables) return FF_FAIL;
    fillWrapTable(effect->wrapTables, WrapRule::subtract, width);
    fillWrapTable(effect->wrapTables + kWrapTableEntries, WrapRule::subtract, height);
    return FF_SUCCESS;
}

void echoPrismRelease(PluginInstance *instance) {
    EchoPrismInstance *effect = effectOf<EchoPrismInstance>(instance);
    if (!effect) return;
    for (int c = 0; c < prismChannels; ++c) {
        freeBuffer(effect->channelHistory[c]);
        effect->channelHistory[c] = nullptr;
        freeBuffer(effect->channelWork[c]);
        effect->channelWork[c] = nullptr;
        freeBuffer(effect->rowColumns[c]);
        effect->rowColumns[c] = nullptr;
        freeBuffer(effect->groupWindows[c]);
        effect->groupWindows[c] = nullptr;
    }
    freeBuffer(effect->wrapTables);
    effect->wrapTables = nullptr;
}

uint32_t echoPrismProcessFrame(PluginInstance *instance, MultiFrame *frames) {
    EchoPrismInstance *effect = effectOf<EchoPrismInstance>(instance);
    const FrameRecord *input = frames->inputs[0];
    FrameRecord *output = frames->outputs[0];
    const int bytesPerPixel = input->bytesPerPixel;
    // The pixel size comes from input record 0; a host frame set (code 16)
    // could carry another size, or an output record of another size, and
    // the passes would then run past a buffer.
    if (!frameRecordsMatchInstance(instance, frames)) return FF_FAIL;

    const bool processAlpha = bytesPerPixel == 4 && paramValue(instance, prismProcessAlpha) > 0.0f;
    PrismRows job = {};
    job.input = input->data;
    job.output = output->data;
    job.width = instanceWidth(instance);
    for (int c = 0; c < prismChannels; ++c) job.channel[c] = setUpChannel(instance, effect, c, processAlpha);

    const auto rows = bytesPerPixel == 4 ? prismRows<4> : prismRows<3>;
    runRowBlocks(instanceHeight(instance), [&job, rows](int rowBegin, int rowEnd) { rows(job, rowBegin, rowEnd); });

    for (int c = 0; c < prismChannels; ++c)
        if (job.channel[c].blend) std::swap(effect->channelHistory[c], effect->channelWork[c]);
    return FF_SUCCESS;
}
