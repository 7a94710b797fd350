#include "storage/kernel_isa.h"

#include "shell/cpu_probe.h"
#include "shell/settings.h"

namespace {

struct IsaSupport {
  bool avx2;
  bool avx512;
  IsaSupport() {
    // The compiler's probe also checks that the operating system saves the YMM registers; the
    // shell's probe is the one judge of AVX-512, which `enable_avx512` consults as well.
    __builtin_cpu_init();
    avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    avx512 = avx2 && CpuCanRunAvx512Kernels();
  }
};

const IsaSupport& Support() {
  static const IsaSupport support;
  return support;
}

}  // namespace

bool CpuSupportsIsa(KernelIsa isa) {
  switch (isa) {
    case KernelIsa::kScalar:
      return true;
    case KernelIsa::kAvx2:
      return Support().avx2;
    case KernelIsa::kAvx512:
      return Support().avx512;
  }
  return false;
}

bool UseAvx512Kernels() { return gAvx512Enabled != 0 && Support().avx512; }
