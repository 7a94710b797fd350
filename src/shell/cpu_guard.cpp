// Compiled for the baseline processor level: it must be able to run on any x86-64
// processor and refuse, before any static initialiser of the program, one that lacks the
// instructions the rest of the program was compiled for.
#include <cpuid.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#ifndef CORVANE_REQUIRE_AVX2
#define CORVANE_REQUIRE_AVX2 0
#endif

namespace {

bool OsSavesAvxState(uint32_t ecx1) {
  if (!((ecx1 >> 27) & 1)) return false;  // OSXSAVE: xgetbv is usable
  uint32_t lo = 0, hi = 0;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return (lo & 0x6) == 0x6;  // SSE and AVX register state enabled
}

[[noreturn]] void Refuse(const char* text) {
  ssize_t ignored = write(1, text, strlen(text));
  (void)ignored;
  _exit(1);
}

__attribute__((constructor(101))) void CheckProcessorLevel() {
  uint32_t a = 0, b = 0, c = 0, d = 0;
  __cpuid(0, a, b, c, d);
  uint32_t highest = a;
  uint32_t ecx1 = 0;
  if (highest >= 1) {
    __cpuid(1, a, b, c, d);
    ecx1 = c;
  }
  // The AVX level also lets the compiler use SSE4.1, SSE4.2 and POPCNT.
  bool avx = ((ecx1 >> 28) & 1) && ((ecx1 >> 19) & 1) && ((ecx1 >> 20) & 1) && ((ecx1 >> 23) & 1) &&
             OsSavesAvxState(ecx1);
  if (!avx) Refuse("Error: AVX-compatible CPU is required.\n");
  uint32_t ebx7 = 0;
  if (highest >= 7) {
    __cpuid_count(7, 0, a, b, c, d);
    ebx7 = b;
  }
  bool avx2 = (ebx7 >> 5) & 1;
  if (!avx2) Refuse("Error: AVX2-compatible CPU is required.\n");
  if (CORVANE_REQUIRE_AVX2) {
    bool fma = (ecx1 >> 12) & 1;
    bool bmi2 = (ebx7 >> 8) & 1;
    if (!fma || !bmi2) Refuse("Error: AVX2-compatible CPU with FMA and BMI2 is required.\n");
  }
}

}  // namespace
