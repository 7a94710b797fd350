#include "shell/compression.h"

#include <bit>
#include <functional>
#include <string>

#include "model/game_tree.h"
#include "model/tree_building.h"
#include "shell/memory_counters.h"
#include "shell/memory_probe.h"
#include "shell/options.h"
#include "shell/output.h"
#include "solver/engine_services.h"
#include "solver/forget_streets.h"
#include "storage/storage_factory.h"

int32_t gCompressionSetting = -1;
int32_t gActualCompression = 0;

const double kCompressionRatioTable[3][6] = {
    {1.0, 0.54, 0.41, 0.35, 0.25, 0.68},
    {1.0, 0.53, 0.39, 0.33, 0.25, 0.68},
    {1.0, 0.51, 0.36, 0.32, 0.24, 0.68},
};

namespace {

constexpr const char* kLevelNames[] = {"auto", "none", "low", "medium", "high", "max", "fast"};
constexpr int32_t kLevelFast = 5;
constexpr int32_t kLevelMax = 4;

int SuitsOnFlop(uint64_t flopMask) {
  int suits = 0;
  for (int s = 0; s < 4; ++s) suits += ((flopMask >> (13 * s)) & 0x1FFF) != 0;
  return suits;
}

[[noreturn]] void RefuseSolverRunning() { ThrowCommandError("Can't do that when solver is running"); }

}  // namespace

const char* CompressionLevelName(int32_t level) {
  if (level < -1 || level > 5) return nullptr;
  return kLevelNames[level + 1];
}

CompressionModes CompressionModesOf(int32_t level) {
  switch (level) {
    case 1:
      return {0, 1};
    case 2:
      return {1, 1};
    case 3:
      return {1, 2};
    case 4:
      return {2, 2};
    case 5:
      return {0, 3};
    default:
      return {0, 0};
  }
}

double CompressionRatio(uint64_t flopMask, int32_t level) {
  if (level < 0 || level > 5) return 1.0;
  int row = SuitsOnFlop(flopMask) - 1;
  if (row < 0) row = 0;  // no flop: a tree always has one, but never index before the table
  return kCompressionRatioTable[row][level];
}

int32_t PickAutomaticLevel(double budget, int64_t uncompressed, uint64_t flopMask) {
  // Fast first, then from the least to the most compressed; none and max are never tested.
  for (int32_t level : {kLevelFast, 1, 2, 3}) {
    if (budget > static_cast<double>(uncompressed) * CompressionRatio(flopMask, level)) return level;
  }
  return kLevelMax;
}

namespace {

// New storages of every street for the pair: the solve so far is discarded, forgotten
// streets included, so no storage keeps the variants of an earlier pair and no split record
// speaks for strategies that are gone.
// Storages it failed to make would leave decision nodes without any: the tree is dropped, as
// a build that fails there drops it.
void ReconfigureBuiltTree(int32_t regretMode, int32_t averageMode) {
  if (gGameTree != nullptr) DiscardSplitState(*gGameTree);
  try {
    ReconfigureGame(regretMode, averageMode);
  } catch (...) {
    FreeTree();
    throw;
  }
}

}  // namespace

void ApplyCompressionLevel(int32_t level) {
  if (IsSolverRunning()) RefuseSolverRunning();
  gActualCompression = level;
  CompressionModes modes = CompressionModesOf(level);
  ReconfigureBuiltTree(modes.regret, modes.average);
}

void ChooseCompression() { ChooseCompression(AvailablePhysicalMemory); }

void ChooseCompression(const std::function<uint64_t()>& availableMemory) {
  int32_t setting = gCompressionSetting;
  if (setting != -1) {
    ApplyCompressionLevel(setting);
    return;
  }
  if (IsSolverRunning()) RefuseSolverRunning();
  if (gGameTree == nullptr) return;
  ReconfigureBuiltTree(0, 0);
  int64_t uncompressed = EstimatedStorageBytes(SnapshotMemoryCounters().get());
  if (gVerbosity > 0) {
    OutputPrintf("[uncompressed storage %lld MB]\n", static_cast<long long>(uncompressed / 1048576));
  }
  double budget = static_cast<double>(static_cast<int64_t>(static_cast<double>(availableMemory()) * 0.9));
  ApplyCompressionLevel(PickAutomaticLevel(budget, uncompressed, gGameTree->flopMask));
}
