#include "storage/river_storage16.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "storage_test_support.h"

namespace {

class RiverStorage16Test : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(storage_.Allocate()); }
  void Accumulate(int32_t turn, int32_t river, float weight, const std::vector<float>& reach0) {
    HandArray reach[2];
    reach[0] = ArrayOf(reach0);
    reach[1].count = static_cast<int32_t>(reach0.size());
    storage_.AccumulateStrategy(turn, river, reach, weight);
  }
  // Two turns: rivers of 3 and 5 hands, then one river of 9 hands; 2 actions.
  const RiverLayout layout_ = BuildRiverLayout(2, {{3, 5}, {9}});
  RiverStorage16 storage_{&layout_};
};

TEST_F(RiverStorage16Test, AccumulationScalesBySixteenAndRaisesTheExponentPastTheLimit) {
  Accumulate(0, 1, 1.0f, {1, 1, 1, 1, 1});
  EXPECT_EQ(RowOf(storage_, 0, 1, 0), std::vector<uint16_t>(5, 16));
  EXPECT_EQ(storage_.Exponent(0, 1, 0), 0);
  EXPECT_EQ(RowOf(storage_, 0, 1, 1), std::vector<uint16_t>(5, 0));

  // 65000 + 1000 passes 65535: halved to 33000 with exponent 1; later additions count half.
  storage_.SetRow(1, 0, 0, ArrayOf(std::vector<float>(9, 65000)));
  Accumulate(1, 0, 62.5f, std::vector<float>(9, 1));
  EXPECT_EQ(RowOf(storage_, 1, 0, 0), std::vector<uint16_t>(9, 33000));
  EXPECT_EQ(storage_.Exponent(1, 0, 0), 1);
  Accumulate(1, 0, 62.5f, std::vector<float>(9, 1));
  EXPECT_EQ(RowOf(storage_, 1, 0, 0), std::vector<uint16_t>(9, 33500));
  EXPECT_EQ(storage_.Exponent(0, 1, 0), 0);  // other blocks keep their exponents

  // Weights of 0 and below add nothing.
  Accumulate(0, 1, 0.0f, {9, 9, 9, 9, 9});
  Accumulate(0, 1, -2.0f, {9, 9, 9, 9, 9});
  EXPECT_EQ(RowOf(storage_, 0, 1, 0), std::vector<uint16_t>(5, 16));
}

TEST_F(RiverStorage16Test, SharesShiftEntriesByTheirExponent) {
  // Action 0: 33000 at exponent 1 stands for 66000; action 1: 22000 at exponent 0.
  storage_.SetRow(1, 0, 0, ArrayOf(std::vector<float>(9, 65000)));
  Accumulate(1, 0, 62.5f, std::vector<float>(9, 1));
  storage_.SetRow(1, 0, 1, ArrayOf(std::vector<float>(9, 22000)));
  const float defaults[2] = {0.9f, 0.1f};
  std::vector<HandArray> out(2);
  storage_.GetStrategy(out.data(), 1, 0, defaults);
  for (int h = 0; h < 9; ++h) {
    EXPECT_FLOAT_EQ(out[0].data[h], 0.75f);
    EXPECT_FLOAT_EQ(out[1].data[h], 0.25f);
  }
  // Empty rows read the defaults; SetRow truncates and resets the exponent.
  storage_.GetStrategy(out.data(), 0, 0, defaults);
  EXPECT_EQ(out[0].data[2], 0.9f);
  EXPECT_EQ(out[1].data[2], 0.1f);
  storage_.SetRow(1, 0, 0, ArrayOf(std::vector<float>(9, 3.7f)));
  EXPECT_EQ(RowOf(storage_, 1, 0, 0), std::vector<uint16_t>(9, 3));
  EXPECT_EQ(storage_.Exponent(1, 0, 0), 0);

  // Without memory every read is the defaults.
  RiverStorage16 unallocated(&layout_);
  unallocated.GetStrategy(out.data(), 1, 0, defaults);
  EXPECT_EQ(out[1].count, 9);
  EXPECT_EQ(out[1].data[8], 0.1f);
}

TEST_F(RiverStorage16Test, LockMasksDoNotStopAccumulation) {
  StorageLockRecord* record = storage_.LockRecord(0, 0);
  record->flags = StorageLockRecord::kComboLocked;
  record->maskLength = 3;
  record->mask = new uint8_t[3]{1, 1, 1};
  Accumulate(0, 0, 1.0f, {1, 2, 3});
  EXPECT_EQ(RowOf(storage_, 0, 0, 0), (std::vector<uint16_t>{16, 32, 48}));
}

TEST_F(RiverStorage16Test, ReallocationStartsOver) {
  storage_.SetRow(1, 0, 0, ArrayOf(std::vector<float>(9, 65000)));
  Accumulate(1, 0, 62.5f, std::vector<float>(9, 1));
  ASSERT_TRUE(storage_.Allocate());
  Accumulate(1, 0, 1.0f, std::vector<float>(9, 1));
  EXPECT_EQ(RowOf(storage_, 1, 0, 0), std::vector<uint16_t>(9, 16));
  EXPECT_EQ(storage_.Exponent(1, 0, 0), 0);

  // A loaded weight scale is dropped too.
  StoredBytes stored;
  stored.Flags(0).Flags(0).Flags(0).Put<uint8_t>(1);
  stored.Put(4.0f).PutAll<uint8_t>({0, 0, 0, 0, 0, 0}).PutAll<int16_t>({0, 0, 0, 0});
  stored.Put(4.0f).PutAll<uint8_t>({0, 0, 0, 0, 0, 0}).PutAll<int16_t>({0, 0});
  BytesReader reader(stored.bytes(), 10);
  storage_.Load(reader);
  ASSERT_EQ(storage_.WeightScale(), 4.0f);
  ASSERT_TRUE(storage_.Allocate());
  EXPECT_EQ(storage_.WeightScale(), RiverStorage16::kWeightScale);
  Accumulate(1, 0, 1.0f, std::vector<float>(9, 1));
  EXPECT_EQ(RowOf(storage_, 1, 0, 0), std::vector<uint16_t>(9, 16));
}

TEST_F(RiverStorage16Test, LoadReadsScalesExponentsAndRowsPerTurn) {
  // Lock records of the three blocks, format 1, then per turn: weight scale, every exponent
  // (3 blocks x 2 actions) and the turn's rows (empty rows: byte count 0).
  StoredBytes stored;
  stored.Flags(0).MaskRuns(2, 5, {4, 1}).Flags(1).Put<uint8_t>(1);
  stored.Put(8.0f).PutAll<uint8_t>({1, 2, 3, 4, 5, 6}).PutAll<int16_t>({0, 0, 0, 0});
  stored.Put(4.0f).PutAll<uint8_t>({0, 0, 0, 0, 7, 9}).PutAll<int16_t>({0, 0});
  storage_.SetRow(0, 0, 0, ArrayOf({5, 5, 5}));
  BytesReader reader(stored.bytes(), 10);
  storage_.Load(reader);
  EXPECT_EQ(reader.Left(), 0u);
  EXPECT_EQ(storage_.WeightScale(), 4.0f);  // the last group's copy stays
  EXPECT_EQ(storage_.Exponent(1, 0, 0), 7);
  EXPECT_EQ(storage_.Exponent(0, 0, 1), 0);
  EXPECT_EQ(RowOf(storage_, 0, 0, 0), (std::vector<uint16_t>{0, 0, 0}));
  const StorageLockRecord* record = storage_.LockRecord(0, 1);
  EXPECT_EQ(std::vector<uint8_t>(record->mask, record->mask + 5), (std::vector<uint8_t>{0, 0, 0, 0, 1}));
  EXPECT_EQ(storage_.LockRecord(1, 0)->flags, 1u);
  // The loaded scale weighs later accumulations (exponent 7: 128 units per entry).
  Accumulate(1, 0, 64.0f, std::vector<float>(9, 1));
  EXPECT_EQ(RowOf(storage_, 1, 0, 0), std::vector<uint16_t>(9, 2));

  ExpectEveryTruncationFails(stored.bytes(), 10, [&] {
    auto storage = std::make_unique<RiverStorage16>(&layout_);
    storage->Allocate();
    return storage;
  });
  // Formats 0 and 1 are read; a later format is refused.
  for (uint8_t format : {uint8_t{0}, uint8_t{2}}) {
    std::vector<uint8_t> bytes = stored.bytes();
    bytes[4 + 4 + 2 + 2 + 4 + 4] = format;
    RiverStorage16 storage(&layout_);
    ASSERT_TRUE(storage.Allocate());
    BytesReader other(bytes, 10);
    if (format <= RiverStorage16::kFormatValue) {
      EXPECT_NO_THROW(storage.Load(other));
    } else {
      ExpectLoadRefused(storage, other, "format 2");
    }
  }
}

}  // namespace
