#include "storage/adaptive_river_storage.h"

#include <gtest/gtest.h>

#include <latch>
#include <thread>
#include <vector>

#include "storage/storage_test_support.h"

namespace {

// Two actions; turn 0 has rivers of 3 and 9 hands, turn 1 one river of 9.
class AdaptiveRiverStorageTest : public ::testing::Test {
 protected:
  AdaptiveRiverStorageTest() : layout_(BuildRiverLayout(2, {{3, 9}, {9}})), storage_(&layout_) {}
  void SetUp() override { ASSERT_TRUE(storage_.Allocate()); }

  void Accumulate(int32_t turn, int32_t river, float weight, const std::vector<float>& a,
                  const std::vector<float>& b) {
    HandArray reach[2] = {ArrayOf(a), ArrayOf(b)};
    storage_.AccumulateStrategy(turn, river, reach, weight);
  }

  RiverLayout layout_;
  AdaptiveRiverStorage storage_;
};

TEST_F(AdaptiveRiverStorageTest, AGroupWidensWhenABlocksWeightPassesTheNarrowLimit) {
  Accumulate(0, 0, 40000.0f, {1, 1, 0.5f}, {0, 0.25f, 2.0f});
  EXPECT_FALSE(storage_.IsWide(0));
  EXPECT_EQ(storage_.RowWeightSum(0, 0), 40000.0f);
  // Narrow entries saturate: 2 x 40000 is beyond 65535.
  EXPECT_EQ(storage_.Entries(0, 0, 1), (std::vector<int32_t>{0, 10000, 65535}));
  Accumulate(0, 0, 40000.0f, {1, 1, 0.5f}, {0, 0.25f, 2.0f});
  EXPECT_TRUE(storage_.IsWide(0));
  EXPECT_FALSE(storage_.IsWide(1));
  // Widened before the second values were added; other blocks of the group carried along.
  EXPECT_EQ(storage_.Entries(0, 0, 0), (std::vector<int32_t>{80000, 80000, 40000}));
  EXPECT_EQ(storage_.Entries(0, 0, 1), (std::vector<int32_t>{0, 20000, 65535 + 80000}));
  EXPECT_EQ(storage_.RowWeightSum(0, 0), 80000.0f);
  Accumulate(0, 0, 1e9f, {1, 0, 0}, {0, 0, 0});
  EXPECT_EQ(storage_.Entries(0, 0, 0), (std::vector<int32_t>{0xFFFFFF, 80000, 40000}));
  EXPECT_EQ(storage_.RowWeightSum(0, 0), 80000.0f);  // a wide group no longer counts weight
}

TEST_F(AdaptiveRiverStorageTest, SharesAreAlikeInBothWidthsAndEmptyHandsReadOneOverActions) {
  Accumulate(0, 1, 3.0f, std::vector<float>(9, 1), std::vector<float>(9, 0));
  Accumulate(0, 1, 1.0f, std::vector<float>(9, 0), std::vector<float>(9, 1));
  Accumulate(1, 0, 3.0f, std::vector<float>(9, 1), std::vector<float>(9, 0));
  Accumulate(1, 0, 1.0f, std::vector<float>(9, 0), std::vector<float>(9, 1));
  Accumulate(1, 0, 70000.0f, std::vector<float>(9, 0), std::vector<float>(9, 0));  // widens turn 1
  ASSERT_TRUE(storage_.IsWide(1));
  const float defaults[2] = {0.9f, 0.1f};
  for (int32_t turn : {0, 1}) {
    HandArray out[2];
    storage_.GetStrategy(out, turn, turn == 0 ? 1 : 0, defaults);
    for (float share : ValuesOf(out[0])) EXPECT_NEAR(share, 0.75f, 1e-6f) << turn;
    for (float share : ValuesOf(out[1])) EXPECT_NEAR(share, 0.25f, 1e-6f) << turn;
  }
  HandArray out[2];
  storage_.GetStrategy(out, 0, 0, defaults);
  EXPECT_EQ(ValuesOf(out[1]), std::vector<float>(3, 0.5f));  // 1 / actions, not the defaults
  storage_.GetStrategy(out, 0, 0, nullptr);
  EXPECT_EQ(ValuesOf(out[0]), std::vector<float>(3, 0.0f));
}

TEST_F(AdaptiveRiverStorageTest, SetRowQuantisesByTenThousandInEitherWidth) {
  storage_.SetRow(0, 0, 1, ArrayOf({0.25f, 1.0f, 7.0f}));
  EXPECT_EQ(storage_.Entries(0, 0, 1), (std::vector<int32_t>{2500, 10000, 70000 & 0xFFFF}));
  Accumulate(1, 0, 70000.0f, std::vector<float>(9, 0), std::vector<float>(9, 0));
  storage_.SetRow(1, 0, 0, ArrayOf(std::vector<float>(9, 0.5f)));
  EXPECT_EQ(storage_.Entries(1, 0, 0), std::vector<int32_t>(9, 5000));
}

TEST_F(AdaptiveRiverStorageTest, LoadReadsWidthsAndBlockCodedRows) {
  // Lock records of the three blocks, format 1; turn 0 narrow with its four rows (byte count
  // 0: zeros), turn 1 wide, its rows widened from the 16-bit code.
  StoredBytes good;
  good.Flags(0).MaskRuns(2, 9, {8, 1}).Flags(1).Put<uint8_t>(1);
  good.Put<uint8_t>(0).Put<int16_t>(4).PutAll<uint8_t>({1, 1, 2, 3}).Put<int16_t>(0);
  good.Put<int16_t>(11).PutAll<uint8_t>({1, 9, 9, 9, 9, 9, 9, 9, 9, 1, 1}).Put<int16_t>(0);
  good.Put<uint8_t>(1).Put<int16_t>(0).Put<int16_t>(20);
  good.PutAll<uint8_t>({3, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 0, 1, 3, 0xE8, 3});
  AdaptiveRiverStorage loaded(&layout_);
  BytesReader goodReader(good.bytes());
  loaded.Load(goodReader);
  EXPECT_EQ(goodReader.Left(), 0u);
  EXPECT_FALSE(loaded.IsWide(0));
  EXPECT_TRUE(loaded.IsWide(1));
  EXPECT_EQ(loaded.Entries(0, 0, 0), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(loaded.Entries(0, 1, 0), (std::vector<int32_t>{9, 9, 9, 9, 9, 9, 9, 9, 1}));
  EXPECT_EQ(loaded.Entries(1, 0, 1), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 256, 1000}));
  EXPECT_EQ(loaded.Entries(1, 0, 0), std::vector<int32_t>(9, 0));
  EXPECT_EQ(loaded.LockRecord(0, 1)->mask[8], 1);
  ExpectEveryTruncationFails(good.bytes(), -1,
                             [&] { return std::make_unique<AdaptiveRiverStorage>(&layout_); });
  // A byte count too small for the row's code is damaged data.
  std::vector<uint8_t> damaged = good.bytes();
  damaged[damaged.size() - 22] = 14;
  AdaptiveRiverStorage refused(&layout_);
  BytesReader damagedReader(damaged);
  ExpectLoadRefused(refused, damagedReader, "a short code");

  // Formats 0 and 1 are read; 2 is refused.
  for (uint8_t format : {uint8_t{0}, uint8_t{2}}) {
    std::vector<uint8_t> bytes = good.bytes();
    bytes[4 + 4 + 2 + 2 + 4 + 4] = format;
    AdaptiveRiverStorage other(&layout_);
    BytesReader otherReader(bytes);
    if (format == 0) {
      EXPECT_NO_THROW(other.Load(otherReader));
    } else {
      ExpectLoadRefused(other, otherReader, "format 2");
    }
  }
}

// Split solving runs the river tasks of one turn side by side, each accumulating its own block
// of the turn's group. The group widens once while they run and no task's weight is lost.
TEST(AdaptiveRiverStorageThreadsTest, AGroupWidensOnceWhileSolvingTheRiversOfItsTurn) {
  constexpr int kRivers = 8;
  constexpr int32_t kHands = 200;
  constexpr int kCalls = 100;
  const RiverLayout layout = BuildRiverLayout(2, {std::vector<int32_t>(kRivers, kHands)});
  AdaptiveRiverStorage storage(&layout);
  ASSERT_TRUE(storage.Allocate());
  std::latch start(kRivers);
  std::vector<std::thread> tasks;
  for (int32_t river = 0; river < kRivers; ++river) {
    tasks.emplace_back([&, river] {
      HandArray reach[2] = {ArrayOf(std::vector<float>(kHands, 1.0f)),
                            ArrayOf(std::vector<float>(kHands, 0.5f))};
      start.arrive_and_wait();
      // 1000 a call: each block passes the narrow limit at its 66th call, before any entry
      // could saturate at 65535.
      for (int call = 0; call < kCalls; ++call) storage.AccumulateStrategy(0, river, reach, 1000.0f);
    });
  }
  for (std::thread& task : tasks) task.join();
  EXPECT_TRUE(storage.IsWide(0));
  for (int32_t river = 0; river < kRivers; ++river) {
    EXPECT_EQ(storage.Entries(0, river, 0), std::vector<int32_t>(kHands, kCalls * 1000)) << river;
    EXPECT_EQ(storage.Entries(0, river, 1), std::vector<int32_t>(kHands, kCalls * 500)) << river;
  }
}

}  // namespace
