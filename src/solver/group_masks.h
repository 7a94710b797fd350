// Per-run nonzero masks of a river board's reach, which let the showdown kernels skip runs of
// equal-strength hands that no hand of the reach reaches.
#pragma once

#include <cstdint>

#include "model/board_tree.h"
#include "model/hand_array.h"

// Mask of run r at masks[r]: for a run of at most 16 hands starting at hand f, bit k is set
// when hand f + k lies in the run and its reach is nonzero (bit pattern: -0 counts); for a
// longer run, 1 when any hand of it has nonzero reach, else 0.
struct GroupMaskRecord {
  int32_t count = 0;  // number of runs
  int16_t masks[kMaxStrengthGroups] = {};
};

// The calling thread's masks, which every showdown kernel reads. Whoever runs a showdown
// kernel first fills them for a reach that is nonzero wherever the kernel's reaches are.
GroupMaskRecord& ThreadGroupMasks();
// ThreadGroupMasks().masks.
const int16_t* GetKernelScratch();

// Fills `record` for `reach` (in the river node's hand order; null: every mask 0). Reads
// only hands inside each run.
void BuildGroupNonzeroMasks(GroupMaskRecord& record, const HandArray& reach, const BoardNode& river);
// The same masks from the small and large group records one by one: the plain form the one
// above is checked against.
void BuildGroupNonzeroMasksReference(GroupMaskRecord& record, const HandArray& reach, const BoardNode& river);
