// The compression level of river storage: the user's setting, the level in force for the
// current tree, the mode pair of each level and the automatic choice against free memory.
#pragma once

#include <cstdint>
#include <functional>

class GameTree;

// The user's choice: -1 auto, 0 none, 1 low, 2 medium, 3 high, 4 max, 5 fast. Main thread.
extern int32_t gCompressionSetting;
// The level applied to the current tree; kept after the tree is freed. Main thread.
extern int32_t gActualCompression;

// Expected storage size of a level relative to the uncompressed size, by the number of
// suits on the flop minus one and the level 0..5.
extern const double kCompressionRatioTable[3][6];

// Storage modes of the river storages of a flop-rooted tree.
struct CompressionModes {
  int32_t regret = 0;   // 0 16-bit rows, 1 fast stream, 2 compressed stream
  int32_t average = 0;  // 0 float rows, 1 fast stream, 2 compressed stream, 3 16-bit rows
};

// "auto", "none", ... "fast" for -1..5; null for any other value.
const char* CompressionLevelName(int32_t level);
// The mode pair of a level; (0, 0) for a value outside 0..5.
CompressionModes CompressionModesOf(int32_t level);
// Ratio of the table for a flop and a level; 1.0 for a level outside 0..5.
double CompressionRatio(uint64_t flopMask, int32_t level);

// The level the automatic choice takes for a budget (bytes) and an uncompressed estimate:
// the first of fast, low, medium, high whose estimate fits strictly, else max. Never none.
int32_t PickAutomaticLevel(double budget, int64_t uncompressed, uint64_t flopMask);

// Applies the level to the current tree: refuses while the solver runs, stores it as the
// actual level and reconfigures the tree's storages for its mode pair.
void ApplyCompressionLevel(int32_t level);
// Applies gCompressionSetting to the current tree, choosing a level first when it is auto.
void ChooseCompression();
// The same with the source of the available memory (bytes) given; it is asked only when the
// choice is automatic and a tree exists, as asking the system can end the process.
void ChooseCompression(const std::function<uint64_t()>& availableMemory);
