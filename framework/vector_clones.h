// Integer byte loops compiled three times, for AVX-512 (BW, VL), for AVX2
// and for the baseline, one of them picked on first use by what the
// processor and the system allow (framework/cpu_features.h): on every x86
// target, Linux and Windows, 64- and 32-bit, with GCC or clang, and
// without the loader's help (no ifunc, which Windows DLLs lack and whose
// resolvers run before ThreadSanitizer is ready).
//
// A kernel is written once and marked ORV_VECTOR_KERNEL; it is called
// through vectorClones<kernel>, a plain function pointer of the kernel's
// type:
//
//     ORV_VECTOR_KERNEL void blendSpan(uint8_t *out, const uint8_t *in, int n) { ... }
//     ...
//     vectorClones<blendSpan>(out, in, n);
//     BlendKernel k = vectorClones<blendRow<4, true>>;  // a template's instance
//
// The kernel is inlined into one caller per instruction set (`flatten`
// inlines what it calls in turn, so a kernel may call other kernels and
// helpers directly); the choice between them is made once per kernel and
// kept in a relaxed atomic pointer that starts at a resolver (racing first
// calls store the same choice). A kernel called directly from other code
// runs the baseline code.
//
// Only integer loops: every clone must give the same bytes. (Single float
// operations, with contraction off and no fast-math, round the same in
// any vector width; but a float reduction or a library call may not, so
// float work stays out of kernels unless it is plain per-element steps.)
// ORV_VECTOR_BASELINE_ONLY builds the baseline alone, so that a test can
// check it on AVX2 machines too; ORV_VECTOR_LEVEL=baseline (or avx2) in
// the environment caps the choice at run time.
#pragma once

#include "framework/cpu_features.h"

#include <atomic>

#define ORV_VECTOR_KERNEL inline __attribute__((always_inline))

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__) && !defined(ORV_VECTOR_BASELINE_ONLY)
#define ORV_VECTOR_DISPATCH 1
#endif

template <auto kernel> struct VectorClones;

template <class Result, class... Args, Result (*kernel)(Args...)> struct VectorClones<kernel> {
    using Function = Result (*)(Args...);

    __attribute__((flatten)) static Result baseline(Args... args) { return kernel(args...); }

#ifdef ORV_VECTOR_DISPATCH
    __attribute__((target("avx2"), flatten)) static Result avx2(Args... args) { return kernel(args...); }
    __attribute__((target("avx512bw,avx512vl"), flatten)) static Result avx512bw(Args... args) {
        return kernel(args...);
    }

    static Function chosen() {
        const VectorLevel level = vectorLevel();
        return level >= VectorLevel::avx512bw ? avx512bw : level >= VectorLevel::avx2 ? avx2 : baseline;
    }

    static Result resolve(Args... args) {
        const Function function = chosen();
        pointer.store(function, std::memory_order_relaxed);
        return function(args...);
    }

    static inline std::atomic<Function> pointer{resolve};

    static Result call(Args... args) { return pointer.load(std::memory_order_relaxed)(args...); }
#else
    static Function chosen() { return baseline; }
    static Result call(Args... args) { return baseline(args...); }
#endif
};

template <auto kernel> constexpr auto vectorClones = &VectorClones<kernel>::call;
