// A host that drives one instance of a deliverable down any of the three
// roads (in place, copy mode, its own frame set through code 16) with
// every frame it hands over guarded: bytes before and after each host
// frame, and after each frame-set buffer, must be intact after every call.
// Parameter scripts and fresh threads make a run reproducible, so runs
// down different roads, or on different threads, can be compared byte for
// byte.
#pragma once

#include "ffhost.h"

#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace reliability {

enum class Road { inPlace, copy, frameSet };

constexpr size_t kGuardBytes = 64;
constexpr uint8_t kGuardByte = 0xA5;

// A host frame between two runs of guard bytes.
struct GuardedFrame {
    std::vector<uint8_t> storage;
    size_t bytes = 0;
    explicit GuardedFrame(size_t size) : storage(size + 2 * kGuardBytes, kGuardByte), bytes(size) {}
    uint8_t *data() { return storage.data() + kGuardBytes; }
    bool guardsIntact() const;
};

// One instance and the host frame set it is given on the frame-set road.
// Frame-set buffers are malloc'd with a guard tail, as the instance adopts
// them and later reallocates or frees them with free().
struct GuardedInstance {
    HostInstance host;
    FrameRecord input{}, output{};
    MultiFrame set{};
    uint8_t *inputBuffer = nullptr, *outputBuffer = nullptr;
    bool adopted = false;
    std::string faults;  // guard damage and unexpected answers, empty when clean

    bool create(const HostPlugin &plugin, int width, int height, uint32_t bitDepth);
    // One frame of `source` down `road`; the result into `result`.
    uint32_t process(Road road, const uint8_t *source, std::vector<uint8_t> &result);
    void release();
    ~GuardedInstance() { release(); }
};

// Parameter values for frame `frame` of a run: every parameter swept
// across and a little beyond [0, 1] at its own pace, and every few frames
// (at random from `seed`, so reproducibly) some of them jump to any value
// a host might send, NaN and infinities included.
struct ParameterScript {
    uint32_t state;
    int nextJump = 0;
    explicit ParameterScript(uint32_t seed) : state(seed) {}
    void apply(GuardedInstance &instance, uint32_t parameterCount, int frame);
    uint32_t next() { return state = state * 1664525u + 1013904223u; }
};

// Runs `work` on a thread of its own: the pack's random generator starts
// afresh on every thread, so runs that draw from it repeat exactly.
template <class Work> void onFreshThread(Work &&work) {
    std::thread thread(std::forward<Work>(work));
    thread.join();
}

uint32_t parameterCount(const HostPlugin &plugin);
bool supportsDepth(const HostPlugin &plugin, uint32_t bitDepth);
// The deliverables built into the plug-in directory (at least one).
std::vector<std::string> deliverables();

}  // namespace reliability
