/*
 * Stores river average strategies as 16-bit entries, one row per (turn, river, action), with one
 * exponent byte per row, so an entry counts as entry × 2^exponent. Allocate sizes every turn
 * group, takes one aligned allocation and points each turn at its block. Each read or write first
 * calls MakeTurnReady, so a turn is zeroed before its first use. AccumulateStrategy sends weighted
 * reach through the exponent kernel, which halves a row when it grows too large. GetStrategy sums
 * the rows on a common scale and divides each row by that sum.
 */
#include "storage/river_storage16.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "storage/row_kernels.h"

namespace {

constexpr size_t kGroupAlignment = 128;

size_t GroupBytes(const RiverLayout::Group& group) {
  // Two bytes per entry, rounded up to a multiple of 128. For example, 100 entries need 200 bytes
  // and take 256.
  return (2 * static_cast<size_t>(group.groupEntries) + kGroupAlignment - 1) & ~(kGroupAlignment - 1);
}

}  // namespace

RiverStorage16::RiverStorage16(const RiverLayout* layout)
    : RiverStorageBase(layout),
      groupBlocks_(layout->turnCount, nullptr),
      exponents_(static_cast<size_t>(layout->rowCount) * layout->actionCount, 0),
      turnReady_(layout->turnCount) {}

RiverStorage16::~RiverStorage16() = default;

bool RiverStorage16::Allocate() {
  std::fill(groupBlocks_.begin(), groupBlocks_.end(), nullptr);
  std::fill(exponents_.begin(), exponents_.end(), uint8_t{0});
  weightScale_ = kWeightScale;
  size_t total = 0;
  for (const RiverLayout::Group& group : layout_->groups) total += GroupBytes(group);
  const bool allocated = allocation_.Allocate(total, kGroupAlignment);
  // Readiness is cleared before the failure check, so a failed allocation also leaves no turn
  // marked ready.
  turnReady_.ClearAll(allocation_.fresh());
  if (!allocated) return false;
  size_t offset = 0;
  for (int32_t turn = 0; turn < layout_->turnCount; ++turn) {
    // Groups sit back to back in turn order. Every group size is a multiple of 128 and the base is
    // 128-aligned, so each block starts on a 128-byte boundary.
    groupBlocks_[turn] = reinterpret_cast<uint16_t*>(static_cast<char*>(allocation_.data()) + offset);
    offset += GroupBytes(layout_->groups[turn]);
  }
  return true;
}

void RiverStorage16::MakeTurnReady(int32_t turn) {
  if (allocation_.data() == nullptr) return;
  turnReady_.ZeroOnce(turn, groupBlocks_[turn], 2 * static_cast<size_t>(layout_->groups[turn].groupEntries));
}

uint16_t* RiverStorage16::Row(int32_t turn, int32_t river, int32_t action) {
  const int32_t row = layout_->RowIndex(turn, river);
  // ActionRowOffset counts entries across all groups. Subtracting the group's own offset gives the
  // position inside this turn's block.
  return groupBlocks_[turn] + (layout_->ActionRowOffset(row, action) - layout_->groups[turn].groupOffset);
}

void RiverStorage16::GetStrategy(HandArray* out, int32_t turn, int32_t river, const float* defaults) {
  const int32_t actions = layout_->actionCount;
  const int32_t n = HandCount(turn, river);
  if (allocation_.data() == nullptr) {
    FillDefaultStrategy(out, actions, n, defaults);
    return;
  }
  MakeTurnReady(turn);
  // One slot per hand, so n must not exceed kMaxRowHands.
  double sum[kMaxRowHands];
  std::fill_n(sum, n, 0.0);
  for (int32_t a = 0; a < actions; ++a)
    AddShiftedShortRow(sum, Row(turn, river, a), Exponent(turn, river, a), n);
  for (int32_t a = 0; a < actions; ++a) {
    out[a].Resize(n, /*usePool=*/true);
    ComputeShiftedShortRowShares(Row(turn, river, a), Exponent(turn, river, a), sum, out[a].data, n,
                                 defaults[a]);
  }
}

void RiverStorage16::SetRow(int32_t turn, int32_t river, int32_t action, const HandArray& values) {
  if (allocation_.data() == nullptr) return;
  MakeTurnReady(turn);
  SetQuantisedRow(Row(turn, river, action), values, HandCount(turn, river));
  // The row now holds raw quantised values, so any earlier halving no longer applies.
  exponents_[ExponentIndex(turn, river, action)] = 0;
}

void RiverStorage16::AccumulateStrategy(int32_t turn, int32_t river, const HandArray* weightedReach,
                                        float weight) {
  // The negated test also rejects NaN, zero and negative weights.
  if (!(weight > 0.0f) || allocation_.data() == nullptr) return;
  MakeTurnReady(turn);
  const int32_t hands = HandCount(turn, river);
  for (int32_t a = 0; a < layout_->actionCount; ++a) {
    // Only hands present in both the reach array and the row are accumulated.
    const int32_t n = std::min(weightedReach[a].count, hands);
    AccumulateExponentRow(Row(turn, river, a), weightedReach[a].data, n,
                          &exponents_[ExponentIndex(turn, river, a)], kLimit, weight * weightScale_);
  }
}

void RiverStorage16::Load(BinaryReader& reader) {
  if (allocation_.data() == nullptr && !Allocate()) throw std::bad_alloc();
  LoadLockRecords(reader);
  if (ReadLittleEndian<uint8_t>(reader) > kFormatValue) ThrowIncompatibleData();
  for (int32_t turn = 0; turn < layout_->turnCount; ++turn) {
    // Every group carries the scale and a full copy of the exponents; the last one stays.
    weightScale_ = ReadLittleEndian<float>(reader);
    // Every group is saved with the one positive constant, as the row scales are checked.
    if (!(weightScale_ > 0.0f) || !std::isfinite(weightScale_)) ThrowIncompatibleData();
    if (!exponents_.empty()) reader.Read(exponents_.data(), exponents_.size());
    for (int32_t river = 0; river < layout_->turns[turn].riverCount; ++river) {
      const int32_t hands = HandCount(turn, river);
      for (int32_t action = 0; action < layout_->actionCount; ++action) {
        ReadBlockCodedShortRow(reader, Row(turn, river, action), hands);
      }
    }
  }
  // Loaded turns are marked ready, so MakeTurnReady will not zero the data just read.
  turnReady_.SetAll();
}
