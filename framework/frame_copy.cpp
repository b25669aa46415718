// Whole-frame copies and clears of the frame adapters. A frame is cut into
// small pieces handed out one at a time, so a worker that the system
// delays holds up one piece, not a share of the frame.
#include "framework.h"

#include <omp.h>

#include <cstring>

namespace {

constexpr size_t kPieceBytes = 64 * 1024;
// Below this a team costs more than it saves.
constexpr size_t kParallelMinBytes = 512 * 1024;
// Bytes that keep one more thread busy long enough to pay for itself.
constexpr size_t kBytesPerThread = 1024 * 1024;

}  // namespace

int memoryPassThreads(size_t bytes) {
    if (bytes < kParallelMinBytes || omp_in_parallel()) return 1;
    size_t wanted = bytes / kBytesPerThread;
    if (wanted < 2) wanted = 2;
    const int threads = omp_get_max_threads();
    return wanted < (size_t)threads ? (int)wanted : threads;
}

void copyFrameBytes(uint8_t *destination, const uint8_t *source, size_t bytes) {
    if (destination == source || bytes == 0) return;
    const uintptr_t d = (uintptr_t)destination, s = (uintptr_t)source;
    if (d < s + bytes && s < d + bytes) {  // a host's own frame set may do this
        std::memmove(destination, source, bytes);
        return;
    }
    const int threads = memoryPassThreads(bytes);
    if (threads < 2) {
        std::memcpy(destination, source, bytes);
        return;
    }
    const long pieces = (long)((bytes + kPieceBytes - 1) / kPieceBytes);
#pragma omp parallel for num_threads(threads) schedule(dynamic, 1)
    for (long piece = 0; piece < pieces; ++piece) {
        const size_t at = (size_t)piece * kPieceBytes;
        std::memcpy(destination + at, source + at, bytes - at < kPieceBytes ? bytes - at : kPieceBytes);
    }
}

void clearFrameBytes(uint8_t *destination, size_t bytes) {
    if (bytes == 0) return;
    const int threads = memoryPassThreads(bytes);
    if (threads < 2) {
        std::memset(destination, 0, bytes);
        return;
    }
    const long pieces = (long)((bytes + kPieceBytes - 1) / kPieceBytes);
#pragma omp parallel for num_threads(threads) schedule(dynamic, 1)
    for (long piece = 0; piece < pieces; ++piece) {
        const size_t at = (size_t)piece * kPieceBytes;
        std::memset(destination + at, 0, bytes - at < kPieceBytes ? bytes - at : kPieceBytes);
    }
}
