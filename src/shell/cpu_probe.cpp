#include "shell/cpu_probe.h"

#include <cpuid.h>

CpuidResult ExecuteCpuid(uint32_t leaf, uint32_t subleaf) {
  uint32_t a = 0, b = 0, c = 0, d = 0;
  __cpuid_count(leaf, subleaf, a, b, c, d);
  return {a, b, c, d};
}

bool CpuHasAvx() { return (ExecuteCpuid(1, 0)[2] >> 28) & 1; }

bool CpuHasAvx2() {
  if (ExecuteCpuid(0, 0)[0] < 7) return false;
  return (ExecuteCpuid(7, 0)[1] >> 5) & 1;
}
