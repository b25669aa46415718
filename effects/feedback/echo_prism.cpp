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
#include "effects/feedback/echo_prism.h"

#include "effects/feedback/feedback_blend.h"
#include "effects/sampling/warp_gather.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

namespace {

struct ChannelSetup {
    BlendBytesKernel blend;         // null while the channel is frozen
    FeedbackGains gains;
    WarpWalk32 walk;
    WarpGatherSource<uint16_t> history;  // the history plane, read through the walk
    ChannelSample *work;            // written by the blend
    const ChannelSample *result;    // the plane the output shows
};

struct PrismRows {
    const uint8_t *input;
    uint8_t *output;
    int width;
    ChannelSetup channel[prismChannels];
};

// Pixels are taken in chunks: per active channel the chunk's warped samples
// are gathered through the walk and its incoming samples taken from the
// input, then blended as one run of bytes; then the chunk's output pixels
// are put together.
constexpr int pixelsPerChunk = 1024;

// Channel c reads byte 2 - c of each pixel (B, G, R, A). The incoming
// alpha is the input's, or opaque for 3-byte pixels; without "Process
// Alpha" it is also the sample's alpha. The pixel size and the channel are
// constants so that the byte reads form one group the compiler vectorises.
template <int bytesPerPixel, int c>
ORV_VECTOR_CLONES void incomingChannel(const uint8_t *__restrict in, int n, uint8_t *__restrict incoming) {
    for (int k = 0; k < n; ++k) {
        incoming[2 * k] = in[bytesPerPixel * k + 2 - c];
        incoming[2 * k + 1] = bytesPerPixel == 4 ? in[bytesPerPixel * k + 3] : 255;
    }
}

template <int bytesPerPixel>
inline void incomingSamples(const uint8_t *__restrict in, int c, int n, uint8_t *__restrict incoming) {
    if (c == 0)
        incomingChannel<bytesPerPixel, 0>(in, n, incoming);
    else if (c == 1)
        incomingChannel<bytesPerPixel, 1>(in, n, incoming);
    else
        incomingChannel<bytesPerPixel, 2>(in, n, incoming);
}

// Output byte 2 - c from channel c; with 4-byte pixels the alpha is the
// largest of the three channels' alphas. On little-endian machines a
// 4-byte pixel is put together as one word, {value, alpha} samples being
// value | alpha << 8, which the compiler vectorises.
ORV_VECTOR_CLONES void combinePixelWords(const ChannelSample *__restrict red, const ChannelSample *__restrict green,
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
ORV_VECTOR_CLONES void combinePixels3(const ChannelSample *__restrict red, const ChannelSample *__restrict green,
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
        combinePixels3(red, green, blue, out, n);
    } else if constexpr (std::endian::native == std::endian::little) {
        combinePixelWords(red, green, blue, out, n);
    } else {
        for (int k = 0; k < n; ++k) {
            out[4 * k] = blue[k].value;
            out[4 * k + 1] = green[k].value;
            out[4 * k + 2] = red[k].value;
            out[4 * k + 3] = std::max(red[k].alpha, std::max(green[k].alpha, blue[k].alpha));
        }
    }
}

template <int bytesPerPixel> void prismRows(const PrismRows &job, int rowBegin, int rowEnd) {
    const size_t width = (size_t)job.width;
    alignas(64) uint16_t warped[pixelsPerChunk];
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
            const uint8_t *in = job.input + first * bytesPerPixel;
            for (int c = 0; c < prismChannels; ++c) {
                const ChannelSetup &channel = job.channel[c];
                if (!channel.blend) continue;
                const WarpWalk32 &walk = channel.walk;
                gatherWarpedRow(channel.history, accX[c], accY[c], walk.stepColX, walk.stepColY, n, warped);
                accX[c] += (uint32_t)n * walk.stepColX;
                accY[c] += (uint32_t)n * walk.stepColY;
                incomingSamples<bytesPerPixel>(in, c, n, incoming);
                channel.blend((const uint8_t *)warped, incoming, incoming, (uint8_t *)(channel.work + first), 2 * n, channel.gains);
            }
            combinePixels<bytesPerPixel>(job.channel[0].result + first, job.channel[1].result + first,
                                         job.channel[2].result + first, job.output + first * bytesPerPixel, n);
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
    channel.blend = blendBytesKernel(feedbackBlendOf(blendModeIndexOf(param(prismBlendMode))), 2, processAlpha);
    channel.history = {(const uint16_t *)(const void *)effect->channelHistory[c], width, height, effect->wrapTables,
                       effect->wrapTables + kWrapTableEntries, WrapRule::subtract};
    channel.work = effect->channelWork[c];
    channel.result = channel.blend ? channel.work : effect->channelHistory[c];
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
        if (!effect->channelHistory[c] || !effect->channelWork[c]) return FF_FAIL;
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
