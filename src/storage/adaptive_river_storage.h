// River average strategies of flop-rooted trees loaded from files older than format version
// 10 at compression level fast: uint16 entries per turn group, widened to 24-bit entries once
// the weight accumulated into one of the group's blocks passes 65535.
#pragma once

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <vector>

#include "storage/river_storage.h"

// Keeps no regrets. Each group is a block of its own, zero from its allocation on. A block's
// rows and weight sum belong to the task that owns its (turn, river); split solving runs the
// river tasks of one turn side by side, so the group's block and width are shared by them.
// Widening replaces the group's block: it is claimed once under the group's lock held
// exclusively, and every access to the block holds that lock shared.
class AdaptiveRiverStorage : public RiverStorageBase {
 public:
  static constexpr uint8_t kFormatValue = 1;
  // A block whose accumulated weight passes this widens its group.
  static constexpr float kNarrowWeightLimit = 65535.0f;
  // The largest entry of a wide group: accumulations stop there.
  static constexpr int32_t kWideLimit = 0xFFFFFF;

  explicit AdaptiveRiverStorage(const RiverLayout* layout);
  ~AdaptiveRiverStorage() override;

  // A fresh narrow block of zeros for every group (any previous one is freed); false when one
  // cannot be had.
  bool Allocate() override;
  // Shares of the accumulated rows; where a hand's rows are all 0, 1 / actions when defaults
  // are given (their values are not used) and 0 when none are.
  void GetStrategy(HandArray* out, int32_t turn, int32_t river, const float* defaults) override;
  // Entries become trunc(10000 x value), low 16 bits kept, in either width.
  void SetRow(int32_t turn, int32_t river, int32_t action, const HandArray& values) override;
  void UpdateRegrets(int32_t turn, int32_t river, const HandArray& nodeValues, const HandArray* actionValues,
                     const std::vector<int16_t>* groups, double scale) override {}
  // Adds trunc(entry + weight x value + 0.5) for unmasked hands, saturating at 65535 (narrow)
  // or 0xFFFFFF (wide); widens the group first when the block's weight passes 65535.
  void AccumulateStrategy(int32_t turn, int32_t river, const HandArray* weightedReach, float weight) override;
  void Save(BinaryWriter& writer) const override {}
  // Lock records, a format byte (above 1 is refused), then per turn a width byte and the
  // turn's rows in the 16-bit block code. Allocates first when needed.
  void Load(BinaryReader& reader) override;

  bool IsAllocated() const { return !groupBlocks_.empty() && groupBlocks_[0] != nullptr; }
  bool IsWide(int32_t turn) const { return wide_[turn] != 0; }
  float RowWeightSum(int32_t turn, int32_t river) const {
    return rowWeightSum_[layout_->RowIndex(turn, river)];
  }
  // One action row's entries, in either width (for tests and queries).
  std::vector<int32_t> Entries(int32_t turn, int32_t river, int32_t action) const;

 private:
  // Entry number of hand 0 of an action row inside its group.
  int64_t GroupEntry(int32_t turn, int32_t river, int32_t action) const {
    return layout_->ActionRowOffset(layout_->RowIndex(turn, river), action) -
           layout_->groups[turn].groupOffset;
  }
  uint16_t* NarrowRow(int32_t turn, int32_t river, int32_t action) const {
    return reinterpret_cast<uint16_t*>(groupBlocks_[turn]) + GroupEntry(turn, river, action);
  }
  uint8_t* WideRow(int32_t turn, int32_t river, int32_t action) const {
    return groupBlocks_[turn] + 3 * GroupEntry(turn, river, action);
  }
  // A narrow group gets a fresh block of zeros; a wide one has its 16-bit block converted.
  bool AllocateGroup(int32_t turn);
  // The first caller for a group widens it, waiting for the group's other users to leave;
  // later callers find it done (or found impossible: the group then stays narrow).
  void WidenOnce(int32_t turn);

  std::vector<uint8_t*> groupBlocks_;  // by turn; null until Allocate
  std::vector<uint8_t> wide_;          // by turn: 1 once the group holds 24-bit entries
  std::vector<uint8_t> widenClaimed_;  // by turn: widening was taken on (under groupLocks_)
  // A cache line each: the river tasks of neighbouring turns take their groups' locks side by side.
  struct alignas(64) GroupLock {
    std::shared_mutex mutex;
  };
  std::unique_ptr<GroupLock[]> groupLocks_;  // by turn: see the class comment
  std::vector<float> rowWeightSum_;          // by block: weight accumulated while narrow
};
