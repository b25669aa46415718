// plugMain's dispatch: the description requests answered from the
// descriptor, the instance requests handed to their operations.
#include "framework.h"
#include "parallel.h"

#include <cstring>

// getInfo and getExtendedInfo fill these static structs on each call and return their address, so
// the pointer stays valid after the call and a later call overwrites it.
static PlugInfoStruct plugInfo;
static PlugExtendedInfoStruct plugExtendedInfo;

PlugInfoStruct *getInfo(const EffectDescriptor *d) {
    plugInfo.APIMajorVersion = 1;
    plugInfo.APIMinorVersion = 0;
    std::memcpy(plugInfo.PluginUniqueID, d->uniqueId, 4);
    // The name is cut at 16 bytes and the rest of the field is padded with spaces or zeros, so a
    // 16-character name has no terminator; "Warp" gives W, a, r, p and then twelve pad bytes.
    const size_t length = strnlen(d->pluginName, 16);
    std::memset(plugInfo.PluginName, d->nameFilledWithSpaces ? ' ' : 0, 16);
    std::memcpy(plugInfo.PluginName, d->pluginName, length);
    plugInfo.PluginType = 0;
    return &plugInfo;
}

PlugExtendedInfoStruct *getExtendedInfo(const EffectDescriptor *d) {
    plugExtendedInfo.PluginMajorVersion = 3;
    plugExtendedInfo.PluginMinorVersion = d->minorVersion;
    plugExtendedInfo.Description = d->description;
    plugExtendedInfo.About = d->about;
    plugExtendedInfo.FreeFrameExtendedDataSize = 0;
    plugExtendedInfo.FreeFrameExtendedDataBlock = nullptr;
    return &plugExtendedInfo;
}

uint32_t getPluginCaps(const EffectDescriptor *d, uint32_t index) {
    // Any index at or past numCaps answers 0.
    return index < d->numCaps ? d->caps[index] : 0;
}

// The float goes back as its bit pattern in the low 32 bits, not as a converted number: 0.5f gives
// 0x3F000000.
static uintptr_t floatBits(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    return bits;
}

uintptr_t ffDispatch(const EffectDescriptor *d, uint32_t code, uintptr_t param, void *instance) {
    // Index-carrying codes read only the low word: a 64-bit host may leave
    // the upper half of the union unset.
    const uint32_t index = (uint32_t)param;
    PluginInstance *p = static_cast<PluginInstance *>(instance);
    // These are the codes whose cases dereference p. Checking them before the switch turns a null
    // instance into FF_FAIL instead of a crash.
    const bool needsInstance = code == FF_PROCESSFRAME || code == FF_GETPARAMETERDISPLAY || code == FF_SETPARAMETER ||
                               code == FF_GETPARAMETER || code == FF_DEINSTANTIATE || code == FF_PROCESSFRAMECOPY ||
                               code == FF_PROCESSFRAMEMULTI;
    if (needsInstance && p == nullptr) return FF_FAIL;

    switch (code) {
    case FF_GETINFO:
        return (uintptr_t)getInfo(d);
    case FF_INITIALISE:
    case FF_DEINITIALISE:
        return FF_SUCCESS;
    case FF_PROCESSFRAME:
        // Each of the three frame codes wakes the workers before handing the frame on.
        wakeParallelWorkers();
        return processFrame(p, reinterpret_cast<uint8_t *>(param));
    case FF_GETNUMPARAMETERS:
        return d->numParameters;
    case FF_GETPARAMETERNAME:
        if (index >= d->numParameters) return FF_FAIL;
        return (uintptr_t)d->parameters[index].name;
    case FF_GETPARAMETERDEFAULT:
        if (index >= d->numParameters) return FF_FAIL;
        return floatBits(d->parameters[index].defaultValue);
    case FF_GETPARAMETERDISPLAY: {
        const char *text = getParameterDisplay(p, index);
        // A null display text is answered as FF_FAIL.
        return text ? (uintptr_t)text : (uintptr_t)FF_FAIL;
    }
    case FF_SETPARAMETER:
        return setParameter(p, reinterpret_cast<const SetParameterStruct *>(param));
    case FF_GETPARAMETER:
        // fParams is indexed by the descriptor's parameter count, so an out-of-range index fails
        // before any read.
        if (index >= d->numParameters) return FF_FAIL;
        return floatBits(p->fParams[index].value);
    case FF_GETPLUGINCAPS:
        return getPluginCaps(d, index);
    case FF_INSTANTIATE: {
        // Counted before the effect's set-up, which may run parallel passes.
        parallelInstanceMade();
        PluginInstance *created = instantiate(d, reinterpret_cast<const VideoInfoStruct *>(param));
        // A failed instantiate gives its count back, so every count made is matched by one
        // release.
        if (!created) parallelInstanceReleased();
        return created ? (uintptr_t)created : (uintptr_t)FF_FAIL;
    }
    case FF_DEINSTANTIATE: {
        const uint32_t released = deinstantiate(p);
        // Only a successful deinstantiate releases the count; a failed one leaves the instance
        // counted.
        if (released == FF_SUCCESS) parallelInstanceReleased();
        return released;
    }
    case FF_GETEXTENDEDINFO:
        return (uintptr_t)getExtendedInfo(d);
    case FF_PROCESSFRAMECOPY:
        wakeParallelWorkers();
        return processFrameCopy(p, reinterpret_cast<const ProcessFrameCopyStruct *>(param));
    case FF_GETPARAMETERTYPE:
        // Only descriptors that set answersParameterType report standard parameters; the others
        // fail this code.
        return d->answersParameterType ? (uintptr_t)FF_TYPE_STANDARD : (uintptr_t)FF_FAIL;
    case FF_PROCESSFRAMEMULTI:
        wakeParallelWorkers();
        return processFrameMulti(p, reinterpret_cast<MultiFrame *>(param));
    default:
        // Any code not listed above fails.
        return FF_FAIL;
    }
}
