// The parameter block: values stored as the host sends them, clamped to
// [0, 1] once per frame, shown as "%f" texts.
#include "framework.h"

#include <cstdio>
#include <cstring>

void clampParameters(PluginInstance *instance) {
    const uint32_t n = instance->descriptor->numParameters;
    for (uint32_t i = 0; i < n; ++i) {
        float v = instance->fParams[i].value;
        // Written so that NaN lands on 0: every effect turns these values
        // into indices and sizes.
        v = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
        instance->fParams[i].value = v;
    }
}

uint32_t setParameter(PluginInstance *instance, const SetParameterStruct *s) {
    if (s == nullptr || s->ParameterNumber >= instance->descriptor->numParameters) return FF_FAIL;
    float value;
#if ORV_FF_64
    value = s->NewParameterValue.FloatValue;
#else
    std::memcpy(&value, &s->NewParameterValue, 4);
#endif
    instance->fParams[s->ParameterNumber].value = value;
    return FF_SUCCESS;
}

const char *getParameterDisplay(PluginInstance *instance, uint32_t index) {
    if (index >= instance->descriptor->numParameters) return nullptr;
    char *field = instance->fParams[index].display;
    std::memset(field, ' ', 16);
    // A stored value far outside [0, 1] would need more than the field
    // holds: the text is cut at 15 characters and still terminated.
    char text[64];
    int length = std::snprintf(text, sizeof text, "%f", (double)instance->fParams[index].value);
    if (length < 0) length = 0;
    if (length > 15) length = 15;
    std::memcpy(field, text, (size_t)length);
    field[length] = '\0';
    return field;
}
