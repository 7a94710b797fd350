/*
 * Keeps river regrets as 16-bit entries, with one float scale for each block, where a block is the
 * action rows of one turn and river pair. Each public method checks for a buffer, readies the turn
 * and hands the block's row pointers to a free kernel function that other 16-bit storages can
 * share. The scale array is the shared state: Allocate and Load reset it to 1.0, ScaleShortBlock
 * multiplies it, and the regret updates fold it into the scale they apply. When adaptive precision
 * is on, the updates rescale their block on every tenth completed iteration.
 */
#include "storage/short_river_storage.h"

#include <algorithm>
#include <cmath>

#include "storage/fused_regret_kernels_u16.h"
#include "storage/reach_split_kernels.h"
#include "storage/regret_kernels_u16.h"
#include "storage/row_kernels.h"

// Until a walk stores its own values, rescaling is on with exponent 0, so the rescale target is
// 2^0 * 1024 = 1024.
Relaxed<int32_t> gCompletedIterations{0};
Relaxed<uint8_t> gWalkAdaptivePrecision{1};
Relaxed<double> gWalkPrecisionExponent{0.0};

namespace {

// A block whose largest entry passes this is halved before the regret steps can reach 65535.
constexpr uint32_t kHalvingThreshold = 60000;
// Blocks already scaled up this far are not scaled up again.
constexpr float kMaxScaleBeforeRaise = 32.0f;

}  // namespace

// Doubles from 2 until the product reaches the target or the factor is 8. With a target of 1024, a
// largest entry of 300 gives 600 < 1024, then 1200, so 4. A largest entry of 100 gives 8 even
// though 800 stays below the target.
int32_t RescaleFactor(uint32_t largest, double target) {
  int32_t f = 2;
  while (f < 8 && static_cast<double>(largest) * f < target) f *= 2;
  return f;
}

ShortRiverStorage::ShortRiverStorage(const RiverLayout* layout)
    : UncompressedRiverStorage(layout), rowScale_(layout->rowCount, 1.0f) {}

bool ShortRiverStorage::Allocate() {
  // The scales are reset before the base allocates, so they are already 1.0 whether or not the
  // allocation succeeds.
  std::fill(rowScale_.begin(), rowScale_.end(), 1.0f);
  return UncompressedRiverStorage::Allocate();
}

void ShortRiverStorage::GetStrategy(HandArray* out, int32_t turn, int32_t river, const float* defaults) {
  // When the base call returns false, it has already handled the output and nothing here runs.
  if (!BeginStrategyRead(out, turn, river, defaults)) return;
  const int32_t actions = layout_->actionCount;
  const int32_t n = HandCount(turn, river);
  for (int32_t a = 0; a < actions; ++a) out[a].Resize(n, /*usePool=*/true);
  if (actions == 2) {
    NormaliseTwoShortRows(Row(turn, river, 0), Row(turn, river, 1), out[0].data, out[1].data, n, defaults);
    return;
  }
  if (actions == 3) {
    NormaliseThreeShortRows(Row(turn, river, 0), Row(turn, river, 1), Row(turn, river, 2), out[0].data,
                            out[1].data, out[2].data, n, defaults);
    return;
  }
  // The sums are int32 because several entries of up to 65535 each would overflow 16 bits. n must
  // not exceed kMaxRowHands.
  int32_t sum[kMaxRowHands];
  std::fill_n(sum, n, 0);
  for (int32_t a = 0; a < actions; ++a) AddShortRow(sum, Row(turn, river, a), n);
  for (int32_t a = 0; a < actions; ++a)
    ComputeShortRowShares(Row(turn, river, a), sum, out[a].data, n, defaults[a]);
}

bool ShortRiverStorage::GetStrategyTimesReach(HandArray* out, const HandArray& reach, int32_t turn,
                                              int32_t river, const float* defaults) {
  const int32_t actions = layout_->actionCount;
  // A false return leaves every output untouched, so the caller must read the strategy another
  // way.
  if (Buffer() == nullptr || (actions != 2 && actions != 3)) return false;
  MakeTurnReady(turn);
  if (gSolverSettings.prefetch_mode > 0) PrefetchBlock(turn, river);  // the turn is ready already
  SplitReachShortBlock(out, reach, LeadingRows(turn, river).data(), actions, HandCount(turn, river),
                       defaults);
  // Only after the kernel: its own misses should not queue behind these.
  if (gSolverSettings.prefetch_mode > 0) PrefetchNextRiver(turn, river);
  return true;
}

void ShortRiverStorage::SetRow(int32_t turn, int32_t river, int32_t action, const HandArray& values) {
  if (Buffer() == nullptr) return;
  // The turn is readied before its rows are written.
  MakeTurnReady(turn);
  SetQuantisedRow(Row(turn, river, action), values, HandCount(turn, river));
}

void ShortRiverStorage::UpdateRegrets(int32_t turn, int32_t river, const HandArray& nodeValues,
                                      const HandArray* actionValues, const std::vector<int16_t>* groups,
                                      double scale) {
  if (Buffer() == nullptr || nodeValues.data == nullptr) return;
  MakeTurnReady(turn);
  const bool adaptive = gWalkAdaptivePrecision != 0;
  const int32_t row = layout_->RowIndex(turn, river);
  // With adaptive precision, the block's scale is folded into the step, so entries stay in the
  // block's scaled units. Without it, the block scale is ignored.
  const float effective = static_cast<float>(adaptive ? scale * rowScale_[row] : scale);
  // Hands past the node's value count are not stepped.
  const int32_t n = std::min(nodeValues.count, HandCount(turn, river));
  const uint8_t* mask = lockRecords_[row].mask;
  for (int32_t a = 0; a < layout_->actionCount; ++a) {
    UpdateRegretsU16(Row(turn, river, a), nodeValues.data, actionValues[a].data, n, groups, mask, effective);
  }
  // The rescale runs on every update of a block while the shared counter is a multiple of 10,
  // including at count 0.
  if (adaptive && gCompletedIterations % 10 == 0) RescaleShortRow(turn, river);
}

bool ShortRiverStorage::UpdateRegretsFused(int32_t turn, int32_t river, HandArray& nodeOut,
                                           const HandArray* actionValues, const std::vector<int16_t>* groups,
                                           double scale, const float* defaults) {
  const int32_t actions = layout_->actionCount;
  if (Buffer() == nullptr) return false;
  const int32_t row = layout_->RowIndex(turn, river);
  // The test runs before MakeTurnReady, so a refused block leaves the turn untouched and the
  // caller takes the unfused path.
  if (!FusedShortStepTakes(lockRecords_[row].mask, actionValues, actions)) return false;
  MakeTurnReady(turn);
  const bool adaptive = gWalkAdaptivePrecision != 0;
  const bool present = actionValues[0].data != nullptr;
  // Prefetching here needs mode 2 or higher, while the reach split already prefetches at mode 1.
  // With no action data the kernel touches no rows, so no hints are given.
  if (present && gSolverSettings.prefetch_mode > 1) PrefetchBlock(turn, river);
  const float effective = static_cast<float>(adaptive ? scale * rowScale_[row] : scale);
  FusedShortStep(LeadingRows(turn, river).data(), actions, HandCount(turn, river), nodeOut, actionValues,
                 groups, effective, defaults);
  if (present && gSolverSettings.prefetch_mode > 1) PrefetchNextRiver(turn, river);
  if (adaptive && gCompletedIterations % 10 == 0) RescaleShortRow(turn, river);
  return true;
}

std::array<uint16_t*, 3> ShortRiverStorage::LeadingRows(int32_t turn, int32_t river) {
  const int32_t actions = layout_->actionCount;
  // Rows past the block's action count are null. For 2 actions the kernels are passed a null third
  // row.
  return {Row(turn, river, 0), actions > 1 ? Row(turn, river, 1) : nullptr,
          actions > 2 ? Row(turn, river, 2) : nullptr};
}

std::vector<uint16_t*> ShortRiverStorage::BlockRows(int32_t turn, int32_t river) {
  std::vector<uint16_t*> rows(layout_->actionCount);
  for (int32_t a = 0; a < layout_->actionCount; ++a) rows[a] = Row(turn, river, a);
  return rows;
}

void ShortRiverStorage::RescaleShortRow(int32_t turn, int32_t river) {
  if (Buffer() == nullptr) return;
  MakeTurnReady(turn);
  const int32_t row = layout_->RowIndex(turn, river);
  // rowScale_[row] is passed by reference, so the kernel's factor is recorded in the stored scale.
  RescaleShortBlock(BlockRows(turn, river).data(), layout_->actionCount, HandCount(turn, river),
                    rowScale_[row], lockRecords_[row].mask);
}

void ShortRiverStorage::ScaleShortRow(int32_t turn, int32_t river, float f) {
  if (Buffer() == nullptr) return;
  MakeTurnReady(turn);
  const int32_t row = layout_->RowIndex(turn, river);
  ScaleShortBlock(BlockRows(turn, river).data(), layout_->actionCount, HandCount(turn, river), f,
                  rowScale_[row], lockRecords_[row].mask);
}

void SplitReachShortBlock(HandArray* out, const HandArray& reach, uint16_t* const* rows, int32_t actions,
                          int32_t hands, const float* defaults) {
  for (int32_t a = 0; a < actions; ++a) out[a].Resize(hands, /*usePool=*/true);
  uint32_t nonzero = 0;
  // With no reach or no hands, nonzero stays 0, and every output is released below.
  if (reach.data != nullptr && hands > 0) {
    if (actions == 2) {
      nonzero = SplitReachTwoShort(out[0].data, out[1].data, reach.data, rows[0], rows[1], hands, defaults);
    } else {
      nonzero = SplitReachThreeShort(out[0].data, out[1].data, out[2].data, reach.data, rows[0], rows[1],
                                     rows[2], hands, defaults);
    }
  }
  // An output without a nonzero bit becomes lazy zero, so the traversal can skip its branch.
  for (int32_t a = 0; a < actions; ++a) {
    // Bit a of the kernel's result marks that output a holds a nonzero value.
    if (!(nonzero & (1u << a))) out[a].Release();
  }
}

bool FusedShortStepTakes(const uint8_t* lockMask, const HandArray* actionValues, int32_t actions) {
  // Any lock mask refuses the block, since the fused kernels take no mask.
  if (lockMask != nullptr) return false;
  int32_t present = 0;
  for (int32_t a = 0; a < actions; ++a) present += actionValues[a].data != nullptr ? 1 : 0;
  // For example, 3 actions with 2 arrays present is refused, while no arrays present is accepted
  // for any action count.
  return present == 0 || (present == actions && (actions == 2 || actions == 3));
}

void FusedShortStep(uint16_t* const* rows, int32_t actions, int32_t hands, HandArray& nodeOut,
                    const HandArray* actionValues, const std::vector<int16_t>* groups, float scale,
                    const float* defaults) {
  // FusedShortStepTakes allows this array to be null only when every array is, so a null first
  // array means no action data at all.
  if (actionValues[0].data == nullptr) {
    nodeOut.Release();
    // The lazy zero keeps the expected length so that later readers see the right count.
    nodeOut.count = actionValues[0].count;
    return;
  }
  nodeOut.Resize(actionValues[0].count, /*usePool=*/true);
  nodeOut.EnsureAllocated(/*zero=*/false);
  // The rows hold the block's hands and are padded only to 4: never step past them.
  int32_t n = std::min(nodeOut.count, hands);
  for (int32_t a = 0; a < actions; ++a) n = std::min(n, actionValues[a].count);
  // Entries past the shortest input are zeroed, because the kernel writes only the first n.
  if (n < nodeOut.count) std::fill(nodeOut.data + n, nodeOut.data + nodeOut.count, 0.0f);
  const float* values[3] = {actionValues[0].data, actionValues[1].data,
                            actions == 3 ? actionValues[2].data : nullptr};
  if (actions == 2) {
    UpdateTwoActionsU16(rows, nodeOut.data, values, n, groups, defaults, scale);
  } else {
    UpdateThreeActionsU16(rows, nodeOut.data, values, n, groups, defaults, scale);
  }
}

void RescaleShortBlock(uint16_t* const* rows, int32_t actions, int32_t hands, float& rowScale,
                       const uint8_t* lockMask) {
  // Two plain loops so that each vectorises: a test of the mask inside the max loop stops that.
  uint32_t largest = 0;
  for (int32_t a = 0; a < actions; ++a) {
    const uint16_t* row = rows[a];
    if (lockMask == nullptr) {
      // The largest entry is taken over the hands that are not locked, since a locked hand
      // contributes 0.
      for (int32_t h = 0; h < hands; ++h) largest = std::max<uint32_t>(largest, row[h]);
    } else {
      for (int32_t h = 0; h < hands; ++h) {
        largest = std::max<uint32_t>(largest, uint32_t{row[h]} * (lockMask[h] == 0));
      }
    }
  }
  // An all-zero block has nothing to lift and is left with its scale unchanged.
  if (largest == 0) return;
  const double target = std::exp2(static_cast<double>(gWalkPrecisionExponent)) * 1024.0;
  // The raise stops once the scale exceeds 32. With a target of 1024, a largest entry of 500 and
  // scale 1, the factor is 4, the entries become about 2000 and the scale becomes 4.
  if (target > largest && rowScale <= kMaxScaleBeforeRaise) {
    ScaleShortBlock(rows, actions, hands, static_cast<float>(RescaleFactor(largest, target)), rowScale,
                    lockMask);
  }
  // The test uses the largest entry found before any raise. A largest entry of 61000 halves every
  // unlocked entry and the scale.
  if (largest > kHalvingThreshold) ScaleShortBlock(rows, actions, hands, 0.5f, rowScale, lockMask);
}

void ScaleShortBlock(uint16_t* const* rows, int32_t actions, int32_t hands, float f, float& rowScale,
                     const uint8_t* lockMask) {
  // Factors other than 2, 4 and 8, such as the halving 0.5, take the multiply-and-truncate loops.
  // For example, 0.5 turns 61001 into 30500.
  const int shift = f == 2.0f ? 1 : f == 4.0f ? 2 : f == 8.0f ? 3 : 0;
  // Locked hands keep their value; the select form leaves the masked loops vectorisable.
  for (int32_t a = 0; a < actions; ++a) {
    uint16_t* row = rows[a];
    if (lockMask == nullptr && shift > 0) {
      for (int32_t h = 0; h < hands; ++h) row[h] = static_cast<uint16_t>(row[h] << shift);
    } else if (lockMask == nullptr) {
      for (int32_t h = 0; h < hands; ++h) row[h] = static_cast<uint16_t>(static_cast<int64_t>(row[h] * f));
    } else if (shift > 0) {
      for (int32_t h = 0; h < hands; ++h) {
        row[h] = lockMask[h] != 0 ? row[h] : static_cast<uint16_t>(row[h] << shift);
      }
    } else {
      for (int32_t h = 0; h < hands; ++h) {
        row[h] = lockMask[h] != 0 ? row[h] : static_cast<uint16_t>(static_cast<int64_t>(row[h] * f));
      }
    }
  }
  // The scale is multiplied by f even when entries wrapped or truncated, so it records the factors
  // applied, not the exact value ratio.
  rowScale *= f;
}

void LoadRowScales(BinaryReader& reader, std::vector<float>& scales) {
  if (scales.empty()) return;
  reader.Read(scales.data(), sizeof(float) * scales.size());
  for (float scale : scales) {
    // The negated comparison rejects NaN as well as zero and negative values. An infinity fails
    // isfinite.
    if (!(scale > 0.0f) || !std::isfinite(scale)) ThrowIncompatibleData();
  }
}

void ShortRiverStorage::Load(BinaryReader& reader) {
  UncompressedRiverStorage::Load(reader);
  // Loaded rows replace every entry, so scales left by earlier use no longer apply.
  std::fill(rowScale_.begin(), rowScale_.end(), 1.0f);
  // Files older than version 9 keep the 1.0 set just above.
  if (reader.FormatVersion() >= 9) LoadRowScales(reader, rowScale_);
}

void ShortRiverStorage::Prefetch(int32_t turn, int32_t river) {
  if (Buffer() == nullptr) return;
  MakeTurnReady(turn);
  PrefetchBlock(turn, river);
}

void ShortRiverStorage::PrefetchBlock(int32_t turn, int32_t river) {
  const char* block = reinterpret_cast<const char*>(Row(turn, river, 0));
  // This treats the block's action rows as one run starting at action 0's row. For example, 3
  // actions with a padded count of 100 give 600 bytes, which is 10 hints at offsets 0 through 576.
  const int64_t bytes = int64_t{2} * layout_->actionCount * RiverLayout::Padded(HandCount(turn, river));
  // The arguments 0 and 2 ask for a read-only hint with moderate locality, and the hint is given
  // once for each 64-byte line.
  for (int64_t offset = 0; offset < bytes; offset += 64) __builtin_prefetch(block + offset, 0, 2);
}

void ShortRiverStorage::PrefetchNextRiver(int32_t turn, int32_t river) {
  // The turn's last river has no next block, so no hint is given.
  if (river + 1 < layout_->turns[turn].riverCount) PrefetchBlock(turn, river + 1);
}
