// The row blocks the parallel loops of the dot grid, the stripes and the
// scan noise hand out.
#pragma once

#include "framework/framework.h"

#include <cstdint>

// Rows handed out per scheduling step: small enough that one delayed
// worker does not hold up the frame, large enough to keep hand-out cheap.
constexpr int kOverlayRowBlock = 16;
