// Instance lifecycle and frame records. An instance is one allocation:
// the framework head, the parameter states, then the effect's members.
#include "framework.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

// Rounds n up to the next multiple of the strictest fundamental alignment, so each region placed
// at such an offset is aligned for any member type; with an alignment of 16, 40 becomes 48 and 48
// stays 48.
static size_t alignUp(size_t n) {
    const size_t a = alignof(std::max_align_t);
    return (n + a - 1) / a * a;
}

// Frees each record this instance allocated, buffers before the structure, and nulls its slot, so
// a second call finds nothing to free.
static void freeOwnRecords(PluginInstance *p) {
    for (FrameRecord *&record : p->ownRecords) {
        if (record) {
            releaseFrameRecord(record);
            std::free(record);
            record = nullptr;
        }
    }
}

// The head, the parameter states and the effect's members share one zeroed block, so effect
// members start at zero and one free releases all three; d must not be null.
PluginInstance *instantiate(const EffectDescriptor *d, const VideoInfoStruct *videoInfo) {
    if (videoInfo == nullptr) return nullptr;
    const size_t paramsOffset = alignUp(sizeof(PluginInstance));
    const size_t effectOffset = alignUp(paramsOffset + d->numParameters * sizeof(ParameterState));
    PluginInstance *p = static_cast<PluginInstance *>(std::calloc(1, effectOffset + d->effectSize + 1));
    if (p == nullptr) return nullptr;
    p->fMultiLocal.numInputs = 0;
    p->fMultiLocal.numOutputs = 0;
    p->fMultiReady = false;
    p->fVideoInfo = *videoInfo;
    p->fBitDepth = videoInfo->BitDepth;
    p->descriptor = d;
    p->fParams = reinterpret_cast<ParameterState *>(reinterpret_cast<char *>(p) + paramsOffset);
    p->effect = d->effectSize ? reinterpret_cast<char *>(p) + effectOffset : nullptr;

    const uint32_t bitDepth = videoInfo->BitDepth;
    // The unsigned subtraction accepts only depths 1 and 2 (24 and 32 bits): depth 0 wraps to
    // 0xFFFFFFFF and fails, depth 2 gives 1 and passes.
    if (bitDepth - 1u > 1u) {
        std::free(p);
        return nullptr;
    }
    // Frames must be non-empty and small enough that every row step and
    // byte count the effects form fits a 32-bit signed integer.
    const uint32_t w = videoInfo->FrameWidth, h = videoInfo->FrameHeight;
    // The product is taken in 64 bits so it cannot wrap: 32768 by 16384 gives 2^31 bytes, one past
    // INT_MAX, and is refused.
    if (w == 0 || h == 0 || (uint64_t)w * h * 4u > (uint64_t)INT_MAX) {
        std::free(p);
        return nullptr;
    }

    for (uint32_t i = 0; i < d->numParameters; ++i) p->fParams[i].value = d->parameters[i].defaultValue;

    p->fMulti = static_cast<MultiFrame *>(std::calloc(1, sizeof(MultiFrame)));
    bool built = p->fMulti != nullptr;
    // Both slots are stored before the null check, so after a failed allocation freeOwnRecords
    // still frees whichever record of the pair did allocate.
    for (int i = 0; built && i < kMaxFrameRecords; ++i) {
        FrameRecord *input = static_cast<FrameRecord *>(std::calloc(1, sizeof(FrameRecord)));
        FrameRecord *output = static_cast<FrameRecord *>(std::calloc(1, sizeof(FrameRecord)));
        p->ownRecords[2 * i] = input;
        p->ownRecords[2 * i + 1] = output;
        if (!input || !output) {
            built = false;
            break;
        }
        input->format = frameFormatEmpty;
        output->format = frameFormatEmpty;
        p->fMulti->inputs[i] = input;
        p->fMulti->outputs[i] = output;
    }
    // The effect's create runs only once every record exists. release runs on any failure, even
    // when create never ran, so it has to cope with a partly built instance.
    if (built && d->create) built = d->create(p) == FF_SUCCESS;
    if (!built) {
        if (d->release) d->release(p);
        freeOwnRecords(p);
        std::free(p->fMulti);
        std::free(p);
        return nullptr;
    }
    // Only now does deinstantiate treat fMulti as holding records to walk.
    p->fMultiReady = true;
    return p;
}

uint32_t deinstantiate(PluginInstance *p) {
    if (p == nullptr) return FF_FAIL;
    // The effect is released first, while the frame buffers it may point into still exist.
    if (p->descriptor->release) p->descriptor->release(p);
    if (p->fMultiReady) {
        if (p->fMulti) {
            // After a host frame set was adopted these are the host's
            // records: their buffers are ours to free, the structures not.
            for (int i = 0; i < kMaxFrameRecords; ++i) {
                for (FrameRecord *record : {p->fMulti->inputs[i], p->fMulti->outputs[i]}) {
                    if (!record) continue;
                    // Detaches pointers another record in the set still holds, so each shared
                    // buffer is freed once, by the last record walked that still points at it.
                    leaveSharedBuffers(p->fMulti, record, false);
                    releaseFrameRecord(record);
                }
            }
            std::free(p->fMulti);
            p->fMulti = nullptr;
        }
        p->fMultiReady = false;
    }
    freeOwnRecords(p);
    std::free(p);
    return FF_SUCCESS;
}

// A host frame set may hold records that share one pixel buffer; the last
// record to let go of it frees it, so it is never freed while in use.
void leaveSharedBuffers(const MultiFrame *set, FrameRecord *record, bool keepsData) {
    for (int i = 0; i < kMaxFrameRecords; ++i) {
        for (const FrameRecord *other : {set->inputs[i], set->outputs[i]}) {
            if (!other || other == record) continue;
            for (uint8_t **q : {&record->data, &record->auxData}) {
                // With keepsData the record keeps its own data buffer, and an aux pointer equal to
                // it, even when another record shares them.
                if (keepsData && *q == record->data) continue;
                if (*q && (*q == other->data || *q == other->auxData)) *q = nullptr;
            }
        }
    }
}

// On failure the record has already been emptied by prepareFrameRecord and nothing is copied.
bool fillFrameRecord(FrameRecord *record, const uint8_t *source, const PluginInstance *instance) {
    if (!prepareFrameRecord(record, instance)) return false;
    copyFrameBytes(record->data, source,
                   frameBytes(instanceWidth(instance), instanceHeight(instance), instanceBytesPerPixel(instance)));
    return true;
}

bool prepareFrameRecord(FrameRecord *record, const PluginInstance *instance) {
    const int w = instanceWidth(instance), h = instanceHeight(instance);
    const int b = instanceBytesPerPixel(instance);
    const size_t bytes = frameBytes(w, h, b);
    // The buffer is reused only when size and pixel bytes match. An aux pointer aliasing the old
    // buffer is cleared first so it is not freed a second time below.
    if (!(record->width == w && record->height == h && record->bytesPerPixel == b && record->data)) {
        if (record->data) {
            if (record->auxData == record->data) record->auxData = nullptr;
            std::free(record->data);
        }
        record->data = static_cast<uint8_t *>(std::malloc(bytes));
        if (record->data == nullptr) {
            releaseFrameRecord(record);
            return false;
        }
    }
    record->bytesPerPixel = b;
    // Only 3 and 4 bytes per pixel are marked as packed pixels; any other size leaves the record
    // empty though it has a buffer.
    record->format = (b == 3 || b == 4) ? frameFormatPacked8 : frameFormatEmpty;
    record->width = w;
    record->height = h;
    // The second buffer belongs to the record; clearing the pointer alone
    // would leak it.
    if (record->auxData && record->auxData != record->data) std::free(record->auxData);
    record->auxData = nullptr;
    record->reserved0 = 0;
    record->reserved1 = 0;
    return true;
}

void releaseFrameRecord(FrameRecord *record) {
    record->format = frameFormatEmpty;
    // When data and aux alias one buffer it is freed once.
    if (record->data && record->auxData == record->data) {
        std::free(record->data);
    } else {
        std::free(record->data);
        std::free(record->auxData);
    }
    record->data = nullptr;
    record->auxData = nullptr;
    record->width = 0;
    record->height = 0;
    record->reserved0 = 0;
    record->reserved1 = 0;
    record->bytesPerPixel = 0;
}
