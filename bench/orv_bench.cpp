// Every deliverable at 1920x1080 through plugMain, as a host drives it:
// in place (code 3) and in copy mode (code 14), 24- and 32-bit where the
// deliverable processes that depth, default parameters, over a moving
// picture (distinct host frames taken in turn). Each frame is timed alone,
// so the table gives per-frame median, p90 and p99, and the median as a
// multiple of M: one single-thread memcpy of a frame of that depth,
// measured in this run with the same host-frame handling as the frames.
//
//   orv_bench [--markdown FILE] [--filter NAME,NAME] [--frames N] [--warmup N]
//             [--threads LIST]
//
// LIST is a comma list of thread counts, "default" for the machine's
// (OMP_NUM_THREADS or the processors the process may use); default
// "default,1,2". Each deliverable has its own worker pool, which reads
// OMP_NUM_THREADS when it starts: the count is set before a count's runs,
// and every run makes and releases its own instance, so it is the one the
// deliverable uses.
#include "frame_timing.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr double kOneThreadTarget = 15.0;

struct Options {
    std::string markdown;
    std::string filter;
    int frames = 60;
    int warmup = 10;
    std::vector<int> threads;  // 0: the machine's default
};

struct Row {
    std::string name;
    int code = 3;
    int bytesPerPixel = 4;
    double target = 6.0;
    std::vector<Spread> perThreads;   // one per thread setting
    std::vector<double> memcpyTimes;  // M of that setting, ms
    bool refused = false;
};

Spread measureMemcpy(HostFrames &host, const Options &o) { return spreadOf(memcpySamples(host, o.warmup, o.frames)); }

// The same copy in 64 KiB pieces handed out one at a time to `threads`
// threads, the caller included. The helpers start once for the whole
// measurement and wait between frames, so a time holds the copy and its
// hand-out, not thread starts. A helper late from one frame may take a
// piece of the next only once it is handed out, which is the same work.
Spread measureThreadedCopy(HostFrames &host, const Options &o, int threads) {
    constexpr size_t kPiece = 64 * 1024;
    const size_t pieces = (host.bytes + kPiece - 1) / kPiece;
    std::atomic<int> round{0};  // the frame being copied, counted from 1; -1: stop
    std::atomic<size_t> next{pieces}, done{0};
    auto copyPieces = [&] {
        for (size_t p; (p = next.fetch_add(1)) < pieces; done.fetch_add(1)) {
            const size_t at = p * kPiece;
            std::memcpy(host.scratch.data() + at, host.frame.data() + at, std::min(kPiece, host.bytes - at));
        }
    };
    std::vector<std::thread> helpers;
    for (int h = 1; h < threads; ++h)
        helpers.emplace_back([&] {
            for (int seen = 0;;) {
                int now;
                while ((now = round.load()) == seen) std::this_thread::yield();
                if (now < 0) return;
                seen = now;
                copyPieces();
            }
        });
    std::vector<double> samples;
    for (int i = 0; i < o.warmup + o.frames; ++i) {
        host.restoreFrame(i);
        done = 0;
        next = 0;
        const auto start = Clock::now();
        round = i + 1;
        copyPieces();
        while (done.load() < pieces) std::this_thread::yield();
        keep(host.scratch.data());
        const double ms = millisecondsSince(start);
        if (i >= o.warmup) samples.push_back(ms);
    }
    round = -1;
    for (std::thread &helper : helpers) helper.join();
    return spreadOf(samples);
}

// A comma list of name parts; empty matches every name.
bool matchesFilter(const std::string &name, const std::string &filter) {
    if (filter.empty()) return true;
    size_t at = 0;
    while (at <= filter.size()) {
        const size_t comma = std::min(filter.find(',', at), filter.size());
        const std::string part = filter.substr(at, comma - at);
        if (!part.empty() && name.find(part) != std::string::npos) return true;
        at = comma + 1;
    }
    return false;
}

bool processesDepth(const HostPlugin &plugin, int bytesPerPixel) {
    const uint32_t cap = bytesPerPixel == 4 ? FF_CAP_32BITVIDEO : FF_CAP_24BITVIDEO;
    return callCode(plugin, FF_GETPLUGINCAPS, cap, nullptr) == 1;
}

double targetOf(const std::string &name) {
    if (name == "OrvPassThrough") return 2.0;
    for (const char *fast : {"OrvSplitFold1", "OrvRateDrop1", "OrvFlashBeat1", "OrvBandLines1", "OrvChronoSlip1"})
        if (name == fast) return 3.0;
    return 6.0;
}

// Times one deliverable at one depth and code; false when it refuses.
bool timeFrames(const HostPlugin &plugin, HostFrames &host, int code, const Options &o, Spread &spread) {
    std::vector<double> samples;
    if (!frameSamples(plugin, host, code, o.warmup, o.frames, samples)) return false;
    spread = spreadOf(samples);
    return true;
}

// The count a deliverable takes when nothing is set: OMP_NUM_THREADS (its
// first entry), else the processors this process may run on.
int machineThreadCount() {
    if (const char *value = std::getenv("OMP_NUM_THREADS")) {
        const int n = std::atoi(value);
        if (n > 0) return n;
    }
#if defined(__linux__)
    cpu_set_t mask;
    if (sched_getaffinity(0, sizeof mask, &mask) == 0 && CPU_COUNT(&mask) > 0) return CPU_COUNT(&mask);
#endif
    return std::max(1u, std::thread::hardware_concurrency());
}

// Median milliseconds of creating and releasing an instance at full size.
double timeCreation(const HostPlugin &plugin, int repeats) {
    std::vector<double> samples;
    for (int i = 0; i < repeats; ++i) {
        HostInstance instance;
        const auto start = Clock::now();
        const bool made = instance.create(plugin, kWidth, kHeight, FF_DEPTH_32);
        const double ms = millisecondsSince(start);
        if (!made) return -1.0;
        samples.push_back(ms);
    }
    return spreadOf(samples).median;
}

std::vector<int> parseThreads(const std::string &list) {
    std::vector<int> counts;
    size_t at = 0;
    while (at <= list.size()) {
        const size_t comma = std::min(list.find(',', at), list.size());
        const std::string item = list.substr(at, comma - at);
        if (item == "default")
            counts.push_back(0);
        else if (!item.empty())
            counts.push_back(std::max(1, std::atoi(item.c_str())));
        at = comma + 1;
    }
    return counts;
}

Options parseOptions(int argc, char **argv) {
    Options o;
    std::string threads = "default,1,2";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i], value = argv[i + 1];
        if (key == "--markdown") o.markdown = value;
        else if (key == "--filter") o.filter = value;
        else if (key == "--frames") o.frames = std::max(1, std::atoi(value.c_str()));
        else if (key == "--warmup") o.warmup = std::max(0, std::atoi(value.c_str()));
        else if (key == "--threads") threads = value;
        else {
            std::fprintf(stderr, "unknown option %s\n", key.c_str());
            std::exit(2);
        }
    }
    o.threads = parseThreads(threads);
    if (o.threads.empty()) o.threads.push_back(0);
    return o;
}

const char *mark(bool ok) { return ok ? "pass" : "**miss**"; }

void writeMarkdown(const Options &o, int machineThreads, const std::vector<int> &threadCounts, const std::vector<Row> &rows,
                   const std::vector<Spread> &memcpyBy, const std::vector<Spread> &threadedCopyBy,
                   const std::vector<std::pair<std::string, double>> &creations) {
    FILE *f = std::fopen(o.markdown.c_str(), "w");
    if (!f) {
        std::fprintf(stderr, "cannot write %s\n", o.markdown.c_str());
        return;
    }
    char when[64];
    const std::time_t now = std::time(nullptr);
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
    double load[3] = {0, 0, 0};
    FILE *l = std::fopen("/proc/loadavg", "r");
    if (l) {
        if (std::fscanf(l, "%lf %lf %lf", &load[0], &load[1], &load[2]) != 3) load[0] = load[1] = load[2] = 0;
        std::fclose(l);
    }
    std::fprintf(f, "# Frame times at %dx%d\n\n", kWidth, kHeight);
    std::fprintf(f, "Written by `bench/run.sh` (%s, load average %.2f before the run). Per-frame times through "
                    "`plugMain`, %d frames after %d warm-up frames, moving picture, default parameters. "
                    "M is one single-thread memcpy of a frame of that depth measured in the same run "
                    "the same way as the frames; ×M is the median over M.\n\n",
            when, load[0], o.frames, o.warmup);
    std::fprintf(f, "Targets: median at the default thread count ≤ the target column × M; at 1 thread ≤ %.0f M; "
                    "p90 ≤ 2 × median (checked at the default count and at 1 thread). Code 14 is held to the code 3 target of its deliverable.\n\n",
                 kOneThreadTarget);
    std::fprintf(f, "| threads | M 24-bit (ms) | M 32-bit (ms) | threaded copy 24-bit (ms) | threaded copy 32-bit (ms) |\n");
    std::fprintf(f, "|---|---|---|---|---|\n");
    for (size_t t = 0; t < threadCounts.size(); ++t)
        std::fprintf(f, "| %d | %.3f | %.3f | %.3f | %.3f |\n", threadCounts[t], memcpyBy[2 * t].median,
                     memcpyBy[2 * t + 1].median, threadedCopyBy[2 * t].median, threadedCopyBy[2 * t + 1].median);
    std::fprintf(f, "\n| deliverable | code | bits | target |");
    for (int count : threadCounts) std::fprintf(f, " %d thr median / p90 / p99 ms | ×M |", count);
    std::fprintf(f, " ×M ok | p90 ok | 1 thr ok |\n|---|---|---|---|");
    for (size_t t = 0; t < threadCounts.size(); ++t) std::fprintf(f, "---|---|");
    std::fprintf(f, "---|---|---|\n");
    for (const Row &r : rows) {
        std::fprintf(f, "| %s | %d | %d | %.0f M |", r.name.c_str(), r.code, r.bytesPerPixel * 8, r.target);
        if (r.refused) {
            for (size_t t = 0; t < threadCounts.size(); ++t) std::fprintf(f, " refused | |");
            std::fprintf(f, " | | |\n");
            continue;
        }
        bool p90ok = true, oneok = true;
        for (size_t t = 0; t < threadCounts.size(); ++t) {
            const Spread &s = r.perThreads[t];
            std::fprintf(f, " %.2f / %.2f / %.2f | %.2f |", s.median, s.p90, s.p99, s.median / r.memcpyTimes[t]);
            if ((threadCounts[t] == machineThreads || threadCounts[t] == 1) && s.p90 > 2.0 * s.median) p90ok = false;
            if (threadCounts[t] == 1 && s.median / r.memcpyTimes[t] > kOneThreadTarget) oneok = false;
        }
        // The ×M target binds at the machine's default count, the 15 M one at 1 thread.
        std::string ratio = "–", one = "–";
        for (size_t t = 0; t < threadCounts.size(); ++t) {
            const double times = r.perThreads[t].median / r.memcpyTimes[t];
            if (threadCounts[t] == machineThreads) ratio = mark(times <= r.target);
            if (threadCounts[t] == 1) one = mark(oneok);
        }
        std::fprintf(f, " %s | %s | %s |\n", ratio.c_str(), mark(p90ok), one.c_str());
    }
    std::fprintf(f, "\nInstance creation and release at 1920x1080 32-bit (median of 5, %d threads), target < 100 ms:\n\n",
                 threadCounts[0]);
    std::fprintf(f, "| deliverable | ms | ok |\n|---|---|---|\n");
    for (const auto &c : creations) std::fprintf(f, "| %s | %.1f | %s |\n", c.first.c_str(), c.second, mark(c.second >= 0 && c.second < 100.0));
    std::fclose(f);
}

}  // namespace

int main(int argc, char **argv) {
    const Options o = parseOptions(argc, argv);
    const int machineThreads = machineThreadCount();
    std::vector<int> threadCounts;
    for (int t : o.threads) threadCounts.push_back(t == 0 ? machineThreads : t);

    std::vector<std::string> names = {"OrvPassThrough"};
    for (const std::string &n : builtPluginNames())
        if (n != "OrvPassThrough") names.push_back(n);
    std::vector<HostPlugin> plugins(names.size());
    for (size_t i = 0; i < names.size(); ++i)
        if (!loadPlugin(plugins[i], names[i])) std::fprintf(stderr, "cannot load %s\n", names[i].c_str());

    HostFrames frames24(kWidth, kHeight, 3), frames32(kWidth, kHeight, 4);
    std::vector<Row> rows;
    for (size_t i = 0; i < names.size(); ++i) {
        if (!plugins[i].plugMain || !matchesFilter(names[i], o.filter)) continue;
        for (int bpp : {4, 3}) {
            if (!processesDepth(plugins[i], bpp)) continue;
            for (int code : {FF_PROCESSFRAME, FF_PROCESSFRAMECOPY}) {
                Row r;
                r.name = names[i];
                r.code = code;
                r.bytesPerPixel = bpp;
                r.target = targetOf(names[i]);
                rows.push_back(r);
            }
        }
    }

    std::vector<Spread> memcpyBy, threadedCopyBy;
    for (size_t t = 0; t < threadCounts.size(); ++t) {
        setPluginThreads(threadCounts[t]);  // no deliverable has an instance here
        for (HostFrames *host : {&frames24, &frames32}) {
            memcpyBy.push_back(measureMemcpy(*host, o));
            threadedCopyBy.push_back(measureThreadedCopy(*host, o, threadCounts[t]));
            std::printf("threads %d  %d-bit  M %.3f ms  threaded copy %.3f ms\n", threadCounts[t],
                        host->bytesPerPixel * 8, memcpyBy.back().median, threadedCopyBy.back().median);
        }
        for (Row &r : rows) {
            size_t plugin = 0;
            while (names[plugin] != r.name) ++plugin;
            HostFrames &host = r.bytesPerPixel == 4 ? frames32 : frames24;
            Spread s;
            if (!timeFrames(plugins[plugin], host, r.code, o, s)) r.refused = true;
            const double m = memcpyBy[2 * t + (r.bytesPerPixel == 4 ? 1 : 0)].median;
            r.perThreads.push_back(s);
            r.memcpyTimes.push_back(m);
            std::printf("threads %d  %-16s code %2d %d-bit  median %7.3f  p90 %7.3f  p99 %7.3f ms  %6.2f M%s\n",
                        threadCounts[t], r.name.c_str(), r.code, r.bytesPerPixel * 8, s.median, s.p90, s.p99,
                        s.median / m, r.refused ? "  (refused)" : "");
            std::fflush(stdout);
        }
    }

    setPluginThreads(threadCounts[0]);
    std::vector<std::pair<std::string, double>> creations;
    for (const char *name : {"OrvSplitFold2", "OrvSpeckle1"}) {
        for (size_t i = 0; i < names.size(); ++i) {
            if (names[i] != name || !plugins[i].plugMain) continue;
            const double ms = timeCreation(plugins[i], 5);
            creations.emplace_back(name, ms);
            std::printf("create %-16s %.1f ms\n", name, ms);
        }
    }
    if (!o.markdown.empty()) writeMarkdown(o, machineThreads, threadCounts, rows, memcpyBy, threadedCopyBy, creations);
    for (HostPlugin &p : plugins) unloadPlugin(p);
    return 0;
}
