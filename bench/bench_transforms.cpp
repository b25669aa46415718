// The view shake and the tiled rotation at 1920x1080, 24- and 32-bit, at
// their default parameters, each frame through plugMain (code 3, in place)
// as a host calls it; beside a memcpy of one frame so that ratios can be
// read from the medians of one run (BM_<effect>/N over BM_MemcpyFrame/N).
#include "ffhost.h"

#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

const HostPlugin *plugin(const std::string &name) {
    static std::map<std::string, HostPlugin> loaded;
    auto it = loaded.find(name);
    if (it == loaded.end()) {
        HostPlugin p;
        if (!loadPlugin(p, name)) return nullptr;
        it = loaded.emplace(name, p).first;
    }
    return &it->second;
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

void runDeliverable(benchmark::State &state, const char *name) {
    const HostPlugin *p = plugin(name);
    if (!p) {
        state.SkipWithError("plug-in not found (set ORV_PLUGIN_DIR)");
        return;
    }
    HostInstance instance;
    if (!instance.create(*p, kWidth, kHeight, state.range(0) == 4 ? FF_DEPTH_32 : FF_DEPTH_24)) {
        state.SkipWithError("the plug-in refused the instance");
        return;
    }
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
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)instance.frameSize());
    state.counters["omp_threads"] = omp_get_max_threads();
}

void BM_OrvLensJolt1(benchmark::State &state) { runDeliverable(state, "OrvLensJolt1"); }
void BM_OrvSpinScale1(benchmark::State &state) { runDeliverable(state, "OrvSpinScale1"); }

}  // namespace

BENCHMARK(BM_MemcpyFrame)->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OrvLensJolt1)->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OrvSpinScale1)->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
