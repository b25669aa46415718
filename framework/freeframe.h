// FreeFrame 1.0 records and codes, declared here from the published
// interface so that the pack needs no SDK.
#pragma once

#include <cstddef>
#include <cstdint>

// Function codes 0..15 are FreeFrame 1.0; 16 is this framework's own.
enum : uint32_t {
    FF_GETINFO = 0,
    FF_INITIALISE = 1,
    FF_DEINITIALISE = 2,
    FF_PROCESSFRAME = 3,
    FF_GETNUMPARAMETERS = 4,
    FF_GETPARAMETERNAME = 5,
    FF_GETPARAMETERDEFAULT = 6,
    FF_GETPARAMETERDISPLAY = 7,
    FF_SETPARAMETER = 8,
    FF_GETPARAMETER = 9,
    FF_GETPLUGINCAPS = 10,
    FF_INSTANTIATE = 11,
    FF_DEINSTANTIATE = 12,
    FF_GETEXTENDEDINFO = 13,
    FF_PROCESSFRAMECOPY = 14,
    FF_GETPARAMETERTYPE = 15,
    FF_PROCESSFRAMEMULTI = 16,
};

enum : uint32_t {
    FF_SUCCESS = 0,
    FF_FAIL = 0xFFFFFFFFu,
    FF_TYPE_STANDARD = 10,
};

enum : uint32_t {
    FF_CAP_16BITVIDEO = 0,
    FF_CAP_24BITVIDEO = 1,
    FF_CAP_32BITVIDEO = 2,
    FF_CAP_PROCESSFRAMECOPY = 3,
    FF_CAP_MINIMUMINPUTFRAMES = 10,
    FF_CAP_MAXIMUMINPUTFRAMES = 11,
    FF_CAP_COPYORINPLACE = 15,
    FF_CAP_PREFER_COPY = 2,
    FF_CAP_PREFER_BOTH = 3,
};

enum : uint32_t {
    FF_DEPTH_16 = 0,
    FF_DEPTH_24 = 1,
    FF_DEPTH_32 = 2,
};

// On 32-bit targets every argument and answer is a plain 32-bit word; on
// 64-bit targets the parameter and the answer are one pointer-sized union.
#if UINTPTR_MAX > 0xFFFFFFFFu
#define ORV_FF_64 1
union FFMixed {
    uint32_t UIntValue;
    float FloatValue;
    void *PointerValue;
};
#else
#define ORV_FF_64 0
typedef uint32_t FFMixed;
#endif

#if defined(_WIN32)
#define ORV_FF_CALL __stdcall
#else
#define ORV_FF_CALL
#endif

struct PlugInfoStruct {
    uint32_t APIMajorVersion;
    uint32_t APIMinorVersion;
    uint8_t PluginUniqueID[4];
    uint8_t PluginName[16];
    uint32_t PluginType;
};

struct PlugExtendedInfoStruct {
    uint32_t PluginMajorVersion;
    uint32_t PluginMinorVersion;
    const char *Description;
    const char *About;
    uint32_t FreeFrameExtendedDataSize;
    void *FreeFrameExtendedDataBlock;
};

struct VideoInfoStruct {
    uint32_t FrameWidth;
    uint32_t FrameHeight;
    uint32_t BitDepth;
    uint32_t Orientation;
};

struct ProcessFrameCopyStruct {
    uint32_t numInputFrames;
    void **ppInputFrames;
    void *pOutputFrame;
};

// The value sits at byte offset 8 on 64-bit targets (pointer-sized union).
struct SetParameterStruct {
    uint32_t ParameterNumber;
    FFMixed NewParameterValue;
};

enum : uint32_t {
    frameFormatEmpty = 1,
    frameFormatPacked8 = 1001,
};

struct FrameRecord {
    uint32_t format;
    int32_t bytesPerPixel;
    uint8_t *data;
    int32_t width;
    int32_t height;
    uint8_t *auxData;
    uint32_t reserved0;
    uint32_t reserved1;
};

enum { kMaxFrameRecords = 16 };

struct MultiFrame {
    uint32_t numInputs;
    FrameRecord *inputs[kMaxFrameRecords];
    uint32_t numOutputs;
    FrameRecord *outputs[kMaxFrameRecords];
};

#if ORV_FF_64
typedef FFMixed (ORV_FF_CALL *PlugMainFunc)(uint32_t code, FFMixed param, void *instance);
#else
typedef uint32_t (ORV_FF_CALL *PlugMainFunc)(uint32_t code, uint32_t param, uint32_t instance);
#endif
