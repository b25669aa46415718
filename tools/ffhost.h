// A minimal FreeFrame 1.0 host, as a Linux or Windows host drives a
// plug-in: load the library (dlopen, LoadLibrary) and talk to it through
// plugMain only. Used by the
// tests, the render command and the benchmarks.
#pragma once

#include "framework/freeframe.h"

#include <cstdint>
#if !defined(_WIN32)
#include <sys/types.h>
#endif
#include <string>
#include <vector>

struct HostPlugin {
    void *handle = nullptr;
    PlugMainFunc plugMain = nullptr;
    std::string path;
};

// Directory of the built plug-ins: $ORV_PLUGIN_DIR, else the build's.
std::string pluginDirectory();
std::string pluginPath(const std::string &pluginName);
// The library of deliverable `pluginName` in another directory.
std::string pluginPathIn(const std::string &directory, const std::string &pluginName);
// Every deliverable built into the plug-in directory (the installed pack).
std::vector<std::string> builtPluginNames();

bool loadPlugin(HostPlugin &plugin, const std::string &pathOrName);
void unloadPlugin(HostPlugin &plugin);
// Whether the library at `path` is mapped into this process now.
bool libraryMapped(const std::string &path);

// Threads this process has now. A thread that was just joined may still
// be counted for a moment: threadsSettleAt waits up to 5 s for the count
// to come to `expected`.
int threadsInProcess();
bool threadsSettleAt(int expected);
#if !defined(_WIN32)
// The system's ids of this process's threads now.
std::vector<pid_t> threadIds();
#endif

// Threads a loaded plug-in's passes use from now on: sets OMP_NUM_THREADS
// in this process's environment (0 removes it: every processor the process
// may run on). A plug-in has its own worker pool and reads the variable
// when its first instance is made after it has had none; so this takes
// effect for a plug-in only once all its instances are released. Set it,
// then create the instances; release them all before setting it again.
void setPluginThreads(int threads);

// One raw call; the answer as the full pointer-sized word.
uintptr_t callPlugMain(const HostPlugin &plugin, uint32_t code, uintptr_t param, void *instance);
// The low 32 bits of an answer (result codes, counts, float bits).
uint32_t callCode(const HostPlugin &plugin, uint32_t code, uintptr_t param, void *instance);
float callFloat(const HostPlugin &plugin, uint32_t code, uintptr_t param, void *instance);

std::string parameterName(const HostPlugin &plugin, uint32_t index);
int parameterIndex(const HostPlugin &plugin, const std::string &name);  // -1 if none

// An instance of a loaded plug-in with frame helpers.
struct HostInstance {
    const HostPlugin *plugin = nullptr;
    void *instance = nullptr;
    int width = 0, height = 0, bytesPerPixel = 0;

    // bitDepth: FF_DEPTH_24 or FF_DEPTH_32. false when the plug-in refuses.
    bool create(const HostPlugin &p, int w, int h, uint32_t bitDepth, uint32_t orientation = 1);
    void release();
    ~HostInstance() { release(); }

    uint32_t setParameter(uint32_t index, float value);
    bool setParameter(const std::string &name, float value);
    float parameter(uint32_t index) const;
    std::string display(uint32_t index) const;

    // Code 3: frame replaced by the result.
    uint32_t processInPlace(std::vector<uint8_t> &frame);
    // Code 14: input frame to output frame.
    uint32_t processCopy(const std::vector<uint8_t> &input, std::vector<uint8_t> &output);
    size_t frameSize() const { return (size_t)width * height * bytesPerPixel; }
};

// A host's own frame set for code 16: input and output record 0 on malloc'd
// buffers, as a host hands them over. An instance given the set adopts the
// records and frees their buffers when it is released, so the set must
// outlive the instance; a set never handed over is its owner's to free.
struct HostFrameSet {
    enum Layout {
        separateBuffers,  // the output record on a zeroed buffer of its own
        sharedBuffer,     // the output record a second record on the input's buffer
        oneRecord,        // the input record is output record 0 as well
    };
    FrameRecord input{};
    FrameRecord output{};  // not in the set with oneRecord
    MultiFrame frames{};

    // Both records of one pixel size. The input buffer starts as a copy of
    // `pixels` (zeros when null).
    HostFrameSet(int width, int height, int bytesPerPixel, const uint8_t *pixels, Layout layout)
        : HostFrameSet(width, height, bytesPerPixel, bytesPerPixel, pixels, layout) {}
    // The output record of a pixel size of its own (with oneRecord, the
    // input's). A record of no bytes a pixel still gets a buffer, so that it
    // is refused for its pixel size and not for a missing buffer.
    HostFrameSet(int width, int height, int inputBytesPerPixel, int outputBytesPerPixel, const uint8_t *pixels,
                 Layout layout);
    // The set points into itself.
    HostFrameSet(const HostFrameSet &) = delete;
    HostFrameSet &operator=(const HostFrameSet &) = delete;

    uint32_t process(const HostInstance &instance);
    // The bytes of output record 0 as they are now.
    std::vector<uint8_t> outputPixels() const;
    // A buffer two records share must be freed once: the output record
    // lets go of it.
    void releaseSharedBuffer();
};

// A deterministic moving test pattern: gradients, a moving bar and a disc,
// so that delays, warps and mixes all show. Alpha bytes vary too.
void fillTestPattern(uint8_t *frame, int width, int height, int bytesPerPixel, int frameIndex);
// Each pixel names its own coordinates: blue = x low byte, green = y low
// byte, red = (x >> 8) | ((y >> 8) << 4); alpha (if any) 255.
void fillCoordinatePattern(uint8_t *frame, int width, int height, int bytesPerPixel);

// Captures everything the plug-in writes to standard error (its message
// reports on Linux, and on Windows while ORV_REPORTS_TO_STDERR is 1)
// between start and stop.
struct StderrCapture {
    int savedFd = -1;
    std::string file;
    void start();
    std::string stop();
    // A capture left running (a failed assertion between start and stop)
    // still gives standard error back.
    ~StderrCapture() { stop(); }
};
