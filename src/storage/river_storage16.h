// River average strategies of flop-rooted trees at compression level fast: uint16 entries
// with one exponent byte per (block, action); an entry stands for entry * 2^exponent / 16.
#pragma once

#include <cstdint>
#include <vector>

#include "storage/river_storage.h"
#include "storage/zeroed_buffer.h"

// Keeps no regrets. Every turn group lives in one allocation, starting on a 128-byte
// boundary, and is zeroed lazily on its first use as in the uncompressed river storage. A
// block's entries and exponent bytes belong to the thread that owns its turn.
class RiverStorage16 : public RiverStorageBase {
 public:
  explicit RiverStorage16(const RiverLayout* layout);
  ~RiverStorage16() override;

  // A new allocation for all groups (any previous one is freed); every turn reads zero again,
  // every exponent is 0 and the weight scale is back to 16.
  bool Allocate() override;
  void GetStrategy(HandArray* out, int32_t turn, int32_t river, const float* defaults) override;
  // Each entry becomes the value truncated toward zero (low 16 bits kept); exponent 0.
  void SetRow(int32_t turn, int32_t river, int32_t action, const HandArray& values) override;
  void UpdateRegrets(int32_t turn, int32_t river, const HandArray& nodeValues, const HandArray* actionValues,
                     const std::vector<int16_t>* groups, double scale) override {}
  // Adds weight * 16 * weightedReach[a] to each action row, halving the row and raising its
  // exponent while an entry would pass 65535. Lock masks are not consulted.
  void AccumulateStrategy(int32_t turn, int32_t river, const HandArray* weightedReach, float weight) override;
  void Save(BinaryWriter& writer) const override {}
  // Lock records, a format byte (above 1 is refused), then per turn the weight scale, a copy
  // of every exponent byte and the block-coded rows of the turn. Sets every turn ready.
  void Load(BinaryReader& reader) override;

  bool IsAllocated() const { return allocation_.data() != nullptr; }
  uint8_t Exponent(int32_t turn, int32_t river, int32_t action) const {
    return exponents_[ExponentIndex(turn, river, action)];
  }
  float WeightScale() const { return weightScale_; }
  // Entry access for tests and queries (no readiness check).
  const uint16_t* ActionRow(int32_t turn, int32_t river, int32_t action) const {
    return const_cast<RiverStorage16*>(this)->Row(turn, river, action);
  }

  static constexpr int32_t kLimit = 65535;
  static constexpr float kWeightScale = 16.0f;
  static constexpr uint8_t kFormatValue = 1;

 private:
  void MakeTurnReady(int32_t turn);
  uint16_t* Row(int32_t turn, int32_t river, int32_t action);
  size_t ExponentIndex(int32_t turn, int32_t river, int32_t action) const {
    return static_cast<size_t>(layout_->RowIndex(turn, river)) * layout_->actionCount + action;
  }

  ZeroedBuffer allocation_;
  std::vector<uint16_t*> groupBlocks_;  // by turn, into allocation_
  std::vector<uint8_t> exponents_;      // by row * actionCount + action
  float weightScale_ = kWeightScale;
  TurnReadyBits turnReady_;
};
