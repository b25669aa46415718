// Several host threads, each with its own instances of different
// deliverables (a few deliverables on two threads at once), process frames
// at the same time while the effects' parallel passes run inside each
// call (a library's passes share its one pool; a pass that finds another
// in flight runs on its caller). Every thread's frames must be the bytes
// of the same work done alone, one thread after another.
#include "host_roads.h"

#include <gtest/gtest.h>

#include <latch>
#include <map>
#include <memory>

namespace {

using namespace reliability;

constexpr int kHostThreads = 4;
constexpr int kFrames = 24;
// Threads of every library's pool, in the runs together and alone.
constexpr int kPluginThreads = 3;

struct Workload {
    std::vector<std::string> names;
    int index = 0;
};

struct Outcome {
    std::vector<std::vector<uint8_t>> frames;  // per instance, every frame's result
    std::string faults;
};

class Concurrency : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        for (const std::string &name : deliverables()) {
            HostPlugin plugin;
            if (loadPlugin(plugin, name)) plugins[name] = plugin;
        }
    }
    static void TearDownTestSuite() {
        for (auto &entry : plugins) unloadPlugin(entry.second);
        plugins.clear();
    }

    // One host thread's work: its instances, then frames round-robin over
    // them, each instance changing road every frame.
    static Outcome run(const Workload &work, std::latch *start) {
        Outcome outcome;
        std::vector<std::unique_ptr<GuardedInstance>> instances;
        std::vector<ParameterScript> scripts;
        for (size_t j = 0; j < work.names.size(); ++j) {
            const HostPlugin &plugin = plugins.at(work.names[j]);
            uint32_t depth = (j + work.index) % 2 ? FF_DEPTH_24 : FF_DEPTH_32;
            if (!supportsDepth(plugin, depth)) depth = FF_DEPTH_32;
            auto instance = std::make_unique<GuardedInstance>();
            if (!instance->create(plugin, 21 + 9 * (int)j + work.index, 13 + 4 * work.index, depth))
                outcome.faults += work.names[j] + " refused an instance; ";
            instances.push_back(std::move(instance));
            scripts.emplace_back(77 + 13 * (uint32_t)j + 1000 * (uint32_t)work.index);
        }
        outcome.frames.resize(instances.size());
        if (start) start->arrive_and_wait();
        std::vector<uint8_t> source, result;
        for (int f = 0; f < kFrames; ++f) {
            for (size_t j = 0; j < instances.size(); ++j) {
                GuardedInstance &instance = *instances[j];
                if (!instance.host.instance) continue;
                scripts[j].apply(instance, parameterCount(plugins.at(work.names[j])), f);
                // The scan noise without pixel noise draws its band gains on
                // a team, each member from its own thread's generator, and
                // on the calling thread alone while another host thread's
                // pass of the library is in flight: which generator gives
                // which gain then depends on timing. With pixel noise its
                // band pass is serial on the calling thread and repeats.
                if (work.names[j] == "OrvTubeNoise1") instance.host.setParameter("Pix Rand Mul", 0.5f);
                source.resize(instance.host.frameSize());
                fillTestPattern(source.data(), instance.host.width, instance.host.height,
                                instance.host.bytesPerPixel, f + (int)j);
                const Road road = static_cast<Road>((f + j) % 3);
                if (instance.process(road, source.data(), result) != FF_SUCCESS)
                    outcome.faults += work.names[j] + " failed a frame; ";
                outcome.frames[j].insert(outcome.frames[j].end(), result.begin(), result.end());
            }
        }
        for (auto &instance : instances) {
            outcome.faults += instance->faults;
            instance->release();
        }
        return outcome;
    }

    static std::map<std::string, HostPlugin> plugins;
};

std::map<std::string, HostPlugin> Concurrency::plugins;

TEST_F(Concurrency, HostThreadsGiveTheFramesOfSerialRuns) {
    std::vector<std::string> names;
    for (auto &entry : plugins) names.push_back(entry.first);
    ASSERT_FALSE(names.empty());
    std::vector<Workload> work(kHostThreads);
    for (int t = 0; t < kHostThreads; ++t) work[t].index = t;
    for (size_t i = 0; i < names.size(); ++i) work[i % kHostThreads].names.push_back(names[i]);
    // A deliverable of another thread too: one library's instances at once.
    for (int t = 0; t < kHostThreads; ++t) work[t].names.push_back(names[(t + 1) % names.size()]);
    // No library has an instance yet: each one's pool starts with this
    // count on its first pass, and again for every run alone, all of whose
    // instances are released before the next.
    setPluginThreads(kPluginThreads);

    std::vector<Outcome> together(kHostThreads);
    {
        std::latch start(kHostThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kHostThreads; ++t)
            threads.emplace_back([&, t] { together[t] = run(work[t], &start); });
        for (std::thread &thread : threads) thread.join();
    }
    for (int t = 0; t < kHostThreads; ++t) {
        Outcome alone;
        onFreshThread([&] { alone = run(work[t], nullptr); });
        EXPECT_EQ(together[t].faults, "") << "thread " << t;
        EXPECT_EQ(alone.faults, "") << "thread " << t;
        ASSERT_EQ(together[t].frames.size(), alone.frames.size());
        for (size_t j = 0; j < alone.frames.size(); ++j)
            EXPECT_TRUE(together[t].frames[j] == alone.frames[j]) << work[t].names[j] << " on thread " << t;
    }
    setPluginThreads(0);
}

}  // namespace
