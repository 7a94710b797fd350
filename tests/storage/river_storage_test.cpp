/*
 * Checks the float river storage, which keeps one row per action for each block of hands, one
 * block per river of a turn. A turn's rows are zeroed on its first touch by SetRow or GetStrategy,
 * tracked by ready bits that concurrent writers must not lose, and Allocate clears those bits
 * again. The tests cover entry counts, shares that fall back to defaults, regret updates and
 * accumulation that spare locked hands, a one-pass update compared bit for bit with the separate
 * steps, the cases where one-pass calls decline, and loading of lock records and raw rows.
 */
#include "storage/river_storage.h"

#include <gtest/gtest.h>

#include <latch>
#include <memory>
#include <thread>
#include <vector>

#include "storage_test_support.h"

// The expected node values round every product before adding it, as the storage does.
#pragma GCC optimize("fp-contract=off")

namespace {

// Two turns of one river each: blocks of 5 and 9 hands.
RiverLayout TwoTurnLayout(int32_t actions) { return BuildRiverLayout(actions, {{5}, {9}}); }

TEST(RiverStorageTest, EntriesCountHandsWhileTheBufferHoldsPaddedRows) {
  const RiverLayout layout = TwoTurnLayout(3);
  RiverStorage storage(&layout);
  // With 3 actions the count is (5 + 9) * 3 = 42 for either argument, while the padded buffer
  // holds 60, 20 floats per action across both blocks.
  EXPECT_EQ(storage.EntryCount(-1), 42);
  EXPECT_EQ(storage.EntryCount(1), 42);
  EXPECT_EQ(layout.paddedEntries, 60);
  EXPECT_EQ(storage.HandCount(1, 0), 9);
}

TEST(RiverStorageTest, TurnsAreZeroedOnTheirFirstTouchOnly) {
  const RiverLayout layout = TwoTurnLayout(2);
  RiverStorage storage(&layout);
  const float defaults[2] = {0.3f, 0.7f};
  std::vector<HandArray> out(2);
  // Without memory every read is the defaults.
  storage.GetStrategy(out.data(), 1, 0, defaults);
  EXPECT_EQ(ValuesOf(out[1]), std::vector<float>(9, 0.7f));

  // Allocation readies no turn; the first SetRow readies turn 0 only.
  ASSERT_TRUE(storage.Allocate());
  EXPECT_FALSE(storage.IsTurnReady(0));
  storage.SetRow(0, 0, 0, ArrayOf({1, 2, 3, 4, 5}));
  EXPECT_TRUE(storage.IsTurnReady(0));
  EXPECT_FALSE(storage.IsTurnReady(1));
  // Reading turn 1 zeroes it first, so its all-zero rows yield the default shares; turn 0's
  // untouched action 1 row is zero from its own first touch.
  storage.GetStrategy(out.data(), 1, 0, defaults);
  EXPECT_EQ(ValuesOf(out[0]), std::vector<float>(9, 0.3f));
  EXPECT_EQ(RowOf(storage, 1, 0, 0), std::vector<float>(9, 0.0f));
  EXPECT_EQ(RowOf(storage, 0, 0, 0), (std::vector<float>{1, 2, 3, 4, 5}));
  EXPECT_EQ(RowOf(storage, 0, 0, 1), std::vector<float>(5, 0.0f));

  // A second allocation starts over instead of keeping (or leaking) the first buffer.
  ASSERT_TRUE(storage.Allocate());
  EXPECT_FALSE(storage.IsTurnReady(0));
  // Reallocation cleared the bits, so this touch zeroes turn 0 again and the row written earlier
  // is gone.
  storage.GetStrategy(out.data(), 0, 0, defaults);
  EXPECT_EQ(RowOf(storage, 0, 0, 0), std::vector<float>(5, 0.0f));
}

TEST(RiverStorageTest, TurnsMadeReadyAtOnceKeepEveryBit) {
  // 64 turns share one word of ready bits; each thread writes its own turn's row at the same
  // moment. A lost bit would make the next touch zero that turn again.
  std::vector<std::vector<int32_t>> hands(64, std::vector<int32_t>{3});
  // 64 turns of one 3-hand river and one action, so all their ready bits share one word.
  const RiverLayout layout = BuildRiverLayout(1, hands);
  // Twenty fresh rounds give a lost bit more chances to show.
  for (int round = 0; round < 20; ++round) {
    RiverStorage storage(&layout);
    ASSERT_TRUE(storage.Allocate());
    std::vector<std::thread> threads;
    for (int32_t t = 0; t < 64; ++t) {
      threads.emplace_back([&storage, t] {
        HandArray values = ArrayOf({float(t), float(t), float(t)});
        storage.SetRow(t, 0, 0, values);
      });
    }
    for (auto& thread : threads) thread.join();
    const float defaults[1] = {0};
    for (int32_t t = 0; t < 64; ++t) {
      std::vector<HandArray> out(1);
      // This read zeroes any turn whose ready bit was lost, and the row check would then see zeros
      // instead of t.
      storage.GetStrategy(out.data(), t, 0, defaults);
      ASSERT_EQ(RowOf(storage, t, 0, 0), std::vector<float>(3, float(t))) << "turn " << t;
    }
  }
}

TEST(RiverStorageTest, RiversOfOneTurnWrittenAtOnceAreZeroedOnlyOnce) {
  // The river tasks of a turn-rooted tree share one turn and run in parallel: each writes its
  // own river's row on the turn's first touch. A second zeroing would wipe an earlier row.
  constexpr int32_t kRivers = 44;
  constexpr int32_t kHands = 1000;
  std::vector<std::vector<int32_t>> hands(1, std::vector<int32_t>(kRivers, kHands));
  const RiverLayout layout = BuildRiverLayout(3, hands);
  for (int round = 0; round < 20; ++round) {
    RiverStorage storage(&layout);
    ASSERT_TRUE(storage.Allocate());
    // The latch holds every thread until all 44 arrive, so their first touches of the turn overlap
    // as closely as possible.
    std::latch start(kRivers);
    std::vector<std::thread> threads;
    for (int32_t r = 0; r < kRivers; ++r) {
      threads.emplace_back([&storage, &start, r] {
        HandArray values;
        values.Resize(kHands, /*usePool=*/false);
        std::fill_n(values.data, kHands, float(r + 1));
        start.arrive_and_wait();
        storage.SetRow(0, r, 0, values);
      });
    }
    for (auto& thread : threads) thread.join();
    for (int32_t r = 0; r < kRivers; ++r) {
      ASSERT_EQ(RowOf(storage, 0, r, 0), std::vector<float>(kHands, float(r + 1))) << "river " << r;
    }
  }
}

TEST(RiverStorageTest, SharesByActionCount) {
  struct Case {
    std::vector<std::vector<float>> rows;  // one value per action, the same for all 9 hands
    std::vector<float> defaults;
    std::vector<float> shares;
  } cases[] = {
      {{{1}, {3}}, {0.5f, 0.5f}, {0.25f, 0.75f}},
      {{{0}, {0}}, {0.9f, 0.1f}, {0.9f, 0.1f}},
      {{{1}, {1}, {2}}, {0, 0, 1}, {0.25f, 0.25f, 0.5f}},
      {{{0}, {0}, {0}}, {0.2f, 0.3f, 0.5f}, {0.2f, 0.3f, 0.5f}},
      {{{1}, {0}, {2}, {1}}, {0, 0, 0, 1}, {0.25f, 0.0f, 0.5f, 0.25f}},
      {{{0}, {0}, {0}, {0}}, {0.1f, 0.2f, 0.3f, 0.4f}, {0.1f, 0.2f, 0.3f, 0.4f}},
  };
  // Each case builds a layout with one action per row and reads turn 1's nine hands; shares follow
  // the row values ({1, 3} gives 1/4 and 3/4), and all-zero rows fall back to the defaults, for 2,
  // 3 and 4 actions.
  for (const Case& c : cases) {
    const int32_t actions = static_cast<int32_t>(c.rows.size());
    const RiverLayout layout = TwoTurnLayout(actions);
    RiverStorage storage(&layout);
    ASSERT_TRUE(storage.Allocate());
    for (int32_t a = 0; a < actions; ++a)
      storage.SetRow(1, 0, a, ArrayOf(std::vector<float>(9, c.rows[a][0])));
    std::vector<HandArray> out(actions);
    storage.GetStrategy(out.data(), 1, 0, c.defaults.data());
    for (int32_t a = 0; a < actions; ++a) {
      ASSERT_EQ(out[a].count, 9);
      for (float share : ValuesOf(out[a])) EXPECT_NEAR(share, c.shares[a], 1e-6f) << actions << " actions";
    }
  }
}

TEST(RiverStorageTest, UpdatesAndAccumulationsTouchOnlyTheirBlockAndSpareMaskedHands) {
  // One turn with rivers of 5 and 9 hands; only hand 2 of the 9-hand block is locked.
  const RiverLayout layout = BuildRiverLayout(2, {{5, 9}});
  RiverStorage storage(&layout);
  ASSERT_TRUE(storage.Allocate());
  StorageLockRecord* record = storage.LockRecord(0, 1);
  record->flags = StorageLockRecord::kComboLocked;
  record->maskLength = 9;
  record->mask = new uint8_t[9]{0, 0, 1, 0, 0, 0, 0, 0, 0};
  HandArray node = ArrayOf(std::vector<float>(9, 0.0f));
  HandArray values[2];
  values[0] = ArrayOf(std::vector<float>(9, 16.0f));
  values[1].count = 9;  // lazy zero: d = -node = 0, no change
  // Action 0 gets a difference of 16 against node 0; action 1 is lazy zero.
  storage.UpdateRegrets(0, 1, node, values, nullptr, 1.0);
  storage.AccumulateStrategy(0, 1, values, 2.0f);
  // Unlocked hands end near 40 after both calls, locked hand 2 stays 0, and action 1's row and the
  // 5-hand block's rows stay zero.
  const std::vector<float> row = RowOf(storage, 0, 1, 0);
  for (int h = 0; h < 9; ++h) EXPECT_NEAR(row[h], h == 2 ? 0.0f : 40.0f, 1e-4f) << h;
  EXPECT_EQ(RowOf(storage, 0, 1, 1), std::vector<float>(9, 0.0f));
  EXPECT_EQ(RowOf(storage, 0, 0, 0), std::vector<float>(5, 0.0f));
}

// Regrets 0..3 per hand and action, values around 0: some hands take the defaults.
void FillRows(RiverStorage& storage, int32_t actions, int32_t hands) {
  for (int32_t a = 0; a < actions; ++a) {
    std::vector<float> row(hands);
    // Values cycle through 0, 0.75, 1.5 and 2.25; hand 1 of action 0 gets (3 % 4) * 0.75 = 2.25.
    for (int32_t h = 0; h < hands; ++h) row[h] = static_cast<float>((h * (a + 3) + a) % 4) * 0.75f;
    storage.SetRow(0, 0, a, ArrayOf(row));
  }
}

TEST(RiverStorageTest, OnePassUpdateMatchesStrategyNodeValueAndUpdate) {
  constexpr int32_t kHands = 21;  // two full vectors and a tail
  for (int32_t actions : {2, 3, 4}) {
    for (bool firstLazy : {false, true}) {
      const RiverLayout layout = BuildRiverLayout(actions, {{kHands}});
      RiverStorage fused(&layout), separate(&layout);
      ASSERT_TRUE(fused.Allocate());
      ASSERT_TRUE(separate.Allocate());
      FillRows(fused, actions, kHands);
      FillRows(separate, actions, kHands);
      std::vector<HandArray> values(actions);
      for (int32_t a = 0; a < actions; ++a) {
        std::vector<float> v(kHands);
        // Action values are integers -5..5, so products with shares take both signs.
        for (int32_t h = 0; h < kHands; ++h) v[h] = static_cast<float>((h * 7 + a * 5) % 11) - 5.0f;
        values[a] = ArrayOf(v);
      }
      // Releasing the first array makes action 0 lazy zero, so the fused pass must handle a
      // missing first term.
      if (firstLazy) values[0].Release();
      const std::vector<float> defaults(actions, 1.0f / static_cast<float>(actions));
      HandArray node;
      ASSERT_TRUE(fused.UpdateRegretsInOnePass(0, 0, node, values.data(), defaults.data()));
      std::vector<HandArray> shares(actions);
      separate.GetStrategy(shares.data(), 0, 0, defaults.data());
      // Lazy actions add nothing; the first action's product seeds the sum and later ones are
      // added in action order.
      std::vector<float> expected(kHands, 0.0f);
      for (int32_t a = 0; a < actions; ++a) {
        if (values[a].data == nullptr) continue;
        for (int32_t h = 0; h < kHands; ++h) {
          const float product = shares[a].data[h] * values[a].data[h];
          expected[h] = a == 0 ? product : expected[h] + product;
        }
      }
      // The separate path updates with the expected node value, so equal rows mean the fused pass
      // used the same shares and node value.
      separate.UpdateRegrets(0, 0, ArrayOf(expected), values.data(), nullptr, 1.0);
      EXPECT_EQ(ValuesOf(node), expected) << actions << " actions";
      for (int32_t a = 0; a < actions; ++a) EXPECT_EQ(RowOf(fused, 0, 0, a), RowOf(separate, 0, 0, a)) << a;
    }
  }
}

TEST(RiverStorageTest, OnePassStepsLeaveOddArraysToTheSeparateSteps) {
  const RiverLayout layout = BuildRiverLayout(2, {{9}});
  RiverStorage storage(&layout);
  const float defaults[2] = {0.5f, 0.5f};
  HandArray out[2];
  HandArray values[2];
  values[0] = ArrayOf(std::vector<float>(9, 1.0f));
  values[1] = ArrayOf(std::vector<float>(9, 2.0f));
  HandArray node;
  // Without a buffer.
  EXPECT_FALSE(storage.SplitReachInOnePass(out, ArrayOf(std::vector<float>(9, 1.0f)), 0, 0, defaults));
  EXPECT_FALSE(storage.UpdateRegretsInOnePass(0, 0, node, values, defaults));
  ASSERT_TRUE(storage.Allocate());
  // The interface's one-pass operations stay declined: only the 16-bit storage offers them.
  StorageInterface& asInterface = storage;
  EXPECT_FALSE(asInterface.GetStrategyTimesReach(out, ArrayOf(std::vector<float>(9, 1.0f)), 0, 0, defaults));
  EXPECT_FALSE(asInterface.UpdateRegretsFused(0, 0, node, values, nullptr, 1.0, defaults));
  HandArray lazyReach;
  lazyReach.count = 9;
  // A lazy reach with no data and an 8-hand reach for a 9-hand block are both declined.
  EXPECT_FALSE(storage.SplitReachInOnePass(out, lazyReach, 0, 0, defaults));
  EXPECT_FALSE(storage.SplitReachInOnePass(out, ArrayOf(std::vector<float>(8, 1.0f)), 0, 0, defaults));
  values[1] = ArrayOf(std::vector<float>(8, 2.0f));
  // Values of the wrong length decline the update as well.
  EXPECT_FALSE(storage.UpdateRegretsInOnePass(0, 0, node, values, defaults));
  // Every action lazy zero: the node value is lazy zero too and no regret moves.
  values[0].Release();
  values[1] = HandArray();
  values[1].count = 9;
  values[0].count = 9;
  ASSERT_TRUE(storage.UpdateRegretsInOnePass(0, 0, node, values, defaults));
  EXPECT_EQ(node.data, nullptr);
  EXPECT_EQ(node.count, 9);
  EXPECT_EQ(RowOf(storage, 0, 0, 0), std::vector<float>(9, 0.0f));
  // A reach with no positive entry for an action leaves that action lazy zero.
  storage.SetRow(0, 0, 0, ArrayOf(std::vector<float>(9, 1.0f)));
  std::vector<float> reach(9, 0.0f);
  reach[4] = 2.0f;
  ASSERT_TRUE(storage.SplitReachInOnePass(out, ArrayOf(reach), 0, 0, defaults));
  ASSERT_NE(out[0].data, nullptr);
  for (int h = 0; h < 9; ++h) EXPECT_NEAR(out[0].data[h], reach[h], 1e-6f) << h;
  EXPECT_EQ(out[1].data, nullptr);
  EXPECT_EQ(out[1].count, 9);
}

TEST(RiverStorageTest, LoadReadsRawFloatsForEveryFormatVersion) {
  const RiverLayout layout = BuildRiverLayout(2, {{2, 3}});
  StoredBytes stored;
  stored.Flags(0).MaskRuns(3, 3, {0, 1});
  // Raw float rows follow the lock records in block order: actions 0 and 1 of the 2-hand block,
  // then of the 3-hand block.
  stored.PutAll<float>({1, 2}).PutAll<float>({3, 4}).PutAll<float>({5, 6, 7}).PutAll<float>({8, 9, 10});
  // Versions 1, 4, 8 and 10 read the same bytes the same way.
  for (int32_t version : {1, 4, 8, 10}) {
    RiverStorage storage(&layout);
    ASSERT_TRUE(storage.Allocate());
    BytesReader reader(stored.bytes(), version);
    storage.Load(reader);
    // Left() of 0 means the load consumed exactly the stored bytes.
    EXPECT_EQ(reader.Left(), 0u);
    EXPECT_TRUE(storage.IsTurnReady(0));
    EXPECT_EQ(RowOf(storage, 0, 0, 1), (std::vector<float>{3, 4}));
    EXPECT_EQ(RowOf(storage, 0, 1, 0), (std::vector<float>{5, 6, 7}));
    EXPECT_EQ(RowOf(storage, 0, 1, 1), (std::vector<float>{8, 9, 10}));
    const StorageLockRecord* record = storage.LockRecord(0, 1);
    EXPECT_EQ(record->flags, 3u);
    EXPECT_EQ(std::vector<uint8_t>(record->mask, record->mask + 3), (std::vector<uint8_t>{1, 0, 0}));
  }
  // Every shorter prefix of the bytes must make Load fail on a freshly allocated storage.
  ExpectEveryTruncationFails(stored.bytes(), 10, [&] {
    auto storage = std::make_unique<RiverStorage>(&layout);
    storage->Allocate();
    return storage;
  });
  // A short read leaves the turn bits as they were.
  RiverStorage storage(&layout);
  ASSERT_TRUE(storage.Allocate());
  // Dropping the last byte makes Load throw, and the turn stays not ready afterward.
  BytesReader reader(std::vector<uint8_t>(stored.bytes().begin(), stored.bytes().end() - 1), 10);
  EXPECT_THROW(storage.Load(reader), std::runtime_error);
  EXPECT_FALSE(storage.IsTurnReady(0));
}

}  // namespace
