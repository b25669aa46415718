// A library's life in a host process, driven through plugMain alone:
// unloaded once its instances are released, and the processors its
// workers may use when the host pins threads of its own.
#include "library_life.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <pthread.h>
#include <sched.h>
#endif

namespace {

using namespace lifetests;

class Unload : public ::testing::TestWithParam<std::string> {
protected:
    void TearDown() override { setPluginThreads(0); }
};

// Releasing the last instance joins the library's workers, so after frames
// shared out over threads it unloads for good, leaves no thread behind,
// and loads again as new.
TEST_P(Unload, AfterItsInstancesItGoesWithItsWorkers) {
    setPluginThreads(4);
    const int before = threadsBeforeLoading();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(::testing::Message() << "round " << round);
        HostPlugin plugin;
        ASSERT_TRUE(loadPlugin(plugin, GetParam()));
        const std::string path = plugin.path;
        {
            HostInstance instance;
            ASSERT_TRUE(instance.create(plugin, kWidth, kHeight, FF_DEPTH_32));
            runFrames(instance, 3);
        }
        unloadPlugin(plugin);
        EXPECT_FALSE(libraryMapped(path)) << "mapped after its instances were released and it was unloaded";
        EXPECT_TRUE(threadsSettleAt(before)) << threadsInProcess() << " threads, " << before << " before it loaded";
    }
}

INSTANTIATE_TEST_SUITE_P(Deliverables, Unload, ::testing::ValuesIn(packNames()),
                         [](const ::testing::TestParamInfo<std::string> &info) { return info.param; });

// ---- the processors the workers use -----------------------------------------

// Deliverables of which one runs a parallel pass while its instance is
// made and the others only in their frames: a library used to choose its
// processors on its first pass, so the pinning below split them.
const char *const kChain[] = {"OrvSplitFold2", "OrvEchoLoop1", "OrvBandLines1"};

#if defined(_WIN32)
typedef DWORD_PTR ProcessorMask;
int processorsIn(ProcessorMask mask) {
    int n = 0;
    for (; mask; mask &= mask - 1) ++n;
    return n;
}
ProcessorMask processMask() {
    DWORD_PTR process = 0, system = 0;
    return GetProcessAffinityMask(GetCurrentProcess(), &process, &system) ? process : 0;
}
ProcessorMask firstProcessorOf(ProcessorMask mask) { return mask & (~mask + 1); }
// Pins the calling thread; gives back the mask it had.
ProcessorMask pinCallingThread(ProcessorMask mask) { return SetThreadAffinityMask(GetCurrentThread(), mask); }
#else
typedef cpu_set_t ProcessorMask;
int processorsIn(const ProcessorMask &mask) { return CPU_COUNT(&mask); }
ProcessorMask processMask() {
    // No thread of this test program is pinned before the tests pin one.
    ProcessorMask mask;
    CPU_ZERO(&mask);
    sched_getaffinity(0, sizeof mask, &mask);
    return mask;
}
ProcessorMask firstProcessorOf(const ProcessorMask &mask) {
    ProcessorMask first;
    CPU_ZERO(&first);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &mask)) {
            CPU_SET(cpu, &first);
            break;
        }
    return first;
}
ProcessorMask pinCallingThread(const ProcessorMask &mask) {
    ProcessorMask previous;
    pthread_getaffinity_np(pthread_self(), sizeof previous, &previous);
    pthread_setaffinity_np(pthread_self(), sizeof mask, &mask);
    return previous;
}
#endif

// The host renders on its main thread and pins it to one processor after
// its effects are made, before their first frame: every library of the
// chain still starts one worker for each other processor of the process,
// and on Linux they run on all of them, not on the pinned thread's one.
TEST(Processors, APinnedMainThreadKeepsThePacksThreads) {
    setPluginThreads(0);
    const ProcessorMask usable = processMask();
    const int workers = std::min(processorsIn(usable), 64) - 1;
    if (workers < 1) GTEST_SKIP() << "one processor";
    const int before = threadsBeforeLoading();
    std::vector<HostPlugin> plugins(std::size(kChain));
    std::vector<HostInstance> instances(std::size(kChain));
    for (size_t k = 0; k < plugins.size(); ++k) {
        ASSERT_TRUE(loadPlugin(plugins[k], kChain[k]));
        ASSERT_TRUE(instances[k].create(plugins[k], kWidth, kHeight, FF_DEPTH_32));
    }
    const ProcessorMask unpinned = pinCallingThread(firstProcessorOf(usable));
    for (HostInstance &instance : instances) runFrames(instance, 2);
    const int started = threadsInProcess() - before;
#if !defined(_WIN32)
    const pid_t pinned = (pid_t)gettid();
    for (pid_t thread : threadIds()) {
        ProcessorMask mask;
        if (thread == pinned || sched_getaffinity(thread, sizeof mask, &mask) != 0) continue;
        EXPECT_TRUE(CPU_EQUAL(&mask, &usable)) << "thread " << thread << " runs on " << CPU_COUNT(&mask)
                                               << " processors of " << CPU_COUNT(&usable);
    }
#endif
    pinCallingThread(unpinned);
    EXPECT_EQ(started, (int)std::size(kChain) * workers) << "workers of " << std::size(kChain) << " libraries";
    instances.clear();
    for (HostPlugin &plugin : plugins) unloadPlugin(plugin);
    EXPECT_TRUE(threadsSettleAt(before));
}

// A process confined to one processor as a whole (every thread on it, as
// `taskset -c N host` starts it) runs each frame on its calling thread.
TEST(Processors, AProcessConfinedToOneProcessorStartsNoWorker) {
    setPluginThreads(0);
    const ProcessorMask usable = processMask();
    const ProcessorMask one = firstProcessorOf(usable);
#if defined(_WIN32)
    if (!SetProcessAffinityMask(GetCurrentProcess(), one) || processMask() != one)
        GTEST_SKIP() << "the process mask cannot be set here";
#else
    std::vector<std::pair<pid_t, ProcessorMask>> masks;
    for (pid_t thread : threadIds()) {
        ProcessorMask mask;
        if (sched_getaffinity(thread, sizeof mask, &mask) != 0) continue;
        masks.emplace_back(thread, mask);
        ASSERT_EQ(sched_setaffinity(thread, sizeof one, &one), 0) << "thread " << thread;
    }
#endif
    const int before = threadsBeforeLoading();
    HostPlugin plugin;
    ASSERT_TRUE(loadPlugin(plugin, "OrvEchoLoop1"));
    {
        HostInstance instance;
        ASSERT_TRUE(instance.create(plugin, kWidth, kHeight, FF_DEPTH_32));
        runFrames(instance, 2);
        EXPECT_EQ(threadsInProcess(), before);
    }
    unloadPlugin(plugin);
#if defined(_WIN32)
    SetProcessAffinityMask(GetCurrentProcess(), usable);
#else
    for (const auto &[thread, mask] : masks) sched_setaffinity(thread, sizeof mask, &mask);
#endif
}

}  // namespace
