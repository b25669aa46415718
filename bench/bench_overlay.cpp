// The dot grid, the stripes and the scan noise at 1920x1080, default
// parameters, one frame at a time in place through plugMain (code 3),
// beside a memcpy of one frame; and the dot grid's instance creation,
// where its seven masks are built. x_memcpy is a frame's time over one
// memcpy of a frame of the same pixel size, measured in the same run.
#include "ffhost.h"

#include <benchmark/benchmark.h>
#include <omp.h>

#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

const HostPlugin *loadedPlugin(const std::string &name) {
    static std::map<std::string, HostPlugin> plugins;
    auto found = plugins.find(name);
    if (found != plugins.end()) return found->second.plugMain ? &found->second : nullptr;
    HostPlugin &plugin = plugins[name];
    return loadPlugin(plugin, name) ? &plugin : nullptr;
}

void copyFrame(std::vector<uint8_t> &target, const std::vector<uint8_t> &source) {
    std::memcpy(target.data(), source.data(), source.size());
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
}

double memcpySecondsPerFrame(size_t bytes) {
    std::vector<uint8_t> source(bytes, 7), target(bytes, 0);
    copyFrame(target, source);
    int copies = 0;
    double elapsed = 0.0;
    const auto start = std::chrono::steady_clock::now();
    do {
        copyFrame(target, source);
        ++copies;
        elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    } while (elapsed < 0.1);
    return elapsed / copies;
}

void BM_MemcpyFrame(benchmark::State &state) {
    const size_t bytes = (size_t)kWidth * kHeight * state.range(0);
    std::vector<uint8_t> source(bytes, 7), target(bytes, 0);
    for (auto _ : state) copyFrame(target, source);
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)bytes);
}

// The dot sizes follow the picture, so every frame starts from the same
// test pattern; the refill is not timed.
void runFrames(benchmark::State &state, const char *name, int parameter = -1, float value = 0.0f) {
    const HostPlugin *plugin = loadedPlugin(name);
    if (!plugin) {
        state.SkipWithError("plug-in not found (set ORV_PLUGIN_DIR)");
        return;
    }
    const int bytesPerPixel = (int)state.range(0);
    HostInstance instance;
    if (!instance.create(*plugin, kWidth, kHeight, bytesPerPixel == 4 ? FF_DEPTH_32 : FF_DEPTH_24)) {
        state.SkipWithError("instance refused");
        return;
    }
    if (parameter >= 0) instance.setParameter((uint32_t)parameter, value);
    std::vector<uint8_t> pattern(instance.frameSize()), frame(instance.frameSize());
    fillTestPattern(pattern.data(), kWidth, kHeight, bytesPerPixel, 0);
    const double memcpySeconds = memcpySecondsPerFrame(frame.size());
    double seconds = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        copyFrame(frame, pattern);
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        if (instance.processInPlace(frame) != FF_SUCCESS) {
            state.SkipWithError("frame refused");
            break;
        }
        benchmark::ClobberMemory();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)frame.size());
    state.counters["threads_omp"] = omp_get_max_threads();
    if (state.iterations() > 0) state.counters["x_memcpy"] = seconds / (double)state.iterations() / memcpySeconds;
}

void BM_Speckle1(benchmark::State &state) { runFrames(state, "OrvSpeckle1"); }
void BM_BandLines1(benchmark::State &state) { runFrames(state, "OrvBandLines1"); }
void BM_TubeNoise1(benchmark::State &state) { runFrames(state, "OrvTubeNoise1"); }
// Not a default: "Pix Rand Mul" 0.5 turns on the per-pixel noise, whose
// draws run serially in their fixed order.
void BM_TubeNoise1PixelNoise(benchmark::State &state) { runFrames(state, "OrvTubeNoise1", 4, 0.5f); }

// Creation and release of a 1920x1080 dot-grid instance: the canvas and
// the seven masks.
void BM_Speckle1Create(benchmark::State &state) {
    const HostPlugin *plugin = loadedPlugin("OrvSpeckle1");
    if (!plugin) {
        state.SkipWithError("plug-in not found (set ORV_PLUGIN_DIR)");
        return;
    }
    for (auto _ : state) {
        HostInstance instance;
        if (!instance.create(*plugin, kWidth, kHeight, state.range(0) == 4 ? FF_DEPTH_32 : FF_DEPTH_24)) {
            state.SkipWithError("instance refused");
            break;
        }
        instance.release();
    }
    state.counters["threads_omp"] = omp_get_max_threads();
}

}  // namespace

BENCHMARK(BM_MemcpyFrame)->Arg(4)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Speckle1)->Arg(4)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BandLines1)->Arg(4)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TubeNoise1)->Arg(4)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TubeNoise1PixelNoise)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Speckle1Create)->Arg(4)->Unit(benchmark::kMillisecond);
