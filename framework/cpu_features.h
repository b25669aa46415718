// The instruction sets the vector clones may use on this machine: the
// processor must have them and the system must save their registers on a
// thread switch. Found once, on first use, the same way on every target.
#pragma once

// Each level includes the ones below it.
enum class VectorLevel : int {
    baseline = 0,  // what the build targets: SSE2 on x86
    ssse3 = 1,
    avx2 = 2,      // with AVX registers saved by the system
    avx512bw = 3,  // AVX-512 F, BW and VL, with their registers saved,
                   // where 512-bit work does not slow the core down
};

// The highest level this machine allows, capped by ORV_VECTOR_LEVEL
// ("baseline", "ssse3" or "avx2") where the environment sets it when first asked;
// baseline off x86. (Code built with ORV_VECTOR_BASELINE_ONLY does not
// ask.)
VectorLevel vectorLevel();

// What the processor and the system allow, without the environment's cap
// (for the tests).
VectorLevel detectedVectorLevel();

// The cap a value of ORV_VECTOR_LEVEL asks for: null or unknown text caps
// nothing.
VectorLevel vectorLevelCap(const char *text);
