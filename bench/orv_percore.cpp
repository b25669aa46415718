// Cost per core: every deliverable single-threaded at 1920x1080 through
// plugMain, from one or more plug-in directories in the same process (for
// instance an earlier build beside this one), in interleaved rounds so
// that a busy spell of a shared machine falls on every build alike. Each
// round times every build's frames of one deliverable, code and depth in
// turn, the order turning round by round, and one memcpy of a frame (M).
//
//   orv-percore --dirs LABEL=DIR[,LABEL=DIR...] [--filter NAME[,NAME]]
//               [--codes 3,14] [--depths 32,24] [--frames N] [--rounds R]
//               [--threads N] [--move PARAMETER] [--markdown FILE]
//
// --threads gives another thread count (0: the machine's), to set builds
// side by side at full speed too. --move sets the named parameter, where a
// deliverable has it, to a new value in [0, 0.5) before every frame, as a
// host automating it would (outside the timing).
// The table gives each build's median, p90 and p99 per frame, the median
// over M, and each build's median over the first build's.
#include "frame_timing.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

struct Build {
    std::string label, directory;
};

struct Options {
    std::vector<Build> builds;
    std::vector<std::string> filter;
    std::vector<int> codes = {FF_PROCESSFRAME, FF_PROCESSFRAMECOPY};
    std::vector<int> depths = {32, 24};
    int frames = 20, warmup = 5, rounds = 3, threads = 1;
    std::string markdown, moving;
};

std::vector<int> numbers(const std::string &list) {
    std::vector<int> values;
    for (const std::string &item : splitList(list)) values.push_back(std::atoi(item.c_str()));
    return values;
}

Options parseOptions(int argc, char **argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i], value = argv[i + 1];
        if (key == "--dirs") {
            for (const std::string &item : splitList(value)) {
                const size_t equals = item.find('=');
                if (equals == std::string::npos) o.builds.push_back({item, item});
                else o.builds.push_back({item.substr(0, equals), item.substr(equals + 1)});
            }
        } else if (key == "--filter") o.filter = splitList(value);
        else if (key == "--codes") o.codes = numbers(value);
        else if (key == "--depths") o.depths = numbers(value);
        else if (key == "--frames") o.frames = std::max(1, std::atoi(value.c_str()));
        else if (key == "--warmup") o.warmup = std::max(0, std::atoi(value.c_str()));
        else if (key == "--rounds") o.rounds = std::max(1, std::atoi(value.c_str()));
        else if (key == "--threads") o.threads = std::max(0, std::atoi(value.c_str()));
        else if (key == "--markdown") o.markdown = value;
        else if (key == "--move") o.moving = value;
        else {
            std::fprintf(stderr, "unknown option %s\n", key.c_str());
            std::exit(2);
        }
    }
    if (o.builds.empty()) o.builds.push_back({"this", pluginDirectory()});
    return o;
}

bool wanted(const Options &o, const std::string &name) {
    if (o.filter.empty()) return name != "OrvPassThrough";
    for (const std::string &part : o.filter)
        if (name.find(part) != std::string::npos) return true;
    return false;
}

struct Row {
    std::string name;
    int code, depth;
    std::vector<Spread> byBuild;
    double memcpyMedian = 0;
    bool refused = false;
};

void writeMarkdown(const Options &o, const std::vector<Row> &rows) {
    FILE *f = std::fopen(o.markdown.c_str(), "w");
    if (!f) {
        std::perror(o.markdown.c_str());
        return;
    }
    std::fprintf(f, "| deliverable | code | bits | M ms |");
    for (const Build &b : o.builds) std::fprintf(f, " %s median / p90 / p99 ms | ×M |", b.label.c_str());
    for (size_t b = 1; b < o.builds.size(); ++b)
        std::fprintf(f, " %s / %s |", o.builds[b].label.c_str(), o.builds[0].label.c_str());
    std::fprintf(f, "\n|---|---|---|---|");
    for (size_t b = 0; b < o.builds.size(); ++b) std::fprintf(f, "---|---|");
    for (size_t b = 1; b < o.builds.size(); ++b) std::fprintf(f, "---|");
    std::fprintf(f, "\n");
    for (const Row &r : rows) {
        std::fprintf(f, "| %s | %d | %d | %.3f |", r.name.c_str(), r.code, r.depth, r.memcpyMedian);
        for (const Spread &s : r.byBuild)
            std::fprintf(f, " %.2f / %.2f / %.2f | %.2f |", s.median, s.p90, s.p99, s.median / r.memcpyMedian);
        for (size_t b = 1; b < r.byBuild.size(); ++b)
            std::fprintf(f, " %.2f |", r.byBuild[b].median / r.byBuild[0].median);
        std::fprintf(f, "%s\n", r.refused ? " refused |" : "");
    }
    std::fclose(f);
}

}  // namespace

int main(int argc, char **argv) {
    const Options o = parseOptions(argc, argv);
    setPluginThreads(o.threads);

    std::vector<std::string> names;
    for (const std::string &n : builtPluginNames())
        if (wanted(o, n)) names.push_back(n);
    HostFrames frames24(kWidth, kHeight, 3), frames32(kWidth, kHeight, 4);

    std::vector<Row> rows;
    for (const std::string &name : names) {
        std::vector<HostPlugin> plugins(o.builds.size());
        bool loaded = true;
        for (size_t b = 0; b < o.builds.size(); ++b)
            loaded = loadPlugin(plugins[b], pluginPathIn(o.builds[b].directory, name)) && loaded;
        if (!loaded) {
            std::fprintf(stderr, "cannot load %s from every directory\n", name.c_str());
            continue;
        }
        for (int depth : o.depths) {
            const uint32_t cap = depth == 32 ? FF_CAP_32BITVIDEO : FF_CAP_24BITVIDEO;
            if (callCode(plugins[0], FF_GETPLUGINCAPS, cap, nullptr) != 1) continue;
            HostFrames &host = depth == 32 ? frames32 : frames24;
            for (int code : o.codes) {
                Row r{name, code, depth, {}, 0, false};
                std::vector<std::vector<double>> samples(o.builds.size());
                std::vector<double> memcpyTimes;
                for (int round = 0; round < o.rounds && !r.refused; ++round) {
                    const std::vector<double> m = memcpySamples(host, o.warmup, o.frames);
                    memcpyTimes.insert(memcpyTimes.end(), m.begin(), m.end());
                    for (size_t k = 0; k < o.builds.size(); ++k) {
                        const size_t b = (k + round) % o.builds.size();
                        if (!frameSamples(plugins[b], host, code, o.warmup, o.frames, samples[b], o.moving))
                            r.refused = true;
                    }
                }
                r.memcpyMedian = spreadOf(memcpyTimes).median;
                for (const std::vector<double> &s : samples) r.byBuild.push_back(spreadOf(s));
                std::printf("%-16s code %2d %d-bit  M %.3f", name.c_str(), code, depth, r.memcpyMedian);
                for (size_t b = 0; b < o.builds.size(); ++b)
                    std::printf("  %s %.2f ms (%.2f M)", o.builds[b].label.c_str(), r.byBuild[b].median,
                                r.byBuild[b].median / r.memcpyMedian);
                std::printf("%s\n", r.refused ? "  refused" : "");
                std::fflush(stdout);
                rows.push_back(r);
            }
        }
        for (HostPlugin &p : plugins) unloadPlugin(p);
    }
    if (!o.markdown.empty()) writeMarkdown(o, rows);
    return 0;
}
