#include "savedtree/node_data.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <numeric>
#include <vector>

#include "codecs/row_transform.h"
#include "shell/output.h"
#include "shell/settings.h"
#include "solver/forget_streets.h"
#include "solver/progress.h"
#include "storage/river_storage.h"
#include "storage/storage_interface.h"
#include "storage/storage_unit.h"

namespace {

// Per-mille shares of the strategy section.
constexpr float kPerMille = 1000.0f;
// Units of the 16-bit reach entries of format version 4 on.
constexpr double kReachUnit = 0.006666666666666667;
constexpr double kHundredth = 0.01;

// The split records read and the arrays sized by the file: all when no street is forgotten.
bool IsSelected(const ActionNode& node, int32_t forgotten) {
  return !node.splitRecords.empty() && (forgotten < 0 || node.street <= forgotten);
}

int32_t ReadCount(FileReader& reader, int32_t hands, size_t entryBytes) {
  const int32_t count = ReadLittleEndian<int32_t>(reader);
  if (count != 0 && count != hands) ThrowInvalidFile();
  if (static_cast<uint64_t>(count) * entryBytes > reader.BytesLeft()) ThrowInvalidFile();
  return count;
}

// Stored reach and values fit a float; anything else is damage.
float CheckedFloat(double value) {
  if (!(std::fabs(value) <= FLT_MAX)) ThrowInvalidFile();
  return static_cast<float>(value);
}

// Reach below 0 is the writer's arithmetic (its 16-bit reach split hands slightly negative
// reach to branches never played, which the reach sums gather) and stands for no reach: it is
// read as 0. Values (arrays 2..5) are payoffs and keep their sign.
template <typename Stored>
void ReadArray(HandArray& array, FileReader& reader, int32_t hands, double unit, bool reach) {
  const int32_t count = ReadCount(reader, hands, sizeof(Stored));
  std::vector<Stored> stored(static_cast<size_t>(count));
  reader.Read(stored.data(), stored.size() * sizeof(Stored));
  array.Resize(count, /*usePool=*/false);
  for (int32_t h = 0; h < count; ++h) {
    const float value = CheckedFloat(static_cast<double>(stored[h]) * unit);
    array.data[h] = reach && value < 0.0f ? 0.0f : value;
  }
}

// Refuses a float row with a value that is not finite and reads every negative value as 0
// (-0 stays). No early exit: the loop stays one vector pass.
void SettleRow(float* row, int32_t n) {
  bool finite = true;
  for (int32_t h = 0; h < n; ++h) {
    const float value = row[h];
    finite &= (value >= -FLT_MAX) & (value <= FLT_MAX);
    row[h] = value < 0.0f ? 0.0f : value;
  }
  if (!finite) ThrowInvalidFile();
}

void SettleUnitRows(StorageUnit& unit) {
  for (int32_t a = 0; a < unit.ActionCount(); ++a) {
    HandArray& row = unit.Row(a);
    if (row.data != nullptr) SettleRow(row.data, row.count);
  }
}

// The float rows of the flop, turn and float river storages hold regret sums or strategy sums.
// A value that is not finite came from no solve. A negative one does come from the writer: its
// 16-bit reach split hands reach of about -1.2e-7 to branches never played, which leaves the
// strategy sums that only such reach meets a little below 0, and its set_strategy takes
// negative values as given. Below 0 a regret or a strategy sum stands for no weight, so it is
// read as 0 before any reader sees it. For the tiny sums the shares come out as the writer's
// within its estimate's error; a negative regret the writer would turn into a negative share,
// which a share can never be, so there the loaded tree departs from the writer's on purpose.
// The other river storages keep integer rows: the 16-bit ones cannot hold a negative value
// (their scales are the storages' own checks), and the 32-bit average rows of the older
// compressed levels are taken as decoded.
void SettleLoadedStorage(StorageInterface& storage) {
  if (auto* unit = dynamic_cast<StorageUnit*>(&storage)) {
    SettleUnitRows(*unit);
  } else if (auto* turns = dynamic_cast<TurnStorage*>(&storage)) {
    for (int32_t t = 0; t < turns->TurnCount(); ++t) SettleUnitRows(turns->Unit(t));
  } else if (auto* floats = dynamic_cast<RiverStorage*>(&storage)) {
    const RiverLayout& layout = floats->Layout();
    for (int32_t t = 0; t < layout.turnCount; ++t) {
      for (int32_t r = 0; r < layout.turns[t].riverCount; ++r) {
        const int32_t hands = floats->HandCount(t, r);
        for (int32_t a = 0; a < layout.actionCount; ++a) SettleRow(floats->Row(t, r, a), hands);
      }
    }
  }
}

void LoadStorage(StorageInterface* storage, FileReader& reader) {
  if (storage == nullptr) return;
  storage->Load(reader);
  SettleLoadedStorage(*storage);
}

// A split value is a hand's payoff weighed by the opponent's reach, summed over the opponent's
// hands and averaged over the cards dealt below the split. No payoff exceeds the largest
// terminal amount and no share exceeds 1, so a value stays within that amount times the reach
// its walk started from:
// - an evaluation from the root (forget, the results) starts at the range weights;
// - a re-solve starts at a record forget fixed, whose reach sums to kStoredReachSum (a record
//   gathered below 2^-23 is not scaled at all), and stores the values of the splits below it
//   in those units, which a later forget of those splits keeps. Read back from 16-bit entries,
//   that reach may exceed its sum by half a unit per hand.
// No EV boost scales these values (it acts on updates only). A stored hundredth may round up by
// half of one, and float sums take a little slack.
void CheckSplitValues(const GameTree& tree) {
  constexpr double kResolvedReach = kStoredReachSum + kMaxSavedRowValues * kReachUnit / 2;
  double reach[2];
  for (int p = 0; p < 2; ++p) {
    const std::vector<float>& weights = tree.rangeWeights[p];
    reach[p] = std::max(std::accumulate(weights.begin(), weights.end(), 0.0), kResolvedReach);
  }
  for (const ActionNode& node : tree.nodes) {
    if (!IsSelected(node, tree.forgottenStreet)) continue;
    for (const SplitRecord& record : node.splitRecords) {
      for (int a = 2; a < 6; ++a) {
        const double bound = tree.maxTerminalAmount * reach[1 - a % 2] * (1.0 + 1e-4) + kHundredth;
        const HandArray& array = record.arrays[a];
        for (int32_t h = 0; h < array.count; ++h) {
          if (!(std::fabs(array.data[h]) <= bound)) ThrowInvalidFile();
        }
      }
    }
  }
}

uint8_t ReadFlagByte(FileReader& reader) {
  const uint8_t flag = ReadLittleEndian<uint8_t>(reader);
  if (flag > 1) ThrowInvalidFile();
  return flag;
}

// Prints the progress lines of the node loop; the closing line also when the loop is left by
// an error.
class ProgressLines {
 public:
  ~ProgressLines() { Finish(); }
  void Report(size_t done, size_t total) {
    if (!gUiNotifications) return;
    const double share = static_cast<double>(done) * 100.0 / static_cast<double>(total);
    const int percent = static_cast<int>(std::min(100.0, std::max(0.0, share)));
    if (percent > last_) {
      last_ = percent;
      LockedPrintf("#progress %d\n", percent);
    }
  }
  void Finish() {
    if (gUiNotifications && last_ < 100) {
      last_ = 100;
      LockedPrintf("#progress 100\n");
    }
  }

 private:
  int last_ = -1;
};

// One node's per-mille rows of one board block: every action but the last is stored; the last
// takes what is left of 1000, never below 0.
void ReadStrategyRows(StorageInterface& storage, int32_t actions, SaveDecompressor& decompressor,
                      int32_t turn) {
  const int32_t n = storage.HandCount(turn, -1);
  if (n < 0 || n > kMaxSavedRowValues) ThrowInvalidFile();
  uint16_t entries[kMaxSavedRowValues];
  HandArray row;
  HandArray remainder;
  for (int32_t a = 0; a + 1 < actions; ++a) {
    decompressor.ReadShortRow(entries, nullptr, n);
    row.Resize(n, /*usePool=*/false);
    for (int32_t h = 0; h < n; ++h) {
      if (entries[h] > kPerMille) ThrowInvalidFile();
      row.data[h] = entries[h];
    }
    storage.SetRow(turn, -1, a, row);
    if (remainder.data == nullptr) {
      remainder.Resize(n, /*usePool=*/false);
      std::fill_n(remainder.data, n, kPerMille);
    }
    remainder.Subtract(row);
  }
  if (remainder.data == nullptr) {
    remainder.Resize(n, /*usePool=*/false);
    std::fill_n(remainder.data, n, kPerMille);
  }
  remainder.MaxScalar(0.0f);
  storage.SetRow(turn, -1, actions - 1, remainder);
}

}  // namespace

int32_t SplitRecordHands(const GameTree& tree, const ActionNode& node, int32_t index) {
  const BoardRoot& root = *tree.boardRoot;
  if (node.street == 2) return root.HandCount();
  return index < static_cast<int32_t>(root.turnHandCounts.size()) ? root.turnHandCounts[index] : 0;
}

void ReadSplitRecord(SplitRecord& record, FileReader& reader, int32_t hands) {
  const int32_t version = reader.FormatVersion();
  if (version < 4) {
    for (int a = 0; a < 6; ++a) {
      if (version < 2) {
        ReadArray<double>(record.arrays[a], reader, hands, 1.0, /*reach=*/a < 2);
      } else {
        ReadArray<float>(record.arrays[a], reader, hands, 1.0, /*reach=*/a < 2);
      }
    }
  } else {
    record.reach0Missing = ReadFlagByte(reader);
    record.reach1Missing = ReadFlagByte(reader);
    if (record.reach0Missing == 0) ReadArray<int16_t>(record.arrays[0], reader, hands, kReachUnit, true);
    if (record.reach1Missing == 0) ReadArray<int16_t>(record.arrays[1], reader, hands, kReachUnit, true);
  }
  record.splitState = ReadFlagByte(reader);
  record.splitValue = ReadLittleEndian<uint64_t>(reader);
}

void ReadNodeStrategy(ActionNode& node, SaveDecompressor& decompressor, int32_t turnIndex) {
  ReadStrategyRows(*node.regretStorage, static_cast<int32_t>(node.children.size()), decompressor, turnIndex);
}

void LoadTreeStorages(GameTree& tree, FileReader& reader, uint8_t fileMode) {
  (void)AllocateAllStorages(tree);
  ReadTree(tree, reader, fileMode);
}

void ReadTree(GameTree& tree, FileReader& reader, uint8_t fileMode) {
  const int32_t version = reader.FormatVersion();
  const int32_t forgotten = tree.forgottenStreet;
  ProgressLines progress;

  // 1. Iteration counter.
  tree.iteration = ReadLittleEndian<int32_t>(reader);
  // No solve counts past the cap; a larger count would make a split solve run that many
  // iterations on the command thread.
  if (tree.iteration < 0 || tree.iteration > kLargestIterationCap) ThrowInvalidFile();

  // 2. Split records and storages, node by node.
  const size_t total = tree.nodes.size();
  for (size_t i = 0; i < total; ++i) {
    ActionNode& node = tree.nodes[i];
    if (!node.splitRecords.empty() && (forgotten < 0 || node.street <= forgotten || version < 3)) {
      for (size_t r = 0; r < node.splitRecords.size(); ++r) {
        ReadSplitRecord(node.splitRecords[r], reader, SplitRecordHands(tree, node, static_cast<int32_t>(r)));
      }
    }
    if (forgotten < 0 || version < 4) {
      LoadStorage(node.regretStorage.get(), reader);
      LoadStorage(node.averageStorage.get(), reader);
    }
    progress.Report(i + 1, total);
  }
  if (version < 4) {
    if (forgotten >= 0) CheckSplitValues(tree);
    return;
  }

  // 3. Sizes of the value arrays 2..5 of the selected records.
  for (ActionNode& node : tree.nodes) {
    if (!IsSelected(node, forgotten)) continue;
    for (size_t r = 0; r < node.splitRecords.size(); ++r) {
      const int32_t hands = SplitRecordHands(tree, node, static_cast<int32_t>(r));
      for (int a = 2; a < 6; ++a) {
        const int32_t size = ReadLittleEndian<int32_t>(reader);
        if (size != 0 && size != hands) ThrowInvalidFile();
        HandArray& array = node.splitRecords[r].arrays[a];
        array.Resize(size, /*usePool=*/false);
        if (size > 0) std::fill_n(array.data, size, 0.0f);
      }
    }
  }

  // 4. Values in zigzag-coded hundredths.
  if (fileMode == 0) {
    std::unique_ptr<SaveDecompressor> decompressor = ChooseSaveDecompressor(reader);
    int32_t row[kMaxSavedRowValues];
    for (ActionNode& node : tree.nodes) {
      if (!IsSelected(node, forgotten)) continue;
      for (SplitRecord& record : node.splitRecords) {
        for (int a = 2; a < 6; ++a) {
          HandArray& array = record.arrays[a];
          decompressor->ReadIntRow(row, nullptr, array.count);
          for (int32_t h = 0; h < array.count; ++h) {
            const int32_t n = static_cast<int32_t>(Unzigzag(static_cast<uint32_t>(row[h])));
            array.data[h] = static_cast<float>(n * kHundredth);
          }
        }
      }
    }
  }

  // 5. Per-mille strategies of the streets before the forgotten one, then the reach that the
  // file left out.
  if (forgotten >= 0) {
    std::unique_ptr<SaveDecompressor> decompressor = ChooseSaveDecompressor(reader);
    const int32_t turnCount = static_cast<int32_t>(tree.boardRoot->turnHandCounts.size());
    for (ActionNode& node : tree.nodes) {
      if (node.street >= forgotten || !node.regretStorage) continue;
      if (node.street == 1) {
        ReadStrategyRows(*node.regretStorage, static_cast<int32_t>(node.children.size()), *decompressor, -1);
      } else if (node.street == 2) {
        for (int32_t t = 0; t < turnCount; ++t) ReadNodeStrategy(node, *decompressor, t);
      }
    }
    RestoreSplitReach(tree, forgotten);
    CheckSplitValues(tree);
  }
}
