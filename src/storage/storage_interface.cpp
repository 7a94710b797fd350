/*
 * Implements the ownership moves of the lock record, the run-length stored form of its per-hand
 * mask, and the building of the shared river layout. SaveLockRecord writes what LoadLockRecord
 * reads back into a mask sized by the caller. BuildRiverLayout places every (turn, river) block
 * after the one before it, and MaxRiverLayoutActions bounds the action count so that those offsets
 * stay within int32.
 */
#include "storage/storage_interface.h"

#include <algorithm>
#include <cassert>
#include <climits>

StorageLockRecord::StorageLockRecord(StorageLockRecord&& other) noexcept
    : flags(other.flags), mask(other.mask), maskLength(other.maskLength) {
  // The source gives up its mask, so the two destructors cannot both free the same array.
  other.flags = 0;
  other.mask = nullptr;
  other.maskLength = 0;
}

StorageLockRecord& StorageLockRecord::operator=(StorageLockRecord&& other) noexcept {
  // Without this test, a self-move would free the mask and then keep the freed pointer.
  if (this != &other) {
    delete[] mask;
    flags = other.flags;
    mask = other.mask;
    maskLength = other.maskLength;
    other.flags = 0;
    other.mask = nullptr;
    other.maskLength = 0;
  }
  return *this;
}

void StorageLockRecord::DropMask() {
  delete[] mask;
  mask = nullptr;
  maskLength = 0;
  flags &= ~kComboLocked;
}

void LoadLockRecord(BinaryReader& reader, StorageLockRecord& record, int32_t hands) {
  const uint32_t flags = ReadLittleEndian<uint32_t>(reader);
  if (!(flags & StorageLockRecord::kComboLocked)) {
    // The flags are taken whole from the file after the drop, so bit 0 is restored as stored.
    record.DropMask();
    record.flags = flags;
    return;
  }
  const int32_t storedLength = ReadLittleEndian<int16_t>(reader);
  const int32_t runCount = ReadLittleEndian<int16_t>(reader);
  hands = std::max(hands, 0);
  // A mask of the right length is reused and only zeroed.
  if (record.mask == nullptr || record.maskLength != hands) {
    delete[] record.mask;
    record.mask = new uint8_t[hands];
    record.maskLength = hands;
  }
  std::fill(record.mask, record.mask + hands, uint8_t{0});
  record.flags = flags;

  // Every stored run is read, but the bytes written stop at the shorter of the two lengths.
  const int32_t limit = std::clamp(storedLength, 0, hands);
  int32_t position = 0;
  uint8_t value = 0;
  for (int32_t i = 0; i < runCount; ++i) {
    // A negative run is treated as empty but still flips the value. Example: 5 hands, runs 2 and 3
    // give mask 0,0,1,1,1.
    const int32_t run = std::max<int32_t>(ReadLittleEndian<int16_t>(reader), 0);
    const int32_t end = std::min(limit, position + run);
    // Once `position` reaches `limit`, `end` can fall below it; the max keeps later runs from
    // writing anything.
    std::fill(record.mask + position, record.mask + std::max(position, end), value);
    position = std::max(position, end);
    value ^= 1;
  }
}

void SaveLockRecord(BinaryWriter& writer, const StorageLockRecord& record) {
  WriteLittleEndian<uint32_t>(writer, record.flags);
  if (!(record.flags & StorageLockRecord::kComboLocked)) return;
  const int32_t length = record.mask != nullptr ? record.maskLength : 0;
  std::vector<int16_t> runs;
  bool value = false;  // the first run counts 0-bytes and may be empty
  int32_t run = 0;
  for (int32_t h = 0; h < length; ++h) {
    // Example: mask 1,1,0 gives runs 0,2,1, with an empty leading 0-run because the first byte is
    // nonzero.
    if ((record.mask[h] != 0) != value) {
      runs.push_back(static_cast<int16_t>(run));
      value = !value;
      run = 0;
    }
    ++run;
  }
  if (run > 0) runs.push_back(static_cast<int16_t>(run));
  WriteLittleEndian<int16_t>(writer, static_cast<int16_t>(length));
  WriteLittleEndian<int16_t>(writer, static_cast<int16_t>(runs.size()));
  for (int16_t r : runs) WriteLittleEndian<int16_t>(writer, r);
}

int32_t MaxRiverLayoutActions(const std::vector<std::vector<int32_t>>& turnRiverHandCounts) {
  int64_t perAction = 0;
  for (const std::vector<int32_t>& rivers : turnRiverHandCounts) {
    for (int32_t hands : rivers) perAction += RiverLayout::Padded(hands);
  }
  // Example: river hand counts {5} and {8} pad to 8 each, so 16 entries per action and INT32_MAX /
  // 16 actions at most.
  return perAction > 0 ? static_cast<int32_t>(INT32_MAX / perAction) : INT32_MAX;
}

RiverLayout BuildRiverLayout(int32_t actionCount,
                             const std::vector<std::vector<int32_t>>& turnRiverHandCounts) {
  assert(actionCount <= MaxRiverLayoutActions(turnRiverHandCounts) && "river layout offsets overflow int32");
  RiverLayout layout;
  layout.actionCount = actionCount;
  layout.turnCount = static_cast<int32_t>(turnRiverHandCounts.size());
  int32_t padded = 0;
  for (const std::vector<int32_t>& rivers : turnRiverHandCounts) {
    const int32_t groupStart = padded;
    layout.turns.push_back({static_cast<int32_t>(layout.rows.size()), static_cast<int32_t>(rivers.size())});
    for (int32_t hands : rivers) {
      layout.rows.push_back({padded, hands});
      // Example: 5 hands and 2 actions pad to 8 per action, so the next row starts 16 entries
      // later and entryCount grows by 10.
      padded += actionCount * RiverLayout::Padded(hands);
      layout.entryCount += actionCount * hands;
    }
    layout.groups.push_back({groupStart, padded - groupStart});
  }
  layout.rowCount = static_cast<int32_t>(layout.rows.size());
  layout.paddedEntries = padded;
  return layout;
}
