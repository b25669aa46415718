// orv-frames: one instance of one deliverable over N frames of the moving
// test pattern, in place, and nothing else: a run to watch from outside
// (a system-call or wine server trace, an instruction count), so that what
// a frame costs shows as the difference between runs of N and M frames.
//
//   orv-frames PLUGIN [--frames N] [--size WxH] [--depth 24|32] [--instances K]
#include "ffhost.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: orv-frames PLUGIN [--frames N] [--size WxH] [--depth 24|32] [--instances K]\n");
        return 2;
    }
    const std::string name = argv[1];
    int frames = 10, width = 1920, height = 1080, depth = 32, instances = 1;
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--frames") frames = std::atoi(argv[i + 1]);
        else if (option == "--size") std::sscanf(argv[i + 1], "%dx%d", &width, &height);
        else if (option == "--depth") depth = std::atoi(argv[i + 1]);
        else if (option == "--instances") instances = std::atoi(argv[i + 1]);
        else {
            std::fprintf(stderr, "unknown option %s\n", option.c_str());
            return 2;
        }
    }
    HostPlugin plugin;
    if (!loadPlugin(plugin, name)) {
        std::fprintf(stderr, "cannot load %s\n", name.c_str());
        return 1;
    }
    {
        std::vector<std::unique_ptr<HostInstance>> made;
        for (int k = 0; k < instances; ++k) {
            made.push_back(std::make_unique<HostInstance>());
            if (!made.back()->create(plugin, width, height, depth == 24 ? FF_DEPTH_24 : FF_DEPTH_32)) {
                std::fprintf(stderr, "%s refused a %dx%d %d-bit instance\n", name.c_str(), width, height, depth);
                return 1;
            }
        }
        std::vector<uint8_t> frame(made[0]->frameSize());
        for (int f = 0; f < frames; ++f) {
            for (auto &instance : made) {
                fillTestPattern(frame.data(), width, height, instance->bytesPerPixel, f);
                if (instance->processInPlace(frame) != FF_SUCCESS) {
                    std::fprintf(stderr, "frame %d failed\n", f);
                    return 1;
                }
            }
        }
    }
    unloadPlugin(plugin);
    return 0;
}
