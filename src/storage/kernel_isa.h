// Run-time choice between the scalar, AVX2 and AVX-512 bodies of the storage kernels.
//
// The library is also built with only -mavx, so every vector body carries its own target
// attribute and is called only after the processor has been asked. AVX-512 bodies run only
// while the `enable_avx512` setting is on as well.
#pragma once

#define CORVANE_TARGET_AVX2 __attribute__((target("avx2,fma")))
#define CORVANE_TARGET_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx2,fma")))

enum class KernelIsa { kScalar, kAvx2, kAvx512 };

// Whether this processor (and its operating system) can run the bodies of `isa`.
bool CpuSupportsIsa(KernelIsa isa);

// The AVX2 bodies are the default wherever the processor has them.
inline bool UseAvx2Kernels() {
#if defined(__AVX2__) && defined(__FMA__)
  return true;  // this build already requires AVX2 and FMA
#else
  return CpuSupportsIsa(KernelIsa::kAvx2);
#endif
}

// True while `enable_avx512` is on and the processor has AVX-512.
bool UseAvx512Kernels();
