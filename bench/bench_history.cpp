// The history-ring deliverables through plugMain (code 3) at 1920x1080,
// default parameters, 32- and 24-bit, against a one-frame memcpy. The ring
// is filled first so every slot's pages are resident, as in a long show.
// Counters: ring_MB, the frames an instance allocates, and rss_MB, the
// resident growth of the process from creating the instance to the end of
// the warm-up (the instance with the framework's two frame records).
#include "ffhost.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 1920, kHeight = 1080;
constexpr int kPatterns = 8;

double residentMegabytes() {
    std::ifstream status("/proc/self/status");
    std::string key;
    double kilobytes = 0;
    while (status >> key)
        if (key == "VmRSS:") {
            status >> kilobytes;
            break;
        }
    return kilobytes / 1024.0;
}

void benchMemcpy(benchmark::State &state) {
    const size_t bytes = (size_t)kWidth * kHeight * state.range(0);
    std::vector<uint8_t> source(bytes, 1), destination(bytes, 0);
    for (auto _ : state) {
        std::memcpy(destination.data(), source.data(), bytes);
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
}

// One warmed instance at a time, kept across the runs and repetitions of
// its benchmark: filling a 1080p ring takes seconds.
struct WarmInstance {
    std::string key;
    HostPlugin plugin;
    HostInstance instance;
    std::vector<std::vector<uint8_t>> patterns;
    std::vector<uint8_t> frame;
    double residentGrowth = 0;
    int next = 0;

    void release() {
        instance.release();
        if (plugin.handle) unloadPlugin(plugin);
        key.clear();
    }
};

WarmInstance warm;

// Frames until every slot has been written at the default speed (one slot
// per frame, or a fifth of one for OrvChronoSlip4).
bool warmUp(const char *name, uint32_t depth, int frames) {
    const std::string key = std::string(name) + std::to_string(depth);
    if (warm.key == key) return true;
    warm.release();
    malloc_trim(0);
    if (!loadPlugin(warm.plugin, name)) return false;
    const int bytesPerPixel = depth == FF_DEPTH_32 ? 4 : 3;
    warm.patterns.assign(kPatterns, std::vector<uint8_t>((size_t)kWidth * kHeight * bytesPerPixel));
    for (int i = 0; i < kPatterns; ++i) fillTestPattern(warm.patterns[i].data(), kWidth, kHeight, bytesPerPixel, i * 5);
    warm.frame = warm.patterns[0];
    const double residentBefore = residentMegabytes();
    if (!warm.instance.create(warm.plugin, kWidth, kHeight, depth)) return false;
    for (int f = 0; f < frames; ++f) {
        std::memcpy(warm.frame.data(), warm.patterns[f % kPatterns].data(), warm.frame.size());
        warm.instance.processInPlace(warm.frame);
    }
    warm.residentGrowth = residentMegabytes() - residentBefore;
    warm.key = key;
    return true;
}

void benchDeliverable(benchmark::State &state, const char *name, int warmUpFrames) {
    const uint32_t depth = state.range(0) == 4 ? FF_DEPTH_32 : FF_DEPTH_24;
    if (!warmUp(name, depth, warmUpFrames)) {
        state.SkipWithError("plug-in not built or instance refused");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(warm.frame.data(), warm.patterns[warm.next++ % kPatterns].data(), warm.frame.size());
        state.ResumeTiming();
        if (warm.instance.processInPlace(warm.frame) != FF_SUCCESS) {
            state.SkipWithError("frame refused");
            break;
        }
        benchmark::DoNotOptimize(warm.frame.data());
    }
    const double frames = 64 + 2;  // the ring, the warp and feedback frames
    state.counters["ring_MB"] = frames * (double)warm.instance.frameSize() / (1024.0 * 1024.0);
    state.counters["rss_MB"] = warm.residentGrowth;
}

}  // namespace

BENCHMARK(benchMemcpy)->Name("memcpy_frame")->Arg(4)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(benchDeliverable, OrvChronoSlip1, "OrvChronoSlip1", 80)
    ->Arg(4)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(benchDeliverable, OrvChronoSlip2, "OrvChronoSlip2", 80)
    ->Arg(4)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(benchDeliverable, OrvChronoSlip3, "OrvChronoSlip3", 80)
    ->Arg(4)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(benchDeliverable, OrvChronoSlip4, "OrvChronoSlip4", 340)
    ->Arg(4)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();
