// Instances that come and go while other threads work. A library's
// workers stop when its last instance is released and start again on its
// next pass, so:
// - host threads keep instances of some libraries busy while another
//   thread makes and releases the only instances of another library, whose
//   workers stop and start each time;
// - several threads each make, use and release instances of one library,
//   so that its instance count falls to zero (and the workers stop) while
//   another thread is starting a pass of that library.
// Every thread's frames must be the bytes of the same work done alone.
// The deliverables here draw no random numbers. At 320x240 the echo's,
// the dots' and the delay's frames use the workers, and the line mirror's
// in-place mix of a 4-byte frame; making a mirror or a delay runs a pass
// (angle table, history frames) right as its library's count leaves zero.
#include "host_roads.h"

#include <gtest/gtest.h>

#include <cstring>
#include <latch>
#include <map>
#include <memory>

namespace {

using namespace reliability;

// Workers of every library's pool, in the runs together and alone.
constexpr int kPluginThreads = 4;
constexpr int kWidth = 320, kHeight = 240;

// One host thread's work: `cycles` times, make an instance of each named
// deliverable, run `frames` frames through them (a different road every
// frame), and release them.
struct Job {
    std::vector<std::string> names;
    int cycles = 1, frames = 1;
    uint32_t seed = 1;
};

struct Outcome {
    std::vector<uint64_t> frameHashes;  // in the order the frames were made
    std::string faults;
};

uint64_t hashBytes(const std::vector<uint8_t> &bytes) {
    uint64_t hash = 1469598103934665603ull;
    size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
        uint64_t word;
        std::memcpy(&word, bytes.data() + i, 8);
        hash = (hash ^ word) * 1099511628211ull;
    }
    for (; i < bytes.size(); ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
    return hash;
}

class Race : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        for (const char *name : {"OrvEchoLoop1", "OrvSplitFold2", "OrvSpeckle1", "OrvChronoSlip4"}) {
            HostPlugin plugin;
            if (loadPlugin(plugin, name)) plugins[name] = plugin;
        }
        // No library has an instance yet: each pool starts with this count,
        // and again for each run alone, as every run releases its instances.
        setPluginThreads(kPluginThreads);
    }
    static void TearDownTestSuite() {
        setPluginThreads(0);
        for (auto &entry : plugins) unloadPlugin(entry.second);
        plugins.clear();
    }

    static bool have(const std::vector<Job> &jobs) {
        for (const Job &job : jobs)
            for (const std::string &name : job.names)
                if (!plugins.count(name)) return false;
        return true;
    }

    static Outcome run(const Job &job, std::latch *start) {
        Outcome outcome;
        if (start) start->arrive_and_wait();
        std::vector<uint8_t> source, result;
        for (int c = 0; c < job.cycles; ++c) {
            std::vector<std::unique_ptr<GuardedInstance>> instances;
            std::vector<ParameterScript> scripts;
            for (size_t j = 0; j < job.names.size(); ++j) {
                const HostPlugin &plugin = plugins.at(job.names[j]);
                uint32_t depth = (c + j) % 2 ? FF_DEPTH_24 : FF_DEPTH_32;
                if (!supportsDepth(plugin, depth)) depth = FF_DEPTH_32;
                instances.push_back(std::make_unique<GuardedInstance>());
                if (!instances.back()->create(plugin, kWidth, kHeight, depth))
                    outcome.faults += job.names[j] + " refused an instance; ";
                scripts.emplace_back(job.seed + 7919 * (uint32_t)c + 31 * (uint32_t)j);
            }
            for (int f = 0; f < job.frames; ++f) {
                for (size_t j = 0; j < instances.size(); ++j) {
                    GuardedInstance &instance = *instances[j];
                    if (!instance.host.instance) continue;
                    scripts[j].apply(instance, parameterCount(plugins.at(job.names[j])), f);
                    source.resize(instance.host.frameSize());
                    fillTestPattern(source.data(), kWidth, kHeight, instance.host.bytesPerPixel, f + c);
                    const Road road = static_cast<Road>((f + c + (int)j) % 3);
                    if (instance.process(road, source.data(), result) != FF_SUCCESS)
                        outcome.faults += job.names[j] + " failed a frame; ";
                    outcome.frameHashes.push_back(hashBytes(result));
                }
            }
            for (auto &instance : instances) {
                outcome.faults += instance->faults;
                instance->release();
            }
        }
        return outcome;
    }

    // All jobs at once, then each alone on a fresh thread: the same bytes.
    static void expectTheFramesOfRunsAlone(const std::vector<Job> &jobs) {
        const int count = (int)jobs.size();
        std::vector<Outcome> together(count);
        {
            std::latch start(count);
            std::vector<std::thread> threads;
            for (int t = 0; t < count; ++t) threads.emplace_back([&, t] { together[t] = run(jobs[t], &start); });
            for (std::thread &thread : threads) thread.join();
        }
        for (int t = 0; t < count; ++t) {
            Outcome alone;
            onFreshThread([&] { alone = run(jobs[t], nullptr); });
            EXPECT_EQ(together[t].faults, "") << "thread " << t;
            EXPECT_EQ(alone.faults, "") << "thread " << t;
            ASSERT_EQ(together[t].frameHashes.size(), alone.frameHashes.size()) << "thread " << t;
            for (size_t i = 0; i < alone.frameHashes.size(); ++i)
                ASSERT_EQ(together[t].frameHashes[i], alone.frameHashes[i])
                    << "thread " << t << " (" << jobs[t].names[0] << "...), frame " << i;
        }
    }

    static std::map<std::string, HostPlugin> plugins;
};

std::map<std::string, HostPlugin> Race::plugins;

TEST_F(Race, OneLibraryStopsAndStartsWhileOthersWork) {
    std::vector<Job> jobs(3);
    jobs[0].names = {"OrvEchoLoop1", "OrvChronoSlip4"};
    jobs[0].frames = 8;
    jobs[1].names = {"OrvSpeckle1", "OrvEchoLoop1"};
    jobs[1].frames = 8;
    jobs[1].seed = 2;
    jobs[2].names = {"OrvSplitFold2"};
    jobs[2].cycles = 10;
    jobs[2].frames = 2;
    jobs[2].seed = 3;
    if (!have(jobs)) GTEST_SKIP() << "a deliverable of this test is not built";
    expectTheFramesOfRunsAlone(jobs);
}

// Three threads cycle instances of one library (so its count touches zero
// over and over while another of them starts a pass), beside a thread
// busy with another library.
TEST_F(Race, OneLibraryMadeAndReleasedByThreadsAtOnce) {
    struct Case {
        const char *cycled, *busy;
    };
    const Case cases[] = {
        {"OrvSplitFold2", "OrvEchoLoop1"},
        {"OrvEchoLoop1", "OrvSpeckle1"},
        {"OrvSpeckle1", "OrvChronoSlip4"},
        {"OrvChronoSlip4", "OrvSplitFold2"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cycled);
        std::vector<Job> jobs(4);
        for (int t = 0; t < 3; ++t) {
            jobs[t].names = {c.cycled};
            jobs[t].cycles = 5;
            jobs[t].frames = 2;
            jobs[t].seed = 10 + t;
        }
        jobs[3].names = {c.busy};
        jobs[3].frames = 6;
        if (!have(jobs)) GTEST_SKIP() << "a deliverable of this test is not built";
        expectTheFramesOfRunsAlone(jobs);
    }
}

}  // namespace
