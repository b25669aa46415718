// What the tests of a library's life in a host process share.
#pragma once

#include "ffhost.h"

#include <gtest/gtest.h>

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
// first call gives them their occasion.
inline int threadsBeforeLoading() {
    static const bool warm = [] {
        SCOPED_TRACE("this thread's first trace");
        std::thread([] {}).join();
        return true;
    }();
    (void)warm;
    return threadsInProcess();
}

}  // namespace lifetests
