// Television scan noise. Reads top-down: parameter mapping and band
// geometry, the row kernels (band gain, gain with pixel noise, retrace
// bar), the frame function, and the work frame's set-up and release.
//
// Draws come from the framework's generator (0..32767, state per thread).
// With pixel noise the band pass is serial and draws in a fixed order:
// band 0's gain, one draw per pixel of each of band 0's rows inside the
// frame, band 1's gain, and so on. A row shared by two bands is visited,
// and drawn for, by both; only the higher band's values are kept.
#include "effects/overlay/scan_noise.h"

#include "framework/parallel.h"
#include "framework/row_blocks.h"

namespace {

enum {
    paramFxAmount = 0,
    paramGridCountY = 1,
    paramLineMul1 = 2,
    paramLineMul2 = 3,
    paramPixRandMul = 4,
    paramFieldY = 5,
    paramFieldSizeY = 6,
    paramFieldColBlend = 7,
    paramFieldColVal = 8,
    kParamCount = 9,
};

inline uint8_t clampByte(int value) { return (uint8_t)(value < 0 ? 0 : (value > 255 ? 255 : value)); }

// Colour bytes scaled by the gain (256 is unity; the shift floors, so a
// negative gain gives 0); alpha from the input, which is the same as
// scaling it by 256. With gain = 256 q + r, (b gain) >> 8 is
// b q + (b r) >> 8 exactly, which stays within 16 bits for the gains the
// parameters give (|gain| < 2048), so the loop runs in 16-bit lanes.
template <int BPP>
void gainRow(const uint8_t *in, uint8_t *out, int width, int gain) {
    const auto scale = [gain](const uint8_t *from, uint8_t *to, size_t bytes) {
        if (gain <= 0) {
            for (size_t i = 0; i < bytes; i++) to[i] = 0;
            return;
        }
        if (gain >= 32768) {  // out of the parameters' reach; kept exact
            for (size_t i = 0; i < bytes; i++) to[i] = clampByte((int)(((int64_t)from[i] * gain) >> 8));
            return;
        }
        const uint16_t q = (uint16_t)(gain >> 8), r = (uint16_t)(gain & 255);
        for (size_t i = 0; i < bytes; i++) {
            const uint16_t b = from[i];
            const uint16_t v = (uint16_t)(b * q + (uint16_t)((uint16_t)(b * r) >> 8));
            to[i] = (uint8_t)(v > 255 ? 255 : v);
        }
    };
    if (BPP == 3)
        scale(in, out, (size_t)width * 3);
    else
        overRowKeepingAlpha(in, out, width, scale);
}

// As gainRow, then one draw per pixel, in pixel order, scales its colour
// bytes by a factor from 256 - depth to 256 (out of 256). A chunk's draws
// are taken first and then applied, which keeps their order.
constexpr int kNoiseChunk = 512;

template <int BPP>
void gainNoiseRow(const uint8_t *in, uint8_t *out, int width, int gain, int depth) {
    int factor[kNoiseChunk];
    for (int chunk = 0; chunk < width; chunk += kNoiseChunk) {
        const int count = width - chunk < kNoiseChunk ? width - chunk : kNoiseChunk;
        randomDraws(factor, (size_t)count);
        for (int q = 0; q < count; q++) factor[q] = factor[q] * depth / 32767 - depth + 256;
        for (int q = 0; q < count; q++, in += BPP, out += BPP) {
            const uint8_t alpha = BPP == 4 ? in[3] : 0;
            const int c0 = clampByte((in[0] * gain) >> 8);
            const int c1 = clampByte((in[1] * gain) >> 8);
            const int c2 = clampByte((in[2] * gain) >> 8);
            out[0] = (uint8_t)((c0 * factor[q]) >> 8);
            out[1] = (uint8_t)((c1 * factor[q]) >> 8);
            out[2] = (uint8_t)((c2 * factor[q]) >> 8);
            if (BPP == 4) out[3] = alpha;
        }
    }
}

// A visit whose values the next band overwrites: its draws still count.
void skipNoiseRow(int width) {
    int unused[kNoiseChunk];
    for (int chunk = 0; chunk < width; chunk += kNoiseChunk)
        randomDraws(unused, (size_t)(width - chunk < kNoiseChunk ? width - chunk : kNoiseChunk));
}

// Bar rows: colour bytes pulled toward the grey `value`, keeping
// `blend` / 256 of the picture (the signed step floors); alpha untouched.
// The result lies between `value` and the byte, so it needs no clamp.
// The floored signed step, in 16-bit lanes: above `value` it is
// (blend d) >> 8, below it -((blend d + 255) >> 8), with d = |byte - value|.
template <int BPP>
void barRow(uint8_t *row, int width, int blend, int value) {
    const uint16_t b16 = (uint16_t)blend, v16 = (uint16_t)value;
    const auto pull = [b16, v16](const uint8_t *from, uint8_t *to, size_t bytes) {
        for (size_t i = 0; i < bytes; i++) {
            const uint16_t c = from[i];
            const bool above = c >= v16;
            const uint16_t d = (uint16_t)(above ? c - v16 : v16 - c);
            const uint16_t product = (uint16_t)(b16 * d);
            to[i] = (uint8_t)(above ? v16 + (product >> 8) : v16 - (uint16_t)((uint16_t)(product + 255u) >> 8));
        }
    };
    if (BPP == 3)
        pull(row, row, (size_t)width * 3);
    else
        overRowKeepingAlpha(row, row, width, pull);
}

// Rows of the retrace bar, [first, end); empty when the bar is off the frame.
struct BarRows {
    int64_t first, end;
    bool covers(int64_t y) const { return y >= first && y < end; }
};

struct ScanPassContext {
    const ScanNoiseFrame *frame;
    int *rowGains;  // H entries
    const uint8_t *input;
    uint8_t *picture;  // the work frame, or output record 0 at full wet
    int width, height;
    size_t rowBytes;
    BarRows bar;
};

// Every picture row is written by exactly one band; the bar is laid over
// it right away, while the row is still in cache.
template <int BPP>
void finishRow(const ScanPassContext &c, int64_t y) {
    if (c.bar.covers(y)) barRow<BPP>(c.picture + (size_t)y * c.rowBytes, c.width, c.frame->barBlend, c.frame->barValue);
}

template <int BPP>
void bandPassParallel(const ScanPassContext &c) {
    const ScanNoiseFrame &f = *c.frame;
    // The gains first, in a static split: each member of a fixed team
    // draws the gains of a run of neighbouring bands, in increasing order,
    // from its own generator. The bands' kept rows tile the frame, so each
    // row takes exactly one band's gain.
    parallelTeam(parallelThreads(), [&](int member, int members) {
        long long begin, end;
        staticShare(f.bandCount, member, members, &begin, &end);
        for (int64_t band = begin; band < end; band++) {
            const int gain = bandGain(f, band, randomDraw());
            const int64_t keptEnd = bandKeptEnd(f, band, c.height);
            for (int64_t y = bandTop(f, band); y < keptEnd; y++) c.rowGains[y] = gain;
        }
    });
    // Then the rows, a block at a time on whichever thread is free; the bar
    // is laid over a row right away, while it is still in cache.
    parallelFor(rowBlockCount(c.height), 0, [&](int block) {
        for (int y = rowBlockBegin(block); y < rowBlockEnd(block, c.height); y++) {
            gainRow<BPP>(c.input + (size_t)y * c.rowBytes, c.picture + (size_t)y * c.rowBytes, c.width,
                         c.rowGains[y]);
            finishRow<BPP>(c, y);
        }
    });
}

template <int BPP>
void bandPassWithNoise(const ScanPassContext &c) {
    const ScanNoiseFrame &f = *c.frame;
    for (int64_t band = 0; band < f.bandCount; band++) {
        const int gain = bandGain(f, band, randomDraw());
        const int64_t top = bandTop(f, band);
        const int64_t keptEnd = bandKeptEnd(f, band, c.height);
        const int64_t visitEnd = top + f.bandRows < c.height ? top + f.bandRows : c.height;
        for (int64_t y = top; y < visitEnd; y++) {
            if (y < keptEnd) {
                gainNoiseRow<BPP>(c.input + (size_t)y * c.rowBytes, c.picture + (size_t)y * c.rowBytes, c.width,
                                  gain, f.noiseDepth);
                finishRow<BPP>(c, y);
            } else
                skipNoiseRow(c.width);
        }
    }
}

BarRows barRows(const ScanNoiseFrame &f, int height, uint32_t orientation) {
    const int64_t start = barStart(f, height, orientation);
    BarRows rows;
    rows.first = start + 1 > 0 ? start + 1 : 0;
    rows.end = start + f.barHeight < height ? start + f.barHeight : height;
    return rows;
}

template <int BPP>
void renderScanNoise(const ScanPassContext &c) {
    if (c.frame->noiseDepth == 0)
        bandPassParallel<BPP>(c);
    else
        bandPassWithNoise<BPP>(c);
}

}  // namespace

ScanNoiseFrame scanNoiseFrame(const float *values, int height) {
    ScanNoiseFrame f;
    f.mixAmount = (int)(values[paramFxAmount] * 255.0f);
    int64_t bands = (int64_t)((float)(height - 1) * values[paramGridCountY] + 1.0f);
    f.bandCount = bands < 1 ? 1 : (bands > height ? height : bands);
    // Base gains in double: single precision gives -1024 for tiny values.
    f.lineGain1 = (int)(((double)values[paramLineMul1] - 0.5) * 2048.0);
    f.lineGain2 = (int)(((double)values[paramLineMul2] - 0.5) * 2048.0);
    f.gainSpread = (f.lineGain2 - f.lineGain1) >> 2;  // floors when negative
    f.noiseDepth = (int)(values[paramPixRandMul] * 128.0f);
    f.fieldY = values[paramFieldY];
    f.barHeight = (int)((float)height * values[paramFieldSizeY]);
    f.barBlend = (int)(values[paramFieldColBlend] * 255.0f);
    f.barValue = (int)(values[paramFieldColVal] * 255.0f);
    const int64_t heightFixed = (int64_t)height * 256;
    f.bandStep = (heightFixed + f.bandCount - 1) / f.bandCount;
    f.bandRows = (f.bandStep >> 8) + 1;
    return f;
}

int64_t bandTop(const ScanNoiseFrame &f, int64_t band) { return (band * f.bandStep) >> 8; }

int64_t bandKeptEnd(const ScanNoiseFrame &f, int64_t band, int height) {
    const int64_t end = band + 1 < f.bandCount ? bandTop(f, band + 1) : bandTop(f, band) + f.bandRows;
    return end < height ? end : height;
}

int bandGain(const ScanNoiseFrame &f, int64_t band, int r) {
    return r * f.gainSpread / 32767 + ((band & 1) ? f.lineGain2 : f.lineGain1);
}

int64_t barStart(const ScanNoiseFrame &f, int height, uint32_t orientation) {
    const float span = (float)((int64_t)height + f.barHeight);
    if (orientation == 2) return (int64_t)(f.fieldY * span) - f.barHeight;
    return (int64_t)((1.0f - f.fieldY) * span);
}

uint32_t tubeNoiseProcessFrame(PluginInstance *instance, MultiFrame *frames) {
    TubeNoiseInstance *noise = effectOf<TubeNoiseInstance>(instance);
    // The work frame has the instance's format; records of another pixel
    // size would be read or written past their ends.
    if (!frameRecordsMatchInstance(instance, frames)) return FF_FAIL;
    const FrameRecord *input = frames->inputs[0];
    FrameRecord *output = frames->outputs[0];
    const int width = instanceWidth(instance);
    const int height = instanceHeight(instance);
    const int bytesPerPixel = input->bytesPerPixel;

    float values[kParamCount];
    for (int p = 0; p < kParamCount; p++) values[p] = paramValue(instance, p);
    const ScanNoiseFrame frame = scanNoiseFrame(values, height);

    // At amount 255 the mix gives the work frame's colour bytes and the
    // input's alpha: build the picture straight into the output.
    const bool fullWet = frame.mixAmount == 255;
    ScanPassContext context;
    context.frame = &frame;
    context.rowGains = noise->rowGains;
    context.input = input->data;
    context.picture = fullWet ? output->data : noise->workFrame;
    context.width = width;
    context.height = height;
    context.rowBytes = (size_t)width * (size_t)bytesPerPixel;
    context.bar = barRows(frame, height, instance->fVideoInfo.Orientation);
    if (bytesPerPixel == 4)
        renderScanNoise<4>(context);
    else
        renderScanNoise<3>(context);

    if (!fullWet)
        fxMix(FxMixForm::standard, output->data, input->data, noise->workFrame, width, height, bytesPerPixel,
              frame.mixAmount, 1, alphaOver, alphaPlus, 1);
    return FF_SUCCESS;
}

uint32_t tubeNoiseCreate(PluginInstance *instance) {
    TubeNoiseInstance *noise = effectOf<TubeNoiseInstance>(instance);
    const size_t bytes = frameBytes(instanceWidth(instance), instanceHeight(instance), instanceBytesPerPixel(instance));
    if (bytes == 0) return FF_FAIL;
    noise->workFrame = (uint8_t *)allocZeroed(bytes, 1);
    noise->rowGains = (int *)allocZeroed((size_t)instanceHeight(instance), sizeof(int));
    return noise->workFrame && noise->rowGains ? FF_SUCCESS : FF_FAIL;
}

void tubeNoiseRelease(PluginInstance *instance) {
    TubeNoiseInstance *noise = effectOf<TubeNoiseInstance>(instance);
    freeBuffer(noise->workFrame);
    noise->workFrame = nullptr;
    freeBuffer(noise->rowGains);
    noise->rowGains = nullptr;
}
