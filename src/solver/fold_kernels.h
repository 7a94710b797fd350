// Fold payoffs: the traverser's value of each hand when a player folds, the amount times the
// opponent's reach over the hands that share no card with it (card removal). Linear in the
// hand count through 52 per-card sums and inclusion-exclusion per hand.
//
// Hands are one board node's list (the same for both players); `packed` holds per hand its
// lower card in the low byte and its higher card in the high byte. Reach is never negative.
// The amount is signed by the caller (negative where the traverser folded).
#pragma once

#include <bit>
#include <cstdint>

#include "model/hand_array.h"
#include "storage/kernel_isa.h"

struct BoardNode;

static_assert(std::endian::native == std::endian::little, "packed hands are read by byte");

inline int PackedLowCard(uint16_t hand) { return hand & 0xFF; }
inline int PackedHighCard(uint16_t hand) { return hand >> 8; }
// The cards of entry i of a packed list read as its two bytes (the lists are little-endian):
// two byte loads in place of unpacking a loaded word, which the hot loops do per hand.
inline int PackedLowCardAt(const uint16_t* packed, int32_t i) {
  return reinterpret_cast<const uint8_t*>(packed)[2 * static_cast<intptr_t>(i)];
}
inline int PackedHighCardAt(const uint16_t* packed, int32_t i) {
  return reinterpret_cast<const uint8_t*>(packed)[2 * static_cast<intptr_t>(i) + 1];
}

// Largest hand count of the multi-array forms: the per-hand lane buffer is on the stack.
inline constexpr int32_t kMaxFoldLaneHands = 1081;

// out[i] = amount x (reach of the hands sharing no card with hand i). Any count (turn and
// flop lists too); count < 1 writes nothing; a null reach writes zeros; an opponent total of
// magnitude <= FLT_MIN writes zeros.
void ComputeFoldPayoff(float* out, const float* reach, int32_t count, const uint16_t* packed, float amount);

// The same for 2, 3 or 4 reach arrays (all allocated), each with its own amount, in one pass
// over the hands in four-float lanes. Every output is zero only when every lane's total is
// below FLT_MIN; otherwise each lane equals ComputeFoldPayoff on its array whenever that
// lane's total is not below it. count <= kMaxFoldLaneHands (else Fatal).
void ComputeFoldPayoff2(float* const out[2], const float* const reach[2], int32_t count,
                        const uint16_t* packed, const float amount[2]);
void ComputeFoldPayoff3(float* const out[3], const float* const reach[3], int32_t count,
                        const uint16_t* packed, const float amount[3]);
void ComputeFoldPayoff4(float* const out[4], const float* const reach[4], int32_t count,
                        const uint16_t* packed, const float amount[4]);

// One group of queued folds for the paired form: n arrays (1 follows ComputeFoldPayoff,
// 2..4 the multi-array kernel of n), all allocated, with their amounts.
struct FoldGroup {
  int n;
  float* const* out;
  const float* const* reach;
  const float* amount;
};

// Two groups in one pass over the hands (eight lanes: the first group in the low four);
// every output equals, bit for bit, that of the group's own kernel. count <=
// kMaxFoldLaneHands (else Fatal).
void ComputeFoldPayoffPair(const FoldGroup& a, const FoldGroup& b, int32_t count, const uint16_t* packed);

// Board-node form: a reach with data sizes out to the node's hand count (allocator buffer)
// and fills it; a null reach leaves out null with that count.
void FoldValues(const BoardNode& node, HandArray& out, const HandArray& reach, double amount);

// The bodies of one instruction set, for tests and benchmarks (kAvx512 gives the AVX2 ones).
// The multi-array entry takes the lane count 2..4.
struct FoldKernelSet {
  void (*single)(float* out, const float* reach, int32_t count, const uint16_t* packed, float amount);
  void (*multi)(int lanes, float* const* out, const float* const* reach, int32_t count,
                const uint16_t* packed, const float* amount);
  void (*pair)(const FoldGroup& a, const FoldGroup& b, int32_t count, const uint16_t* packed);
};
const FoldKernelSet& FoldKernelsFor(KernelIsa isa);
