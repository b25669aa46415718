// Byte loops built twice on x86-64 ELF targets with GCC, for AVX2 and for
// the baseline, the loader picking one for the processor (ifunc; a Windows
// DLL keeps the baseline). Use it only on integer loops, so both clones
// give the same bytes. ORV_VECTOR_BASELINE_ONLY builds the baseline alone,
// so that a test can check it on AVX2 machines too.
#pragma once

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__ELF__) && \
    !defined(ORV_VECTOR_BASELINE_ONLY)
#define ORV_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define ORV_VECTOR_CLONES
#endif
