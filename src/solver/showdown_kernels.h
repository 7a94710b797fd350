// Showdown payoffs on a river board: the traverser's value of each hand is the amount times
// (the opponent's reach over the weaker hands that share no card with it minus his reach over
// the stronger ones); equal-strength hands count for neither side. Linear in the hand count.
//
// The hands stand in ascending showdown rank; `groups` are the node's run sizes of equal rank
// (they must add up to the count). Each kernel reads the calling thread's group masks
// (GetKernelScratch) and ignores every hand that they leave out, so they must cover the reach
// handed in. `packed` holds per hand the lower card in the low byte, the higher in the high.
// Counts above 1081 hands or walks over more than 136 runs (or a run size below 1) end the
// process through Fatal: the stack buffers are sized for a river board.
#pragma once

#include <cstdint>

#include "model/hand_array.h"
#include "storage/kernel_isa.h"

struct BoardNode;

// count < 1 writes nothing; a null reach writes zeros; an opponent total of magnitude <=
// FLT_MIN writes zeros.
void ComputeShowdownPayoff(float* out, const float* reach, int32_t count, const int16_t* groups,
                           const uint16_t* packed, float amount);

// The same for N reach arrays (all allocated) with their own amounts, in four-float (N <= 4)
// or eight-float lanes. Every output is zero only when every lane's total is below FLT_MIN;
// per lane the values equal ComputeShowdownPayoff's on that lane's array up to rounding.
void ComputeShowdownPayoff2(float* const out[2], const float* const reach[2], int32_t count,
                            const int16_t* groups, const uint16_t* packed, const float amount[2]);
void ComputeShowdownPayoff3(float* const out[3], const float* const reach[3], int32_t count,
                            const int16_t* groups, const uint16_t* packed, const float amount[3]);
void ComputeShowdownPayoff4(float* const out[4], const float* const reach[4], int32_t count,
                            const int16_t* groups, const uint16_t* packed, const float amount[4]);
void ComputeShowdownPayoff6(float* const out[6], const float* const reach[6], int32_t count,
                            const int16_t* groups, const uint16_t* packed, const float amount[6]);
void ComputeShowdownPayoff7(float* const out[7], const float* const reach[7], int32_t count,
                            const int16_t* groups, const uint16_t* packed, const float amount[7]);
void ComputeShowdownPayoff8(float* const out[8], const float* const reach[8], int32_t count,
                            const int16_t* groups, const uint16_t* packed, const float amount[8]);

// A group of four and a lone showdown in one eight-lane walk: outputs 0-3 equal
// ComputeShowdownPayoff4's over masksFour, output 4 ComputeShowdownPayoff's over masksOne,
// bit for bit (each lane takes exactly the hands its own call would take, the others add
// exact zeros).
void ComputeShowdownPayoffFourAndOne(float* const out[5], const float* const reach[5], int32_t count,
                                     const int16_t* groups, const uint16_t* packed, const float amount[5],
                                     const int16_t* masksFour, const int16_t* masksOne);

// One reach, both ends of a call-or-fold decision: outS the showdown values with amountS,
// outF the fold values with amountF (over the hands the masks select). A null reach writes
// zeros to both.
void ComputeShowdownAndFoldPayoff(float* outS, float* outF, const float* reach, int32_t count,
                                  const int16_t* groups, const uint16_t* packed, float amountS,
                                  float amountF);

// Showdown values over reachS and fold values over reachF in one walk; a null reach counts
// as zeros. Both outputs are zero only when both totals are at most FLT_MIN in magnitude.
void ComputeTwoTerminalPayoff(float* outS, float* outF, const float* reachS, const float* reachF,
                              int32_t count, const int16_t* groups, const uint16_t* packed, float amountS,
                              float amountF);

// Board-node forms: a reach with data sizes the outputs to the node's hand count (allocator
// buffers) and fills them; without data the outputs are left null with that count.
void ShowdownValues(const BoardNode& node, HandArray& out, const HandArray& reach, double amount);
void ShowdownAndFoldValues(const BoardNode& node, HandArray& outS, HandArray& outF, const HandArray& reach,
                           double amountS, double amountF);
// Either reach with data computes both (the null one as zeros).
void TwoTerminalValues(const BoardNode& node, HandArray& outS, HandArray& outF, const HandArray& reachS,
                       const HandArray& reachF, double amountS, double amountF);

// The bodies of one instruction set with the masks as an argument, for tests and benchmarks
// (kAvx512 gives the AVX2 ones). `multi` takes N in {2, 3, 4, 6, 7, 8}.
struct ShowdownKernelSet {
  void (*single)(float* out, const float* reach, int32_t count, const int16_t* groups, const uint16_t* packed,
                 float amount, const int16_t* masks);
  void (*multi)(int n, float* const* out, const float* const* reach, int32_t count, const int16_t* groups,
                const uint16_t* packed, const float* amount, const int16_t* masks);
  void (*showdownAndFold)(float* outS, float* outF, const float* reach, int32_t count, const int16_t* groups,
                          const uint16_t* packed, float amountS, float amountF, const int16_t* masks);
  void (*twoTerminal)(float* outS, float* outF, const float* reachS, const float* reachF, int32_t count,
                      const int16_t* groups, const uint16_t* packed, float amountS, float amountF,
                      const int16_t* masks);
  void (*fourAndOne)(float* const* out, const float* const* reach, int32_t count, const int16_t* groups,
                     const uint16_t* packed, const float* amount, const int16_t* masksFour,
                     const int16_t* masksOne);
};
const ShowdownKernelSet& ShowdownKernelsFor(KernelIsa isa);
