// The float regret rule of the flop, turn and float river storages: every unlocked hand's
// regret moves by |d|^0.75 in the direction of d = action value - node value, and never
// falls below the smallest normal float (below it the regret is 0).
//
// A scalar reference and an AVX2 body. Vector lanes take each square root from the
// reciprocal-square-root estimate refined by one Newton step (an input below 2^-126 gives 0);
// the hands after the last full vector use exact square roots (also 0 below 2^-126 and for
// NaN, whose step is therefore 0), so results may differ from the reference in the last bits.
#pragma once

#include <cstdint>

#include "storage/kernel_isa.h"

// row[h] += or -= |actionValues[h] - nodeValues[h]|^0.75 for h < count whose mask byte is 0
// (every hand without a mask); a null actionValues counts as zeros.
void UpdateFloatRegrets(float* row, const float* nodeValues, const float* actionValues, int32_t count,
                        const uint8_t* mask);

struct FloatRegretKernelSet {
  decltype(&UpdateFloatRegrets) updateFloatRegrets;
};

// The bodies of one instruction set (kAvx512 gives the AVX2 body). Call the vector set only
// where CpuSupportsIsa holds for it.
const FloatRegretKernelSet& FloatRegretKernelsFor(KernelIsa isa);
