/*
 * Tests of the stored form of StorageLockRecord, loaded from hand-made bytes and saved back, and
 * of the way damaged masks are cut or padded to the block's hand count. They also cover how a load
 * replaces a record's earlier mask, how short input fails in the reader, and how moving and
 * DropMask handle the owned mask. Two smaller tests check RiverLayout's padded, action-major row
 * offsets and the reader's default format version.
 */
#include "storage/storage_interface.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "storage_test_support.h"

namespace {

// Copies maskLength bytes starting at mask; a record with no mask gives an empty vector.
std::vector<uint8_t> MaskOf(const StorageLockRecord& record) {
  return std::vector<uint8_t>(record.mask, record.mask + record.maskLength);
}

std::vector<uint8_t> Save(const StorageLockRecord& record) {
  CollectedBytes writer;
  SaveLockRecord(writer, record);
  return writer.bytes;
}

TEST(StorageLockRecordTest, FreshRecordIsUnlocked) {
  const StorageLockRecord record;
  EXPECT_EQ(record.flags, 0u);
  EXPECT_EQ(record.mask, nullptr);
  EXPECT_EQ(record.maskLength, 0);
  // An unlocked record saves as its four flag bytes alone, with no mask part.
  EXPECT_EQ(Save(record), (std::vector<uint8_t>{0, 0, 0, 0}));
}

TEST(StorageLockRecordTest, StoredFormRoundTrips) {
  // Stored bytes: uint32 flags, int16 mask length, int16 run count, int16 runs (0-bytes first).
  struct Case {
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> mask;
  } cases[] = {
      {{2, 0, 0, 0, 5, 0, 2, 0, 2, 0, 3, 0}, {0, 0, 1, 1, 1}},
      {{2, 0, 0, 0, 5, 0, 2, 0, 0, 0, 5, 0}, {1, 1, 1, 1, 1}},
      {{2, 0, 0, 0, 4, 0, 3, 0, 1, 0, 2, 0, 1, 0}, {0, 1, 1, 0}},
      {{3, 0, 0, 0, 3, 0, 1, 0, 3, 0}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    BytesReader reader(c.bytes);
    StorageLockRecord record;
    LoadLockRecord(reader, record, static_cast<int32_t>(c.mask.size()));
    EXPECT_EQ(reader.Left(), 0u);
    // Every flag value here fits in the low byte, so the first stored byte is the whole flag word.
    EXPECT_EQ(record.flags, c.bytes[0]);
    EXPECT_EQ(MaskOf(record), c.mask);
    EXPECT_EQ(Save(record), c.bytes);
  }
  // Only the flags are stored without a mask.
  BytesReader reader({1, 0, 0, 0, 0xAA});
  StorageLockRecord record;
  LoadLockRecord(reader, record, 7);
  EXPECT_EQ(record.flags, StorageLockRecord::kLocked);
  EXPECT_EQ(record.mask, nullptr);
  EXPECT_EQ(reader.Left(), 1u);
}

TEST(StorageLockRecordTest, DamagedMasksStayInsideTheBlock) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int32_t hands;
    std::vector<uint8_t> mask;
  } cases[] = {
      {"runs that stop short leave zeros", {2, 0, 0, 0, 6, 0, 2, 0, 1, 0, 2, 0}, 6, {0, 1, 1, 0, 0, 0}},
      {"runs past the length are cut", {2, 0, 0, 0, 3, 0, 2, 0, 1, 0, 9, 0}, 3, {0, 1, 1}},
      {"a longer stored length is cut to the block", {2, 0, 0, 0, 9, 0, 2, 0, 1, 0, 8, 0}, 4, {0, 1, 1, 1}},
      {"a shorter stored length leaves zeros", {2, 0, 0, 0, 2, 0, 2, 0, 0, 0, 9, 0}, 4, {1, 1, 0, 0}},
      {"a negative length gives an unlocked mask", {2, 0, 0, 0, 0xFF, 0xFF, 1, 0, 0, 0}, 3, {0, 0, 0}},
      {"negative runs count as empty", {2, 0, 0, 0, 3, 0, 3, 0, 0xFE, 0xFF, 1, 0, 2, 0}, 3, {1, 0, 0}},
      {"a negative run count reads no runs", {2, 0, 0, 0, 3, 0, 0xFF, 0xFF}, 3, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    BytesReader reader(c.bytes);
    StorageLockRecord record;
    // The hands argument, not the stored length, fixes maskLength. Example: stored length 9 with
    // runs {1, 8} on 4 hands gives {0, 1, 1, 1}. Negative run -2 (0xFE 0xFF) adds nothing, so runs
    // {-2, 1, 2} on 3 hands give {1, 0, 0}.
    LoadLockRecord(reader, record, c.hands);
    EXPECT_EQ(reader.Left(), 0u) << c.what;
    EXPECT_EQ(record.maskLength, c.hands) << c.what;
    EXPECT_EQ(MaskOf(record), c.mask) << c.what;
  }
}

TEST(StorageLockRecordTest, LoadReplacesWhatTheRecordHeld) {
  StorageLockRecord record;
  BytesReader first({2, 0, 0, 0, 2, 0, 2, 0, 1, 0, 1, 0});
  LoadLockRecord(first, record, 2);
  // A mask of another length is replaced, not reused.
  BytesReader second({2, 0, 0, 0, 5, 0, 1, 0, 0, 0});
  // The second record is flags 2, length 5, one run of 0 zero-bytes, so all five entries stay 0.
  LoadLockRecord(second, record, 5);
  EXPECT_EQ(MaskOf(record), (std::vector<uint8_t>{0, 0, 0, 0, 0}));
  // Stored flags without bit 1 drop the mask, so mask and flag stay in step.
  BytesReader third({1, 0, 0, 0});
  LoadLockRecord(third, record, 5);
  EXPECT_EQ(record.flags, StorageLockRecord::kLocked);
  EXPECT_EQ(record.mask, nullptr);
  EXPECT_EQ(record.maskLength, 0);
}

TEST(StorageLockRecordTest, TruncatedRecordsFailInTheReader) {
  const std::vector<uint8_t> whole = {2, 0, 0, 0, 4, 0, 3, 0, 1, 0, 2, 0, 1, 0};
  // Every proper prefix, from 0 to 13 bytes, must throw from the reader before the record is
  // complete.
  for (size_t length = 0; length < whole.size(); ++length) {
    BytesReader reader(std::vector<uint8_t>(whole.begin(), whole.begin() + length));
    StorageLockRecord record;
    EXPECT_THROW(LoadLockRecord(reader, record, 4), std::runtime_error) << length;
  }
}

TEST(StorageLockRecordTest, DropMaskAndMoveKeepOwnership) {
  StorageLockRecord record;
  BytesReader reader({3, 0, 0, 0, 2, 0, 2, 0, 1, 0, 1, 0});
  LoadLockRecord(reader, record, 2);
  // The moved-from record loses its mask, so only one record owns the buffer.
  StorageLockRecord moved(std::move(record));
  EXPECT_EQ(record.mask, nullptr);
  EXPECT_EQ(MaskOf(moved), (std::vector<uint8_t>{0, 1}));
  // DropMask clears the mask bit as well: flags 3 become kLocked (1).
  moved.DropMask();
  EXPECT_EQ(moved.flags, StorageLockRecord::kLocked);
  EXPECT_EQ(moved.mask, nullptr);
  EXPECT_EQ(moved.maskLength, 0);
}

TEST(RiverLayoutTest, RowsArePaddedActionMajorBlocks) {
  // Two turns: rivers of 5 and 9 hands, then one river of 4 hands.
  const RiverLayout layout = BuildRiverLayout(3, {{5, 9}, {4}});
  EXPECT_EQ(layout.actionCount, 3);
  EXPECT_EQ(layout.turnCount, 2);
  EXPECT_EQ(layout.rowCount, 3);
  EXPECT_EQ(layout.entryCount, 3 * (5 + 9 + 4));
  // Hand counts are padded to 8, 12 and 4, and rows are laid out action-major. Row 1 starts at 3 ×
  // 8 = 24, and its action 2 at 24 + 2 × 12 = 48. Turn 0's group holds 3 × (8 + 12) = 60 entries,
  // and turn 1's starts at 60 and holds 3 × 4 = 12.
  EXPECT_EQ(layout.paddedEntries, 3 * (8 + 12 + 4));
  EXPECT_EQ(layout.RowIndex(0, 1), 1);
  EXPECT_EQ(layout.RowIndex(1, 0), 2);
  EXPECT_EQ(layout.rows[1].entryOffset, 24);
  EXPECT_EQ(layout.rows[1].hands, 9);
  EXPECT_EQ(layout.ActionRowOffset(1, 2), 24 + 2 * 12);
  EXPECT_EQ(layout.groups[0].groupOffset, 0);
  EXPECT_EQ(layout.groups[0].groupEntries, 60);
  EXPECT_EQ(layout.groups[1].groupOffset, 60);
  EXPECT_EQ(layout.groups[1].groupEntries, 12);
}

TEST(BinaryReaderTest, FormatVersionIsUnknownUntilSet) {
  BytesReader reader({});
  // A reader reports -1 until a version is set.
  EXPECT_EQ(reader.FormatVersion(), -1);
  reader.SetFormatVersion(10);
  EXPECT_EQ(reader.FormatVersion(), 10);
}

}  // namespace
