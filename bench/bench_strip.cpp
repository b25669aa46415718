// The tile strip, the frame-rate reducer and the strobe at 1920x1080: one
// frame in place through plugMain (code 3), at default parameters, 32-bit
// (arg 4) and 24-bit (arg 3), beside a memcpy of one frame. The counter
// x_memcpy is a frame's time over one frame's memcpy. One extra entry runs
// the tile strip's slowest shift: "Feed Blend" 0.5 on a 7 x 7 grid, whose
// tiles share their edge pixels.
#include "ffhost.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

const HostPlugin *loaded(const std::string &name) {
    static std::map<std::string, HostPlugin> plugins;
    auto found = plugins.find(name);
    if (found != plugins.end()) return found->second.handle ? &found->second : nullptr;
    HostPlugin &p = plugins[name];
    return loadPlugin(p, name) ? &p : nullptr;
}

double secondsPerMemcpy(size_t bytes) {
    std::vector<uint8_t> from(bytes, 1), to(bytes, 0);
    int copies = 0;
    double elapsed = 0.0;
    const auto start = std::chrono::steady_clock::now();
    while (elapsed < 0.1) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
        ++copies;
        elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    return elapsed / copies;
}

void BM_MemcpyFrame(benchmark::State &state) {
    const size_t bytes = (size_t)kWidth * kHeight * state.range(0);
    std::vector<uint8_t> from(bytes, 1), to(bytes, 0);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)bytes);
}

void processFrames(benchmark::State &state, const char *name,
                   const std::vector<std::pair<const char *, float>> &settings) {
    const HostPlugin *plugin = loaded(name);
    if (!plugin) {
        state.SkipWithError("plug-in not found (set ORV_PLUGIN_DIR)");
        return;
    }
    const int bpp = (int)state.range(0);
    HostInstance instance;
    if (!instance.create(*plugin, kWidth, kHeight, bpp == 4 ? FF_DEPTH_32 : FF_DEPTH_24)) {
        state.SkipWithError("instance refused");
        return;
    }
    for (const auto &s : settings) instance.setParameter(s.first, s.second);
    std::vector<uint8_t> frame(instance.frameSize());
    fillTestPattern(frame.data(), kWidth, kHeight, bpp, 0);
    const double memcpySeconds = secondsPerMemcpy(frame.size());
    // Strips, held frames and stills are allocated and zeroed already;
    // one frame first so the first timed one is not a re-layout.
    instance.processInPlace(frame);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (instance.processInPlace(frame) != FF_SUCCESS) {
            state.SkipWithError("frame refused");
            break;
        }
        benchmark::ClobberMemory();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (state.iterations() > 0)
        state.counters["x_memcpy"] = seconds / (double)state.iterations() / memcpySeconds;
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)frame.size());
}

void BM_OrvReelRow1(benchmark::State &state) { processFrames(state, "OrvReelRow1", {}); }
void BM_OrvReelRow1A(benchmark::State &state) { processFrames(state, "OrvReelRow1A", {}); }
void BM_OrvRateDrop1(benchmark::State &state) { processFrames(state, "OrvRateDrop1", {}); }
void BM_OrvFlashBeat1(benchmark::State &state) { processFrames(state, "OrvFlashBeat1", {}); }
void BM_OrvReelRow1_Feed7x7(benchmark::State &state) {
    processFrames(state, "OrvReelRow1", {{"Feed Blend", 0.5f}, {"Count X", 0.36f}, {"Count Y", 0.36f}});
}

}  // namespace

BENCHMARK(BM_MemcpyFrame)->Arg(4)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OrvReelRow1)->Arg(4)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OrvReelRow1A)->Arg(4)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OrvRateDrop1)->Arg(4)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OrvFlashBeat1)->Arg(4)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OrvReelRow1_Feed7x7)->Arg(4)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();
