// libFuzzer driver: one deliverable, linked with its plugMain, driven
// through plugMain alone with call sequences a host could send. The input
// bytes are read front to back as a small program: create instances of
// any small size and depth, set any parameter value (NaN, infinities, far
// outside [0, 1]), process frames in place, in copy mode and through
// code 16 with frame sets whose records are well-formed but of any size
// and pixel size, read displays, release. Every pointer handed over is
// valid; everything else is taken from the input.
//
// Host frames (codes 3 and 14) are allocated at their exact size, so
// AddressSanitizer traps any access past them. Records of a code-16 frame
// set are adopted by the instance, which reallocates and frees their
// buffers with free(): the driver allocates them with malloc, frees only
// the buffers of records the instance has dropped from its frame set, and
// frees the record structures after the instance is released.
#include "framework/framework.h"
#include "framework/parallel.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

extern "C" FFMixed plugMain(uint32_t code, FFMixed param, void *instance);

namespace {

uintptr_t call(uint32_t code, uintptr_t param, void *instance) {
    FFMixed p;
    p.PointerValue = reinterpret_cast<void *>(param);
    return reinterpret_cast<uintptr_t>(plugMain(code, p, instance).PointerValue);
}

// Bytes read front to back; zeros once the input is spent.
struct Input {
    const uint8_t *data;
    size_t size;
    size_t pos = 0;
    bool done() const { return pos >= size; }
    uint8_t byte() { return pos < size ? data[pos++] : 0; }
    uint32_t word() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= (uint32_t)byte() << (8 * i);
        return v;
    }
    int below(int n) { return byte() % n; }
};

constexpr int kMaxWidth = 48, kMaxHeight = 40;
constexpr int kMaxInstances = 3;
constexpr int kFrameBudget = 160;

struct Live {
    void *instance;
    int width, height, bytesPerPixel;
    std::vector<FrameRecord *> hostRecords;  // structures we allocated, handed over with code 16
};

uint32_t numParameters;
std::vector<Live> live;
int framesLeft;

void fillPixels(uint8_t *pixels, size_t bytes, Input &in) {
    const uint8_t mode = in.byte();
    uint32_t state = in.word();
    switch (mode % 4) {
    case 0:
        std::memset(pixels, 0, bytes);
        break;
    case 1:
        std::memset(pixels, 255, bytes);
        break;
    default:
        for (size_t i = 0; i < bytes; ++i) {
            state = state * 1664525u + 1013904223u;
            pixels[i] = (uint8_t)(state >> 24);
        }
    }
}

float parameterValue(Input &in) {
    static const float special[] = {
        std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
        std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
        0.0f, -0.0f, 1.0f, -1.0f, 2.0f, 0.5f, 1e30f, -1e30f, FLT_MAX, -FLT_MAX, FLT_MIN, 1e-45f,
        std::nextafter(1.0f, 0.0f), std::nextafter(1.0f, 2.0f), std::nextafter(0.0f, 1.0f), 0.999f, 0.001f,
    };
    const uint8_t kind = in.byte();
    if (kind % 8 == 0) return special[in.below(sizeof special / sizeof special[0])];
    if (kind % 8 == 1) {
        const uint32_t bits = in.word();
        float v;
        std::memcpy(&v, &bits, 4);
        return v;
    }
    return in.byte() / 255.0f;
}

void create(Input &in) {
    if ((int)live.size() >= kMaxInstances) return;
    VideoInfoStruct video;
    video.FrameWidth = 1 + in.below(kMaxWidth);
    video.FrameHeight = 1 + in.below(kMaxHeight);
    const uint8_t shape = in.byte();
    if (shape % 16 == 15) {
        // Sizes an instance must refuse without allocating them.
        static const uint32_t refused[][2] = {{0, 5}, {5, 0}, {65536, 65536}, {0xFFFFFFFFu, 1}, {1, 0x20000000u}};
        const auto &r = refused[in.below(5)];
        video.FrameWidth = r[0];
        video.FrameHeight = r[1];
    }
    const uint8_t depth = in.byte() % 8;
    video.BitDepth = depth == 0 ? FF_DEPTH_16 : depth == 7 ? 3 : (depth % 2 ? FF_DEPTH_24 : FF_DEPTH_32);
    video.Orientation = in.byte() % 4 == 3 ? in.word() : in.below(3);
    const uintptr_t answer = call(FF_INSTANTIATE, (uintptr_t)&video, nullptr);
    if (answer == 0 || (uint32_t)answer == FF_FAIL) return;
    live.push_back(Live{(void *)answer, (int)video.FrameWidth, (int)video.FrameHeight,
                        bytesPerPixelOf(video.BitDepth), {}});
}

Live *pick(Input &in) { return live.empty() ? nullptr : &live[in.below((int)live.size())]; }

size_t frameSize(const Live &l) { return (size_t)l.width * l.height * l.bytesPerPixel; }

void setParameter(Input &in) {
    Live *l = pick(in);
    if (!l) return;
    SetParameterStruct s{};
    s.ParameterNumber = in.byte() % 16 == 15 ? in.word() : in.below((int)numParameters + 2);
    s.NewParameterValue.FloatValue = parameterValue(in);
    call(FF_SETPARAMETER, (uintptr_t)&s, l->instance);
}

void readBack(Input &in) {
    Live *l = pick(in);
    const uint32_t index = in.byte() % 16 == 15 ? in.word() : in.below((int)numParameters + 2);
    call(FF_GETPARAMETERNAME, index, nullptr);
    call(FF_GETPARAMETERDEFAULT, index, nullptr);
    call(FF_GETPLUGINCAPS, index, nullptr);
    call(FF_GETPARAMETERTYPE, index, nullptr);
    if (!l) return;
    call(FF_GETPARAMETER, index, l->instance);
    const uintptr_t text = call(FF_GETPARAMETERDISPLAY, index, l->instance);
    if ((uint32_t)text != FF_FAIL && index < numParameters) {
        // The field is 16 bytes and terminated within them.
        const char *field = reinterpret_cast<const char *>(text);
        if (strnlen(field, 16) == 16) std::abort();
    }
}

void processInPlace(Input &in, int frames) {
    Live *l = pick(in);
    if (!l) return;
    const size_t bytes = frameSize(*l);
    uint8_t *frame = static_cast<uint8_t *>(std::malloc(bytes));
    for (int f = 0; f < frames && framesLeft > 0; ++f, --framesLeft) {
        fillPixels(frame, bytes, in);
        call(FF_PROCESSFRAME, (uintptr_t)frame, l->instance);
    }
    std::free(frame);
}

void processCopy(Input &in) {
    Live *l = pick(in);
    if (!l || framesLeft-- <= 0) return;
    const size_t bytes = frameSize(*l);
    const uint32_t count = in.below(4);
    uint8_t *frames[4];
    for (uint32_t i = 0; i < 4; ++i) {
        frames[i] = static_cast<uint8_t *>(std::malloc(bytes));
        fillPixels(frames[i], bytes, in);
    }
    uint8_t *output = static_cast<uint8_t *>(std::malloc(bytes));
    fillPixels(output, bytes, in);
    // A host may hand the output buffer over as the input too.
    if (count > 0 && in.byte() % 4 == 0) {
        std::free(frames[0]);
        frames[0] = output;
    }
    void **inputs = static_cast<void **>(std::malloc(sizeof(void *) * (count ? count : 1)));
    for (uint32_t i = 0; i < count; ++i) inputs[i] = frames[i];
    ProcessFrameCopyStruct copy{count, count ? inputs : nullptr, output};
    call(FF_PROCESSFRAMECOPY, (uintptr_t)&copy, l->instance);
    std::free(inputs);
    for (uint8_t *&frame : frames)
        if (frame != output) std::free(frame);
    std::free(output);
}

// The records the instance's frame set holds now (its own or ours).
std::vector<FrameRecord *> heldRecords(const Live &l) {
    const MultiFrame *m = static_cast<PluginInstance *>(l.instance)->fMulti;
    std::vector<FrameRecord *> held;
    if (!m) return held;
    for (int i = 0; i < kMaxFrameRecords; ++i)
        for (FrameRecord *r : {m->inputs[i], m->outputs[i]})
            if (r && std::find(held.begin(), held.end(), r) == held.end()) held.push_back(r);
    return held;
}

int fuzzedDimension(Input &in, int own) {
    const uint8_t kind = in.byte() % 8;
    if (kind < 5) return own;
    if (kind == 5) return own + 1;
    if (kind == 6) return in.below(kMaxWidth + 2) - 1;  // -1 .. kMaxWidth
    return own - 1;
}

FrameRecord *newRecord(Input &in, const Live &l, std::vector<FrameRecord *> &fresh) {
    FrameRecord *r = static_cast<FrameRecord *>(std::calloc(1, sizeof(FrameRecord)));
    const uint8_t format = in.byte() % 8;
    r->format = format < 6 ? frameFormatPacked8 : format == 6 ? frameFormatEmpty : in.word();
    r->width = fuzzedDimension(in, l.width);
    r->height = fuzzedDimension(in, l.height);
    static const int32_t pixelSizes[] = {0, 1, 2, 3, 4, 5, 8, -1, -4};
    r->bytesPerPixel = in.byte() % 4 ? l.bytesPerPixel : pixelSizes[in.below(9)];
    const uint8_t buffer = in.byte() % 8;
    if (buffer == 7 && !fresh.empty()) {
        // The same buffer as another new record of this set, with its shape.
        const FrameRecord *other = fresh[in.below((int)fresh.size())];
        if (other->data) {
            r->width = other->width;
            r->height = other->height;
            r->bytesPerPixel = other->bytesPerPixel;
            r->data = other->data;
        }
    } else if (buffer != 6) {
        const size_t bytes = r->width > 0 && r->height > 0 && r->bytesPerPixel > 0
                                 ? (size_t)r->width * r->height * r->bytesPerPixel
                                 : 0;
        r->data = static_cast<uint8_t *>(std::malloc(bytes));
        fillPixels(r->data, bytes, in);
    }
    const uint8_t aux = in.byte() % 4;
    if (aux == 1) r->auxData = r->data;
    if (aux == 2) {
        const size_t bytes = 1 + in.below(64);
        r->auxData = static_cast<uint8_t *>(std::malloc(bytes));
        std::memset(r->auxData, 7, bytes);
    }
    r->reserved0 = in.byte() % 2 ? in.word() : 0;
    fresh.push_back(r);
    return r;
}

uint32_t fuzzedCount(Input &in) {
    const uint8_t kind = in.byte();
    if (kind % 16 == 15) return in.word();
    return kind % 8 == 0 ? 0 : kind % 8 == 7 ? 2 + in.below(16) : 1;
}

// Frees what we allocated for records that no frame set refers to any
// more: their buffers (once each, and not those a held record still
// names) and their structures.
void dropUnheld(Live &l) {
    const std::vector<FrameRecord *> held = heldRecords(l);
    std::vector<uint8_t *> kept, freed;
    for (FrameRecord *r : held) kept.insert(kept.end(), {r->data, r->auxData});
    std::vector<FrameRecord *> still;
    for (FrameRecord *r : l.hostRecords) {
        if (std::find(held.begin(), held.end(), r) != held.end()) {
            still.push_back(r);
            continue;
        }
        for (uint8_t *b : {r->data, r->auxData}) {
            if (!b || std::find(kept.begin(), kept.end(), b) != kept.end() ||
                std::find(freed.begin(), freed.end(), b) != freed.end())
                continue;
            freed.push_back(b);
            std::free(b);
        }
        std::free(r);
    }
    l.hostRecords = still;
}

void processMulti(Input &in) {
    Live *l = pick(in);
    if (!l || framesLeft-- <= 0) return;
    PluginInstance *instance = static_cast<PluginInstance *>(l->instance);
    if (in.byte() % 8 == 0) {
        // The instance's own frame set, as its head publishes it.
        call(FF_PROCESSFRAMEMULTI, (uintptr_t)instance->fMulti, instance);
        return;
    }
    const std::vector<FrameRecord *> held = heldRecords(*l);
    std::vector<FrameRecord *> fresh;
    MultiFrame *set = static_cast<MultiFrame *>(std::calloc(1, sizeof(MultiFrame)));
    set->numInputs = fuzzedCount(in);
    set->numOutputs = fuzzedCount(in);
    for (int side = 0; side < 2; ++side) {
        FrameRecord **slots = side == 0 ? set->inputs : set->outputs;
        for (int i = 0; i < kMaxFrameRecords; ++i) {
            const uint8_t kind = in.byte() % 8;
            if (i > 1 && in.done()) break;
            if (kind == 0 || (i > 0 && kind < 4)) continue;  // left empty
            if (kind == 1 && !held.empty())
                slots[i] = held[in.below((int)held.size())];
            else
                slots[i] = newRecord(in, *l, fresh);
        }
    }
    l->hostRecords.insert(l->hostRecords.end(), fresh.begin(), fresh.end());
    call(FF_PROCESSFRAMEMULTI, (uintptr_t)set, instance);
    std::free(set);
    dropUnheld(*l);
}

void release(Input &in) {
    if (live.empty()) return;
    const int index = in.below((int)live.size());
    Live l = live[index];
    live.erase(live.begin() + index);
    if (call(FF_DEINSTANTIATE, 0, l.instance) != FF_SUCCESS) std::abort();
    // The instance freed the buffers of the records it held; the
    // structures are ours.
    for (FrameRecord *r : l.hostRecords) std::free(r);
}

void quietReport(const char *, const char *) {}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    setReportHook(quietReport);
    setParallelThreads(2);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Input in{data, size};
    numParameters = (uint32_t)call(FF_GETNUMPARAMETERS, 0, nullptr);
    call(FF_INITIALISE, 0, nullptr);
    call(FF_GETINFO, 0, nullptr);
    call(FF_GETEXTENDEDINFO, 0, nullptr);
    framesLeft = kFrameBudget;
    setParallelThreads(1 + in.below(3));
    for (int step = 0; step < 256 && !in.done(); ++step) {
        switch (in.byte() % 10) {
        case 0: create(in); break;
        case 1: setParameter(in); break;
        case 2: processInPlace(in, 1); break;
        case 3: processInPlace(in, 2 + in.below(40)); break;
        case 4: processCopy(in); break;
        case 5: processMulti(in); break;
        case 6: readBack(in); break;
        case 7: release(in); break;
        case 8: setParallelThreads(1 + in.below(3)); break;
        default: setParameter(in); break;
        }
    }
    while (!live.empty()) release(in);
    call(FF_DEINITIALISE, 0, nullptr);
    return 0;
}
