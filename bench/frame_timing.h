// What the benchmarks share: per-frame timing through plugMain over a
// moving picture, spreads of samples, and M, one memcpy of a frame.
#pragma once

#include "ffhost.h"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using Clock = std::chrono::steady_clock;

inline double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Keeps the compiler from dropping writes to `p` nobody reads.
inline void keep(const void *p) { __asm__ __volatile__("" : : "r"(p) : "memory"); }

struct Spread {
    double median = 0, p90 = 0, p99 = 0;  // milliseconds
};

// Nearest-rank percentile of sorted samples.
double percentile(const std::vector<double> &sorted, double p);
Spread spreadOf(std::vector<double> samples);

// The items of a comma list, empty ones left out.
std::vector<std::string> splitList(const std::string &list);

// The host's frames of one depth: distinct pictures of the moving pattern,
// a frame the host processes in place or reads from, and a frame it hands
// over as the output of copy mode.
struct HostFrames {
    static constexpr int kPatternFrames = 8;
    int width, height, bytesPerPixel;
    size_t bytes;
    std::vector<std::vector<uint8_t>> pattern;
    std::vector<uint8_t> frame, output, scratch;

    HostFrames(int width, int height, int bytesPerPixel);
    // Code 3 works on one host frame refilled from the pattern before
    // each call, outside the timing.
    void restoreFrame(int index) { std::memcpy(frame.data(), pattern[index % kPatternFrames].data(), bytes); }
};

// M: one memcpy of the freshly restored host frame into a buffer that,
// like a frame record, is reused every time; `frames` samples after
// `warmup` untimed ones.
std::vector<double> memcpySamples(HostFrames &host, int warmup, int frames);

// Frame times of one instance of `plugin` at the host frames' size and
// depth, code 3 (in place) or 14 (copy); false when it refuses. A named
// `movingParameter` the plug-in has is set to a new value before every
// frame, outside the timing, as a host automating it would.
bool frameSamples(const HostPlugin &plugin, HostFrames &host, int code, int warmup, int frames,
                  std::vector<double> &samples, const std::string &movingParameter = std::string());
