// Strobe: fades the input to black over a phase and flashes back at full
// brightness, or mixes still frames captured at the flashes over the
// input. OrvFlashBeat1.
#pragma once

#include "framework/framework.h"

#include <cstdint>

struct FlashBeatInstance {
    float framePhase;     // 0..1
    uint8_t *stillFrame;  // the input captured at the last flash
};

// Video-mode gain 0..256 out of 256 for amount J and phase d.
inline int strobeGain(int amount, float phase) { return ((256 - amount) * (256 - (int)(phase * 256.0f))) >> 8; }

// Every byte, alpha included, scaled by gain / 256.
void scaleFrameBytes(uint8_t *output, const uint8_t *input, size_t bytes, int gain);

uint32_t createFlashBeat(PluginInstance *instance);
void releaseFlashBeat(PluginInstance *instance);
uint32_t processFlashBeat(PluginInstance *instance, MultiFrame *frames);
