// Every deliverable at 1920x1080 through plugMain, at its default
// parameters, 24- and 32-bit where it processes them, beside one memcpy of
// a frame in the same run:
//   frame/<PluginName>/<bytes per pixel>   one frame in place (code 3)
//   copy/OrvPassThrough/<bytes per pixel>  one frame in copy mode (code 14)
//   create/<PluginName>/4                  instance creation and release
//   memcpy/<bytes per pixel>               one memcpy of a frame
// x_memcpy is the frame's median time over the memcpy's, both measured in
// this process. Thread count from OMP_NUM_THREADS.
#include "ffhost.h"

#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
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
    if (found == plugins.end()) {
        found = plugins.emplace(name, HostPlugin{}).first;
        loadPlugin(found->second, name);
    }
    return found->second.plugMain ? &found->second : nullptr;
}

void copyFrame(std::vector<uint8_t> &target, const std::vector<uint8_t> &source) {
    std::memcpy(target.data(), source.data(), source.size());
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
}

// Seconds per memcpy of a frame, measured once per pixel size.
double memcpySeconds(int bytesPerPixel) {
    static std::map<int, double> measured;
    auto found = measured.find(bytesPerPixel);
    if (found != measured.end()) return found->second;
    const size_t bytes = (size_t)kWidth * kHeight * bytesPerPixel;
    std::vector<uint8_t> source(bytes, 7), target(bytes, 0);
    copyFrame(target, source);
    int copies = 0;
    double elapsed = 0.0;
    const auto start = std::chrono::steady_clock::now();
    do {
        copyFrame(target, source);
        ++copies;
        elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    } while (elapsed < 0.2);
    return measured[bytesPerPixel] = elapsed / copies;
}

void memcpyFrame(benchmark::State &state, int bytesPerPixel) {
    const size_t bytes = (size_t)kWidth * kHeight * bytesPerPixel;
    std::vector<uint8_t> source(bytes, 7), target(bytes, 0);
    for (auto _ : state) copyFrame(target, source);
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)bytes);
}

struct Setting {
    const char *parameter;
    float value;
};

// Frames start from the same test pattern each time (refilled untimed), so
// effects that follow the picture see a picture, not their own output.
void processFrames(benchmark::State &state, const std::string &name, int bytesPerPixel, bool copyMode,
                   std::vector<Setting> settings) {
    const HostPlugin *plugin = loadedPlugin(name);
    HostInstance instance;
    if (!plugin || !instance.create(*plugin, kWidth, kHeight, bytesPerPixel == 4 ? FF_DEPTH_32 : FF_DEPTH_24)) {
        state.SkipWithError("plug-in or instance not available");
        return;
    }
    for (const Setting &s : settings) instance.setParameter(s.parameter, s.value);
    std::vector<uint8_t> pattern(instance.frameSize()), frame(instance.frameSize()), output(instance.frameSize());
    fillTestPattern(pattern.data(), kWidth, kHeight, bytesPerPixel, 0);
    for (auto _ : state) {
        state.PauseTiming();
        copyFrame(frame, pattern);
        state.ResumeTiming();
        const uint32_t result = copyMode ? instance.processCopy(frame, output) : instance.processInPlace(frame);
        if (result != FF_SUCCESS) {
            state.SkipWithError("frame refused");
            break;
        }
        benchmark::ClobberMemory();
    }
    state.counters["threads"] = omp_get_max_threads();
}

void createInstances(benchmark::State &state, const std::string &name) {
    const HostPlugin *plugin = loadedPlugin(name);
    if (!plugin) {
        state.SkipWithError("plug-in not available");
        return;
    }
    for (auto _ : state) {
        HostInstance instance;
        if (!instance.create(*plugin, kWidth, kHeight, FF_DEPTH_32)) {
            state.SkipWithError("instance refused");
            break;
        }
        instance.release();
    }
    state.counters["threads"] = omp_get_max_threads();
}

bool processesDepth(const std::string &name, int bytesPerPixel) {
    const HostPlugin *plugin = loadedPlugin(name);
    if (!plugin) return false;
    const uint32_t cap = bytesPerPixel == 4 ? FF_CAP_32BITVIDEO : FF_CAP_24BITVIDEO;
    return callCode(*plugin, FF_GETPLUGINCAPS, cap, nullptr) == 1;
}

// Ratio of a frame to one memcpy, from the run's own reports.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(OO_Tabular) {}
    void ReportRuns(const std::vector<Run> &runs) override {
        std::vector<Run> annotated = runs;
        for (Run &run : annotated) {
            const std::string name = run.benchmark_name();
            const char last = name.find("/4") != std::string::npos ? 4 : 3;
            const bool spread = run.aggregate_name == "stddev" || run.aggregate_name == "cv";
            if (run.iterations > 0 && !spread && name.rfind("memcpy", 0) != 0 && name.rfind("create", 0) != 0) {
                const double seconds = run.GetAdjustedRealTime() / 1e3;  // reported in ms
                run.counters["x_memcpy"] = seconds / memcpySeconds(last);
            }
        }
        ConsoleReporter::ReportRuns(annotated);
    }
};

double percentile90(const std::vector<double> &values) {
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    const size_t rank = (sorted.size() * 9 + 9) / 10;  // ceil(0.9 n)
    return sorted.empty() ? 0.0 : sorted[rank - 1];
}

// Milliseconds of wall time, and the 90th percentile beside the median
// when repetitions are asked for.
void configure(benchmark::internal::Benchmark *b) {
    b->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("p90", percentile90);
}

}  // namespace

int main(int argc, char **argv) {
    const std::vector<std::string> names = builtPluginNames();
    for (int bpp : {3, 4}) {
        benchmark::RegisterBenchmark(("memcpy/" + std::to_string(bpp)).c_str(),
                                     [bpp](benchmark::State &s) { memcpyFrame(s, bpp); })
            ->Apply(configure);
        for (bool copyMode : {false, true})
            benchmark::RegisterBenchmark(
                ((copyMode ? "copy/OrvPassThrough/" : "frame/OrvPassThrough/") + std::to_string(bpp)).c_str(),
                [bpp, copyMode](benchmark::State &s) { processFrames(s, "OrvPassThrough", bpp, copyMode, {}); })
                ->Apply(configure);
        for (const std::string &name : names) {
            if (!processesDepth(name, bpp)) continue;
            benchmark::RegisterBenchmark(("frame/" + name + "/" + std::to_string(bpp)).c_str(),
                                         [name, bpp](benchmark::State &s) { processFrames(s, name, bpp, false, {}); })
                ->Apply(configure);
        }
    }
    // Settings off the defaults that take the slowest paths.
    benchmark::RegisterBenchmark("frame/OrvTubeNoise1+pixelnoise/4", [](benchmark::State &s) {
        processFrames(s, "OrvTubeNoise1", 4, false, {{"Pix Rand Mul", 0.5f}});
    })->Apply(configure);
    for (const char *name : {"OrvSplitFold2", "OrvSpeckle1", "OrvChronoSlip1"})
        benchmark::RegisterBenchmark((std::string("create/") + name + "/4").c_str(),
                                     [name](benchmark::State &s) { createInstances(s, name); })
            ->Apply(configure);

    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
