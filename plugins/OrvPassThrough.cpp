// Test-only deliverable: mixes input record 0 with itself into output
// record 0, so every road of the framework runs before any effect exists.
#include "framework/framework.h"

namespace {

// Index 0, "FX Amount", is the slider processPassThrough reads.
const ParameterInfo parameterTable[] = {
    {0.5f, "FX Amount"},
    {0.0f, "Spare"},
};

uint32_t processPassThrough(PluginInstance *instance, MultiFrame *frames) {
    const FrameRecord *input = frames->inputs[0];
    FrameRecord *output = frames->outputs[0];
    // Scales the 0 to 1 slider to a byte-range amount. The cast truncates, so the default 0.5
    // gives 127.5 → 127, and 1.0 gives 255.
    const int amount = (int)(paramValue(instance, 0) * 255.0f);
    // Both mix sources are the same input buffer. Pixel size comes from the input record, while
    // width and height come from the instance.
    fxMix(FxMixForm::standard, output->data, input->data, input->data, instanceWidth(instance),
          instanceHeight(instance), input->bytesPerPixel, amount, 1, alphaOver, alphaPlus, 1);
    // Returns success on every call; no path in this function reports an error.
    return FF_SUCCESS;
}

}  // namespace

// effectSize is 0 and create and release are null, so nothing is kept per instance.
// processPassThrough works from the parameter and the frames alone.
extern const EffectDescriptor orvPassThrough = {
    .pluginName = "OrvPassThrough",
    .uniqueId = {'O', 'q', '0', '0'},
    .minorVersion = 100,
    .description = "Pass-through test plug-in",
    .about = "OrvPassThrough - Version 3.100 - test build, not for release",
    .nameFilledWithSpaces = false,
    .parameters = parameterTable,
    .numParameters = 2,
    .caps = standardPluginCaps,
    .numCaps = 22,
    .answersParameterType = true,
    .effectSize = 0,
    .create = nullptr,
    .release = nullptr,
    .processFrameMulti = processPassThrough,
    .writesEveryOutputByte = true,
};

ORV_PLUGMAIN(orvPassThrough)
