// Cost of the framework's own frame roads: one 1920x1080 frame through
// plugMain of the pass-through deliverable, in place (code 3) and in copy
// mode (code 14), beside a plain memcpy of one frame in the same run.
// The ratio to memcpy is read from the medians of the entries of one run
// (BM_PassThrough*/N over BM_MemcpyFrame/N).
#include "ffhost.h"

#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstring>
#include <vector>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

const HostPlugin *passThrough() {
    static HostPlugin plugin;
    static bool loaded = loadPlugin(plugin, "OrvPassThrough");
    return loaded ? &plugin : nullptr;
}

void setCommonCounters(benchmark::State &state, size_t bytes) {
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)bytes);
    state.counters["omp_threads"] = omp_get_max_threads();
}

void BM_MemcpyFrame(benchmark::State &state) {
    const size_t bytes = (size_t)kWidth * kHeight * state.range(0);
    std::vector<uint8_t> source(bytes), target(bytes, 0);
    fillTestPattern(source.data(), kWidth, kHeight, (int)state.range(0), 0);
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), bytes);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)bytes);
}

bool startInstance(benchmark::State &state, HostInstance &instance) {
    const HostPlugin *plugin = passThrough();
    if (!plugin) {
        state.SkipWithError("OrvPassThrough.so not found (set ORV_PLUGIN_DIR)");
        return false;
    }
    const uint32_t depth = state.range(0) == 4 ? FF_DEPTH_32 : FF_DEPTH_24;
    if (!instance.create(*plugin, kWidth, kHeight, depth)) {
        state.SkipWithError("the pass-through plug-in refused the instance");
        return false;
    }
    return true;
}

void BM_PassThroughInPlace(benchmark::State &state) {
    HostInstance instance;
    if (!startInstance(state, instance))
        return;
    std::vector<uint8_t> frame(instance.frameSize());
    fillTestPattern(frame.data(), kWidth, kHeight, instance.bytesPerPixel, 0);
    // The first frame allocates the frame set; keep it out of the timing.
    if (instance.processInPlace(frame) != FF_SUCCESS) {
        state.SkipWithError("code 3 failed");
        return;
    }
    for (auto _ : state) {
        const uint32_t result = instance.processInPlace(frame);
        benchmark::DoNotOptimize(result);
        benchmark::ClobberMemory();
    }
    setCommonCounters(state, instance.frameSize());
}

void BM_PassThroughCopy(benchmark::State &state) {
    HostInstance instance;
    if (!startInstance(state, instance))
        return;
    std::vector<uint8_t> input(instance.frameSize()), output(instance.frameSize(), 0);
    fillTestPattern(input.data(), kWidth, kHeight, instance.bytesPerPixel, 0);
    if (instance.processCopy(input, output) != FF_SUCCESS) {
        state.SkipWithError("code 14 failed");
        return;
    }
    for (auto _ : state) {
        const uint32_t result = instance.processCopy(input, output);
        benchmark::DoNotOptimize(result);
        benchmark::ClobberMemory();
    }
    setCommonCounters(state, instance.frameSize());
}

// Argument: bytes per pixel (3 = 24-bit, 4 = 32-bit).
BENCHMARK(BM_MemcpyFrame)->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PassThroughInPlace)->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PassThroughCopy)->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
