// The one check the tile strip, the frame-rate reducer and the strobe make
// on the frame records they are handed, beyond the framework's prologue.
#pragma once

#include "framework/framework.h"

// Their buffers are width x height x the instance's pixel size; a host frame
// set (code 16) may carry records of another pixel size, which the copies
// and the row loops would walk past the end of. Such frames are refused.
inline bool recordsFitInstance(const PluginInstance *instance, const MultiFrame *frames) {
    const int bpp = instanceBytesPerPixel(instance);
    return frames->inputs[0]->bytesPerPixel == bpp && frames->outputs[0]->bytesPerPixel == bpp;
}
