#include "storage/short_river_storage.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "storage_test_support.h"

namespace {

// The settings these tests change, restored afterwards.
class ShortRiverStorageTest : public ::testing::Test {
 protected:
  void TearDown() override {
    gWalkAdaptivePrecision = 1;
    gWalkPrecisionExponent = 0.0;
    gSolverSettings.prefetch_mode = 2;
    gCompletedIterations = 0;
  }
  // One turn with rivers of 5 and 9 hands.
  const RiverLayout layout2_ = BuildRiverLayout(2, {{5, 9}});
};

TEST_F(ShortRiverStorageTest, EmptyRowsReadTheDefaultsAndSplitTheReachByThem) {
  ShortRiverStorage storage(&layout2_);
  ASSERT_TRUE(storage.Allocate());
  const float defaults[2] = {0.9f, 0.1f};
  std::vector<HandArray> out(2);
  storage.GetStrategy(out.data(), 0, 1, defaults);
  EXPECT_EQ(ValuesOf(out[0]), std::vector<float>(9, 0.9f));
  EXPECT_EQ(ValuesOf(out[1]), std::vector<float>(9, 1.0f - 0.9f));  // two actions: 1 - share 0

  HandArray reach = ArrayOf({1, 2, 3, 4, 5, 6, 7, 8, 10});
  ASSERT_TRUE(storage.GetStrategyTimesReach(out.data(), reach, 0, 1, defaults));
  for (int h = 0; h < 9; ++h) {
    EXPECT_FLOAT_EQ(out[0].data[h], reach.data[h] * 0.9f) << h;
    EXPECT_FLOAT_EQ(out[1].data[h], reach.data[h] * (1.0f - 0.9f)) << h;
  }
}

TEST_F(ShortRiverStorageTest, ReachSplitReleasesOutputsWithoutValue) {
  const RiverLayout layout3 = BuildRiverLayout(3, {{9}});
  ShortRiverStorage storage(&layout3);
  ASSERT_TRUE(storage.Allocate());
  const float defaults[3] = {0.5f, 0.3f, 0.2f};
  storage.SetRow(0, 0, 0, ArrayOf(std::vector<float>(9, 3)));
  storage.SetRow(0, 0, 2, ArrayOf(std::vector<float>(9, 1)));
  std::vector<HandArray> out(3);
  HandArray reach = ArrayOf(std::vector<float>(9, 2.0f));
  ASSERT_TRUE(storage.GetStrategyTimesReach(out.data(), reach, 0, 0, defaults));
  EXPECT_EQ(out[1].data, nullptr);  // action 1 has no regret: every product is 0
  EXPECT_EQ(out[1].count, 9);
  for (int h = 0; h < 9; ++h) {
    EXPECT_NEAR(out[0].data[h], 1.5f, 1e-6f);
    EXPECT_NEAR(out[2].data[h], 0.5f, 1e-6f);
  }
  // Lazy zero reach: every output released, counts kept.
  HandArray none;
  none.count = 9;
  ASSERT_TRUE(storage.GetStrategyTimesReach(out.data(), none, 0, 0, defaults));
  for (const HandArray& a : out) {
    EXPECT_EQ(a.data, nullptr);
    EXPECT_EQ(a.count, 9);
  }
  // Without a buffer there is nothing to split: the caller reads the defaults itself.
  ShortRiverStorage unallocated(&layout3);
  EXPECT_FALSE(unallocated.GetStrategyTimesReach(out.data(), reach, 0, 0, defaults));
  // Other action counts are left to GetStrategy.
  const RiverLayout layout4 = BuildRiverLayout(4, {{9}});
  ShortRiverStorage four(&layout4);
  ASSERT_TRUE(four.Allocate());
  std::vector<HandArray> out4(4);
  EXPECT_FALSE(four.GetStrategyTimesReach(out4.data(), reach, 0, 0, defaults));
}

TEST_F(ShortRiverStorageTest, SetRowTruncatesSaturatesAndSharesUseEveryActionCount) {
  const RiverLayout layout4 = BuildRiverLayout(4, {{9}});
  ShortRiverStorage storage(&layout4);
  ASSERT_TRUE(storage.Allocate());
  storage.SetRow(0, 0, 0, ArrayOf(std::vector<float>(9, 2.9f)));
  // Beyond 16 bits a row saturates instead of wrapping to 0; below 0 it stays 0.
  storage.SetRow(0, 0, 1, ArrayOf(std::vector<float>(9, 65536.0f)));
  storage.SetRow(0, 0, 2, ArrayOf(std::vector<float>(9, 6.0f)));
  storage.SetRow(0, 0, 3, ArrayOf(std::vector<float>(9, -5.0f)));
  EXPECT_EQ(RowOf(storage, 0, 0, 0), std::vector<uint16_t>(9, 2));
  EXPECT_EQ(RowOf(storage, 0, 0, 1), std::vector<uint16_t>(9, 65535));
  EXPECT_EQ(RowOf(storage, 0, 0, 3), std::vector<uint16_t>(9, 0));
  const float defaults[4] = {0.25f, 0.25f, 0.25f, 0.25f};
  std::vector<HandArray> out(4);
  storage.GetStrategy(out.data(), 0, 0, defaults);
  const float expected[4] = {2.0f / 65543, 65535.0f / 65543, 6.0f / 65543, 0.0f};
  for (int a = 0; a < 4; ++a) {
    for (float share : ValuesOf(out[a])) EXPECT_NEAR(share, expected[a], 1e-6f) << a;
  }
}

TEST_F(ShortRiverStorageTest, RescaleLiftsSmallBlocksAndHalvesLargeOnes) {
  struct Case {
    const char* what;
    double precision;
    float startScale;  // the block's scale before its entries are set
    uint16_t largest;
    uint16_t other;
    uint16_t largestAfter;
    uint16_t otherAfter;
    float scaleAfter;
  } cases[] = {
      {"300 below 1024: times 4", 0, 1, 300, 7, 1200, 28, 4},
      {"256 below 1024: times 4, not 8", 0, 1, 256, 1, 1024, 4, 4},
      {"512 below 1024: times 2", 0, 1, 512, 3, 1024, 6, 2},
      {"100 below 1024: at most times 8", 0, 1, 100, 2, 800, 16, 8},
      {"a block scaled past 32 is left alone", 0, 40, 300, 7, 300, 7, 40},
      {"a block scaled to 32 is still lifted", 0, 32, 300, 7, 1200, 28, 128},
      {"precision -2 aims at 256", -2, 1, 200, 5, 400, 10, 2},
      {"precision 2 aims at 4096", 2, 1, 1024, 5, 4096, 20, 4},
      {"60001 is halved, truncating", 0, 1, 60001, 3, 30000, 1, 0.5f},
      {"60000 is kept", 0, 1, 60000, 3, 60000, 3, 1},
      {"1024 is kept", 0, 1, 1024, 3, 1024, 3, 1},
  };
  for (const Case& c : cases) {
    gWalkPrecisionExponent = c.precision;
    ShortRiverStorage storage(&layout2_);
    ASSERT_TRUE(storage.Allocate());
    if (c.startScale != 1) storage.ScaleShortRow(0, 1, c.startScale);  // rows still zero
    std::vector<float> values(9, float(c.other));
    values[4] = c.largest;
    storage.SetRow(0, 1, 1, ArrayOf(values));
    storage.RescaleShortRow(0, 1);
    const std::vector<uint16_t> row = RowOf(storage, 0, 1, 1);
    EXPECT_EQ(row[4], c.largestAfter) << c.what;
    EXPECT_EQ(row[0], c.otherAfter) << c.what;
    EXPECT_EQ(storage.RowScale(0, 1), c.scaleAfter) << c.what;
    EXPECT_EQ(RowOf(storage, 0, 1, 0), std::vector<uint16_t>(9, 0)) << c.what;
    EXPECT_EQ(storage.RowScale(0, 0), 1.0f) << c.what;
  }
  // Combo-locked hands neither count toward the largest entry nor move: hand 4 (60001, locked)
  // does not make the block halve, hand 2 (7, locked) keeps its odd entry when the block is
  // lifted, and the free hands scale as without a lock.
  {
    gWalkPrecisionExponent = 0;
    ShortRiverStorage storage(&layout2_);
    ASSERT_TRUE(storage.Allocate());
    std::vector<float> values(9, 300.0f);
    values[4] = 60001.0f;
    values[2] = 7.0f;
    storage.SetRow(0, 1, 1, ArrayOf(values));
    StorageLockRecord& lock = *storage.LockRecord(0, 1);
    lock.flags = StorageLockRecord::kComboLocked;
    lock.maskLength = 9;
    lock.mask = new uint8_t[9]{0, 0, 1, 0, 1, 0, 0, 0, 0};
    storage.RescaleShortRow(0, 1);
    const std::vector<uint16_t> row = RowOf(storage, 0, 1, 1);
    EXPECT_EQ(row[4], 60001);
    EXPECT_EQ(row[2], 7);
    EXPECT_EQ(row[0], 1200);
    EXPECT_EQ(storage.RowScale(0, 1), 4.0f);
  }
  // An empty block is not rescaled.
  ShortRiverStorage empty(&layout2_);
  ASSERT_TRUE(empty.Allocate());
  empty.RescaleShortRow(0, 0);
  EXPECT_EQ(empty.RowScale(0, 0), 1.0f);
}

TEST_F(ShortRiverStorageTest, UpdatesUseTheRowScaleAndRescaleOnEveryTenthIteration) {
  // Scale 16 (step factor 8, threshold 1/16): entry 100 with d = 20 steps by trunc(75.66).
  struct Case {
    const char* what;
    uint8_t adaptive;
    int32_t iterations;
    uint16_t after;
    float scaleAfter;
  } cases[] = {
      {"adaptive precision off: the solver's scale, no rescale", 0, 10, 175, 2},
      {"adaptive on between rescales: scale times the row scale", 1, 11, 100 + 127, 2},
      {"adaptive on at iteration 10: then rescaled", 1, 10, (100 + 127) * 8, 16},
  };
  for (const Case& c : cases) {
    gWalkAdaptivePrecision = c.adaptive;
    gCompletedIterations = c.iterations;
    ShortRiverStorage storage(&layout2_);
    ASSERT_TRUE(storage.Allocate());
    storage.ScaleShortRow(0, 0, 2.0f);  // row scale 2
    storage.SetRow(0, 0, 0, ArrayOf({100, 100, 100, 100, 100}));
    HandArray node = ArrayOf({0, 0, 0, 0, 0});
    HandArray values[2];
    values[0] = ArrayOf({20, 20, 20, 20, 20});
    values[1].count = 5;
    storage.UpdateRegrets(0, 0, node, values, nullptr, 16.0);
    EXPECT_EQ(RowOf(storage, 0, 0, 0)[4], c.after) << c.what;
    EXPECT_EQ(storage.RowScale(0, 0), c.scaleAfter) << c.what;
  }
}

// The fused update gives the regrets and node value of the separate path (strategy read,
// node value, UpdateRegrets) and refuses what it cannot do without touching the block.
TEST_F(ShortRiverStorageTest, FusedUpdateMatchesTheSeparateStepsAndRefusesWhatItCannotDo) {
  gWalkAdaptivePrecision = 0;
  const float defaults[2] = {0.9f, 0.1f};
  const std::vector<int16_t> groups = {2, 3, 4};
  ShortRiverStorage fused(&layout2_), separate(&layout2_);
  ASSERT_TRUE(fused.Allocate());
  ASSERT_TRUE(separate.Allocate());
  for (ShortRiverStorage* s : {&fused, &separate}) {
    s->SetRow(0, 1, 0, ArrayOf({30, 0, 5, 0, 12, 400, 0, 9, 1}));
    s->SetRow(0, 1, 1, ArrayOf({10, 0, 0, 7, 12, 3, 0, 2, 1}));
  }
  HandArray values[2];
  values[0] = ArrayOf({4, 20, 1, -3, 2, 8, 0.5f, -1, 6});
  values[1] = ArrayOf({12, 0, 9, 3, -2, 1, 0.25f, 4, 6});
  HandArray node;
  ASSERT_TRUE(fused.UpdateRegretsFused(0, 1, node, values, &groups, 16.0, defaults));

  std::vector<HandArray> strategy(2);
  separate.GetStrategy(strategy.data(), 0, 1, defaults);
  HandArray expected = ArrayOf(std::vector<float>(9, 0.0f));
  for (int h = 0; h < 9; ++h) {
    expected.data[h] = strategy[0].data[h] * values[0].data[h] + strategy[1].data[h] * values[1].data[h];
  }
  separate.UpdateRegrets(0, 1, expected, values, &groups, 16.0);
  ASSERT_EQ(node.count, 9);
  for (int h = 0; h < 9; ++h) EXPECT_NEAR(node.data[h], expected.data[h], 1e-5f) << h;
  for (int a = 0; a < 2; ++a) {
    const auto got = RowOf(fused, 0, 1, a);
    const auto want = RowOf(separate, 0, 1, a);
    for (int h = 0; h < 9; ++h) EXPECT_LE(std::abs(got[h] - want[h]), 1) << a << " " << h;
  }

  // No action values: node value lazy zero, nothing stepped.
  const auto before = RowOf(fused, 0, 1, 0);
  HandArray none[2];
  none[0].count = none[1].count = 9;
  ASSERT_TRUE(fused.UpdateRegretsFused(0, 1, node, none, nullptr, 16.0, defaults));
  EXPECT_EQ(node.data, nullptr);
  EXPECT_EQ(node.count, 9);
  EXPECT_EQ(RowOf(fused, 0, 1, 0), before);
  // Some action values missing, a per-hand lock mask, four actions: refused, unchanged.
  HandArray partial[2];
  partial[0] = ArrayOf(std::vector<float>(9, 1));
  partial[1].count = 9;
  EXPECT_FALSE(fused.UpdateRegretsFused(0, 1, node, partial, nullptr, 16.0, defaults));
  StorageLockRecord* lock = fused.LockRecord(0, 1);
  lock->mask = new uint8_t[9]();
  lock->maskLength = 9;
  lock->flags |= StorageLockRecord::kComboLocked;
  EXPECT_FALSE(fused.UpdateRegretsFused(0, 1, node, values, nullptr, 16.0, defaults));
  EXPECT_EQ(RowOf(fused, 0, 1, 0), before);
  const RiverLayout layout4 = BuildRiverLayout(4, {{9}});
  ShortRiverStorage four(&layout4);
  ASSERT_TRUE(four.Allocate());
  std::vector<HandArray> values4;
  for (int a = 0; a < 4; ++a) values4.push_back(ArrayOf(std::vector<float>(9, 1)));
  const float defaults4[4] = {0.9f, 0.1f / 3, 0.1f / 3, 0.1f / 3};
  EXPECT_FALSE(four.UpdateRegretsFused(0, 0, node, values4.data(), nullptr, 16.0, defaults4));
}

// Scales left by a rescale or a load describe entries that a new allocation or load replaces.
TEST_F(ShortRiverStorageTest, ReallocationAndOlderLoadsStartFromScaleOne) {
  const RiverLayout layout = BuildRiverLayout(2, {{5}});
  ShortRiverStorage storage(&layout);
  auto rescaled = [&] {
    ASSERT_TRUE(storage.Allocate());
    storage.SetRow(0, 0, 0, ArrayOf({300, 1, 1, 1, 1}));
    storage.RescaleShortRow(0, 0);
    ASSERT_EQ(storage.RowScale(0, 0), 4.0f);
  };
  rescaled();
  ASSERT_TRUE(storage.Allocate());
  EXPECT_EQ(storage.RowScale(0, 0), 1.0f);

  StoredBytes v9;
  v9.Flags(0).PutAll<int16_t>({0, 0}).Put(2.0f);
  BytesReader reader9(v9.bytes(), 9);
  storage.Load(reader9);
  ASSERT_EQ(storage.RowScale(0, 0), 2.0f);
  ASSERT_TRUE(storage.Allocate());
  EXPECT_EQ(storage.RowScale(0, 0), 1.0f);

  // A file without scales after a rescale: its rows are not scaled.
  rescaled();
  StoredBytes v8;
  v8.Flags(0).PutAll<int16_t>({0, 0});
  BytesReader reader8(v8.bytes(), 8);
  storage.Load(reader8);
  EXPECT_EQ(storage.RowScale(0, 0), 1.0f);
}

TEST_F(ShortRiverStorageTest, LoadReadsRowsByFormatVersionAndScalesFromVersionNine) {
  // One turn, rivers of 2 and 3 hands, 2 actions.
  const RiverLayout layout = BuildRiverLayout(2, {{2, 3}});
  auto fresh = [&] {
    auto storage = std::make_unique<ShortRiverStorage>(&layout);
    storage->Allocate();
    return storage;
  };
  StoredBytes raw;  // before version 4: raw 16-bit entries
  raw.Flags(0).Flags(1).PutAll<uint16_t>({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  {
    auto storage = fresh();
    BytesReader reader(raw.bytes(), 3);
    storage->Load(reader);
    EXPECT_EQ(reader.Left(), 0u);
    EXPECT_EQ(RowOf(*storage, 0, 1, 1), (std::vector<uint16_t>{8, 9, 10}));
    EXPECT_EQ(storage->LockRecord(0, 1)->flags, 1u);
    EXPECT_EQ(storage->RowScale(0, 1), 1.0f);
  }
  // From version 4 rows are block coded: a byte count, then the code (0 bytes: zeros).
  StoredBytes coded;
  coded.Flags(0).Flags(0).PutAll<int16_t>({0, 5}).PutAll<uint8_t>({3, 44, 1, 5, 0});
  coded.Put<int16_t>(4).PutAll<uint8_t>({1, 7, 8, 9}).Put<int16_t>(0);
  StoredBytes scaled = coded;
  scaled.PutAll<float>({2.0f, 0.5f});
  {
    auto storage = fresh();
    storage->SetRow(0, 0, 0, ArrayOf({5, 5}));
    BytesReader reader(coded.bytes(), 8);
    storage->Load(reader);
    EXPECT_EQ(reader.Left(), 0u);
    EXPECT_EQ(RowOf(*storage, 0, 0, 0), (std::vector<uint16_t>{0, 0}));
    EXPECT_EQ(RowOf(*storage, 0, 0, 1), (std::vector<uint16_t>{300, 5}));
    EXPECT_EQ(RowOf(*storage, 0, 1, 0), (std::vector<uint16_t>{7, 8, 9}));
    EXPECT_EQ(storage->RowScale(0, 0), 1.0f);
  }
  {
    auto storage = fresh();
    BytesReader reader(scaled.bytes(), 9);
    storage->Load(reader);
    EXPECT_EQ(reader.Left(), 0u);
    EXPECT_EQ(storage->RowScale(0, 0), 2.0f);
    EXPECT_EQ(storage->RowScale(0, 1), 0.5f);
  }
  ExpectEveryTruncationFails(raw.bytes(), 3, fresh);
  ExpectEveryTruncationFails(scaled.bytes(), 9, fresh);
  // Byte counts beyond a row's largest coding, negative ones, and codes that do not hold the
  // row's values are refused as incompatible data.
  for (int16_t count : {int16_t{4097}, int16_t{-1}, int16_t{3}}) {
    StoredBytes bad;
    bad.Flags(0).Flags(0).Put(count).Put<uint8_t>(0).Put<uint8_t>(0).Put<uint8_t>(0);
    auto storage = fresh();
    BytesReader reader(bad.bytes(), 10);
    ExpectLoadRefused(*storage, reader, std::to_string(count));
  }
}

}  // namespace
