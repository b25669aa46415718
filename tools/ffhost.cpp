// A minimal FreeFrame 1.0 host for Linux and Windows: everything goes
// through the exported plugMain, exactly as a real host would drive the
// library.
#include "ffhost.h"

#include <dirent.h>
#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After windows.h.
#include <tlhelp32.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <fstream>
#include <iostream>
#include <thread>

#ifndef ORV_DEFAULT_PLUGIN_DIR
// Used when ORV_PLUGIN_DIR is unset or empty; a build can define another default.
#define ORV_DEFAULT_PLUGIN_DIR "plugins"
#endif

namespace {

#if defined(_WIN32)
// The suffix both builds plug-in paths and picks out plug-in files in the directory listing.
const std::string kPluginSuffix = ".dll";
#else
const std::string kPluginSuffix = ".so";
#endif

// False whenever the tail is longer than the text.
bool endsWith(const std::string &text, const std::string &tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Text fields of the interface are 16 bytes and need not be terminated.
std::string fixedText(const char *field) {
    // A null field gives an empty string.
    if (!field)
        return std::string();
    size_t length = 0;
    // Stops at 16 bytes or at the first NUL, whichever comes first, so an unterminated field is
    // never read past its end.
    while (length < 16 && field[length] != '\0')
        ++length;
    return std::string(field, length);
}

// Removes only trailing spaces; leading and inner ones stay.
std::string trimTrailingSpaces(std::string text) {
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

}  // namespace

// A non-empty ORV_PLUGIN_DIR wins over the built-in default.
std::string pluginDirectory() {
    const char *fromEnvironment = std::getenv("ORV_PLUGIN_DIR");
    if (fromEnvironment && *fromEnvironment)
        return fromEnvironment;
    return ORV_DEFAULT_PLUGIN_DIR;
}

// A name with a slash or backslash, or one that already ends in the suffix, is used as given.
// Otherwise "OrvEchoLoop1" with the default directory on Linux becomes "plugins/OrvEchoLoop1.so".
std::string pluginPath(const std::string &pluginName) {
    if (pluginName.find_first_of("/\\") != std::string::npos || endsWith(pluginName, kPluginSuffix))
        return pluginName;
    return pluginPathIn(pluginDirectory(), pluginName);
}

std::string pluginPathIn(const std::string &directory, const std::string &pluginName) {
    return directory + "/" + pluginName + kPluginSuffix;
}

// Lists the plug-in directory and returns each plug-in's name without its suffix. OrvPassThrough
// is left out. The list is sorted, so its order does not depend on readdir. A missing directory
// gives an empty list.
std::vector<std::string> builtPluginNames() {
    std::vector<std::string> names;
    DIR *directory = opendir(pluginDirectory().c_str());
    if (!directory)
        return names;
    while (const dirent *entry = readdir(directory)) {
        std::string file = entry->d_name;
        // Skips other files, and a file named only by the suffix, which would leave an empty name.
        if (!endsWith(file, kPluginSuffix) || file.size() <= kPluginSuffix.size())
            continue;
        std::string name = file.substr(0, file.size() - kPluginSuffix.size());
        if (name == "OrvPassThrough")
            continue;
        names.push_back(name);
    }
    closedir(directory);
    std::sort(names.begin(), names.end());
    return names;
}

#if defined(_WIN32)
bool loadPlugin(HostPlugin &plugin, const std::string &pathOrName) {
    // Any library already held is let go first, so one HostPlugin never holds two.
    unloadPlugin(plugin);
    plugin.path = pluginPath(pathOrName);
    HMODULE module = LoadLibraryA(plugin.path.c_str());
    if (!module) {
        std::fprintf(stderr, "cannot load %s: error %lu\n", plugin.path.c_str(), GetLastError());
        return false;
    }
    FARPROC symbol = GetProcAddress(module, "plugMain");
    if (!symbol) {
        std::fprintf(stderr, "%s exports no plugMain\n", plugin.path.c_str());
        // Without plugMain the module is freed again, and handle stays null from the unload above.
        FreeLibrary(module);
        return false;
    }
    plugin.handle = module;
    plugin.plugMain = reinterpret_cast<PlugMainFunc>(reinterpret_cast<void (*)()>(symbol));
    return true;
}

// With no handle this only clears the fields, so it can be called on a plug-in that was never
// loaded.
void unloadPlugin(HostPlugin &plugin) {
    if (plugin.handle)
        FreeLibrary(static_cast<HMODULE>(plugin.handle));
    plugin.handle = nullptr;
    plugin.plugMain = nullptr;
}
#else
bool loadPlugin(HostPlugin &plugin, const std::string &pathOrName) {
    unloadPlugin(plugin);
    plugin.path = pluginPath(pathOrName);
    // RTLD_NOW resolves every symbol at load, so an unresolved one fails here and not at a later
    // call. RTLD_LOCAL keeps the library's symbols from resolving those of libraries loaded after
    // it.
    plugin.handle = dlopen(plugin.path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!plugin.handle) {
        const char *why = dlerror();
        std::fprintf(stderr, "cannot load %s: %s\n", plugin.path.c_str(), why ? why : "unknown error");
        return false;
    }
    // Clears any pending error before dlsym.
    dlerror();
    void *symbol = dlsym(plugin.handle, "plugMain");
    if (!symbol) {
        std::fprintf(stderr, "%s exports no plugMain\n", plugin.path.c_str());
        dlclose(plugin.handle);
        plugin.handle = nullptr;
        return false;
    }
    plugin.plugMain = reinterpret_cast<PlugMainFunc>(symbol);
    return true;
}

void unloadPlugin(HostPlugin &plugin) {
    if (plugin.handle)
        dlclose(plugin.handle);
    plugin.handle = nullptr;
    plugin.plugMain = nullptr;
}
#endif

#if defined(_WIN32)
// GetModuleHandleA looks the module up without taking a reference, so this check does not keep the
// library loaded.
bool libraryMapped(const std::string &path) {
    // The loader knows a module by its file name.
    const size_t slash = path.find_last_of("/\\");
    const std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
    return GetModuleHandleA(file.c_str()) != nullptr;
}

// Counts the threads owned by this process in a system-wide snapshot; -1 when no snapshot can be
// taken.
int threadsInProcess() {
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    const DWORD process = GetCurrentProcessId();
    THREADENTRY32 entry;
    // dwSize must hold the structure's size before Thread32First reads into it.
    entry.dwSize = sizeof entry;
    int n = 0;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == process) ++n;
    CloseHandle(snapshot);
    return n;
}
#else
// realpath turns a relative or linked path into the absolute path that /proc/self/maps shows. A
// line matches only when its text from the first '/' equals that path exactly. A file that does
// not exist gives false.
bool libraryMapped(const std::string &path) {
    char *real = realpath(path.c_str(), nullptr);
    if (!real) return false;
    const std::string file = real;
    std::free(real);
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        const size_t at = line.find('/');
        if (at != std::string::npos && line.compare(at, std::string::npos, file) == 0) return true;
    }
    return false;
}

// Each entry of /proc/self/task is named by a thread id; "." and ".." are skipped.
std::vector<pid_t> threadIds() {
    std::vector<pid_t> ids;
    if (DIR *tasks = opendir("/proc/self/task")) {
        while (const dirent *entry = readdir(tasks))
            if (entry->d_name[0] != '.') ids.push_back((pid_t)std::atoi(entry->d_name));
        closedir(tasks);
    }
    return ids;
}

int threadsInProcess() { return (int)threadIds().size(); }
#endif

// Polls every millisecond until the thread count equals `expected`, and gives up with false after
// 5 seconds.
bool threadsSettleAt(int expected) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (threadsInProcess() != expected) {
        if (std::chrono::steady_clock::now() > giveUp) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A Windows library reads the process environment block
// (GetEnvironmentVariableA), which SetEnvironmentVariableA writes.
void setPluginThreads(int threads) {
    // A count above 0 sets OMP_NUM_THREADS; 0 or below removes it. On Windows a null value deletes
    // the variable.
    const std::string count = std::to_string(threads);
#if defined(_WIN32)
    SetEnvironmentVariableA("OMP_NUM_THREADS", threads > 0 ? count.c_str() : nullptr);
#else
    if (threads > 0)
        setenv("OMP_NUM_THREADS", count.c_str(), 1);
    else
        unsetenv("OMP_NUM_THREADS");
#endif
}

// Returns FF_FAIL when no plugMain is loaded. The 64-bit interface passes and returns an FFMixed
// whose pointer member carries the value. The 32-bit one cuts the argument and the instance to 32
// bits.
uintptr_t callPlugMain(const HostPlugin &plugin, uint32_t code, uintptr_t param, void *instance) {
    if (!plugin.plugMain)
        return FF_FAIL;
#if ORV_FF_64
    FFMixed argument;
    argument.PointerValue = reinterpret_cast<void *>(param);
    FFMixed answer = plugin.plugMain(code, argument, instance);
    return reinterpret_cast<uintptr_t>(answer.PointerValue);
#else
    return plugin.plugMain(code, (uint32_t)param, (uint32_t)(uintptr_t)instance);
#endif
}

// Keeps the low 32 bits, so a status compares with FF_SUCCESS and FF_FAIL under either interface.
uint32_t callCode(const HostPlugin &plugin, uint32_t code, uintptr_t param, void *instance) {
    return (uint32_t)(callPlugMain(plugin, code, param, instance) & 0xFFFFFFFFu);
}

// A float answer comes back as its raw bits; memcpy turns them back into the float without an
// aliasing cast.
float callFloat(const HostPlugin &plugin, uint32_t code, uintptr_t param, void *instance) {
    const uint32_t bits = callCode(plugin, code, param, instance);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// An answer of 0 or FF_FAIL gives an empty name; any other answer points at a 16-byte text field.
std::string parameterName(const HostPlugin &plugin, uint32_t index) {
    const uintptr_t answer = callPlugMain(plugin, FF_GETPARAMETERNAME, index, nullptr);
    if (answer == 0 || (uint32_t)answer == FF_FAIL)
        return std::string();
    return fixedText(reinterpret_cast<const char *>(answer));
}

// Tries an exact match first, then a match with trailing spaces removed on both sides; -1 when
// nothing matches or the count call fails.
int parameterIndex(const HostPlugin &plugin, const std::string &name) {
    const uint32_t count = callCode(plugin, FF_GETNUMPARAMETERS, 0, nullptr);
    if (count == FF_FAIL)
        return -1;
    for (uint32_t i = 0; i < count; ++i)
        if (parameterName(plugin, i) == name)
            return (int)i;
    // Some names are padded with spaces to the full field.
    const std::string wanted = trimTrailingSpaces(name);
    for (uint32_t i = 0; i < count; ++i)
        if (trimTrailingSpaces(parameterName(plugin, i)) == wanted)
            return (int)i;
    return -1;
}

// Releases any previous instance first. An answer of 0 or FF_FAIL leaves the instance null with
// zero sizes and returns false.
bool HostInstance::create(const HostPlugin &p, int w, int h, uint32_t bitDepth, uint32_t orientation) {
    release();
    plugin = &p;
    VideoInfoStruct videoInfo;
    videoInfo.FrameWidth = (uint32_t)w;
    videoInfo.FrameHeight = (uint32_t)h;
    videoInfo.BitDepth = bitDepth;
    videoInfo.Orientation = orientation;
    const uintptr_t answer = callPlugMain(p, FF_INSTANTIATE, reinterpret_cast<uintptr_t>(&videoInfo), nullptr);
    if (answer == 0 || (uint32_t)answer == FF_FAIL) {
        instance = nullptr;
        width = height = bytesPerPixel = 0;
        return false;
    }
    instance = reinterpret_cast<void *>(answer);
    width = w;
    height = h;
    // 24-bit gives 3 bytes per pixel, 32-bit gives 4, and any other depth gives 2.
    bytesPerPixel = bitDepth == FF_DEPTH_24 ? 3 : bitDepth == FF_DEPTH_32 ? 4 : 2;
    return true;
}

// Deinstantiates only when both a plug-in and an instance are held. The plug-in pointer stays, so
// a later create can reuse it.
void HostInstance::release() {
    if (plugin && instance)
        callCode(*plugin, FF_DEINSTANTIATE, 0, instance);
    instance = nullptr;
}

uint32_t HostInstance::setParameter(uint32_t index, float value) {
    if (!plugin)
        return FF_FAIL;
    SetParameterStruct change;
    // Zeroed first, so bytes of the value field that the float does not fill are 0.
    std::memset(&change, 0, sizeof change);
    change.ParameterNumber = index;
#if ORV_FF_64
    change.NewParameterValue.FloatValue = value;
#else
    // The 32-bit interface takes the float's bits in its 32-bit value field.
    std::memcpy(&change.NewParameterValue, &value, sizeof value);
#endif
    return callCode(*plugin, FF_SETPARAMETER, reinterpret_cast<uintptr_t>(&change), instance);
}

// Looks the name up on every call; false for an unknown name or a status other than FF_SUCCESS.
bool HostInstance::setParameter(const std::string &name, float value) {
    if (!plugin)
        return false;
    const int index = parameterIndex(*plugin, name);
    if (index < 0)
        return false;
    return setParameter((uint32_t)index, value) == FF_SUCCESS;
}

// Returns 0 when no plug-in is held.
float HostInstance::parameter(uint32_t index) const {
    if (!plugin)
        return 0.0f;
    return callFloat(*plugin, FF_GETPARAMETER, index, instance);
}

std::string HostInstance::display(uint32_t index) const {
    if (!plugin)
        return std::string();
    const uintptr_t answer = callPlugMain(*plugin, FF_GETPARAMETERDISPLAY, index, instance);
    if (answer == 0 || (uint32_t)answer == FF_FAIL)
        return std::string();
    return fixedText(reinterpret_cast<const char *>(answer));
}

// The plug-in works on frame's own buffer, which is sized by the caller.
uint32_t HostInstance::processInPlace(std::vector<uint8_t> &frame) {
    if (!plugin)
        return FF_FAIL;
    return callCode(*plugin, FF_PROCESSFRAME, reinterpret_cast<uintptr_t>(frame.data()), instance);
}

// output is not resized here, so the caller must size it for a whole frame before the call.
uint32_t HostInstance::processCopy(const std::vector<uint8_t> &input, std::vector<uint8_t> &output) {
    if (!plugin)
        return FF_FAIL;
    void *inputs[1] = {const_cast<uint8_t *>(input.data())};
    ProcessFrameCopyStruct copy;
    copy.numInputFrames = 1;
    copy.ppInputFrames = inputs;
    copy.pOutputFrame = output.data();
    return callCode(*plugin, FF_PROCESSFRAMECOPY, reinterpret_cast<uintptr_t>(&copy), instance);
}

namespace {

// Allocates width x height x bytes per pixel, at least one byte, then copies `pixels` or
// zero-fills.
FrameRecord hostRecord(int width, int height, int bytesPerPixel, const uint8_t *pixels) {
    FrameRecord r{};
    r.format = frameFormatPacked8;
    r.bytesPerPixel = bytesPerPixel;
    r.width = width;
    r.height = height;
    const size_t bytes = (size_t)width * height * std::max(bytesPerPixel, 1);
    r.data = static_cast<uint8_t *>(std::malloc(bytes ? bytes : 1));
    if (pixels)
        std::memcpy(r.data, pixels, bytes);
    else
        std::memset(r.data, 0, bytes);
    return r;
}

}  // namespace

// separateBuffers gives the output a zeroed buffer of its own. sharedBuffer copies the input
// record, so the output uses the same pixels with its own bytes per pixel. oneRecord points the
// output slot at the input record itself.
HostFrameSet::HostFrameSet(int width, int height, int inputBytesPerPixel, int outputBytesPerPixel,
                           const uint8_t *pixels, Layout layout) {
    input = hostRecord(width, height, inputBytesPerPixel, pixels);
    if (layout == separateBuffers) {
        output = hostRecord(width, height, outputBytesPerPixel, nullptr);
    } else if (layout == sharedBuffer) {
        output = input;
        output.bytesPerPixel = outputBytesPerPixel;
    }
    frames.numInputs = 1;
    frames.inputs[0] = &input;
    frames.numOutputs = 1;
    frames.outputs[0] = layout == oneRecord ? &input : &output;
}

uint32_t HostFrameSet::process(const HostInstance &instance) {
    return callCode(*instance.plugin, FF_PROCESSFRAMEMULTI, reinterpret_cast<uintptr_t>(&frames), instance.instance);
}

// Copies the output record's pixels, sized by that record's own bytes per pixel.
std::vector<uint8_t> HostFrameSet::outputPixels() const {
    const FrameRecord &r = *frames.outputs[0];
    return std::vector<uint8_t>(r.data, r.data + (size_t)r.width * r.height * r.bytesPerPixel);
}

// When output shares input's buffer, output drops its pointer, leaving the buffer to the input
// record alone.
void HostFrameSet::releaseSharedBuffer() {
    if (output.data == input.data)
        output.data = nullptr;
}

// Draws a frame that depends only on its size, depth and frameIndex: gradients, a checker with
// grain, grid lines, a moving bar and a circling disc.
void fillTestPattern(uint8_t *frame, int width, int height, int bytesPerPixel, int frameIndex) {
    if (!frame || width <= 0 || height <= 0 || bytesPerPixel <= 0)
        return;
    const int spanX = std::max(1, width - 1);
    const int spanY = std::max(1, height - 1);
    // A vertical bar sweeping right, one sixteenth of the width wide.
    const int barWidth = std::max(2, width / 16);
    // The bar moves width/40 pixels per frame (at least 1) over a cycle of width + barWidth and
    // starts barWidth left of the frame. At width 64 it starts at -4, and frame 70 puts it at 70 %
    // 68 - 4 = -2.
    const int barX = (int)(((int64_t)frameIndex * std::max(1, width / 40)) % (width + barWidth)) - barWidth;
    // A disc on a circle around the centre, a full turn every 48 frames.
    const double angle = (double)(frameIndex % 48) * (6.283185307179586 / 48.0);
    const int discX = width / 2 + (int)std::lround(std::cos(angle) * width / 4.0);
    const int discY = height / 2 + (int)std::lround(std::sin(angle) * height / 4.0);
    // The radius never drops below 2, even on tiny frames.
    const int64_t discRadius = std::max(2, std::min(width, height) / 6);
    for (int y = 0; y < height; ++y) {
        uint8_t *row = frame + (size_t)y * width * bytesPerPixel;
        for (int x = 0; x < width; ++x) {
            uint8_t *pixel = row + (size_t)x * bytesPerPixel;
            int blue = (int)((int64_t)x * 255 / spanX);
            int green = (int)((int64_t)y * 255 / spanY);
            int red = (int)(((int64_t)(x + y) * 255 / (spanX + spanY) + frameIndex * 3) & 255);
            // Fine texture: an 8-pixel checker plus a little hashed grain.
            const uint32_t grain = ((uint32_t)x * 2654435761u ^ (uint32_t)y * 40503u) >> 27;
            const int checker = (((x >> 3) ^ (y >> 3)) & 1) ? 24 : 0;
            blue = std::min(255, blue + checker + (int)grain);
            green = std::min(255, green + (int)(grain >> 1));
            // Thin grid lines every 32 pixels, so that warps and shifts show.
            if ((x & 31) == 0 || (y & 31) == 0) {
                red >>= 1;
                green >>= 1;
                blue >>= 1;
            }
            if (x >= barX && x < barX + barWidth) {
                red = 250;
                green = 250;
                blue = 240;
            }
            const int64_t dx = x - discX, dy = y - discY;
            if (dx * dx + dy * dy <= discRadius * discRadius) {
                red = 230;
                // Green shades from 40 at the disc's top to 160 at its bottom.
                green = (int)(40 + (dy + discRadius) * 120 / (2 * discRadius));
                blue = 30;
            }
            if (bytesPerPixel >= 1)
                pixel[0] = (uint8_t)blue;
            if (bytesPerPixel >= 2)
                pixel[1] = (uint8_t)green;
            if (bytesPerPixel >= 3)
                pixel[2] = (uint8_t)red;
            if (bytesPerPixel >= 4)
                pixel[3] = (uint8_t)(64 + ((x >> 2) + (y >> 2) * 3 + frameIndex * 5) % 192);
            // Channels past the fourth get a simple coordinate sum.
            for (int c = 4; c < bytesPerPixel; ++c)
                pixel[c] = (uint8_t)(x + y + c);
        }
    }
}

// Writes each pixel's coordinates into its bytes: x's low byte, y's low byte, then x >> 8 in the
// low nibble and y >> 8 above it, then 255. At x 300, y 40 the bytes are 44, 40, 1, 255.
void fillCoordinatePattern(uint8_t *frame, int width, int height, int bytesPerPixel) {
    if (!frame || width <= 0 || height <= 0 || bytesPerPixel <= 0)
        return;
    for (int y = 0; y < height; ++y) {
        uint8_t *row = frame + (size_t)y * width * bytesPerPixel;
        for (int x = 0; x < width; ++x) {
            uint8_t *pixel = row + (size_t)x * bytesPerPixel;
            const uint8_t channels[4] = {(uint8_t)(x & 255), (uint8_t)(y & 255),
                                         (uint8_t)(((x >> 8) | ((y >> 8) << 4)) & 255), 255};
            for (int c = 0; c < bytesPerPixel; ++c)
                pixel[c] = c < 4 ? channels[c] : 255;
        }
    }
}

namespace {

// A new empty file for the capture, open for writing: its descriptor, and
// its name in `name`; -1 when none can be made.
#if defined(_WIN32)
// The plug-in writes through the same msvcrt as this program, so moving
// descriptor 2 moves its reports too. Binary, so that a report's line ends
// come back as the plug-in wrote them.
int createCaptureFile(std::string &name) {
    // GetTempFileNameA with 0 as its number makes the empty file itself; _open then opens it with
    // truncation.
    char directory[MAX_PATH + 1], path[MAX_PATH + 1];
    const DWORD length = GetTempPathA(sizeof directory, directory);
    if (length == 0 || length > MAX_PATH || GetTempFileNameA(directory, "orv", 0, path) == 0)
        return -1;
    const int fd = _open(path, _O_WRONLY | _O_TRUNC | _O_BINARY);
    // A file that cannot be opened is removed again, so no stray file is left behind.
    if (fd < 0)
        std::remove(path);
    else
        name = path;
    return fd;
}
#else
// mkstemp replaces the XXXXXX, creates the file and opens it in one step. It goes in TMPDIR when
// that is set and non-empty, and in /tmp otherwise.
int createCaptureFile(std::string &name) {
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/orv_stderr_XXXXXX";
    std::vector<char> path(pattern.begin(), pattern.end());
    path.push_back('\0');
    const int fd = mkstemp(path.data());
    if (fd >= 0)
        name = path.data();
    return fd;
}
#endif

}  // namespace

// Does nothing while a capture is already running. Flushing first sends earlier output to the real
// stderr.
void StderrCapture::start() {
    if (savedFd >= 0)
        return;
    std::fflush(stderr);
    std::cerr.flush();
    const int fd = createCaptureFile(file);
    if (fd < 0)
        return;
    // dup keeps the real stderr so that stop can restore it; dup2 then points descriptor 2 at the
    // file.
    savedFd = dup(2);
    if (savedFd < 0 || dup2(fd, 2) < 0) {
        // On failure every step is undone and the file is deleted, leaving stderr as it was.
        if (savedFd >= 0)
            close(savedFd);
        savedFd = -1;
        close(fd);
        std::remove(file.c_str());
        file.clear();
        return;
    }
    // Descriptor 2 now refers to the file, so the extra descriptor is not needed.
    close(fd);
}

// Returns an empty string when no capture is running. Otherwise it restores stderr, reads back
// everything written in binary chunks and deletes the file.
std::string StderrCapture::stop() {
    if (savedFd < 0)
        return std::string();
    // Flushed before the switch back, so buffered output lands in the file.
    std::fflush(stderr);
    std::cerr.flush();
    dup2(savedFd, 2);
    close(savedFd);
    savedFd = -1;
    std::string captured;
    if (FILE *in = std::fopen(file.c_str(), "rb")) {
        char chunk[4096];
        size_t got;
        while ((got = std::fread(chunk, 1, sizeof chunk, in)) > 0)
            captured.append(chunk, got);
        std::fclose(in);
    }
    std::remove(file.c_str());
    file.clear();
    return captured;
}
