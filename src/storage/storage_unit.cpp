/*
 * Holds the float rows of flop and turn nodes, one row per action. GetStrategy first sums every
 * action's row per hand, then has ComputeRiverStorageShares turn each row into out[a] against that
 * sum. SetRow, UpdateRegrets and AccumulateStrategy write the rows in place, the last two through
 * kernels that take the lock record's mask. Save writes the lock record and then the rows' floats
 * in action order, and Load reads them back in the same order. TurnStorage keeps one unit per turn
 * and runs Allocate, EntryCount, Save and Load over its units in turn order.
 */
#include "storage/storage_unit.h"

#include <algorithm>
#include <cstring>

#include "storage/float_regret_kernels.h"
#include "storage/row_kernels.h"

StorageUnit::StorageUnit(int32_t actions, int32_t hands) : actions_(actions), hands_(hands), rows_(actions) {}

bool StorageUnit::Allocate() {
  for (HandArray& row : rows_) {
    row.Resize(hands_, /*usePool=*/false);
    if (row.data != nullptr) std::fill_n(row.data, row.count, 0.0f);
  }
  return true;
}

// A row that holds fewer than the block's values (never allocated) counts as zeros.
const float* StorageUnit::RowValues(int32_t action, int32_t n) const {
  const HandArray& row = rows_[action];
  return row.data != nullptr && row.count >= n ? row.data : nullptr;
}

void StorageUnit::GetStrategy(HandArray* out, int32_t turn, int32_t river, const float* defaults) {
  if (actions_ == 0) return;
  // Row 0's count sets n; a row shorter than n counts as zeros through RowValues. n must not
  // exceed kMaxRowHands, the size of sum.
  const int32_t n = rows_[0].count;
  alignas(32) float sum[kMaxRowHands];
  // Each hand's total over all actions goes to the kernel; for example, rows holding 3 and 1 for a
  // hand give it a sum of 4.
  std::fill_n(sum, n, 0.0f);
  for (int32_t a = 0; a < actions_; ++a) {
    if (const float* row = RowValues(a, n)) {
      for (int32_t h = 0; h < n; ++h) sum[h] += row[h];
    }
  }
  for (int32_t a = 0; a < actions_; ++a) {
    out[a].Resize(n, /*usePool=*/false);
    if (const float* row = RowValues(a, n)) {
      ComputeRiverStorageShares(out[a].data, row, n, sum, defaults[a]);
    } else {
      // A row that counts as zeros still goes through the kernel with the same sum and default, so
      // every out[a] is written for n hands.
      alignas(32) static const float kZeros[kMaxRowHands] = {};
      ComputeRiverStorageShares(out[a].data, kZeros, n, sum, defaults[a]);
    }
  }
}

void StorageUnit::SetRow(int32_t turn, int32_t river, int32_t action, const HandArray& values) {
  HandArray& row = rows_[action];
  row.Resize(values.count, /*usePool=*/false);
  // With a count of 0 there is nothing to copy, so the row's data is never touched.
  if (row.count == 0) return;
  if (values.data != nullptr) {
    std::memcpy(row.data, values.data, sizeof(float) * row.count);
  } else {
    std::fill_n(row.data, row.count, 0.0f);
  }
}

void StorageUnit::UpdateRegrets(int32_t turn, int32_t river, const HandArray& nodeValues,
                                const HandArray* actionValues, const std::vector<int16_t>* groups,
                                double scale) {
  const uint8_t* mask = lock_.mask;
  for (int32_t a = 0; a < actions_; ++a) {
    HandArray& row = rows_[a];
    const int32_t n = std::min(nodeValues.count, row.count);
    // Taking the shorter of the two counts keeps the kernel within both arrays.
    if (row.data == nullptr || nodeValues.data == nullptr) continue;
    UpdateFloatRegrets(row.data, nodeValues.data, actionValues[a].data, n, mask);
  }
}

void StorageUnit::AccumulateStrategy(int32_t turn, int32_t river, const HandArray* weightedReach,
                                     float weight) {
  // The negated test also turns away a NaN weight, not just zero and negative ones.
  if (!(weight > 0.0f)) return;
  for (int32_t a = 0; a < actions_; ++a) {
    HandArray& row = rows_[a];
    if (row.data == nullptr) continue;
    const int32_t n = std::min(weightedReach[a].count, row.count);
    AccumulateWeightedRow(row.data, weightedReach[a].data, n, lock_.mask, weight);
  }
}

int64_t StorageUnit::EntryCount(int32_t turn) const {
  int64_t total = 0;
  for (const HandArray& row : rows_) total += row.count;
  return total;
}

void StorageUnit::Save(BinaryWriter& writer) const {
  SaveLockRecord(writer, lock_);
  for (const HandArray& row : rows_) {
    // An unallocated row that has a count writes that many zeros, so Load always finds count
    // floats for it.
    if (row.count == 0) continue;
    if (row.data != nullptr) {
      writer.Write(row.data, sizeof(float) * row.count);
    } else {
      const float zero = 0.0f;
      for (int32_t h = 0; h < row.count; ++h) writer.Write(&zero, sizeof zero);
    }
  }
}

void StorageUnit::Load(BinaryReader& reader) {
  LoadLockRecord(reader, lock_, hands_);
  // The rows are read as they are: allocated rows take `hands` values each.
  for (HandArray& row : rows_) {
    // Each row reads as many floats as its current count, so the counts must match those at save
    // time; empty rows read nothing.
    if (row.count == 0) continue;
    row.EnsureAllocated(/*zero=*/false);
    reader.Read(row.data, sizeof(float) * row.count);
  }
}

TurnStorage::TurnStorage(int32_t actions, std::span<const int32_t> turnHandCounts) {
  units_.reserve(turnHandCounts.size());
  // Each unit's index is its turn, and the hands of that unit come from the same position in
  // turnHandCounts.
  for (int32_t hands : turnHandCounts) units_.push_back(std::make_unique<StorageUnit>(actions, hands));
}

bool TurnStorage::Allocate() {
  for (auto& unit : units_) unit->Allocate();
  return true;
}

int64_t TurnStorage::EntryCount(int32_t turn) const {
  int64_t total = 0;
  for (const auto& unit : units_) total += unit->EntryCount(-1);
  return total;
}

void TurnStorage::Save(BinaryWriter& writer) const {
  for (const auto& unit : units_) unit->Save(writer);
}

void TurnStorage::Load(BinaryReader& reader) {
  for (auto& unit : units_) unit->Load(reader);
}
