// The node data of a saved tree: iteration counter, split records, storages, the array sizes,
// and the compressed value and strategy sections, read into a tree rebuilt from the file.
#pragma once

#include <cstdint>

#include "model/game_tree.h"
#include "savedtree/file_reader.h"
#include "savedtree/save_decompressor.h"

// Allocates the storages of every node (stopping at the first that cannot be had; such a
// node stays unallocated and its load reports "out of memory"), then reads the node data.
void LoadTreeStorages(GameTree& tree, FileReader& reader, uint8_t fileMode);

// Reads the node data section. Every stored count and value is checked against the tree
// before it is used; a violation is the load error "invalid file". With UI notifications on,
// prints "#progress %d" lines, and "#progress 100" also when an error leaves it early.
void ReadTree(GameTree& tree, FileReader& reader, uint8_t fileMode);

// Reads one split record in the layout of the reader's format version; `hands` is the hand
// count of the record's board, which every stored array count must equal (or be 0).
void ReadSplitRecord(SplitRecord& record, FileReader& reader, int32_t hands);

// Reads the per-mille rows of one turn unit of a turn node into its regret storage.
void ReadNodeStrategy(ActionNode& node, SaveDecompressor& decompressor, int32_t turnIndex);

// The hand count of the board of split record `index` of `node`: the flop's hands at the
// first turn node, the hands of turn `index` at a first river node (0 past the turn count).
int32_t SplitRecordHands(const GameTree& tree, const ActionNode& node, int32_t index);

// Recomputes the reach arrays that the file left out (the records' not-stored flags) from the
// strategies now in the storages, collecting the split subgames of street `forgottenStreet`;
// the arrays are installed as collected, without scaling.
void RestoreSplitReach(GameTree& tree, int32_t forgottenStreet);
