// Reach split of the 16-bit river regret rows: each action's current share times the reach,
// in one pass over the block's rows, for two and three actions.
//
// A scalar reference and an AVX2 body. Vector lanes divide by a reciprocal estimate refined
// by one Newton step; the hands after the last full group of eight divide exactly, so results
// may differ from the reference in the last bits.
#pragma once

#include <cstdint>

#include "storage/kernel_isa.h"

// With s = a + b: p = a / s where s > 0, else defaults[0]; out0 = reach * p and
// out1 = reach * max(1 - p, 0). Returns bit i set when out_i holds a value with a nonzero bit.
uint32_t SplitReachTwoShort(float* out0, float* out1, const float* reach, const uint16_t* a,
                            const uint16_t* b, int32_t n, const float* defaults);

// With s = a + b + c: p0 = a / s and p1 = b / s where s > 0, else defaults[0] and
// defaults[1]; out0 = reach * p0, out1 = reach * p1, out2 = reach * max(1 - p0 - p1, 0).
uint32_t SplitReachThreeShort(float* out0, float* out1, float* out2, const float* reach, const uint16_t* a,
                              const uint16_t* b, const uint16_t* c, int32_t n, const float* defaults);

struct ReachSplitKernelSet {
  decltype(&SplitReachTwoShort) splitReachTwoShort;
  decltype(&SplitReachThreeShort) splitReachThreeShort;
};

// The bodies of one instruction set (kAvx512 gives the AVX2 bodies). Call the vector set only
// where CpuSupportsIsa holds for it.
const ReachSplitKernelSet& ReachSplitKernelsFor(KernelIsa isa);
