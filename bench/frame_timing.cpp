/*
 * Provides the timing primitives the benchmarks share: nearest-rank spreads of millisecond
 * samples, a comma-list splitter, a set of host frames, and two sampling loops. Both loops run
 * warmup plus frames iterations, time each call alone, and keep only the samples after the
 * warm-up. Each in-place iteration first refills the host frame from the pattern, outside the
 * timing. Copy mode reads a pattern picture directly.
 */
#include "frame_timing.h"

#include <algorithm>

double percentile(const std::vector<double> &sorted, double p) {
    if (sorted.empty()) return 0.0;
    // Adding 0.999999 before truncating rounds up to the nearest rank: with 60 samples, p 0.90
    // gives 54 and p 0.99 gives 60.399999, which becomes 60.
    size_t rank = (size_t)(p * (double)sorted.size() + 0.999999);
    // The clamp keeps p 0 on the first sample and keeps the rank from running past the end.
    rank = std::min(std::max(rank, (size_t)1), sorted.size());
    return sorted[rank - 1];
}

Spread spreadOf(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    Spread s;
    const size_t n = samples.size();
    if (n == 0) return s;
    // With an even count, the median averages the two middle samples; with 4 samples, that is
    // indexes 1 and 2.
    s.median = n % 2 ? samples[n / 2] : 0.5 * (samples[n / 2 - 1] + samples[n / 2]);
    s.p90 = percentile(samples, 0.90);
    s.p99 = percentile(samples, 0.99);
    return s;
}

std::vector<std::string> splitList(const std::string &list) {
    std::vector<std::string> items;
    size_t at = 0;
    while (at <= list.size()) {
        const size_t comma = std::min(list.find(',', at), list.size());
        // Empty items are skipped, so "a,,b," yields a and b; the last step sets at to size plus
        // 1, which ends the loop.
        if (comma > at) items.push_back(list.substr(at, comma - at));
        at = comma + 1;
    }
    return items;
}

HostFrames::HostFrames(int w, int h, int bpp)
    : width(w), height(h), bytesPerPixel(bpp), bytes((size_t)w * h * bpp) {
    for (int i = 0; i < kPatternFrames; ++i) {
        pattern.emplace_back(bytes);
        fillTestPattern(pattern.back().data(), width, height, bpp, i * 5);
    }
    frame.assign(bytes, 0);
    output.assign(bytes, 0);
    scratch.assign(bytes, 0);
}

std::vector<double> memcpySamples(HostFrames &host, int warmup, int frames) {
    std::vector<double> samples;
    for (int i = 0; i < warmup + frames; ++i) {
        host.restoreFrame(i);
        const auto start = Clock::now();
        std::memcpy(host.scratch.data(), host.frame.data(), host.bytes);
        keep(host.scratch.data());
        const double ms = millisecondsSince(start);
        if (i >= warmup) samples.push_back(ms);
    }
    return samples;
}

bool frameSamples(const HostPlugin &plugin, HostFrames &host, int code, int warmup, int frames,
                  std::vector<double> &samples, const std::string &movingParameter) {
    HostInstance instance;
    if (!instance.create(plugin, host.width, host.height, host.bytesPerPixel == 4 ? FF_DEPTH_32 : FF_DEPTH_24))
        return false;
    const int moving = movingParameter.empty() ? -1 : parameterIndex(plugin, movingParameter);
    for (int i = 0; i < warmup + frames; ++i) {
        uint32_t result;
        double ms;
        // The value cycles through 0 to 63/128; frame 70 gets 6/128.
        if (moving >= 0) instance.setParameter((uint32_t)moving, (float)(i % 64) / 128.0f);
        if (code == FF_PROCESSFRAME) {
            host.restoreFrame(i);
            const auto start = Clock::now();
            result = callCode(plugin, FF_PROCESSFRAME, reinterpret_cast<uintptr_t>(host.frame.data()),
                              instance.instance);
            ms = millisecondsSince(start);
        } else {
            void *inputs[1] = {host.pattern[i % HostFrames::kPatternFrames].data()};
            ProcessFrameCopyStruct copy;
            copy.numInputFrames = 1;
            copy.ppInputFrames = inputs;
            copy.pOutputFrame = host.output.data();
            const auto start = Clock::now();
            result = callCode(plugin, FF_PROCESSFRAMECOPY, reinterpret_cast<uintptr_t>(&copy), instance.instance);
            ms = millisecondsSince(start);
        }
        // One failing frame fails the whole run; samples already appended stay in the caller's
        // vector.
        if (result != FF_SUCCESS) return false;
        if (i >= warmup) samples.push_back(ms);
    }
    return true;
}
