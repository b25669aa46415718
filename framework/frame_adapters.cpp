// The three roads of a frame: in place (code 3), copy (code 14) and a
// host frame set (code 16), all meeting in processFrameMulti's prologue.
#include "framework.h"

#include "row_blocks.h"

#include <cstring>

static const char kNotReadyText[] = "pPlugObj->fMultiReady is false, setup for processing hasn't been done.";

// A host frame set may leave slots empty; the adapters then use the
// instance's own record for that slot again.
static FrameRecord *&slotRecord(PluginInstance *p, FrameRecord **slots, int i, int ownOffset) {
    if (slots[i] == nullptr) slots[i] = p->ownRecords[2 * i + ownOffset];
    return slots[i];
}

// Fills record 0 of one side from `source` (or, with a null source, only
// sizes it) and empties records 1..15.
static bool loadSide(PluginInstance *p, FrameRecord **slots, int ownOffset, const uint8_t *source) {
    for (int i = 0; i < kMaxFrameRecords; ++i) {
        FrameRecord *record = slotRecord(p, slots, i, ownOffset);
        if (i == 0) {
            const bool keepsData = record->data && record->width == instanceWidth(p) &&
                                   record->height == instanceHeight(p) &&
                                   record->bytesPerPixel == instanceBytesPerPixel(p);
            leaveSharedBuffers(p->fMulti, record, keepsData);
            if (!(source ? fillFrameRecord(record, source, p) : prepareFrameRecord(record, p))) return false;
        } else {
            leaveSharedBuffers(p->fMulti, record, false);
            releaseFrameRecord(record);
        }
    }
    return true;
}

// The host frame that output record 0 would be filled from, or null when
// the effect overwrites every byte of it anyway.
static const uint8_t *outputFillSource(const PluginInstance *p, const uint8_t *hostFrame) {
    return p->descriptor->writesEveryOutputByte ? nullptr : hostFrame;
}

// While record 0 of each side is still the instance's own, nobody but the
// effect sees its pixels during the call, and every frame refills them
// before they are read again. So for the length of one call the record
// can lend its pixel pointer to a host frame whose content is what the
// fill would have put there, and take its own buffer back afterwards: the
// effect then reads or writes the host's frame directly, which saves the
// copy. Host records adopted with code 16 stay visible to the host and
// always get the copies.
static bool ownsRecordZero(const PluginInstance *p, const MultiFrame *m) {
    return m->inputs[0] == p->ownRecords[0] && m->outputs[0] == p->ownRecords[1];
}

struct LentPixels {
    FrameRecord *record;
    uint8_t *own;
    LentPixels(FrameRecord *r, uint8_t *hostPixels) : record(r), own(r->data) { r->data = hostPixels; }
    ~LentPixels() { record->data = own; }
};

uint32_t processFrame(PluginInstance *p, uint8_t *frame) {
    if (frame == nullptr) return FF_FAIL;
    if (!p->fMultiReady) {
        reportMessage(kNotReadyText, "processFrame Error");
        return FF_FAIL;
    }
    const size_t bytes = frameBytes(instanceWidth(p), instanceHeight(p), instanceBytesPerPixel(p));
    clampParameters(p);
    MultiFrame *m = p->fMulti;
    m->numInputs = 1;
    m->numOutputs = 1;
    slotRecord(p, m->inputs, 0, 0);
    slotRecord(p, m->outputs, 0, 1);
    if (ownsRecordZero(p, m)) {
        // The host frame holds exactly what output record 0 would be
        // filled with: the effect writes its result into it. An effect
        // that may write over its input reads it there too; for the others
        // the input is kept safe in input record 0, and a failure puts it
        // back, as if the frame had never been touched.
        const bool oneFrame = p->descriptor->outputMayBeInput;
        if (!loadSide(p, m->inputs, 0, oneFrame ? nullptr : frame)) return FF_FAIL;
        if (!loadSide(p, m->outputs, 1, nullptr)) return FF_FAIL;
        uint32_t result;
        {
            LentPixels lentInput(m->inputs[0], oneFrame ? frame : m->inputs[0]->data);
            LentPixels lentOutput(m->outputs[0], frame);
            result = processFrameMulti(p, m);
        }
        if (result != FF_SUCCESS && !oneFrame) copyFrameBytes(frame, m->inputs[0]->data, bytes);
        return result;
    }
    if (!loadSide(p, m->inputs, 0, frame)) return FF_FAIL;
    if (!loadSide(p, m->outputs, 1, outputFillSource(p, frame))) return FF_FAIL;

    const uint32_t result = processFrameMulti(p, m);
    if (result != FF_SUCCESS) return result;
    if (m->outputs[0] && m->outputs[0]->data)
        copyFrameBytes(frame, m->outputs[0]->data, bytes);
    else
        clearFrameBytes(frame, bytes);
    return FF_SUCCESS;
}

uint32_t processFrameCopy(PluginInstance *p, const ProcessFrameCopyStruct *copy) {
    if (copy == nullptr) return FF_FAIL;
    if (!p->fMultiReady) {
        reportMessage(kNotReadyText, "processFrameCopy Error");
        return FF_FAIL;
    }
    const size_t bytes = frameBytes(instanceWidth(p), instanceHeight(p), instanceBytesPerPixel(p));
    if (copy->numInputFrames < 1) return FF_FAIL;
    if (copy->ppInputFrames == nullptr || copy->ppInputFrames[0] == nullptr || copy->pOutputFrame == nullptr)
        return FF_FAIL;
    uint8_t *output = static_cast<uint8_t *>(copy->pOutputFrame);
    uint8_t *input = static_cast<uint8_t *>(copy->ppInputFrames[0]);
    clampParameters(p);
    MultiFrame *m = p->fMulti;
    m->numInputs = 1;
    if (ownsRecordZero(p, m)) {
        // Output record 0 is the host's output frame itself, which holds
        // what the fill would copy; the input frame is read in place unless
        // it shares bytes with the output, which the effect writes (an
        // effect that may write over its input takes one frame as both).
        const bool separate = !buffersOverlap(input, output, bytes) ||
                              (input == output && p->descriptor->outputMayBeInput);
        if (!loadSide(p, m->inputs, 0, separate ? nullptr : input)) return FF_FAIL;
        m->numOutputs = 1;
        if (!loadSide(p, m->outputs, 1, nullptr)) return FF_FAIL;
        uint32_t result;
        {
            LentPixels lentInput(m->inputs[0], separate ? input : m->inputs[0]->data);
            LentPixels lentOutput(m->outputs[0], output);
            result = processFrameMulti(p, m);
        }
        if (result != FF_SUCCESS) clearFrameBytes(output, bytes);
        return result;
    }
    if (!loadSide(p, m->inputs, 0, input)) return FF_FAIL;
    m->numOutputs = 1;
    if (!loadSide(p, m->outputs, 1, outputFillSource(p, output))) return FF_FAIL;

    const uint32_t result = processFrameMulti(p, m);
    if (result == FF_SUCCESS && m->outputs[0] && m->outputs[0]->data)
        copyFrameBytes(output, m->outputs[0]->data, bytes);
    else
        clearFrameBytes(output, bytes);
    return result;
}

// Record 0 of a frame set must be a frame of this instance: a record of
// another size would let the effect read or write outside a buffer.
static bool recordFitsInstance(const FrameRecord *r, const PluginInstance *p) {
    if (r->width != instanceWidth(p) || r->height != instanceHeight(p)) return false;
    if ((r->bytesPerPixel == 3 || r->bytesPerPixel == 4) && r->bytesPerPixel != instanceBytesPerPixel(p)) return false;
    return true;
}

uint32_t processFrameMulti(PluginInstance *p, MultiFrame *pFrameData) {
    clampParameters(p);
    if (!p->fMultiReady) {
        reportMessage("Error: fMultiReady == false", "Orv_Multi");
        return FF_FAIL;
    }
    if (p->fMulti == nullptr) {
        reportMessage("Error: fMulti == NULL", "Orv_Multi");
        return FF_FAIL;
    }
    if (pFrameData == nullptr) {
        reportMessage("Error: pFrameData == NULL", "Orv_Multi");
        return FF_FAIL;
    }
    MultiFrame *m = p->fMulti;
    if (pFrameData != m) *m = *pFrameData;
    const FrameRecord *input = m->inputs[0];
    const FrameRecord *output = m->outputs[0];
    if (m->numInputs < 1 || m->numOutputs < 1 || !input || !output || !input->data || !output->data ||
        !recordFitsInstance(input, p) || !recordFitsInstance(output, p)) {
        reportMessage("Error: No valid input data present", "Orv_Multi");
        return FF_FAIL;
    }
    return p->descriptor->processFrameMulti(p, m);
}
