// A frame allocates nothing: for every deliverable at both depths, once an
// instance has run its first frames, in-place and copy-mode frames, with
// parameters changing before each frame or not, make no heap allocation,
// with the workers of its pool taking part. This program defines the C
// allocator's entry points itself, forwarding to the C library's, so the
// loaded libraries' calls (and their C++ runtime's) come here and are
// counted, whichever thread makes them, while a frame is being processed.
// glibc only; the sanitizers bring allocators of their own.
#include "host_roads.h"

#include <gtest/gtest.h>

#include <cstdlib>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define ORV_SANITIZED_BUILD 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ORV_SANITIZED_BUILD 1
#endif
#if defined(__GLIBC__) && !defined(_WIN32) && !defined(ORV_SANITIZED_BUILD)
#define ORV_COUNT_ALLOCATIONS 1
#endif

#if ORV_COUNT_ALLOCATIONS

#include <dlfcn.h>
#include <execinfo.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <sstream>
#include <thread>

extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *pointer, size_t size);
void *__libc_memalign(size_t alignment, size_t size);
void __libc_free(void *pointer);
}

namespace {

std::atomic<bool> counting{false};
std::atomic<int> allocations{0};

// The call stacks of the first allocations counted, for the report.
constexpr int kKeptStacks = 4, kStackDepth = 12;
void *keptStacks[kKeptStacks][kStackDepth];
int keptDepth[kKeptStacks];
thread_local bool takingStack = false;

void countAllocation() {
    if (!counting.load(std::memory_order_relaxed)) return;
    const int n = allocations.fetch_add(1);
    if (n < kKeptStacks && !takingStack) {
        takingStack = true;
        keptDepth[n] = backtrace(keptStacks[n], kStackDepth);
        takingStack = false;
    }
}

bool powerOfTwo(size_t n) { return n && !(n & (n - 1)); }

}  // namespace

// Built with hidden visibility: these must be seen by the loaded libraries.
#define EXPORTED __attribute__((visibility("default")))

extern "C" {
EXPORTED void *malloc(size_t size) {
    countAllocation();
    return __libc_malloc(size);
}
EXPORTED void *calloc(size_t count, size_t size) {
    countAllocation();
    return __libc_calloc(count, size);
}
EXPORTED void *realloc(void *pointer, size_t size) {
    countAllocation();
    return __libc_realloc(pointer, size);
}
EXPORTED void free(void *pointer) { __libc_free(pointer); }
EXPORTED void *memalign(size_t alignment, size_t size) {
    countAllocation();
    return __libc_memalign(alignment, size);
}
EXPORTED void *aligned_alloc(size_t alignment, size_t size) {
    countAllocation();
    return __libc_memalign(alignment, size);
}
EXPORTED int posix_memalign(void **result, size_t alignment, size_t size) {
    if (!powerOfTwo(alignment) || alignment % sizeof(void *) != 0) return EINVAL;
    countAllocation();
    void *pointer = __libc_memalign(alignment, size);
    if (!pointer && size) return ENOMEM;
    *result = pointer;
    return 0;
}
}

namespace {

using namespace reliability;

// Large enough that every pass with a size threshold uses the workers:
// 518400 pixels give the mirrors' passes three threads and the fold's mix
// two, and a frame's copy is past the whole-frame passes' 512 KiB.
constexpr int kWidth = 960, kHeight = 540;
constexpr int kCountedFrames = 8;

std::string keptStacksText() {
    std::ostringstream text;
    const int kept = allocations.load() < kKeptStacks ? allocations.load() : kKeptStacks;
    for (int n = 0; n < kept; ++n) {
        text << "allocation " << n << ":\n";
        for (int i = 1; i < keptDepth[n]; ++i) {  // 0 is countAllocation's caller, this program's malloc
            Dl_info info{};
            text << "    ";
            if (dladdr(keptStacks[n][i], &info) && info.dli_fname) {
                text << info.dli_fname << "+0x" << std::hex
                     << (uintptr_t)keptStacks[n][i] - (uintptr_t)info.dli_fbase << std::dec;
                if (info.dli_sname) text << " (" << info.dli_sname << ")";
            } else {
                text << keptStacks[n][i];
            }
            text << "\n";
        }
    }
    return text.str();
}

class FrameAllocations : public ::testing::TestWithParam<std::string> {
protected:
    static void SetUpTestSuite() {
        // The unwinder loads on its first use, allocating: not in a frame.
        void *stack[4];
        backtrace(stack, 4);
        // At least two threads per pass, whatever the machine.
        if (std::thread::hardware_concurrency() < 2) setPluginThreads(4);
    }
    static void TearDownTestSuite() { setPluginThreads(0); }
    void SetUp() override { ASSERT_TRUE(loadPlugin(plugin, GetParam())) << GetParam(); }
    void TearDown() override { unloadPlugin(plugin); }
    HostPlugin plugin;
};

// Allocations made during `call`, with the first ones' stacks in `where`.
template <class Call> int allocationsDuring(Call call, std::string *where) {
    allocations = 0;
    counting = true;
    call();
    counting = false;
    const int made = allocations.load();
    if (made && where->empty()) *where = keptStacksText();
    return made;
}

TEST_P(FrameAllocations, FramesAfterTheFirstAllocateNothing) {
    const uint32_t parameters = parameterCount(plugin);
    for (uint32_t depth : {FF_DEPTH_24, FF_DEPTH_32}) {
        if (!supportsDepth(plugin, depth)) continue;
        SCOPED_TRACE(depth == FF_DEPTH_24 ? "24-bit" : "32-bit");
        HostInstance host;
        // Making an instance allocates in the library: the count sees it.
        std::string unused;
        EXPECT_GT(allocationsDuring([&] { ASSERT_TRUE(host.create(plugin, kWidth, kHeight, depth)); }, &unused), 0);
        ASSERT_TRUE(host.instance);
        std::vector<uint8_t> frame(host.frameSize()), output(host.frameSize());
        auto feed = [&](int index) { fillTestPattern(frame.data(), kWidth, kHeight, host.bytesPerPixel, index); };
        // First frames down both roads: the pool starts, buffers made on
        // first use are made.
        feed(0);
        ASSERT_EQ(host.processInPlace(frame), FF_SUCCESS);
        feed(1);
        ASSERT_EQ(host.processCopy(frame, output), FF_SUCCESS);

        int inPlace = 0, copy = 0, changing = 0;
        std::string where;
        for (int f = 0; f < kCountedFrames; ++f) {
            feed(2 + f);
            inPlace += allocationsDuring([&] { host.processInPlace(frame); }, &where);
        }
        for (int f = 0; f < kCountedFrames; ++f) {
            feed(20 + f);
            copy += allocationsDuring([&] { host.processCopy(frame, output); }, &where);
        }
        // Every parameter moved before each frame, over its whole range.
        for (int f = 0; f < 2 * kCountedFrames; ++f) {
            feed(40 + f);
            changing += allocationsDuring(
                [&] {
                    for (uint32_t i = 0; i < parameters; ++i)
                        host.setParameter(i, std::fmod(0.37f * (float)(i + 1) * (float)(f + 1), 1.0f));
                    if (f % 2)
                        host.processCopy(frame, output);
                    else
                        host.processInPlace(frame);
                },
                &where);
        }
        EXPECT_EQ(inPlace, 0) << "allocations over " << kCountedFrames << " in-place frames";
        EXPECT_EQ(copy, 0) << "allocations over " << kCountedFrames << " copy-mode frames";
        EXPECT_EQ(changing, 0) << "allocations over " << 2 * kCountedFrames << " frames after parameter changes";
        if (!where.empty()) ADD_FAILURE() << "first allocations:\n" << where;
    }
}

INSTANTIATE_TEST_SUITE_P(Deliverables, FrameAllocations, ::testing::ValuesIn(deliverables()),
                         [](const ::testing::TestParamInfo<std::string> &info) { return info.param; });

}  // namespace

#else

TEST(FrameAllocations, NeedsGlibcWithoutSanitizers) { GTEST_SKIP() << "counts allocations through glibc only"; }

#endif
