// Fused regret steps of 16-bit river rows with two or three actions: per hand the current
// strategy by regret matching, the node value from it and the action values, and the regret
// step of every row by its difference, in one pass over the hands of a block.
//
// Per hand h with entries r_i (before the step) and action values a_i: R = r_0 + ... (as a
// float); shares p_i = r_i / R where R > 0, else the defaults q_i; node value v = p_0 a_0 +
// p_1 a_1 (+ p_2 a_2); every row steps by d_i = a_i - v as UpdateRegretsU16 steps it (held at
// 65535, huge or infinite differences step by 65535, NaN leaves the entry). Then, when groups
// are given, each row's groups are evened out (rows 0, 1, 2 in turn, also for count 0).
//
// The vector bodies divide by a reciprocal estimate refined by one Newton step and, for two
// actions in a set of hands holding one with both regrets 0, form d_0 = p_1 (a_0 - a_1) and
// d_1 = p_0 (a_1 - a_0); node values agree with the reference up to float rounding and steps
// by one at most. Rows are padded only to 4 entries: no body reads or writes at or past
// `count` (unaligned loads throughout).
#pragma once

#include <cstdint>
#include <vector>

#include "storage/kernel_isa.h"

void UpdateTwoActionsU16(uint16_t* const rows[2], float* nodeValue, const float* const actionValues[2],
                         int32_t count, const std::vector<int16_t>* groups, const float defaults[2],
                         float scale);

void UpdateThreeActionsU16(uint16_t* const rows[3], float* nodeValue, const float* const actionValues[3],
                           int32_t count, const std::vector<int16_t>* groups, const float defaults[3],
                           float scale);

struct FusedRegretKernelSet {
  decltype(&UpdateTwoActionsU16) twoActions;
  decltype(&UpdateThreeActionsU16) threeActions;
};

// The bodies of one instruction set (kAvx512 gives the AVX2 ones). Call a vector set only
// where CpuSupportsIsa holds for it.
const FusedRegretKernelSet& FusedRegretKernelsFor(KernelIsa isa);
