// The framework every deliverable carries: the instance head, the
// parameter block, the descriptor an effect binds through, the frame-record
// operations, the wet/dry mix, message reports and the random generator.
#pragma once

#include "freeframe.h"

#include <cstddef>
#include <cstdint>

struct ParameterInfo {
    float defaultValue;
    char name[16];
};

struct ParameterState {
    float value;
    char display[16];
};

struct PluginInstance;

// One deliverable: identity, tables and the effect's hooks. Plain constant
// data; the framework code is the same for every deliverable.
struct EffectDescriptor {
    const char *pluginName;          // at most 15 characters
    char uniqueId[4];
    uint32_t minorVersion;
    const char *description;
    const char *about;
    bool nameFilledWithSpaces;       // else zero bytes
    const ParameterInfo *parameters;
    uint32_t numParameters;
    const uint32_t *caps;
    uint32_t numCaps;
    bool answersParameterType;       // code 15
    size_t effectSize;               // bytes of the effect's members, zeroed
    // Allocates the effect's buffers and sets its state; FF_SUCCESS or
    // FF_FAIL. On failure `release` is still called, so it must cope with
    // a half-built effect.
    uint32_t (*create)(PluginInstance *instance);
    void (*release)(PluginInstance *instance);
    // Runs after the framework's prologue has passed: parameters clamped,
    // input and output record 0 filled and of the instance's size.
    // Input record 0 is read-only to the effect: in copy mode it may be
    // the host's own input frame.
    uint32_t (*processFrameMulti)(PluginInstance *instance, MultiFrame *frames);
    // True only for effects that write every byte of output record 0 on
    // every successful frame whatever it held before: the adapters then
    // skip filling that record from the host frame where it is the
    // instance's to fill.
    bool writesEveryOutputByte = false;
    // True only for effects that give the same frame when output record 0
    // is input record 0's own buffer (no byte of the input read after its
    // place was written, or the input put aside first) and that refuse a
    // frame only before writing any of it: in place, the adapters then
    // hand the effect the host's frame as both records instead of a copy
    // of it as the input.
    bool outputMayBeInput = false;
};

struct PluginInstance {
    uint32_t leadingWord;
    MultiFrame fMultiLocal;
    bool fMultiReady;
    MultiFrame *fMulti;
    ParameterState *fParams;
    VideoInfoStruct fVideoInfo;
    uint32_t fBitDepth;
    const EffectDescriptor *descriptor;
    void *effect;                                   // effectSize bytes
    FrameRecord *ownRecords[2 * kMaxFrameRecords];  // released by deinstantiate
};

template <class T> inline T *effectOf(PluginInstance *instance) {
    return static_cast<T *>(instance->effect);
}

// 3 for 24-bit, 4 for 32-bit, 2 otherwise.
int bytesPerPixelOf(uint32_t bitDepth);
inline int instanceBytesPerPixel(const PluginInstance *p) { return bytesPerPixelOf(p->fVideoInfo.BitDepth); }
inline int instanceWidth(const PluginInstance *p) { return (int)p->fVideoInfo.FrameWidth; }
inline int instanceHeight(const PluginInstance *p) { return (int)p->fVideoInfo.FrameHeight; }
inline float paramValue(const PluginInstance *p, int index) { return p->fParams[index].value; }

// Zeroed allocation of `count` x `size` bytes; null on failure or overflow.
void *allocZeroed(size_t count, size_t size);
void freeBuffer(void *buffer);
// Writes a zero into every page of a zeroed buffer so the system backs it
// now: a large buffer otherwise costs its page faults on the frames that
// first touch it, which on a history ring is a second of stutter.
void commitZeroedPages(void *buffer, size_t bytes);
// width x height x bytesPerPixel, or 0 when it does not fit in size_t.
size_t frameBytes(int width, int height, int bytesPerPixel);

// Capability tables: the pack's standard one, the one of effects that
// refuse 24-bit frames, and the short one of the three-dimensional tiling.
extern const uint32_t standardPluginCaps[22];
extern const uint32_t no24BitPluginCaps[22];
extern const uint32_t depthTesselPluginCaps[16];

// ---- dispatch (plugMain) -------------------------------------------------
// The host-visible entry, shared by every deliverable.
uintptr_t ffDispatch(const EffectDescriptor *d, uint32_t code, uintptr_t param, void *instance);

uint32_t getPluginCaps(const EffectDescriptor *d, uint32_t index);
PlugInfoStruct *getInfo(const EffectDescriptor *d);
PlugExtendedInfoStruct *getExtendedInfo(const EffectDescriptor *d);

// ---- parameter block ----------------------------------------------------
void clampParameters(PluginInstance *instance);
uint32_t setParameter(PluginInstance *instance, const SetParameterStruct *s);
const char *getParameterDisplay(PluginInstance *instance, uint32_t index);

// ---- instance and frame records -----------------------------------------
PluginInstance *instantiate(const EffectDescriptor *d, const VideoInfoStruct *videoInfo);
uint32_t deinstantiate(PluginInstance *instance);
// false when the buffer could not be allocated (the record is then empty).
bool fillFrameRecord(FrameRecord *record, const uint8_t *source, const PluginInstance *instance);
// fillFrameRecord without the copy: the record is sized and stamped as a
// fill leaves it, its pixels are left as they are.
bool prepareFrameRecord(FrameRecord *record, const PluginInstance *instance);

// Whole-frame copy and clear, shared over a few threads in small pieces
// (on the calling thread alone inside a parallel region or for small
// frames). A thread takes on at least a megabyte: a lighter share costs
// more in waking and joining it than it saves.
void copyFrameBytes(uint8_t *destination, const uint8_t *source, size_t bytes);
void clearFrameBytes(uint8_t *destination, size_t bytes);
// Threads for a memory-bound pass over `bytes` bytes.
int memoryPassThreads(size_t bytes);
void releaseFrameRecord(FrameRecord *record);
// Lets `record` forget the buffers another record of `set` still names
// (keeping its own data buffer when `keepsData`), so that a buffer shared
// by a host's records is freed once, by the last record to let it go.
void leaveSharedBuffers(const MultiFrame *set, FrameRecord *record, bool keepsData);

// ---- frame adapters -----------------------------------------------------
uint32_t processFrame(PluginInstance *instance, uint8_t *frame);
uint32_t processFrameCopy(PluginInstance *instance, const ProcessFrameCopyStruct *copy);
// Prologue (clamp, four checks, adoption of a host frame set) and then the
// effect's own processFrameMulti.
uint32_t processFrameMulti(PluginInstance *instance, MultiFrame *pFrameData);

// True when input and output record 0 both hold pixels of the instance's
// own size. The prologue lets a host frame set through with records of a
// pixel size other than 3 or 4 bytes; effects whose buffers and copies are
// sized by the instance refuse those frames with this check.
inline bool frameRecordsMatchInstance(const PluginInstance *instance, const MultiFrame *frames) {
    const int bytesPerPixel = instanceBytesPerPixel(instance);
    return frames->inputs[0]->bytesPerPixel == bytesPerPixel && frames->outputs[0]->bytesPerPixel == bytesPerPixel;
}

// ---- wet/dry mix ----------------------------------------------------------
enum AlphaCompositeType {
    alphaOver = 0,
    alphaAtop = 3,
    alphaPlus = 5,
    alphaOverPremul = 6,
    alphaPlusPremul = 11,
};

// Constant-alpha compositing of two 8-bit images into a third; byte 3 of a
// 4-channel destination is never written. 0, or negative for bad arguments.
int alphaCompositeRGB(const uint8_t *first, int firstStep, uint8_t firstAlpha, const uint8_t *second,
                      int secondStep, uint8_t secondAlpha, uint8_t *destination, int destinationStep,
                      int width, int height, int type);
int alphaCompositeRGBA(const uint8_t *first, int firstStep, uint8_t firstAlpha, const uint8_t *second,
                       int secondStep, uint8_t secondAlpha, uint8_t *destination, int destinationStep,
                       int width, int height, int type);

enum class FxMixForm {
    standard,     // over / plus, alpha kept
    alphaSwitch,  // over / plus, keepAlpha read
    atop,         // over / atop, alpha kept
    typed,        // alphaType3 / alphaType4
};

// Copies `first` into `destination` (unless they are one buffer), then
// composites first (alpha 255 - amount) with second (alpha amount).
int fxMix(FxMixForm form, uint8_t *destination, const uint8_t *first, const uint8_t *second, int width,
          int height, int bytesPerPixel, int amount, int keepAlpha, int alphaType3, int alphaType4, int last);

// ---- message reports ------------------------------------------------------
// Modal box on Windows; one "caption: text" line on standard error elsewhere
// (and on Windows too while ORV_REPORTS_TO_STDERR is 1 in the host's
// environment: the hook a host test can reach across the DLL boundary).
void reportMessage(const char *text, const char *caption);
typedef void (*ReportHook)(const char *text, const char *caption);
// Tests replace the report; null restores the default.
void setReportHook(ReportHook hook);

// ---- process environment --------------------------------------------------
// The value of environment variable `name` as the process has it now (on
// Windows the process block, which a DLL's C runtime copy may not follow)
// into `text`, with its NUL; false when it is unset or does not fit.
bool environmentText(const char *name, char *text, size_t size);

// ---- random generator -----------------------------------------------------
// Integers 0..32767, state per thread, never seeded by the plug-ins.
int randomDraw();
// `count` draws in order into `draws`, as many calls of randomDraw would
// give; the per-pixel noise takes its draws this way.
void randomDraws(int *draws, size_t count);
typedef int (*RandomHook)();
// Tests script the draws; null restores the generator.
void setRandomHook(RandomHook hook);
// Where a thread's generator starts.
constexpr uint32_t kFreshRandomState = 1;
// Resets the calling thread's generator to its initial state.
void resetRandomState();
// The calling thread's generator state, to carry it over to another thread.
uint32_t randomState();
void setRandomState(uint32_t state);

// Defines the exported entry of a deliverable bound to `descriptor` and,
// on Windows, the library entry: success for every reason, nothing else.
#if defined(_WIN32)
#define ORV_DLLMAIN                                                                               \
    extern "C" int __stdcall DllMain(void *, unsigned long, void *) { return 1; }
#else
#define ORV_DLLMAIN
#endif

#if defined(ORV_NO_PLUGMAIN)
#define ORV_PLUGMAIN(descriptor)
#elif ORV_FF_64
#define ORV_PLUGMAIN(descriptor)                                                                  \
    ORV_DLLMAIN                                                                                   \
    extern "C" __attribute__((visibility("default"))) FFMixed ORV_FF_CALL plugMain(              \
        uint32_t code, FFMixed param, void *instance) {                                           \
        FFMixed result;                                                                           \
        result.PointerValue = (void *)ffDispatch(&(descriptor), code, (uintptr_t)param.PointerValue, \
                                                 instance);                                       \
        return result;                                                                            \
    }
#else
#define ORV_PLUGMAIN(descriptor)                                                                  \
    ORV_DLLMAIN                                                                                   \
    extern "C" __attribute__((visibility("default"))) uint32_t ORV_FF_CALL plugMain(             \
        uint32_t code, uint32_t param, uint32_t instance) {                                       \
        return (uint32_t)ffDispatch(&(descriptor), code, (uintptr_t)param,                        \
                                    (void *)(uintptr_t)instance);                                 \
    }
#endif
