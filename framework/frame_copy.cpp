// Whole-frame copies and clears of the frame adapters, in the small pieces
// of forEachFramePiece.
#include "framework.h"
#include "parallel.h"
#include "row_blocks.h"

#include <cstring>

namespace {

// Below this waking workers costs more than it saves.
constexpr size_t kParallelMinBytes = 512 * 1024;
// Bytes that keep one more thread busy long enough to pay for itself.
constexpr size_t kBytesPerThread = 1024 * 1024;

}  // namespace

int memoryPassThreads(size_t bytes) {
    if (bytes < kParallelMinBytes || inParallelWork()) return 1;
    size_t wanted = bytes / kBytesPerThread;
    if (wanted < 2) wanted = 2;
    const int threads = parallelThreads();
    return wanted < (size_t)threads ? (int)wanted : threads;
}

void copyFrameBytes(uint8_t *destination, const uint8_t *source, size_t bytes) {
    if (destination == source || bytes == 0) return;
    if (buffersOverlap(destination, source, bytes)) {  // a host's own frame set may do this
        std::memmove(destination, source, bytes);
        return;
    }
    const int threads = memoryPassThreads(bytes);
    if (threads < 2) {
        std::memcpy(destination, source, bytes);
        return;
    }
    forEachFramePiece(bytes, threads, [&](size_t at, size_t count) { std::memcpy(destination + at, source + at, count); });
}

void clearFrameBytes(uint8_t *destination, size_t bytes) {
    if (bytes == 0) return;
    const int threads = memoryPassThreads(bytes);
    if (threads < 2) {
        std::memset(destination, 0, bytes);
        return;
    }
    forEachFramePiece(bytes, threads, [&](size_t at, size_t count) { std::memset(destination + at, 0, count); });
}
