// Processor probe: the cpuid record, the feature tests start-up relies on, and the
// feature listing of `show_cpu_info`.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "shell/output.h"

using CpuidResult = std::array<uint32_t, 4>;  // EAX, EBX, ECX, EDX

// Any source of cpuid words: the processor itself, or words injected by a test.
using CpuidSource = std::function<CpuidResult(uint32_t leaf, uint32_t subleaf)>;

// Written once before main runs, read-only afterwards.
struct CpuInfo {
  int32_t highest_leaf = 0;
  int32_t highest_extended_leaf = 0;  // the raw EAX bits; compare as unsigned
  std::string vendor;
  std::string brand;
  bool is_intel = false;
  bool is_amd = false;
  // Feature words; zero when their leaf does not exist.
  uint32_t leaf1_ecx = 0;
  uint32_t leaf1_edx = 0;
  uint32_t leaf7_ebx = 0;
  uint32_t leaf7_ecx = 0;
  uint32_t ext1_ecx = 0;  // leaf 0x80000001
  uint32_t ext1_edx = 0;
  std::vector<CpuidResult> leaves;           // leaves 0 .. highest_leaf, sub-leaf 0
  std::vector<CpuidResult> extended_leaves;  // leaves 0x80000000 .. highest, sub-leaf 0
};

CpuidResult ExecuteCpuid(uint32_t leaf, uint32_t subleaf);
CpuInfo InitCpuInfo(const CpuidSource& cpuid = ExecuteCpuid);
// The process-wide record of the processor the program runs on.
const CpuInfo& ProcessCpuInfo();

// Neither test asks the operating system about register state (the start-up guard does).
bool CpuHasAvx();
bool CpuHasAvx2();

// AVX-512 F, BW, DQ and VL, with the operating system saving the opmask and ZMM state
// (XCR0 bits 1, 2, 5, 6, 7). `xcr0` is read only when OSXSAVE is set.
bool Avx512KernelsUsable(const CpuInfo& info, uint64_t xcr0);
bool CpuCanRunAvx512Kernels();

// Vendor line, brand line and the 51 features in seven lines.
std::string FormatCpuFeatures(const CpuInfo& info);
// Writes the listing of this processor straight to standard output.
void PrintCpuFeatures();
