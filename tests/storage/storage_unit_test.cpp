/*
 * Tests StorageUnit and TurnStorage: strategy shares from action rows with a default fallback,
 * regret updates, lock masks, strategy accumulation, entry counts, row replacement, and the
 * Load/Save byte layout. UnitWithRows builds an allocated unit and fills it through SetRow with
 * turn and river -1, and Strategy turns GetStrategy's HandArrays into plain vectors for
 * comparison. The load tests build layouts with StoredBytes, read them through a BytesReader at
 * format version 10, expect Save to write the same bytes back, and expect every truncated prefix
 * to throw.
 */
#include "storage/storage_unit.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "storage_test_support.h"

namespace {

// A unit whose action rows hold the given values (all rows of one length).
std::unique_ptr<StorageUnit> UnitWithRows(const std::vector<std::vector<float>>& rows) {
  // rows must not be empty: rows[0] gives the hand count of every row.
  auto unit =
      std::make_unique<StorageUnit>(static_cast<int32_t>(rows.size()), static_cast<int32_t>(rows[0].size()));
  // Allocate comes before SetRow; until it runs, EntryCount reports 0.
  unit->Allocate();
  for (size_t a = 0; a < rows.size(); ++a) unit->SetRow(-1, -1, static_cast<int32_t>(a), ArrayOf(rows[a]));
  return unit;
}

std::vector<std::vector<float>> Strategy(StorageInterface& storage, int32_t actions, const float* defaults,
                                         int32_t turn = -1) {
  std::vector<HandArray> out(actions);
  // GetStrategy fills one HandArray per action; a lazy zero array among them reads back as zeros
  // through ValuesOf.
  storage.GetStrategy(out.data(), turn, -1, defaults);
  std::vector<std::vector<float>> shares;
  for (const HandArray& a : out) shares.push_back(ValuesOf(a));
  return shares;
}

TEST(StorageUnitTest, SharesFallBackToDefaultsWhereRowsSumToZero) {
  const float defaults[2] = {0.6f, 0.4f};
  // Nine hands reach the eight-wide reciprocal estimate and the exact tail.
  auto unit = UnitWithRows({{3, 0, 3, 3, 3, 3, 3, 3, 3}, {1, 0, 1, 1, 1, 1, 1, 1, 1e-39f}});
  auto shares = Strategy(*unit, 2, defaults);
  for (int h = 0; h < 9; ++h) {
    if (h == 1) {
      EXPECT_EQ(shares[0][h], 0.6f);
      EXPECT_EQ(shares[1][h], 0.4f);
      continue;
    }
    EXPECT_NEAR(shares[0][h], h == 8 ? 1.0f : 0.75f, 1e-6f) << h;
    EXPECT_NEAR(shares[1][h], h == 8 ? 0.0f : 0.25f, 1e-6f) << h;
  }
  // A lone action's share never passes 1, whatever the rounding of the estimate.
  auto lone = UnitWithRows({{0.3f, 7.1f, 1e-6f, 3e9f, 0.7f, 5.5f, 9.9f, 1.3f, 2.2f, 123.4f, 0.01f}});
  const std::vector<float> loneShares = Strategy(*lone, 1, defaults)[0];
  for (float share : loneShares) {
    EXPECT_LE(share, 1.0f);
    EXPECT_NEAR(share, 1.0f, 1e-6f);
  }
}

TEST(StorageUnitTest, RegretsMoveByThreeQuarterPowerAndStayNonNegative) {
  // One hand per column: regret, node value, action value, expected regret.
  auto unit = UnitWithRows({{0, 8, 10, 5, 1e-38f}});
  HandArray nodeValues = ArrayOf({0, 0, 0, 0, 0});
  HandArray actionValues[1];
  actionValues[0] = ArrayOf({16, -16, -16, 0, -1e-30f});
  unit->UpdateRegrets(-1, -1, nodeValues, actionValues, nullptr, 1.0);
  EXPECT_EQ(ValuesOf(unit->Row(0)), (std::vector<float>{8, 0, 2, 5, 0}));

  // Lazy zero action values count as zeros: d = -node value.
  HandArray none[1];
  none[0].count = 5;
  HandArray negative = ArrayOf({-16, -16, -16, -16, -16});
  // d = 0 - (-16) = 16 adds 8 to each hand: 8→16, 0→8, 2→10, 5→13 and 0→8.
  unit->UpdateRegrets(-1, -1, negative, none, nullptr, 1.0);
  EXPECT_EQ(ValuesOf(unit->Row(0)), (std::vector<float>{16, 8, 10, 13, 8}));
}

TEST(StorageUnitTest, MaskedHandsKeepRegretsAndAverages) {
  auto regrets = UnitWithRows({{1, 1, 1, 1, 1, 1, 1, 1, 1, 1}});
  auto averages = UnitWithRows({{1, 1, 1, 1, 1, 1, 1, 1, 1, 1}});
  // A mask byte of 1 locks that hand, and locked hands keep their value 1 in both units.
  const std::vector<uint8_t> locked = {0, 1, 0, 0, 0, 0, 0, 1, 0, 1};
  for (StorageUnit* unit : {regrets.get(), averages.get()}) {
    StorageLockRecord* record = unit->LockRecord(-1, -1);
    record->flags = StorageLockRecord::kComboLocked;
    record->maskLength = 10;
    record->mask = new uint8_t[10];
    std::copy(locked.begin(), locked.end(), record->mask);
  }
  HandArray values[1];
  values[0] = ArrayOf(std::vector<float>(10, 16.0f));
  regrets->UpdateRegrets(-1, -1, ArrayOf(std::vector<float>(10, 0.0f)), values, nullptr, 1.0);
  averages->AccumulateStrategy(-1, -1, values, 0.5f);
  for (int h = 0; h < 10; ++h) {
    if (locked[h]) {
      EXPECT_EQ(regrets->Row(0).data[h], 1.0f) << h;
      EXPECT_EQ(averages->Row(0).data[h], 1.0f) << h;
    } else {
      // Unlocked: the regret is 1 + 16^0.75 = 9, which goes through a power and so is checked
      // approximately; the average is 1 + 0.5 × 16 = 9 exactly.
      EXPECT_NEAR(regrets->Row(0).data[h], 9.0f, 1e-5f) << h;
      EXPECT_EQ(averages->Row(0).data[h], 9.0f) << h;
    }
  }
}

TEST(StorageUnitTest, AccumulationSkipsNonPositiveWeightsAndEmptyArrays) {
  auto unit = UnitWithRows({{1, 2}, {3, 4}});
  HandArray reach[2];
  reach[0] = ArrayOf({10, 20});
  reach[1].count = 2;  // lazy zero: skipped
  // Weights 0 and -1 change nothing. Weight 0.5 then gives 1 + 5 = 6 and 2 + 10 = 12. Row 1 has a
  // lazy zero reach, so it is skipped and keeps 3 and 4.
  unit->AccumulateStrategy(-1, -1, reach, 0.0f);
  unit->AccumulateStrategy(-1, -1, reach, -1.0f);
  EXPECT_EQ(ValuesOf(unit->Row(0)), (std::vector<float>{1, 2}));
  unit->AccumulateStrategy(-1, -1, reach, 0.5f);
  EXPECT_EQ(ValuesOf(unit->Row(0)), (std::vector<float>{6, 12}));
  EXPECT_EQ(ValuesOf(unit->Row(1)), (std::vector<float>{3, 4}));
}

TEST(StorageUnitTest, EntriesCountOnlyOnceAllocated) {
  StorageUnit unit(3, 1081);
  EXPECT_EQ(unit.EntryCount(-1), 0);
  unit.Allocate();
  // 3 actions × 1081 hands = 3243.
  EXPECT_EQ(unit.EntryCount(-1), 3243);
  // A second allocation zeroes the rows again.
  unit.SetRow(-1, -1, 1, ArrayOf(std::vector<float>(1081, 2.0f)));
  unit.Allocate();
  EXPECT_EQ(ValuesOf(unit.Row(1)), std::vector<float>(1081, 0.0f));

  const int32_t turnHands[] = {5, 7};
  TurnStorage turns(2, turnHands);
  EXPECT_EQ(turns.EntryCount(0), 0);
  turns.Allocate();
  // 24 = 2 × (5 + 7), counting the rows of both turn units.
  EXPECT_EQ(turns.EntryCount(0), 24);
  EXPECT_EQ(turns.HandCount(1, -1), 7);
}

TEST(StorageUnitTest, SetRowTakesTheArraysCountAndReadsLazyZeroAsZeros) {
  auto unit = UnitWithRows({{1, 2, 3}});
  // The row takes the array's count of 2, replacing the earlier 3 values.
  unit->SetRow(-1, -1, 0, ArrayOf({7, 8}));
  EXPECT_EQ(ValuesOf(unit->Row(0)), (std::vector<float>{7, 8}));
  HandArray zeros;
  zeros.count = 4;
  unit->SetRow(-1, -1, 0, zeros);
  EXPECT_EQ(ValuesOf(unit->Row(0)), (std::vector<float>{0, 0, 0, 0}));
}

TEST(StorageUnitTest, LoadReadsLockRunsAndRawRowsAndSavesTheSameBytes) {
  StoredBytes stored;
  // The runs 1, 2, 1 alternate from 0-bytes: one 0, two 1s, one 0, giving the mask {0, 1, 1, 0}.
  // After the mask come two raw rows of 4 floats.
  stored.MaskRuns(2, 4, {1, 2, 1}).PutAll<float>({1.5f, 2.5f, 0, 4}).PutAll<float>({0.25f, 0, 8, 9});
  StorageUnit unit(2, 4);
  unit.Allocate();
  BytesReader reader(stored.bytes(), 10);
  unit.Load(reader);
  EXPECT_EQ(reader.Left(), 0u);
  const StorageLockRecord* record = unit.LockRecord(-1, -1);
  EXPECT_EQ(record->flags, StorageLockRecord::kComboLocked);
  EXPECT_EQ(std::vector<uint8_t>(record->mask, record->mask + record->maskLength),
            (std::vector<uint8_t>{0, 1, 1, 0}));
  EXPECT_EQ(ValuesOf(unit.Row(0)), (std::vector<float>{1.5f, 2.5f, 0, 4}));
  EXPECT_EQ(ValuesOf(unit.Row(1)), (std::vector<float>{0.25f, 0, 8, 9}));

  CollectedBytes writer;
  unit.Save(writer);
  EXPECT_EQ(writer.bytes, stored.bytes());

  // Each cut needs a fresh allocated unit, because a failed Load may leave it partly filled.
  ExpectEveryTruncationFails(stored.bytes(), 10, [] {
    auto fresh = std::make_unique<StorageUnit>(2, 4);
    fresh->Allocate();
    return fresh;
  });
}

TEST(StorageUnitTest, TurnStorageLoadsItsUnitsInTurnOrder) {
  StoredBytes stored;
  // Each turn unit reads its lock flags and then its rows: turn 0 has flags 1 (kLocked) and 2
  // hands, turn 1 has flags 0 and 3 hands.
  stored.Flags(1).PutAll<float>({1, 2}).Flags(0).PutAll<float>({3, 4, 5});
  const int32_t turnHands[] = {2, 3};
  TurnStorage turns(1, turnHands);
  turns.Allocate();
  BytesReader reader(stored.bytes(), 10);
  turns.Load(reader);
  EXPECT_EQ(reader.Left(), 0u);
  EXPECT_EQ(turns.LockRecord(0, -1)->flags, StorageLockRecord::kLocked);
  EXPECT_EQ(turns.LockRecord(1, -1)->flags, 0u);
  EXPECT_EQ(ValuesOf(turns.Unit(0).Row(0)), (std::vector<float>{1, 2}));
  EXPECT_EQ(ValuesOf(turns.Unit(1).Row(0)), (std::vector<float>{3, 4, 5}));
  const float defaults[1] = {1.0f};
  // A single action's share is 1 wherever its row sum is positive.
  EXPECT_EQ(Strategy(turns, 1, defaults, 1)[0], (std::vector<float>{1, 1, 1}));

  ExpectEveryTruncationFails(stored.bytes(), 10, [&] {
    auto fresh = std::make_unique<TurnStorage>(1, turnHands);
    fresh->Allocate();
    return fresh;
  });
}

}  // namespace
