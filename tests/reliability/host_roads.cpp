/*
 * Implements the guarded host of host_roads.h. create makes the library instance plus two
 * malloc'd, tail-guarded buffers and wires them into a one-input, one-output frame set. process
 * copies the source into fresh guarded frames (in place, copy mode) or into those records (frame
 * set), calls the library, records guard damage in faults and copies the output into the result.
 * release frees the frame-set buffers only while no frame-set call has handed them to the
 * instance. ParameterScript's values come from a linear congruential generator, so equal seeds
 * give equal runs.
 */
#include "host_roads.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace reliability {

// The leading run is storage[0, kGuardBytes) and the trailing run starts right after the frame, at
// kGuardBytes + bytes.
bool GuardedFrame::guardsIntact() const {
    for (size_t i = 0; i < kGuardBytes; ++i)
        if (storage[i] != kGuardByte || storage[kGuardBytes + bytes + i] != kGuardByte) return false;
    return true;
}

namespace {

// Only a tail guard: the pointer handed out must be malloc's own, since the instance may later
// reallocate or free it.
uint8_t *guardedBuffer(size_t bytes) {
    uint8_t *buffer = static_cast<uint8_t *>(std::malloc(bytes + kGuardBytes));
    std::memset(buffer + bytes, kGuardByte, kGuardBytes);
    return buffer;
}

bool tailIntact(const uint8_t *buffer, size_t bytes) {
    for (size_t i = 0; i < kGuardBytes; ++i)
        if (buffer[bytes + i] != kGuardByte) return false;
    return true;
}

}  // namespace

bool GuardedInstance::create(const HostPlugin &plugin, int width, int height, uint32_t bitDepth) {
    // On failure no buffers are made and both pointers stay null, so release frees nothing.
    if (!host.create(plugin, width, height, bitDepth)) return false;
    const size_t bytes = host.frameSize();
    inputBuffer = guardedBuffer(bytes);
    outputBuffer = guardedBuffer(bytes);
    for (FrameRecord *r : {&input, &output}) {
        *r = FrameRecord{frameFormatPacked8, host.bytesPerPixel, nullptr, width, height, nullptr, 0, 0};
    }
    input.data = inputBuffer;
    output.data = outputBuffer;
    // Reset first so no input or output slot past index 0 keeps an earlier value.
    set = MultiFrame{};
    set.numInputs = 1;
    set.inputs[0] = &input;
    set.numOutputs = 1;
    set.outputs[0] = &output;
    return true;
}

uint32_t GuardedInstance::process(Road road, const uint8_t *source, std::vector<uint8_t> &result) {
    const size_t bytes = host.frameSize();
    // Every road starts from a zeroed result of exactly one frame.
    result.assign(bytes, 0);
    uint32_t answer = FF_FAIL;
    if (road == Road::inPlace) {
        GuardedFrame frame(bytes);
        std::memcpy(frame.data(), source, bytes);
        answer = callCode(*host.plugin, FF_PROCESSFRAME, reinterpret_cast<uintptr_t>(frame.data()), host.instance);
        if (!frame.guardsIntact()) faults += "in-place frame guard damaged; ";
        std::memcpy(result.data(), frame.data(), bytes);
    } else if (road == Road::copy) {
        // The output starts as a copy of the input, as in place.
        GuardedFrame in(bytes), out(bytes);
        std::memcpy(in.data(), source, bytes);
        std::memcpy(out.data(), source, bytes);
        void *inputs[1] = {in.data()};
        ProcessFrameCopyStruct copy{1, inputs, out.data()};
        answer = callCode(*host.plugin, FF_PROCESSFRAMECOPY, reinterpret_cast<uintptr_t>(&copy), host.instance);
        if (!in.guardsIntact() || !out.guardsIntact()) faults += "copy-mode frame guard damaged; ";
        // Copy mode must leave its input untouched; a write shows as a fault, not a failed answer.
        if (std::memcmp(in.data(), source, bytes) != 0) faults += "copy-mode input written; ";
        std::memcpy(result.data(), out.data(), bytes);
    } else {
        // While the format stays the instance's the records keep the
        // buffers we gave them.
        if (input.data != inputBuffer || output.data != outputBuffer) faults += "frame-set buffer replaced; ";
        // Each call reuses the records' own buffers rather than fresh guarded frames.
        std::memcpy(input.data, source, bytes);
        std::memcpy(output.data, source, bytes);
        answer = callCode(*host.plugin, FF_PROCESSFRAMEMULTI, reinterpret_cast<uintptr_t>(&set), host.instance);
        // From the first frame-set call on, the buffers count as the instance's.
        adopted = true;
        // Tails only, since guardedBuffer puts no guard before the frame.
        if (!tailIntact(inputBuffer, bytes) || !tailIntact(outputBuffer, bytes)) faults += "frame-set guard damaged; ";
        std::memcpy(result.data(), output.data, bytes);
    }
    return answer;
}

void GuardedInstance::release() {
    host.release();
    // An adopted frame set's buffers went with the instance.
    if (!adopted) {
        std::free(inputBuffer);
        std::free(outputBuffer);
    }
    // Nulling makes the destructor's second release free nothing.
    inputBuffer = outputBuffer = nullptr;
    input.data = output.data = nullptr;
    adopted = false;
}

void ParameterScript::apply(GuardedInstance &instance, uint32_t count, int frame) {
    for (uint32_t i = 0; i < count; ++i) {
        // Example: parameter 0 has pace 0.017; at frame 10 phase is 0.17, giving -0.1 + 1.2 * 0.17
        // = 0.104; values span -0.1 to 1.1.
        const float pace = 0.013f * (float)(i + 1) + 0.004f;
        const float phase = std::fmod(pace * (float)frame + 0.17f * (float)i, 1.0f);
        instance.host.setParameter(i, -0.1f + 1.2f * phase);
    }
    if (frame < nextJump) return;
    // nextJump starts at 0, so frame 0 jumps; later jumps come 2 to 6 frames apart.
    nextJump = frame + 2 + (int)(next() >> 16) % 5;
    static const float odd[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                -std::numeric_limits<float>::infinity(), -5.0f, 7.5f, 1e30f, 0.0f, 1.0f};
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t r = next() >> 8;
        if (r % 3 == 0) continue;
        // Example r = 5: 5 % 3 = 2 is kept, 5 % 4 = 1 picks odd[(5 >> 4) % 8] = odd[0], NaN.
        const float value = r % 4 == 1 ? odd[(r >> 4) % 8] : (float)((r >> 4) % 1001) / 1000.0f;
        instance.host.setParameter(i, value);
    }
}

uint32_t parameterCount(const HostPlugin &plugin) { return callCode(plugin, FF_GETNUMPARAMETERS, 0, nullptr); }

bool supportsDepth(const HostPlugin &plugin, uint32_t bitDepth) {
    const uint32_t cap = bitDepth == FF_DEPTH_24 ? FF_CAP_24BITVIDEO : FF_CAP_32BITVIDEO;
    // An answer of exactly 1 means the depth is supported.
    return callCode(plugin, FF_GETPLUGINCAPS, cap, nullptr) == 1;
}

std::vector<std::string> deliverables() {
    std::vector<std::string> names = builtPluginNames();
    // Guarantees the list is never empty, as the header promises.
    if (names.empty()) names.push_back("OrvPassThrough");
    return names;
}

}  // namespace reliability
