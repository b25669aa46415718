// A host's view of the pack: a chain of deliverables from different groups
// run one after another in place (code 3) on each 1920x1080 32-bit frame,
// default parameters, over a moving picture, as a VJ host renders a layer
// with several effects on it. Each chain-frame (the five calls together) is
// timed alone, under the conditions a host imposes:
//
//   idle        nothing else runs;
//   pinned      the render thread is bound to one processor before its
//               instances are made (hosts do this to their render thread);
//   mainpinned  the render pass runs on the process's main thread, bound to
//               one processor after its instances are made, before their
//               first frame (hosts that render on the main thread and pin
//               it once their effects are set up);
//   half        K = half the processors' worth of host threads spin on
//               integer work while the chain is timed (decoders, audio, UI);
//   all         K = every processor's worth of them.
//
// Each condition is timed at the plug-ins' default thread count and at one
// thread. A plug-in reads OMP_NUM_THREADS when its first instance is made
// after the module has had none; so a pass sets the variable, creates the
// instances, warms up, times, and releases every instance before the next
// pass. Each pass but mainpinned's runs on a render thread of its own, so
// a pool or thread team a library keeps per calling thread starts afresh,
// from the pinned thread where the condition pins it.
//
//   orv-chain-bench [--frames N] [--warmup N] [--chain NAME,NAME,...]
//                   [--conditions idle,pinned,mainpinned,half,all]
//                   [--passes default,single] [--markdown FILE] [--timeout S]
//
// --markdown appends a section (a table) to FILE. "default" leaves
// OMP_NUM_THREADS as the process was started with (unset: every processor
// the process may run on); "single" sets it to 1. A library whose thread
// count is fixed once per process (an OpenMP runtime reads the variable
// when it loads) is measured with one pass per process: --passes default,
// then OMP_NUM_THREADS=1 in the environment and --passes single. A pass
// that takes longer than S seconds (default 600) ends the run with exit
// status 3.
#include "frame_timing.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#include <sched.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kBytesPerPixel = 4;

struct Options {
    int frames = 120;
    int warmup = 20;
    std::vector<std::string> chain = {"OrvEchoLoop1", "OrvChronoSlip2", "OrvSplitFold2", "OrvSpeckle1", "OrvBandLines1"};
    std::vector<std::string> conditions = {"idle", "pinned", "mainpinned", "half", "all"};
    std::vector<std::string> passes = {"default", "single"};
    std::string markdown;
    int timeout = 600;  // seconds a pass may take
};

// What one pass of one condition measured.
struct PassResult {
    bool ran = false, failed = false;
    Spread chain;
    double otherCores = -1;  // processors other processes kept busy meanwhile; -1: unknown
    std::vector<double> linkMedians;  // per deliverable of the chain, ms
};

struct ConditionResult {
    std::string name;
    int busyThreads = 0;
    double load = 0;  // 1-minute load average before the condition
    PassResult byPass[2];  // default, single
};

Options parseOptions(int argc, char **argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i], value = argv[i + 1];
        if (key == "--frames") o.frames = std::max(1, std::atoi(value.c_str()));
        else if (key == "--warmup") o.warmup = std::max(0, std::atoi(value.c_str()));
        else if (key == "--chain") o.chain = splitList(value);
        else if (key == "--conditions") o.conditions = splitList(value);
        else if (key == "--passes") o.passes = splitList(value);
        else if (key == "--markdown") o.markdown = value;
        else if (key == "--timeout") o.timeout = std::max(1, std::atoi(value.c_str()));
        else {
            std::fprintf(stderr, "unknown option %s\n", key.c_str());
            std::exit(2);
        }
    }
    if (argc % 2 == 0) {
        std::fprintf(stderr, "option %s needs a value\n", argv[argc - 1]);
        std::exit(2);
    }
    for (const std::string &c : o.conditions)
        if (c != "idle" && c != "pinned" && c != "mainpinned" && c != "half" && c != "all") {
            std::fprintf(stderr, "unknown condition %s (idle, pinned, mainpinned, half, all)\n", c.c_str());
            std::exit(2);
        }
    for (const std::string &p : o.passes)
        if (p != "default" && p != "single") {
            std::fprintf(stderr, "unknown pass %s (default, single)\n", p.c_str());
            std::exit(2);
        }
    if (o.chain.empty() || o.conditions.empty() || o.passes.empty()) {
        std::fprintf(stderr, "--chain, --conditions and --passes need at least one item\n");
        std::exit(2);
    }
    return o;
}

// CPU time the whole machine and this process have spent, in seconds,
// to tell what other processes took while a pass ran (the machine may be
// shared). Linux only; elsewhere machine < 0.
struct CpuTimes {
    double machine = -1, own = 0;
    Clock::time_point at;
};

CpuTimes readCpuTimes() {
    CpuTimes t;
    t.at = Clock::now();
#if !defined(_WIN32)
    const double tick = 1.0 / (double)sysconf(_SC_CLK_TCK);
    unsigned long long user, nice, system, idle, iowait, irq, softirq, steal;
    if (FILE *f = std::fopen("/proc/stat", "r")) {
        if (std::fscanf(f, "cpu %llu %llu %llu %llu %llu %llu %llu %llu", &user, &nice, &system, &idle, &iowait, &irq,
                        &softirq, &steal) == 8)
            t.machine = tick * (double)(user + nice + system + irq + softirq + steal);
        std::fclose(f);
    }
    // utime and stime: the 14th and 15th fields, counted after the command
    // name, which may hold spaces but ends at the last ')'.
    char line[1024];
    if (FILE *f = std::fopen("/proc/self/stat", "r")) {
        const size_t n = std::fread(line, 1, sizeof line - 1, f);
        std::fclose(f);
        line[n] = '\0';
        const char *after = std::strrchr(line, ')');
        unsigned long long utime, stime;
        if (after && std::sscanf(after + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) == 2)
            t.own = tick * (double)(utime + stime);
        else
            t.machine = -1;
    }
#endif
    return t;
}

double otherCoresBetween(const CpuTimes &start, const CpuTimes &end) {
    const double wall = std::chrono::duration<double>(end.at - start.at).count();
    if (start.machine < 0 || end.machine < 0 || wall <= 0) return -1;
    return std::max(0.0, (end.machine - start.machine) - (end.own - start.own)) / wall;
}

double loadAverage() {
    double load = 0;
    if (FILE *f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1) load = 0;
        std::fclose(f);
    }
    return load;
}

// Processors this process may run on, and the first of them (the one the
// pinned condition binds the render thread to).
#if defined(_WIN32)
int usableProcessors(int *first) {
    DWORD_PTR process = 0, system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system) || process == 0) {
        *first = 0;
        return std::max(1u, std::thread::hardware_concurrency());
    }
    int count = 0;
    *first = -1;
    for (int cpu = 0; cpu < (int)(8 * sizeof process); ++cpu)
        if (process & ((DWORD_PTR)1 << cpu)) {
            if (*first < 0) *first = cpu;
            ++count;
        }
    return count;
}

bool pinCallingThread(int cpu) { return SetThreadAffinityMask(GetCurrentThread(), (DWORD_PTR)1 << cpu) != 0; }

// The calling thread's processors, to be given back after a pinned pass:
// a thread's mask cannot be read here, and an unpinned thread has the
// process's.
typedef DWORD_PTR ThreadMask;
ThreadMask callingThreadMask() {
    DWORD_PTR process = 0, system = 0;
    return GetProcessAffinityMask(GetCurrentProcess(), &process, &system) ? process : 0;
}
void restoreCallingThread(ThreadMask mask) {
    if (mask) SetThreadAffinityMask(GetCurrentThread(), mask);
}

// The library reads the process environment block, which the C runtime's
// copy would not reach.
void setThreadsVariable(const char *value) { SetEnvironmentVariableA("OMP_NUM_THREADS", value); }
#else
int usableProcessors(int *first) {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) {
        *first = 0;
        return std::max(1u, std::thread::hardware_concurrency());
    }
    *first = 0;
    while (*first < CPU_SETSIZE && !CPU_ISSET(*first, &set)) ++*first;
    return CPU_COUNT(&set);
}

bool pinCallingThread(int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0;
}

// The calling thread's processors, to be given back after a pinned pass.
typedef cpu_set_t ThreadMask;
ThreadMask callingThreadMask() {
    cpu_set_t set;
    CPU_ZERO(&set);
    pthread_getaffinity_np(pthread_self(), sizeof set, &set);
    return set;
}
void restoreCallingThread(const ThreadMask &mask) {
    if (CPU_COUNT(&mask) > 0) pthread_setaffinity_np(pthread_self(), sizeof mask, &mask);
}

void setThreadsVariable(const char *value) {
    if (value)
        setenv("OMP_NUM_THREADS", value, 1);
    else
        unsetenv("OMP_NUM_THREADS");
}
#endif

// Host threads that keep processors busy with integer work the optimiser
// cannot drop, until told to stop.
struct BusyHost {
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    std::atomic<uint64_t> sink{0};

    void start(int count) {
        stop.store(false);
        for (int i = 0; i < count; ++i)
            threads.emplace_back([this, i] {
                uint64_t x = 0x9E3779B97F4A7C15ull * (uint64_t)(i + 1);
                while (!stop.load(std::memory_order_relaxed))
                    for (int n = 0; n < 4096; ++n) {
                        x ^= x << 13;
                        x ^= x >> 7;
                        x ^= x << 17;
                    }
                sink.fetch_add(x, std::memory_order_relaxed);
            });
    }
    void finish() {
        stop.store(true);
        for (std::thread &t : threads) t.join();
        threads.clear();
    }
};

// One pass on the calling thread: instances made, the thread pinned to
// processor `pinAfterInstances` (unless -1), busy host threads started,
// warm-up, timed chain-frames, then everything let go (the instances
// last, so every module's pool stops before the next pass).
void runPass(const std::vector<HostPlugin> &plugins, HostFrames &host, const Options &o, int busyThreads,
             int pinAfterInstances, PassResult &result) {
    result.ran = true;
    const size_t links = plugins.size();
    std::vector<HostInstance> instances(links);
    for (size_t k = 0; k < links; ++k)
        if (!instances[k].create(plugins[k], kWidth, kHeight, FF_DEPTH_32)) {
            std::fprintf(stderr, "%s refused a %dx%d 32-bit instance\n", plugins[k].path.c_str(), kWidth, kHeight);
            result.failed = true;
            return;
        }
    if (pinAfterInstances >= 0 && !pinCallingThread(pinAfterInstances))
        std::fprintf(stderr, "could not pin the render thread to processor %d\n", pinAfterInstances);
    const CpuTimes cpuAtStart = readCpuTimes();
    BusyHost busy;
    busy.start(busyThreads);
    std::vector<double> chainSamples;
    std::vector<std::vector<double>> linkSamples(links);
    std::vector<Clock::time_point> marks(links + 1);
    const uintptr_t frame = reinterpret_cast<uintptr_t>(host.frame.data());
    for (int i = 0; i < o.warmup + o.frames && !result.failed; ++i) {
        host.restoreFrame(i);
        marks[0] = Clock::now();
        for (size_t k = 0; k < links; ++k) {
            if (callCode(plugins[k], FF_PROCESSFRAME, frame, instances[k].instance) != FF_SUCCESS) result.failed = true;
            marks[k + 1] = Clock::now();
        }
        if (i < o.warmup) continue;
        chainSamples.push_back(std::chrono::duration<double, std::milli>(marks[links] - marks[0]).count());
        for (size_t k = 0; k < links; ++k)
            linkSamples[k].push_back(std::chrono::duration<double, std::milli>(marks[k + 1] - marks[k]).count());
    }
    busy.finish();
    result.otherCores = otherCoresBetween(cpuAtStart, readCpuTimes());
    for (HostInstance &instance : instances) instance.release();
    if (result.failed) {
        std::fprintf(stderr, "a frame of the chain failed\n");
        return;
    }
    result.chain = spreadOf(chainSamples);
    for (const std::vector<double> &samples : linkSamples) result.linkMedians.push_back(spreadOf(samples).median);
}

std::string joined(const std::vector<std::string> &items, const char *separator) {
    std::string text;
    for (size_t i = 0; i < items.size(); ++i) text += (i ? separator : "") + items[i];
    return text;
}

std::string describe(const ConditionResult &c) {
    if (c.name == "idle") return "idle";
    if (c.name == "pinned") return "render thread pinned to 1 CPU";
    if (c.name == "mainpinned") return "main thread pinned after set-up";
    return std::to_string(c.busyThreads) + " busy host threads";
}

bool measured(const PassResult &p) { return p.ran && !p.failed; }

// Median at the default thread count over the median at one thread; 0
// when either pass is missing.
double medianRatio(const ConditionResult &c) {
    const PassResult &d = c.byPass[0], &s = c.byPass[1];
    return measured(d) && measured(s) && s.chain.median > 0 ? d.chain.median / s.chain.median : 0.0;
}

bool wanted(const Options &o, const char *pass) { return std::find(o.passes.begin(), o.passes.end(), pass) != o.passes.end(); }

void writeMarkdown(const Options &o, int processors, const char *launchThreads, const std::vector<ConditionResult> &results) {
    FILE *f = std::fopen(o.markdown.c_str(), "a");
    if (!f) {
        std::fprintf(stderr, "cannot write %s\n", o.markdown.c_str());
        return;
    }
    char when[64];
    const std::time_t now = std::time(nullptr);
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
    const std::string defaultThreads = launchThreads ? std::string("OMP_NUM_THREADS=") + launchThreads
                                                     : "OMP_NUM_THREADS unset (every processor the process may run on)";
    std::fprintf(f, "## A chain of %zu deliverables under host conditions\n\n", o.chain.size());
    std::fprintf(f, "Written by `bench/chain.sh` (%s, %d processors). Chain, in place (code 3) on each 1920x1080 "
                    "32-bit frame, default parameters, moving picture: %s. Time per chain-frame, %d frames after %d "
                    "warm-up frames.",
                 when, processors, joined(o.chain, " → ").c_str(), o.frames, o.warmup);
    if (wanted(o, "default")) std::fprintf(f, " Default threads: %s.", defaultThreads.c_str());
    if (wanted(o, "single"))
        std::fprintf(f, " 1 thread: OMP_NUM_THREADS=1, set while the chain's modules have no instance.");
    std::fprintf(f, " The pinned condition binds the render thread to one processor before its instances are made; "
                    "the main-thread condition renders on the process's main thread and binds it to one processor "
                    "after its instances are made, before their first frame; busy host threads spin on integer work "
                    "only while their condition runs. Load: the 1-minute load average before the condition (it lags, and carries this run's previous "
                    "conditions). Others: processors that other processes kept busy, on average, while the pass "
                    "ran.\n\n");
    std::fprintf(f, "| condition | default median / p90 / p99 ms | 1 thread median / p90 / p99 ms | default / 1 thread "
                    "| load | others, default / 1 thread |\n|---|---|---|---|---|---|\n");
    for (const ConditionResult &c : results) {
        std::fprintf(f, "| %s |", describe(c).c_str());
        for (const PassResult &p : c.byPass) {
            if (!p.ran) std::fprintf(f, " – |");
            else if (p.failed) std::fprintf(f, " failed |");
            else std::fprintf(f, " %.2f / %.2f / %.2f |", p.chain.median, p.chain.p90, p.chain.p99);
        }
        const double ratio = medianRatio(c);
        if (ratio > 0) std::fprintf(f, " %.2f |", ratio);
        else std::fprintf(f, " – |");
        std::fprintf(f, " %.2f |", c.load);
        for (int pass = 0; pass < 2; ++pass) {
            const PassResult &p = c.byPass[pass];
            if (measured(p) && p.otherCores >= 0) std::fprintf(f, " %.1f", p.otherCores);
            else std::fprintf(f, " –");
            std::fprintf(f, pass == 0 ? " /" : " |\n");
        }
    }
    std::fprintf(f, "\n");
    std::fclose(f);
}

}  // namespace

int main(int argc, char **argv) {
    const Options o = parseOptions(argc, argv);
    int firstProcessor = 0;
    const int processors = usableProcessors(&firstProcessor);
    // Copied: the pointer getenv gives does not outlive setenv.
    const char *launchValue = std::getenv("OMP_NUM_THREADS");
    const bool launchSet = launchValue != nullptr;
    const std::string launchThreads = launchSet ? launchValue : "";
    const char *launch = launchSet ? launchThreads.c_str() : nullptr;

    std::vector<HostPlugin> plugins(o.chain.size());
    for (size_t k = 0; k < o.chain.size(); ++k)
        if (!loadPlugin(plugins[k], o.chain[k])) return 1;
    HostFrames host(kWidth, kHeight, kBytesPerPixel);

    std::printf("chain: %s\n%d processors; default threads: %s\n", joined(o.chain, ", ").c_str(), processors,
                launchSet ? ("OMP_NUM_THREADS=" + launchThreads).c_str() : "OMP_NUM_THREADS unset");
    std::fflush(stdout);
    std::vector<ConditionResult> results;
    bool failed = false;
    for (const std::string &name : o.conditions) {
        ConditionResult c;
        c.name = name;
        c.busyThreads = name == "half" ? std::max(1, processors / 2) : name == "all" ? processors : 0;
        c.load = loadAverage();
        for (int pass = 0; pass < 2; ++pass) {
            const char *passName = pass == 0 ? "default" : "single";
            if (!wanted(o, passName)) continue;
            // Set while no module has an instance, before the pass's render
            // thread exists: the environment is not to be written while
            // another thread may read it.
            setThreadsVariable(pass == 0 ? launch : "1");
            PassResult &r = c.byPass[pass];
            std::promise<void> passDone;
            std::future<void> passEnds = passDone.get_future();
            // A plug-in that never returns a frame would hold the run (and
            // the script that waits for it) for ever: give up loudly.
            auto waitForPass = [&] {
                if (passEnds.wait_for(std::chrono::seconds(o.timeout)) != std::future_status::ready) {
                    std::fprintf(stderr, "%s, %s: the pass did not end within %d s (a frame hangs?)\n",
                                 describe(c).c_str(), passName, o.timeout);
                    std::fflush(stdout);
                    std::_Exit(3);
                }
            };
            if (name == "mainpinned") {
                const ThreadMask unpinned = callingThreadMask();
                std::thread watchdog(waitForPass);
                runPass(plugins, host, o, c.busyThreads, firstProcessor, r);
                passDone.set_value();
                watchdog.join();
                restoreCallingThread(unpinned);
            } else {
                std::thread render([&] {
                    if (name == "pinned" && !pinCallingThread(firstProcessor))
                        std::fprintf(stderr, "could not pin the render thread to processor %d\n", firstProcessor);
                    runPass(plugins, host, o, c.busyThreads, -1, r);
                    passDone.set_value();
                });
                waitForPass();
                render.join();
            }
            failed = failed || r.failed;
            if (r.failed) continue;
            std::printf("%-30s %-7s load %5.2f others %4.1f  median %7.2f  p90 %7.2f  p99 %7.2f ms  (links:",
                        describe(c).c_str(), pass == 0 ? "default" : "1 thr", c.load, r.otherCores, r.chain.median,
                        r.chain.p90, r.chain.p99);
            for (double m : r.linkMedians) std::printf(" %.2f", m);
            std::printf(")\n");
            std::fflush(stdout);
        }
        if (medianRatio(c) > 0) std::printf("%-30s default / 1 thread: %.2f\n", describe(c).c_str(), medianRatio(c));
        results.push_back(c);
    }
    setThreadsVariable(launch);
    if (!o.markdown.empty()) writeMarkdown(o, processors, launch, results);
    for (HostPlugin &p : plugins) unloadPlugin(p);
    return failed ? 1 : 0;
}
