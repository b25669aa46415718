// A host that unloads a library with an instance still alive (a hurried
// shutdown, a plug-in dropped after an error, a patch closed with effects
// on it), goes on with other libraries, and ends with instances alive and
// libraries loaded. These tests leave libraries loaded and workers asleep
// until the process ends, which is part of what they test: a program of
// their own.
#include "library_life.h"

#include <string>
#include <vector>

namespace {

using namespace lifetests;

// Instances the host never released: their memory is the host's loss,
// kept reachable to the end (never destroyed: the leak checker runs after
// the program's destructors) so that it reports only what else leaks.
std::vector<void *> &abandonedInstances = *new std::vector<void *>;
// Libraries the host never unloads.
std::vector<HostPlugin> &keptLibraries = *new std::vector<HostPlugin>;

// Load, make an instance, frames, unload without releasing it: round after
// round, for every deliverable. A library whose frames started workers
// stays loaded while they live, and a new round starts no new workers; one
// whose frames all ran on the calling thread goes. Then the process goes
// on, with the libraries it abandoned and with others.
TEST(LiveUnload, EveryDeliverableOutlivesAnUnloadWithItsInstanceAlive) {
    setPluginThreads(4);
    const std::vector<std::string> names = packNames();
    int withWorkers = 0;
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        std::string path;
        const int before = threadsBeforeLoading();
        int afterFirstRound = 0;
        for (int round = 0; round < 3; ++round) {
            HostPlugin plugin;
            ASSERT_TRUE(loadPlugin(plugin, name));
            path = plugin.path;
            HostInstance instance;
            ASSERT_TRUE(instance.create(plugin, kWidth, kHeight, FF_DEPTH_32));
            runFrames(instance, 3);
            abandonedInstances.push_back(instance.instance);
            instance.instance = nullptr;
            unloadPlugin(plugin);
            if (round == 0) afterFirstRound = threadsInProcess();
        }
        const bool hasWorkers = afterFirstRound > before;
        withWorkers += hasWorkers;
        EXPECT_EQ(libraryMapped(path), hasWorkers) << (hasWorkers ? "unmapped under its workers" : "");
        EXPECT_EQ(threadsInProcess(), afterFirstRound) << "workers started again for each abandoned instance";
    }
    if (names.size() > 1) {
        EXPECT_GT(withWorkers, 0) << "no library started workers: nothing was kept loaded";
    }

    // A library the host abandoned loads again and makes new instances.
    HostPlugin again;
    ASSERT_TRUE(loadPlugin(again, names.front()));
    {
        HostInstance instance;
        ASSERT_TRUE(instance.create(again, kWidth, kHeight, FF_DEPTH_32));
        runFrames(instance, 3);
    }
    unloadPlugin(again);
    // A library it never abandoned comes and goes as ever.
    const int before = threadsBeforeLoading();
    HostPlugin other;
    ASSERT_TRUE(loadPlugin(other, "OrvPassThrough"));
    const std::string otherPath = other.path;
    {
        HostInstance instance;
        ASSERT_TRUE(instance.create(other, kWidth, kHeight, FF_DEPTH_32));
        runFrames(instance, 3);
    }
    unloadPlugin(other);
    EXPECT_FALSE(libraryMapped(otherPath));
    EXPECT_TRUE(threadsSettleAt(before));
}

// The process ends (when this program returns from main) with instances
// alive and their libraries still loaded, as a host that exits without
// tearing its effects down.
TEST(LiveUnload, TheProcessEndsWithInstancesAliveAndLibrariesLoaded) {
    setPluginThreads(4);
    for (const std::string &name : packNames()) {
        SCOPED_TRACE(name);
        keptLibraries.emplace_back();
        ASSERT_TRUE(loadPlugin(keptLibraries.back(), name));
        HostInstance instance;
        ASSERT_TRUE(instance.create(keptLibraries.back(), kWidth, kHeight, FF_DEPTH_32));
        runFrames(instance, 2);
        abandonedInstances.push_back(instance.instance);
        instance.instance = nullptr;
    }
}

}  // namespace
