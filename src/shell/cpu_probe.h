// Processor probe: cpuid words and the feature tests start-up relies on.
#pragma once

#include <array>
#include <cstdint>

using CpuidResult = std::array<uint32_t, 4>;  // EAX, EBX, ECX, EDX

CpuidResult ExecuteCpuid(uint32_t leaf, uint32_t subleaf);
bool CpuHasAvx();
bool CpuHasAvx2();
