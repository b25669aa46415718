// orv-render: loads one deliverable, feeds it frames of the moving test
// pattern (or a still PNG) through plugMain and writes the last output as
// a PNG, so that an effect can be looked at without a VJ host.
#include "ffhost.h"

#include <png.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// Filled by parseArguments and read by render. widthGiven and heightGiven record whether a size
// came from the command line, so that an input PNG's own size replaces only the dimensions left
// unset.
struct Options {
    std::string plugin;
    int width = 640;
    int height = 360;
    bool widthGiven = false;
    bool heightGiven = false;
    int depth = 32;
    int frames = 30;
    // Kept in command-line order and applied in that order, so a name given twice ends at its last
    // value.
    std::vector<std::pair<std::string, float>> settings;
    std::string input;
    std::string output = "out.png";
    bool copyMode = false;
    bool keepAlpha = false;
    bool listParameters = false;
};

// Goes to stdout for --help and to stderr after a usage error. The plug-in directory it names
// comes from pluginDirectory at the time of the call.
void printUsage(FILE *to) {
    std::fprintf(to,
                 "usage: orv-render --plugin <Name or path> [options]\n"
                 "  --width N          frame width (default 640, or the input's)\n"
                 "  --height N         frame height (default 360, or the input's)\n"
                 "  --depth 24|32      bits per pixel (default 32)\n"
                 "  --frames N         frames to feed, the last one is written (default 30)\n"
                 "  --set \"Name=V\"     set a parameter by name, V in [0, 1]; repeatable\n"
                 "  --input file.png   feed this still image instead of the test pattern\n"
                 "  --out file.png     output file (default out.png)\n"
                 "  --copy             process in copy mode (code 14) instead of in place\n"
                 "  --keep-alpha       write RGBA for 32-bit frames (default RGB)\n"
                 "  --list             print the parameters with their defaults and exit\n"
                 "Plug-ins are looked up in $ORV_PLUGIN_DIR, else in %s.\n",
                 pluginDirectory().c_str());
}

// Accepts only a whole decimal string within [low, high]. Empty text, trailing characters
// ("12px"), out-of-range values and overflow (errno set by strtol) all give false and leave value
// untouched.
bool parseInt(const char *text, int low, int high, int &value) {
    errno = 0;
    char *end = nullptr;
    const long parsed = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || parsed < low || parsed > high)
        return false;
    value = (int)parsed;
    return true;
}

// Splits at the last '=', so "A=B=0.5" gives the name "A=B" and the value 0.5. A leading '=' (an
// empty name) is refused. The value must parse completely and be finite, but its range is not
// checked here.
bool parseSetting(const std::string &text, std::pair<std::string, float> &setting) {
    const size_t equals = text.rfind('=');
    if (equals == std::string::npos || equals == 0)
        return false;
    const std::string valueText = text.substr(equals + 1);
    errno = 0;
    char *end = nullptr;
    const float value = std::strtof(valueText.c_str(), &end);
    if (errno != 0 || end == valueText.c_str() || *end != '\0' || !std::isfinite(value))
        return false;
    setting = {text.substr(0, equals), value};
    return true;
}

// 0 when the command line is usable, else the exit status to return.
int parseArguments(int argc, char **argv, Options &options) {
    // References, so that the conditional assignment below can pick which flag to set.
    bool &widthGiven = options.widthGiven, &heightGiven = options.heightGiven;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        // Consumes the next argument by advancing i, so the loop skips over it. When the flag is
        // the last argument, it prints a message and returns null; for --width, --height, --depth,
        // --frames and --set a second, more specific message follows.
        auto needValue = [&](const char *what) -> const char * {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "orv-render: %s needs %s\n", flag.c_str(), what);
                return nullptr;
            }
            return argv[++i];
        };
        if (flag == "--help" || flag == "-h") {
            printUsage(stdout);
            // -1 tells main to exit with status 0 without rendering.
            return -1;
        } else if (flag == "--plugin") {
            const char *v = needValue("a name or a path");
            if (!v)
                return 2;
            options.plugin = v;
        } else if (flag == "--width" || flag == "--height") {
            const char *v = needValue("a size");
            int size = 0;
            if (!v || !parseInt(v, 1, 16384, size)) {
                std::fprintf(stderr, "orv-render: %s needs a whole number from 1 to 16384\n", flag.c_str());
                return 2;
            }
            (flag == "--width" ? options.width : options.height) = size;
            (flag == "--width" ? widthGiven : heightGiven) = true;
        } else if (flag == "--depth") {
            const char *v = needValue("24 or 32");
            // parseInt allows 24 through 32, and the second test then narrows that to exactly 24
            // or 32.
            if (!v || !parseInt(v, 24, 32, options.depth) || (options.depth != 24 && options.depth != 32)) {
                std::fprintf(stderr, "orv-render: --depth must be 24 or 32\n");
                return 2;
            }
        } else if (flag == "--frames") {
            const char *v = needValue("a count");
            if (!v || !parseInt(v, 1, 1000000, options.frames)) {
                std::fprintf(stderr, "orv-render: --frames needs a whole number from 1 to 1000000\n");
                return 2;
            }
        } else if (flag == "--set") {
            const char *v = needValue("\"Name=value\"");
            std::pair<std::string, float> setting;
            if (!v || !parseSetting(v, setting)) {
                std::fprintf(stderr, "orv-render: --set needs \"Parameter Name=value\", got \"%s\"\n", v ? v : "");
                return 2;
            }
            options.settings.push_back(setting);
        } else if (flag == "--input") {
            const char *v = needValue("a PNG file");
            if (!v)
                return 2;
            options.input = v;
        } else if (flag == "--out") {
            const char *v = needValue("a file name");
            if (!v)
                return 2;
            options.output = v;
        } else if (flag == "--copy") {
            options.copyMode = true;
        } else if (flag == "--keep-alpha") {
            options.keepAlpha = true;
        } else if (flag == "--list") {
            options.listParameters = true;
        } else {
            std::fprintf(stderr, "orv-render: unknown argument \"%s\"\n", flag.c_str());
            printUsage(stderr);
            return 2;
        }
    }
    // Checked after the loop, so --plugin may appear anywhere on the line.
    if (options.plugin.empty()) {
        std::fprintf(stderr, "orv-render: --plugin is required\n");
        printUsage(stderr);
        return 2;
    }
    return 0;
}

// A still image as packed BGR or BGRA rows, the byte order of the frames.
struct Image {
    int width = 0, height = 0, bytesPerPixel = 0;
    std::vector<uint8_t> pixels;
};

// Uses libpng's simplified API. The format is set after begin_read and before PNG_IMAGE_SIZE, so
// the buffer is sized for, and decoded into, 3 or 4 bytes a pixel in the frames' blue-first order.
// The stride 0 given to finish_read means packed rows.
bool readPng(const std::string &file, int bytesPerPixel, Image &image) {
    png_image reader;
    std::memset(&reader, 0, sizeof reader);
    reader.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&reader, file.c_str())) {
        std::fprintf(stderr, "orv-render: cannot read %s: %s\n", file.c_str(), reader.message);
        return false;
    }
    reader.format = bytesPerPixel == 4 ? PNG_FORMAT_BGRA : PNG_FORMAT_BGR;
    image.width = (int)reader.width;
    image.height = (int)reader.height;
    image.bytesPerPixel = bytesPerPixel;
    image.pixels.resize(PNG_IMAGE_SIZE(reader));
    if (!png_image_finish_read(&reader, nullptr, image.pixels.data(), 0, nullptr)) {
        std::fprintf(stderr, "orv-render: cannot decode %s: %s\n", file.c_str(), reader.message);
        png_image_free(&reader);
        return false;
    }
    return true;
}

// Nearest-neighbour scaling of the still image to the frame size.
std::vector<uint8_t> scaleToFrame(const Image &image, int width, int height) {
    // Source coordinates are floor(x * image.width / width), computed in 64 bits so large sizes
    // cannot overflow. For example, with a 1280-wide image and a 640-wide frame, x = 3 reads
    // source column 6. Because x < width, the source index always stays below image.width.
    const int b = image.bytesPerPixel;
    std::vector<uint8_t> frame((size_t)width * height * b);
    for (int y = 0; y < height; ++y) {
        const int sourceY = (int)((int64_t)y * image.height / height);
        for (int x = 0; x < width; ++x) {
            const int sourceX = (int)((int64_t)x * image.width / width);
            std::memcpy(&frame[((size_t)y * width + x) * b],
                        &image.pixels[((size_t)sourceY * image.width + sourceX) * b], b);
        }
    }
    return frame;
}

bool writePng(const std::string &file, const std::vector<uint8_t> &frame, int width, int height,
              int bytesPerPixel, bool keepAlpha) {
    // The frames are BGR or BGRA and the PNG is RGB or RGBA. Alpha is written only for 4-byte
    // pixels with --keep-alpha and is otherwise dropped.
    const int outChannels = (bytesPerPixel == 4 && keepAlpha) ? 4 : 3;
    std::vector<uint8_t> rgb((size_t)width * height * outChannels);
    const size_t pixels = (size_t)width * height;
    for (size_t i = 0; i < pixels; ++i) {
        const uint8_t *source = &frame[i * bytesPerPixel];
        uint8_t *target = &rgb[i * outChannels];
        // Bytes 0 and 2 swap places: blue and red.
        target[0] = source[2];
        target[1] = source[1];
        target[2] = source[0];
        if (outChannels == 4)
            target[3] = source[3];
    }
    png_image writer;
    std::memset(&writer, 0, sizeof writer);
    writer.version = PNG_IMAGE_VERSION;
    writer.width = (png_uint_32)width;
    writer.height = (png_uint_32)height;
    writer.format = outChannels == 4 ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    if (!png_image_write_to_file(&writer, file.c_str(), 0, rgb.data(), 0, nullptr)) {
        std::fprintf(stderr, "orv-render: cannot write %s: %s\n", file.c_str(), writer.message);
        png_image_free(&writer);
        return false;
    }
    return true;
}

void listParameters(const HostPlugin &plugin) {
    // A count equal to FF_FAIL means the plug-in gave no count, and nothing is printed. Otherwise
    // each line shows the index, the name and the default asked of the plug-in.
    const uint32_t count = callCode(plugin, FF_GETNUMPARAMETERS, 0, nullptr);
    if (count == FF_FAIL)
        return;
    for (uint32_t i = 0; i < count; ++i)
        std::printf("%2u  %-16s default %g\n", i, parameterName(plugin, i).c_str(),
                    callFloat(plugin, FF_GETPARAMETERDEFAULT, i, nullptr));
}

int render(const Options &options) {
    HostPlugin plugin;
    // options.plugin may be a name or a path; the message shows what pluginPath makes of it.
    if (!loadPlugin(plugin, options.plugin)) {
        std::fprintf(stderr, "orv-render: no usable plug-in at %s\n", pluginPath(options.plugin).c_str());
        return 1;
    }
    // Listing happens before FF_INITIALISE and before any instance is created.
    if (options.listParameters) {
        listParameters(plugin);
        return 0;
    }

    const int bytesPerPixel = options.depth == 32 ? 4 : 3;
    Image still;
    int width = options.width, height = options.height;
    // The still image decides only the unset dimensions; scaleToFrame later fits it to whatever
    // size results.
    if (!options.input.empty()) {
        if (!readPng(options.input, bytesPerPixel, still))
            return 1;
        if (!options.widthGiven)
            width = still.width;
        if (!options.heightGiven)
            height = still.height;
    }

    // Paired with FF_DEINITIALISE below, which runs only after the instance is released.
    callCode(plugin, FF_INITIALISE, 0, nullptr);
    int status = 0;
    {
        HostInstance instance;
        if (!instance.create(plugin, width, height, options.depth == 32 ? FF_DEPTH_32 : FF_DEPTH_24)) {
            std::fprintf(stderr, "orv-render: %s refused an instance of %dx%d at %d-bit\n",
                         plugin.path.c_str(), width, height, options.depth);
            status = 1;
        }
        // Stops at the first failure. An unknown name sets status 2 and lists the valid names; a
        // refused value sets status 1.
        for (const auto &setting : options.settings) {
            if (status != 0)
                break;
            if (parameterIndex(plugin, setting.first) < 0) {
                std::fprintf(stderr, "orv-render: %s has no parameter \"%s\"; it has:\n", plugin.path.c_str(),
                             setting.first.c_str());
                listParameters(plugin);
                status = 2;
            } else if (!instance.setParameter(setting.first, setting.second)) {
                std::fprintf(stderr, "orv-render: setting \"%s\" failed\n", setting.first.c_str());
                status = 1;
            }
        }

        // The buffers are sized only on success, and the frame loop below is guarded by the same
        // status.
        std::vector<uint8_t> input, output;
        if (status == 0) {
            if (!options.input.empty())
                input = scaleToFrame(still, width, height);
            else
                input.resize(instance.frameSize());
            output.assign(instance.frameSize(), 0);
        }
        // The test pattern is redrawn each frame with the frame index so that it moves. A still
        // image is scaled once and fed unchanged every frame.
        for (int frame = 0; status == 0 && frame < options.frames; ++frame) {
            if (options.input.empty())
                fillTestPattern(input.data(), width, height, bytesPerPixel, frame);
            uint32_t result;
            if (options.copyMode) {
                result = instance.processCopy(input, output);
            } else {
                // In place, the plug-in gets a copy, so input stays the unprocessed source. Both
                // modes therefore see the same input each frame, and output holds the result in
                // both.
                output = input;
                result = instance.processInPlace(output);
            }
            if (result != FF_SUCCESS) {
                std::fprintf(stderr, "orv-render: frame %d failed (result 0x%08x)\n", frame, result);
                status = 1;
            }
        }
        // Only the last frame's output is written.
        if (status == 0 && !writePng(options.output, output, width, height, bytesPerPixel, options.keepAlpha))
            status = 1;
        // Released here, explicitly, so that it happens before FF_DEINITIALISE below.
        instance.release();
    }
    callCode(plugin, FF_DEINITIALISE, 0, nullptr);
    unloadPlugin(plugin);
    // The summary is printed only on success. Failures have already reported on stderr.
    if (status == 0)
        std::printf("%s: %s, %dx%d %d-bit, %d frames%s\n", options.output.c_str(), options.plugin.c_str(), width,
                    height, options.depth, options.frames, options.copyMode ? ", copy mode" : "");
    return status;
}

}  // namespace

// parseArguments gives -1 after --help, which exits with 0, and 2 for a usage error. Otherwise the
// exit status is render's: 0, 1, or 2 for an unknown parameter name.
int main(int argc, char **argv) {
    Options options;
    const int parsed = parseArguments(argc, argv, options);
    if (parsed != 0)
        return parsed < 0 ? 0 : parsed;
    return render(options);
}
