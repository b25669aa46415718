// orv-hashes: runs every built deliverable over a few frames of the moving
// test pattern at both depths, with its defaults and with settings that
// drive its float-heavy paths (rotations, scales, tables of sines, noise),
// and prints one line per run:
//   <plugin> <depth> <setting> <64-bit FNV-1a of every output frame>
// The float arithmetic is the same on every target, so the lines of a
// 32-bit or Windows build must equal the native build's; compare them with
// tools/compare-hashes.sh. Plug-ins come from $ORV_PLUGIN_DIR, else the
// build's own directory. Uses the host library only, so it builds wherever
// the plug-ins do.
//
// OMP_NUM_THREADS must be set, and set alike on the targets compared: the
// band gains of OrvTubeNoise1 come from per-thread generators, so its
// output follows the number of workers (every other deliverable's does not).
#include "ffhost.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 96;
constexpr int kHeight = 64;
constexpr int kFrames = 10;

struct ParameterValue {
    const char *name;
    float value;
};

struct Setting {
    const char *plugin;
    const char *name;
    std::vector<ParameterValue> values;
};

// Every deliverable also runs with its defaults ("default").
const std::vector<Setting> &settings() {
    static const std::vector<Setting> table = {
        {"OrvEchoLoop1", "turn", {{"Rotation", 0.63f}, {"Scale X", 0.43f}, {"Scale Y", 0.55f},
                                  {"Offset X", 0.47f}, {"Wobble", 0.2f}, {"Feed Blend", 0.6f}}},
        {"OrvEchoLoop1", "modes", {{"Blend Mode", 0.3f}, {"Add Mul", 0.7f}, {"Sub Mul", 0.4f},
                                   {"Process Alpha", 0.0f}, {"FX Amount", 0.5f}}},
        {"OrvEchoPrism1", "turn", {{"Rotation Red", 0.6f}, {"Rotation Blue", 0.37f},
                                   {"Scale X Green", 0.45f}, {"Offset Y Blue", 0.56f}}},
        {"OrvSpinScale1", "turn", {{"Rotation", 0.71f}, {"Scale Linked", 0.0f}, {"Scale X", 0.3f},
                                   {"Scale Y", 0.45f}, {"Pan X", 0.37f}}},
        {"OrvSpinScale1", "plain", {{"Mirror", 0.0f}, {"Rotation", 0.2f}, {"Wobble", 0.3f}}},
        {"OrvLensJolt1", "shake", {{"Shake Amount", 0.6f}, {"Jump Amount", 0.5f}, {"Time Step", 0.7f},
                                   {"Rotation Amount", 0.8f}, {"Interval Min", 0.0f}, {"Interval Max", 0.1f}}},
        {"OrvLensJolt1", "alpha", {{"Alpha Mode", 0.6f}, {"FX Amount", 0.7f}}},
        {"OrvChronoSlip3", "ramp", {{"Ramp Value 2", 0.7f}, {"Ramp Pos 2", 0.35f}, {"Inverse", 1.0f},
                                    {"Feedback", 0.4f}, {"Buffering Speed", 0.9f}}},
        {"OrvDepthTessel1", "turn", {{"Rotation X", 0.3f}, {"Rotation Y", 0.8f}, {"Rotation Z", 0.1f},
                                     {"Zoom 3D", 0.7f}, {"Mult 3D", 0.4f}, {"Scale X", 0.5f}}},
        {"OrvSpeckle1", "dots", {{"Dot Type", 0.1f}, {"Grid Count X", 0.35f}, {"Image Strength", 0.6f},
                                 {"Pattern Slide1", 0.3f}, {"One Color Mix", 0.5f}}},
        {"OrvSpeckle1", "round", {{"Dot Type", 0.9f}, {"Wide Mix", 0.2f}, {"Add Blend", 0.5f}}},
        {"OrvTubeNoise1", "noise", {{"Pix Rand Mul", 0.6f}, {"Field Y", 0.3f}, {"Line Mul 1", 0.8f}}},
        {"OrvBandLines1", "steep", {{"Contrast", 0.9f}, {"Bright Mul", 0.5f}, {"Bright Add", 0.1f}, {"Blend", 0.4f}}},
        {"OrvBandLines1", "flat", {{"Contrast", 0.2f}, {"Blend", 1.0f}}},
        {"OrvSplitFold2", "slant", {{"x1", 0.1f}, {"y1", 0.8f}, {"x2", 0.7f}, {"y2", 0.2f}}},
        {"OrvReelRow1", "turn", {{"Rotation", 0.62f}, {"Count X", 0.5f}, {"Scale X", 0.4f}, {"Feed Blend", 0.3f}}},
    };
    return table;
}

struct Fnv1a {
    uint64_t state = 14695981039346656037ull;
    void add(const uint8_t *bytes, size_t count) {
        for (size_t i = 0; i < count; ++i) {
            state ^= bytes[i];
            state *= 1099511628211ull;
        }
    }
    void add(uint32_t word) {
        const uint8_t bytes[4] = {(uint8_t)word, (uint8_t)(word >> 8), (uint8_t)(word >> 16), (uint8_t)(word >> 24)};
        add(bytes, 4);
    }
};

// One run: a fresh instance, the setting's values, half the frames in place
// (code 3) and half in copy mode (code 14). Every frame's answer is hashed
// with its bytes. False when the plug-in does not know a parameter name.
bool hashRun(const HostPlugin &plugin, const std::string &pluginName, uint32_t depth, const Setting *setting) {
    const int depthBits = depth == FF_DEPTH_24 ? 24 : 32;
    const char *settingName = setting ? setting->name : "default";
    HostInstance instance;
    if (!instance.create(plugin, kWidth, kHeight, depth)) {
        std::printf("%s %d %s refused\n", pluginName.c_str(), depthBits, settingName);
        return true;
    }
    if (setting)
        for (const ParameterValue &change : setting->values)
            if (!instance.setParameter(change.name, change.value)) {
                std::fprintf(stderr, "%s has no parameter \"%s\"\n", pluginName.c_str(), change.name);
                return false;
            }
    Fnv1a hash;
    std::vector<uint8_t> input(instance.frameSize()), output(instance.frameSize(), 0);
    for (int frame = 0; frame < kFrames; ++frame) {
        fillTestPattern(input.data(), kWidth, kHeight, instance.bytesPerPixel, frame);
        uint32_t answer;
        if (frame < kFrames / 2) {
            answer = instance.processInPlace(input);
            hash.add(input.data(), input.size());
        } else {
            answer = instance.processCopy(input, output);
            hash.add(output.data(), output.size());
        }
        hash.add(answer);
    }
    std::printf("%s %d %s %016llx\n", pluginName.c_str(), depthBits, settingName,
                (unsigned long long)hash.state);
    return true;
}

}  // namespace

int main() {
    const char *threads = std::getenv("OMP_NUM_THREADS");
    if (!threads || !*threads) {
        std::fprintf(stderr, "orv-hashes: set OMP_NUM_THREADS (the same on every target compared)\n");
        return 2;
    }
    const std::vector<std::string> names = builtPluginNames();
    if (names.empty()) {
        std::fprintf(stderr, "no plug-ins in %s\n", pluginDirectory().c_str());
        return 1;
    }
    bool ok = true;
    for (const std::string &name : names) {
        HostPlugin plugin;
        if (!loadPlugin(plugin, name)) {
            ok = false;
            continue;
        }
        for (uint32_t depth : {FF_DEPTH_24, FF_DEPTH_32}) {
            ok = hashRun(plugin, name, depth, nullptr) && ok;
            for (const Setting &setting : settings())
                if (name == setting.plugin)
                    ok = hashRun(plugin, name, depth, &setting) && ok;
        }
        unloadPlugin(plugin);
    }
    std::fflush(stdout);
    return ok ? 0 : 1;
}
