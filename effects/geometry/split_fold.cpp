// Split-line mirror. Of the two sides of the split column and of the split
// row, the side with fewer pixels shows the other side mirrored about the
// split; the result is mixed with the input by "FX Amount" through the atop
// form, so the output keeps the input's alpha.
#include "effects/geometry/split_fold.h"

#include "framework/parallel.h"
#include "framework/row_blocks.h"
#include "framework/vector_clones.h"

#include <cstddef>
#include <cstring>

namespace {

enum { paramSplitX = 0, paramSplitY = 1, paramFxAmount = 3 };

// Pixels per thread (about half a millisecond each) for copies with the
// atop mix, at some 2 ns a pixel. Mirrored row copies are memory-bound and
// take the framework's thread count for copies.
constexpr size_t kMixPixelsPerThread = 250000;

// Byte 3 of every 4-byte pixel, in memory order.
inline uint32_t alphaByteOfWord() {
    const uint8_t bytes[4] = {0, 0, 0, 0xFF};
    uint32_t word;
    std::memcpy(&word, bytes, 4);
    return word;
}

inline uint32_t pixelWord(const uint8_t *p) {
    uint32_t word;
    std::memcpy(&word, p, 4);
    return word;
}

// Pixel p of `out` is pixel -p of `first`: a run read right to left.
ORV_VECTOR_KERNEL void mirroredPixels(uint8_t *__restrict out, const uint8_t *__restrict first, int pixels) {
    for (int p = 0; p < pixels; p++) {
        const uint32_t word = pixelWord(first - (ptrdiff_t)p * 4);
        std::memcpy(out + (size_t)p * 4, &word, 4);
    }
}

// The colour bytes of `colour` with byte 3 of `alpha`, pixel by pixel.
ORV_VECTOR_KERNEL void colourWithAlpha(uint8_t *__restrict out, const uint8_t *__restrict colour,
                                       const uint8_t *__restrict alpha, int pixels) {
    const uint32_t alphaByte = alphaByteOfWord();
    for (int p = 0; p < pixels; p++) {
        const uint32_t word =
            (pixelWord(colour + (size_t)p * 4) & ~alphaByte) | (pixelWord(alpha + (size_t)p * 4) & alphaByte);
        std::memcpy(out + (size_t)p * 4, &word, 4);
    }
}

// The same with the colour run read right to left from `first`.
ORV_VECTOR_KERNEL void mirroredColourWithAlpha(uint8_t *__restrict out, const uint8_t *__restrict first,
                                               const uint8_t *__restrict alpha, int pixels) {
    const uint32_t alphaByte = alphaByteOfWord();
    for (int p = 0; p < pixels; p++) {
        const uint32_t word =
            (pixelWord(first - (ptrdiff_t)p * 4) & ~alphaByte) | (pixelWord(alpha + (size_t)p * 4) & alphaByte);
        std::memcpy(out + (size_t)p * 4, &word, 4);
    }
}

// The row walk of the mirror. INPUT_ALPHA: byte 3 of every pixel is the
// input's own pixel's, as the mix at the full amount leaves it; a straight
// run of a row that is not mirrored is then the input itself, a plain copy.
template <bool INPUT_ALPHA>
void foldRows(const SplitFoldSides &sides, const uint8_t *input, uint8_t *out, int width, int rowBegin, int rowEnd) {
    const int c = sides.splitColumn;
    const int r = sides.splitRow;
    const size_t rowBytes = (size_t)width * 4;
    // The mirrored columns are one run, the straight ones the other.
    const int mirroredBegin = sides.mirrorLeft ? 0 : c;
    const int mirroredEnd = sides.mirrorLeft ? c : width;
    const int straightBegin = sides.mirrorLeft ? c : 0;
    const int straightEnd = sides.mirrorLeft ? width : c;
    const size_t straightAt = (size_t)straightBegin * 4, mirroredAt = (size_t)mirroredBegin * 4;
    for (int y = rowBegin; y < rowEnd; y++) {
        const bool rowMirrored = sides.mirrorTop ? (y < r) : (y >= r);
        const int sourceRow = rowMirrored ? 2 * r - y : y;
        const uint8_t *source = input + (size_t)sourceRow * rowBytes;
        const uint8_t *inputRow = input + (size_t)y * rowBytes;
        uint8_t *destination = out + (size_t)y * rowBytes;
        if (!INPUT_ALPHA || sourceRow == y)
            std::memcpy(destination + straightAt, source + straightAt, (size_t)(straightEnd - straightBegin) * 4);
        else
            vectorClones<colourWithAlpha>(destination + straightAt, source + straightAt, inputRow + straightAt,
                                          straightEnd - straightBegin);
        if (mirroredEnd == mirroredBegin) continue;
        // Column x reads column 2c - x.
        const uint8_t *mirroredFirst = source + (size_t)(2 * c - mirroredBegin) * 4;
        if (INPUT_ALPHA)
            vectorClones<mirroredColourWithAlpha>(destination + mirroredAt, mirroredFirst, inputRow + mirroredAt,
                                                  mirroredEnd - mirroredBegin);
        else
            vectorClones<mirroredPixels>(destination + mirroredAt, mirroredFirst, mirroredEnd - mirroredBegin);
    }
}

}  // namespace

SplitFoldSides splitFoldSides(int width, int height, float splitX, float splitY) {
    SplitFoldSides sides;
    // Single-precision products: a double product picks another column for
    // about half of the slider positions.
    sides.splitColumn = (int)((float)(width - 1) * splitX);
    sides.splitRow = (int)((float)(height - 1) * splitY);
    // Strict tests: on a tie (an even size split in the middle) the bottom
    // and right sides are the mirrored ones, which keeps 2r - y inside.
    sides.mirrorTop = 2 * sides.splitRow < height;
    sides.mirrorLeft = 2 * sides.splitColumn < width;
    return sides;
}

void splitFoldRows(const SplitFoldSides &sides, const uint8_t *input, uint8_t *mirrored, int width, int rowBegin,
                   int rowEnd) {
    foldRows<false>(sides, input, mirrored, width, rowBegin, rowEnd);
}

void splitFoldRowsKeepingAlpha(const SplitFoldSides &sides, const uint8_t *input, uint8_t *out, int width,
                               int rowBegin, int rowEnd) {
    foldRows<true>(sides, input, out, width, rowBegin, rowEnd);
}

uint32_t splitFold1Create(PluginInstance *instance) {
    SplitFold1Instance *fold = effectOf<SplitFold1Instance>(instance);
    const size_t bytes = frameBytes(instanceWidth(instance), instanceHeight(instance), instanceBytesPerPixel(instance));
    fold->workFrame = bytes ? (uint8_t *)allocZeroed(bytes, 1) : nullptr;
    return fold->workFrame ? FF_SUCCESS : FF_FAIL;
}

void splitFold1Release(PluginInstance *instance) {
    SplitFold1Instance *fold = effectOf<SplitFold1Instance>(instance);
    freeBuffer(fold->workFrame);
    fold->workFrame = nullptr;
}

uint32_t splitFold1ProcessFrame(PluginInstance *instance, MultiFrame *frames) {
    SplitFold1Instance *fold = effectOf<SplitFold1Instance>(instance);
    const FrameRecord *input = frames->inputs[0];
    FrameRecord *output = frames->outputs[0];
    const int width = instanceWidth(instance);
    const int height = instanceHeight(instance);
    const SplitFoldSides sides =
        splitFoldSides(width, height, paramValue(instance, paramSplitX), paramValue(instance, paramSplitY));
    // Only 4-byte pixels are mirrored. 3-byte frames are refused by design;
    // any other pixel size, or an output record of another pixel size (only
    // a host's own frame set can carry them), would send the mirror and the
    // mix over buffers of another size, so they are refused too.
    if (!frameRecordsMatchInstance(instance, frames) || input->bytesPerPixel != 4)
        return FF_FAIL;

    const int amount = (int)(paramValue(instance, paramFxAmount) * 255.0f);
    const uint8_t *in = input->data;
    uint8_t *out = output->data;
    uint8_t *mirrored = fold->workFrame;
    const int blocks = rowBlockCount(height);
    const bool separate = !buffersOverlap(in, out, frameBytes(width, height, 4));
    const size_t pixels = (size_t)width * (size_t)height;
    if (separate && amount == kFullAmount) {
        // The full amount gives the mirror with the input's alpha: it goes
        // straight to the output, as row copies that take the alpha byte
        // from the input word by word where the source is another pixel.
        const int threads = memoryPassThreads(pixels * 4);
        parallelFor(blocks, threads, [&](int block) {
            const int begin = rowBlockBegin(block), end = rowBlockEnd(block, height);
            splitFoldRowsKeepingAlpha(sides, in, out, width, begin, end);
        });
    } else if (separate) {
        // Each block is mirrored and mixed while its rows are still cached.
        const int threads = rowTeamSize(pixels, kMixPixelsPerThread);
        parallelFor(blocks, threads, [&](int block) {
            const int begin = rowBlockBegin(block), end = rowBlockEnd(block, height);
            splitFoldRows(sides, in, mirrored, width, begin, end);
            fxMixRows(FxMixForm::atop, out, in, mirrored, width, 4, amount, begin, end);
        });
    } else {
        // The output shares the input's memory: every input row must be
        // mirrored before any output row is written.
        const int copyThreads = memoryPassThreads(pixels * 4);
        parallelFor(blocks, copyThreads, [&](int block) {
            splitFoldRows(sides, in, mirrored, width, rowBlockBegin(block), rowBlockEnd(block, height));
        });
        fxMix(FxMixForm::atop, out, in, mirrored, width, height, 4, amount, 1, alphaOver, alphaAtop, 1);
    }
    return FF_SUCCESS;
}
