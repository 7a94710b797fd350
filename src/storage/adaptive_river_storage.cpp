/*
 * Keeps average-strategy counts in one block per turn group, 16-bit entries at first and 24-bit
 * once a block's accumulated weight passes the narrow limit, and turns them into per-action shares
 * on request. Allocate gives every group a zeroed narrow block through AllocateGroup.
 * AccumulateStrategy adds rounded weighted reach into rows; when a block's weight passes the limit
 * it leaves its shared group lock and calls WidenOnce, which converts the block under the
 * exclusive lock. GetStrategy, SetRow and Entries read or write rows under the shared lock, taking
 * the 16- or 24-bit path by wide_. Load reads a width byte per turn, reshapes groups whose width
 * differs, then fills rows from the 16-bit block code.
 */
#include "storage/adaptive_river_storage.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <new>

#include "storage/row_kernels.h"

namespace {

// Bytes after the last 24-bit entry of a wide block, room for readers that load four bytes.
constexpr size_t kWideSlack = 11;

}  // namespace

// No block is allocated here, so IsAllocated stays false until Allocate; locks are one per turn
// and weight sums one per row.
AdaptiveRiverStorage::AdaptiveRiverStorage(const RiverLayout* layout)
    : RiverStorageBase(layout),
      groupBlocks_(layout->turnCount, nullptr),
      wide_(layout->turnCount, 0),
      widenClaimed_(layout->turnCount, 0),
      groupLocks_(new GroupLock[layout->turnCount]),
      rowWeightSum_(layout->rowCount, 0.0f) {}

// Blocks come from calloc, so std::free releases them; null entries of groups never allocated are
// allowed.
AdaptiveRiverStorage::~AdaptiveRiverStorage() {
  for (uint8_t* block : groupBlocks_) std::free(block);
}

// Narrow takes 2 bytes per entry and wide takes 3 plus kWideSlack, so a 1000-entry group takes
// 2000 bytes narrow and 3011 wide.
bool AdaptiveRiverStorage::AllocateGroup(int32_t turn) {
  const size_t entries = static_cast<size_t>(layout_->groups[turn].groupEntries);
  if (!wide_[turn]) {
    std::free(groupBlocks_[turn]);
    // At least one byte, so an empty group still gets a non-null block that the null checks read
    // as allocated.
    groupBlocks_[turn] = static_cast<uint8_t*>(std::calloc(std::max<size_t>(2 * entries, 1), 1));
    return groupBlocks_[turn] != nullptr;
  }
  uint8_t* wide = static_cast<uint8_t*>(std::calloc(3 * entries + kWideSlack, 1));
  // On failure the old block stays in place, which lets WidenOnce fall back to narrow with its
  // counts kept.
  if (wide == nullptr) return false;
  if (groupBlocks_[turn] != nullptr) {
    // Carries the narrow counts into the new block so that widening loses no accumulated weight.
    WidenShortRowTo24(wide, reinterpret_cast<const uint16_t*>(groupBlocks_[turn]),
                      static_cast<int32_t>(entries));
  }
  std::free(groupBlocks_[turn]);
  groupBlocks_[turn] = wide;
  return true;
}

bool AdaptiveRiverStorage::Allocate() {
  // Flags and sums are cleared first, so every group comes back narrow; a failure stops the loop
  // with later groups unchanged.
  std::fill(wide_.begin(), wide_.end(), uint8_t{0});
  std::fill(widenClaimed_.begin(), widenClaimed_.end(), uint8_t{0});
  std::fill(rowWeightSum_.begin(), rowWeightSum_.end(), 0.0f);
  for (int32_t turn = 0; turn < layout_->turnCount; ++turn) {
    if (!AllocateGroup(turn)) return false;
  }
  return true;
}

std::vector<int32_t> AdaptiveRiverStorage::Entries(int32_t turn, int32_t river, int32_t action) const {
  const int32_t n = HandCount(turn, river);
  std::vector<int32_t> entries(n, 0);
  std::shared_lock<std::shared_mutex> group(groupLocks_[turn].mutex);
  // An unallocated group reads as n zeros.
  if (groupBlocks_[turn] == nullptr) return entries;
  if (wide_[turn]) {
    Unpack24(entries.data(), WideRow(turn, river, action), n);
  } else {
    const uint16_t* row = NarrowRow(turn, river, action);
    std::copy(row, row + n, entries.begin());
  }
  return entries;
}

void AdaptiveRiverStorage::GetStrategy(HandArray* out, int32_t turn, int32_t river, const float* defaults) {
  const int32_t actions = layout_->actionCount;
  const int32_t n = HandCount(turn, river);
  std::shared_lock<std::shared_mutex> group(groupLocks_[turn].mutex);
  if (groupBlocks_[turn] == nullptr) {
    FillDefaultStrategy(out, actions, n, defaults);
    return;
  }
  // With defaults and 3 actions, a hand whose rows are all zero gets 1/3 in each action.
  const float d = defaults != nullptr ? 1.0f / static_cast<float>(actions) : 0.0f;
  if (wide_[turn]) {
    // Wide rows are unpacked twice, once for the per-hand sums and once for the shares, so only
    // one row is held at a time.
    int32_t row[kMaxRowHands];
    double sum[kMaxRowHands];
    std::fill_n(sum, n, 0.0);
    for (int32_t a = 0; a < actions; ++a) {
      Unpack24(row, WideRow(turn, river, a), n);
      AddIntRow(sum, row, n);
    }
    for (int32_t a = 0; a < actions; ++a) {
      out[a].Resize(n, /*usePool=*/false);
      Unpack24(row, WideRow(turn, river, a), n);
      ComputeIntRowShares(row, sum, out[a].data, n, d);
    }
    return;
  }
  int32_t sum[kMaxRowHands];
  std::fill_n(sum, n, 0);
  for (int32_t a = 0; a < actions; ++a) AddShortRow(sum, NarrowRow(turn, river, a), n);
  for (int32_t a = 0; a < actions; ++a) {
    out[a].Resize(n, /*usePool=*/false);
    ComputeShortRowShares(NarrowRow(turn, river, a), sum, out[a].data, n, d);
  }
}

void AdaptiveRiverStorage::SetRow(int32_t turn, int32_t river, int32_t action, const HandArray& values) {
  std::shared_lock<std::shared_mutex> group(groupLocks_[turn].mutex);
  if (groupBlocks_[turn] == nullptr) return;
  const int32_t n = HandCount(turn, river);
  uint16_t quantised[kMaxRowHands];
  std::fill_n(quantised, n, uint16_t{0});
  // Hands past values.count, or all hands when data is null, are written as 0; a value of 0.25
  // becomes 2500.
  if (values.data != nullptr) QuantiseRow(quantised, values.data, std::min(n, values.count), 10000.0f);
  if (wide_[turn]) {
    WidenShortRowTo24(WideRow(turn, river, action), quantised, n);
  } else {
    std::copy_n(quantised, n, NarrowRow(turn, river, action));
  }
}

void AdaptiveRiverStorage::WidenOnce(int32_t turn) {
  std::unique_lock<std::shared_mutex> group(groupLocks_[turn].mutex);
  // Later callers return here even when widening failed, so a group that could not widen is never
  // retried.
  if (widenClaimed_[turn]) return;
  widenClaimed_[turn] = 1;
  // Set before AllocateGroup so that it takes the wide path.
  wide_[turn] = 1;
  // No memory for the wider block: the group stays narrow and saturates at 65535.
  if (!AllocateGroup(turn)) wide_[turn] = 0;
}

void AdaptiveRiverStorage::AccumulateStrategy(int32_t turn, int32_t river, const HandArray* weightedReach,
                                              float weight) {
  // The negated test also drops NaN weights.
  if (!(weight > 0.0f)) return;
  const int32_t row = layout_->RowIndex(turn, river);
  // The row's weight sum is the caller's own; whether the group is wide is read under its lock.
  std::shared_lock<std::shared_mutex> group(groupLocks_[turn].mutex);
  if (groupBlocks_[turn] == nullptr) return;
  if (!wide_[turn]) {
    rowWeightSum_[row] += weight;
    if (rowWeightSum_[row] > kNarrowWeightLimit && !widenClaimed_[turn]) {
      // Widening takes the lock exclusively, so this caller steps out of it meanwhile.
      group.unlock();
      WidenOnce(turn);
      // wide_ is read again below, after the lock is retaken, because this caller may have found
      // the group widened by another.
      group.lock();
    }
  }
  const int32_t hands = HandCount(turn, river);
  const uint8_t* mask = lockRecords_[row].mask;
  for (int32_t a = 0; a < layout_->actionCount; ++a) {
    const float* values = weightedReach[a].data;
    if (values == nullptr) continue;
    const int32_t n = std::min(weightedReach[a].count, hands);
    if (wide_[turn]) {
      int32_t entries[kMaxRowHands];
      Unpack24(entries, WideRow(turn, river, a), n);
      // Entry 100 with weight 2 and value 0.3 becomes trunc(100 + 0.6 + 0.5) = 101, capped at
      // kWideLimit.
      AccumulateIntRowRounded(entries, values, n, mask, weight, kWideLimit);
      Pack24(WideRow(turn, river, a), entries, n);
    } else {
      AccumulateShortRowRounded(NarrowRow(turn, river, a), values, n, mask, weight);
    }
  }
}

void AdaptiveRiverStorage::Load(BinaryReader& reader) {
  if (!IsAllocated() && !Allocate()) throw std::bad_alloc();
  LoadLockRecords(reader);
  // A format byte above kFormatValue is refused.
  if (ReadLittleEndian<uint8_t>(reader) > kFormatValue) ThrowIncompatibleData();
  for (int32_t turn = 0; turn < layout_->turnCount; ++turn) {
    const uint8_t wide = ReadLittleEndian<uint8_t>(reader) != 0 ? 1 : 0;
    if (wide != wide_[turn]) {
      // A wide group is converted from its current rows, which the load then replaces.
      wide_[turn] = wide;
      // Going narrow gives a fresh zeroed block, while going wide converts the current rows.
      if (!AllocateGroup(turn)) throw std::bad_alloc();
    }
    for (int32_t river = 0; river < layout_->turns[turn].riverCount; ++river) {
      const int32_t hands = HandCount(turn, river);
      for (int32_t action = 0; action < layout_->actionCount; ++action) {
        if (!wide) {
          ReadBlockCodedShortRow(reader, NarrowRow(turn, river, action), hands);
          continue;
        }
        uint16_t row[kMaxRowHands];
        // Wide groups are stored in the 16-bit code too, so a loaded entry never exceeds 65535.
        ReadBlockCodedShortRow(reader, row, hands);
        WidenShortRowTo24(WideRow(turn, river, action), row, hands);
      }
    }
  }
}
