// Storages of flop and turn decision nodes: float rows over the hands of one board block
// (StorageUnit), and one such unit per turn index (TurnStorage).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "storage/storage_interface.h"

// One float row per action over the `hands` hands of a board block; turn and river are
// ignored. Rows are empty until Allocate sizes them from the allocator (never a scratch pool:
// they outlive every subgame task). Used by one thread at a time.
class StorageUnit : public StorageInterface {
 public:
  StorageUnit(int32_t actions, int32_t hands);

  // Sizes every row to `hands` and zeroes it; an exhausted allocator aborts the process.
  bool Allocate() override;
  int32_t HandCount(int32_t turn, int32_t river) const override { return hands_; }
  void GetStrategy(HandArray* out, int32_t turn, int32_t river, const float* defaults) override;
  // Takes the count of `values` (re-allocating only when it differs); lazy zero copies zeros.
  void SetRow(int32_t turn, int32_t river, int32_t action, const HandArray& values) override;
  void UpdateRegrets(int32_t turn, int32_t river, const HandArray& nodeValues, const HandArray* actionValues,
                     const std::vector<int16_t>* groups, double scale) override;
  void AccumulateStrategy(int32_t turn, int32_t river, const HandArray* weightedReach, float weight) override;
  // Sum of the rows' counts: 0 before Allocate.
  int64_t EntryCount(int32_t turn) const override;
  // Lock-record part, then every row's raw floats in action order.
  void Save(BinaryWriter& writer) const override;
  void Load(BinaryReader& reader) override;
  StorageLockRecord* LockRecord(int32_t turn, int32_t river) override { return &lock_; }

  int32_t ActionCount() const { return actions_; }
  const HandArray& Row(int32_t action) const { return rows_[action]; }
  HandArray& Row(int32_t action) { return rows_[action]; }

 private:
  const float* RowValues(int32_t action, int32_t n) const;

  int32_t actions_;
  int32_t hands_;
  std::vector<HandArray> rows_;
  StorageLockRecord lock_;
};

// One StorageUnit per turn index, in turn order; every block operation goes to the unit of
// its turn. Subgame tasks of different turns use different units at once.
class TurnStorage : public StorageInterface {
 public:
  TurnStorage(int32_t actions, std::span<const int32_t> turnHandCounts);

  bool Allocate() override;
  int32_t HandCount(int32_t turn, int32_t river) const override { return units_[turn]->HandCount(-1, -1); }
  void GetStrategy(HandArray* out, int32_t turn, int32_t river, const float* defaults) override {
    units_[turn]->GetStrategy(out, -1, -1, defaults);
  }
  void SetRow(int32_t turn, int32_t river, int32_t action, const HandArray& values) override {
    units_[turn]->SetRow(-1, -1, action, values);
  }
  void UpdateRegrets(int32_t turn, int32_t river, const HandArray& nodeValues, const HandArray* actionValues,
                     const std::vector<int16_t>* groups, double scale) override {
    units_[turn]->UpdateRegrets(-1, -1, nodeValues, actionValues, groups, scale);
  }
  void AccumulateStrategy(int32_t turn, int32_t river, const HandArray* weightedReach,
                          float weight) override {
    units_[turn]->AccumulateStrategy(-1, -1, weightedReach, weight);
  }
  // The sum over all units whatever the turn.
  int64_t EntryCount(int32_t turn) const override;
  // The units' layouts one after the other in turn order.
  void Save(BinaryWriter& writer) const override;
  void Load(BinaryReader& reader) override;
  StorageLockRecord* LockRecord(int32_t turn, int32_t river) override {
    return units_[turn]->LockRecord(-1, -1);
  }

  int32_t TurnCount() const { return static_cast<int32_t>(units_.size()); }
  const StorageUnit& Unit(int32_t turn) const { return *units_[turn]; }
  StorageUnit& Unit(int32_t turn) { return *units_[turn]; }

 private:
  std::vector<std::unique_ptr<StorageUnit>> units_;
};
