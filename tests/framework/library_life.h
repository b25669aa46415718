// What the tests of a library's life in a host process share.
#pragma once

#include "ffhost.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace lifetests {

constexpr int kWidth = 96, kHeight = 64;

// Every built deliverable, or the test plug-in where none is built.
inline std::vector<std::string> packNames() {
    std::vector<std::string> names = builtPluginNames();
    if (names.empty()) names.push_back("OrvPassThrough");
    return names;
}

// A few kWidth x kHeight 32-bit frames (every deliverable takes them)
// through `instance`.
inline void runFrames(HostInstance &instance, int frames) {
    std::vector<uint8_t> frame(instance.frameSize());
    for (int f = 0; f < frames; ++f) {
        fillTestPattern(frame.data(), kWidth, kHeight, 4, f);
        ASSERT_EQ(instance.processInPlace(frame), FF_SUCCESS) << "frame " << f;
    }
}

// Threads of the process now, as a count to come back to. Some start on
// first need and stay: GoogleTest's on Windows for a thread's first scoped
// trace, ThreadSanitizer's when the program first starts a thread. The
// first call gives them their occasion. A thread just joined may still be
// counted for a moment: the count is taken once it has held for 20 ms.
inline int threadsBeforeLoading() {
    static const bool warm = [] {
        SCOPED_TRACE("this thread's first trace");
        std::thread([] {}).join();
        return true;
    }();
    (void)warm;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int count = threadsInProcess();
    for (int held = 0; held < 20 && std::chrono::steady_clock::now() < giveUp; ++held) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const int now = threadsInProcess();
        if (now != count) held = -1;
        count = now;
    }
    return count;
}

}  // namespace lifetests
