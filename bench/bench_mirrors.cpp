// The two mirrors and the three-dimensional tiling at 1920x1080, one frame
// in place through plugMain (code 3) at default parameters, beside a plain
// memcpy of one frame; and the instance creation of the line mirror, which
// builds its angle table. x_memcpy is the frame's time over one memcpy.
#include "ffhost.h"

#include <benchmark/benchmark.h>
#include <omp.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

const HostPlugin *plugin(const std::string &name) {
    static std::vector<std::pair<std::string, HostPlugin *>> loaded;
    for (auto &entry : loaded)
        if (entry.first == name) return entry.second;
    HostPlugin *p = new HostPlugin;
    if (!loadPlugin(*p, name)) {
        delete p;
        return nullptr;
    }
    loaded.emplace_back(name, p);
    return p;
}

double memcpySeconds(size_t bytes) {
    std::vector<uint8_t> source(bytes, 7), target(bytes, 0);
    int copies = 0;
    const auto start = std::chrono::steady_clock::now();
    double elapsed = 0.0;
    do {
        std::memcpy(target.data(), source.data(), bytes);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
        ++copies;
        elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    } while (elapsed < 0.1);
    return elapsed / copies;
}

void BM_MemcpyFrame(benchmark::State &state) {
    const size_t bytes = (size_t)kWidth * kHeight * state.range(0);
    std::vector<uint8_t> source(bytes, 7), target(bytes, 0);
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), bytes);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)bytes);
}

void runFrames(benchmark::State &state, const char *name) {
    const HostPlugin *p = plugin(name);
    if (!p) {
        state.SkipWithError("plug-in not found (set ORV_PLUGIN_DIR)");
        return;
    }
    const int bytesPerPixel = (int)state.range(0);
    HostInstance instance;
    if (!instance.create(*p, kWidth, kHeight, bytesPerPixel == 4 ? FF_DEPTH_32 : FF_DEPTH_24)) {
        state.SkipWithError("instance refused");
        return;
    }
    std::vector<uint8_t> frame(instance.frameSize());
    fillTestPattern(frame.data(), kWidth, kHeight, bytesPerPixel, 0);
    const double reference = memcpySeconds(frame.size());
    // Frames are processed in place one after the other; the cost of these
    // effects does not depend on the picture.
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (instance.processInPlace(frame) != FF_SUCCESS) {
            state.SkipWithError("frame refused");
            break;
        }
        benchmark::ClobberMemory();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)frame.size());
    state.counters["threads_omp"] = omp_get_max_threads();
    if (state.iterations() > 0) state.counters["x_memcpy"] = seconds / (double)state.iterations() / reference;
}

void BM_SplitFold1(benchmark::State &state) { runFrames(state, "OrvSplitFold1"); }
void BM_SplitFold2(benchmark::State &state) { runFrames(state, "OrvSplitFold2"); }
void BM_DepthTessel1(benchmark::State &state) { runFrames(state, "OrvDepthTessel1"); }

// Instance creation and release of the line mirror at 1920x1080: the angle
// table and the sine and cosine table are built here.
void BM_SplitFold2Create(benchmark::State &state) {
    const HostPlugin *p = plugin("OrvSplitFold2");
    if (!p) {
        state.SkipWithError("plug-in not found (set ORV_PLUGIN_DIR)");
        return;
    }
    for (auto _ : state) {
        HostInstance instance;
        if (!instance.create(*p, kWidth, kHeight, FF_DEPTH_32)) {
            state.SkipWithError("instance refused");
            break;
        }
    }
    state.counters["threads_omp"] = omp_get_max_threads();
}

}  // namespace

BENCHMARK(BM_MemcpyFrame)->Arg(4)->Arg(3)->Unit(benchmark::kMillisecond);
// OrvSplitFold1 refuses 24-bit frames: 32-bit only.
BENCHMARK(BM_SplitFold1)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SplitFold2)->Arg(4)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DepthTessel1)->Arg(4)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SplitFold2Create)->Unit(benchmark::kMillisecond)->Iterations(5);
