// Row blocks: the effects' rows are independent, so their parallel loops
// hand rows out in small blocks, one block per pool item, and
// the wet/dry mix can run block by block beside the effect's own work.
// The bytes never depend on the blocks or on the number of threads.
#pragma once

#include "framework/framework.h"
#include "framework/parallel.h"

#include <cstddef>
#include <cstdint>

// Rows per scheduling step: small enough that a delayed thread does not
// hold up the frame, large enough to keep the hand-out cheap.
constexpr int kRowBlock = 8;

// Threads for a pass over `pixels` pixels when one thread should get at
// least `pixelsPerThread` of them (about half a millisecond of its work).
// Waking a worker costs about as much as a few rows of a light pass, and on
// a busy machine a woken worker may not run in time to take anything; a
// light pass takes few threads.
inline int rowTeamSize(size_t pixels, size_t pixelsPerThread) {
    const size_t wanted = pixels / pixelsPerThread;
    const int available = parallelThreads();
    if (wanted < 2) return 1;
    return wanted < (size_t)available ? (int)wanted : available;
}

inline int rowBlockCount(int height) { return (height + kRowBlock - 1) / kRowBlock; }
inline int rowBlockBegin(int block) { return block * kRowBlock; }
inline int rowBlockEnd(int block, int height) {
    const int end = (block + 1) * kRowBlock;
    return end < height ? end : height;
}

inline bool buffersOverlap(const uint8_t *a, const uint8_t *b, size_t bytes) {
    const uintptr_t pa = (uintptr_t)a, pb = (uintptr_t)b;
    return pa < pb + bytes && pb < pa + bytes;
}

// Byte passes over a whole frame (copies, clears, per-byte scaling) cut it
// into small pieces handed out one at a time, so a worker the system delays
// holds up one piece, not a share of the frame. Runs `pass(at, count)` over
// [0, bytes) on `threads` threads (memoryPassThreads picks how many).
constexpr size_t kFramePieceBytes = 64 * 1024;
template <class Pass> void forEachFramePiece(size_t bytes, int threads, Pass pass) {
    const int pieces = (int)((bytes + kFramePieceBytes - 1) / kFramePieceBytes);
    parallelFor(pieces, threads > 1 ? threads : 1, [&](int piece) {
        const size_t at = (size_t)piece * kFramePieceBytes;
        pass(at, bytes - at < kFramePieceBytes ? bytes - at : kFramePieceBytes);
    });
}

// fxMix over rows [begin, end) only. Every mix type works byte by byte, so
// the blocks together give the bytes of one call over the whole frame.
inline void fxMixRows(FxMixForm form, uint8_t *destination, const uint8_t *first, const uint8_t *second, int width,
                      int bytesPerPixel, int amount, int begin, int end) {
    const size_t offset = (size_t)begin * (size_t)width * (size_t)bytesPerPixel;
    fxMix(form, destination + offset, first + offset, second + offset, width, end - begin, bytesPerPixel, amount, 1,
          alphaOver, form == FxMixForm::atop ? alphaAtop : alphaPlus, 1);
}

// At the full amount over, plus and atop all give the second frame's colour
// bytes, and the mix keeps the first frame's alpha, so an effect can write its own frame
// straight into the output and then restore the alpha of rows [begin, end)
// of a 4-byte frame from the input.
constexpr int kFullAmount = 255;

inline void keepInputAlpha(const uint8_t *input, uint8_t *output, int width, int begin, int end) {
    const size_t first = (size_t)begin * (size_t)width, last = (size_t)end * (size_t)width;
    for (size_t i = first; i < last; i++) output[i * 4 + 3] = input[i * 4 + 3];
}

// Runs `rowOp(in, out, bytes)` over every byte of a 4-byte row, alpha lanes
// included, and then puts the input's alpha bytes back: a plain byte loop
// vectorises where one that steps around every fourth byte does not. The
// alpha is put aside first, so `out` may be `in`.
template <class RowOp> inline void overRowKeepingAlpha(const uint8_t *in, uint8_t *out, int width, RowOp rowOp) {
    constexpr int kPart = 1024;
    uint8_t alpha[kPart];
    for (int begin = 0; begin < width; begin += kPart) {
        const int count = width - begin < kPart ? width - begin : kPart;
        const uint8_t *partIn = in + (size_t)begin * 4;
        uint8_t *partOut = out + (size_t)begin * 4;
        for (int p = 0; p < count; p++) alpha[p] = partIn[4 * p + 3];
        rowOp(partIn, partOut, (size_t)count * 4);
        for (int p = 0; p < count; p++) partOut[4 * p + 3] = alpha[p];
    }
}
