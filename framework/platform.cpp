// What the platform gives a plug-in elsewhere: message boxes, the C
// runtime's generator, allocation. Our own stand-ins, so the pack builds
// and runs anywhere.
#include "framework.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#if defined(__linux__)
#include <sys/mman.h>
#endif
#include <limits>

#include "windows_headers.h"

const uint32_t standardPluginCaps[22] = {0, 1, 1, 1, 1, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 3, 1, 2, 65535, 65535, 65535, 65535};
const uint32_t no24BitPluginCaps[22] = {0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 3, 1, 2, 65535, 65535, 65535, 65535};
const uint32_t depthTesselPluginCaps[16] = {0, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 2};

int bytesPerPixelOf(uint32_t bitDepth) {
    if (bitDepth == FF_DEPTH_32) return 4;
    if (bitDepth == FF_DEPTH_24) return 3;
    return 2;
}

void *allocZeroed(size_t count, size_t size) {
    if (count == 0 || size == 0) return nullptr;
    if (count > std::numeric_limits<size_t>::max() / size) return nullptr;
#if defined(__linux__)
    const size_t bytes = count * size;
    // Frame-sized buffers on huge pages where the system offers them: a
    // 1080p ring then costs a few hundred page faults instead of a
    // hundred thousand, and the zeroing below backs it before any frame.
    constexpr size_t kHugePage = 2u << 20;
    if (bytes >= 2 * kHugePage) {
        void *buffer = nullptr;
        if (posix_memalign(&buffer, kHugePage, bytes) != 0) return nullptr;
        madvise(buffer, bytes, MADV_HUGEPAGE);
        std::memset(buffer, 0, bytes);
        return buffer;
    }
#endif
    return std::calloc(count, size);
}

void freeBuffer(void *buffer) { std::free(buffer); }

void commitZeroedPages(void *buffer, size_t bytes) {
    volatile uint8_t *bytesOf = static_cast<volatile uint8_t *>(buffer);
    for (size_t i = 0; i < bytes; i += 4096) bytesOf[i] = 0;
    if (bytes) bytesOf[bytes - 1] = 0;
}

size_t frameBytes(int width, int height, int bytesPerPixel) {
    if (width <= 0 || height <= 0 || bytesPerPixel <= 0) return 0;
    const size_t w = (size_t)width, h = (size_t)height, b = (size_t)bytesPerPixel;
    if (w > std::numeric_limits<size_t>::max() / h) return 0;
    if (w * h > std::numeric_limits<size_t>::max() / b) return 0;
    return w * h * b;
}

// ---- message reports ------------------------------------------------------

static std::atomic<ReportHook> reportHook{nullptr};

void setReportHook(ReportHook hook) { reportHook.store(hook); }

bool environmentText(const char *name, char *text, size_t size) {
    if (size == 0) return false;
#if defined(_WIN32)
    const DWORD length = GetEnvironmentVariableA(name, text, (DWORD)size);
    return length > 0 && length < size;
#else
    const char *value = std::getenv(name);
    const size_t length = value ? std::strlen(value) : size;
    if (length >= size) return false;
    std::memcpy(text, value, length + 1);
    return true;
#endif
}

#if defined(_WIN32)
// Read at each report, not at load: the library entry stays empty, and
// reports are rare.
static bool reportsGoToStderr() {
    char value[2];
    return environmentText("ORV_REPORTS_TO_STDERR", value, sizeof value) && value[0] == '1';
}
#endif

void reportMessage(const char *text, const char *caption) {
    if (ReportHook hook = reportHook.load()) {
        hook(text, caption);
        return;
    }
#if defined(_WIN32)
    if (!reportsGoToStderr()) {
        MessageBoxA(nullptr, text, caption, MB_OK);
        return;
    }
#endif
    std::fprintf(stderr, "%s: %s\n", caption, text);
    std::fflush(stderr);
}

// ---- random generator -------------------------------------------------------
// The linear congruential generator of the Windows C runtime, whose draws
// the shaking view and the scan noise were tuned with; one state per
// thread, starting where an unseeded runtime starts.

// The default TLS model: a library with initial-exec TLS takes static TLS
// space that unloading does not give back, so it could not be loaded again
// and again. The pool's workers make their TLS block when they start.
static thread_local uint32_t threadRandomState = kFreshRandomState;
static std::atomic<RandomHook> randomHook{nullptr};

void setRandomHook(RandomHook hook) { randomHook.store(hook); }
void resetRandomState() { threadRandomState = kFreshRandomState; }
uint32_t randomState() { return threadRandomState; }
void setRandomState(uint32_t state) { threadRandomState = state; }

void randomDraws(int *draws, size_t count) {
    if (RandomHook hook = randomHook.load()) {
        for (size_t i = 0; i < count; ++i) draws[i] = hook();
        return;
    }
    uint32_t state = threadRandomState;
    for (size_t i = 0; i < count; ++i) {
        state = state * 214013u + 2531011u;
        draws[i] = (int)((state >> 16) & 0x7FFFu);
    }
    threadRandomState = state;
}

int randomDraw() {
    if (RandomHook hook = randomHook.load()) return hook();
    threadRandomState = threadRandomState * 214013u + 2531011u;
    return (int)((threadRandomState >> 16) & 0x7FFFu);
}
