#include "storage/compressed_river_storage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <random>
#include <vector>

#include "codecs/codec_interface.h"
#include "model/board_tree.h"
#include "model/game_tree.h"
#include "shell/settings.h"
#include "storage/short_river_storage.h"
#include "storage/storage_factory.h"
#include "storage/storage_test_support.h"

namespace {

// Rows a stream saw: count, width and whether (and against what) a predictor was given.
class RecordingStream : public StorageStreamInterface {
 public:
  struct Row {
    int32_t count;
    bool wide;
    std::vector<int64_t> values;
    std::vector<int64_t> predictor;  // empty without one
  };
  void BeginWrite() override { rows.clear(); }
  void FinishWrite() override {}
  void AbandonWrite() override {}
  bool HasData() const override { return false; }
  void BeginRead() override {}
  void EndRead() override {}
  void WriteIntRow(const int32_t* values, const int32_t* predictor, int32_t count) override {
    Record(values, predictor, count, true);
  }
  void WriteShortRow(const uint16_t* values, const uint16_t* predictor, int32_t count) override {
    Record(values, predictor, count, false);
  }
  void ReadIntRow(int32_t*, const int32_t*, int32_t) override {}
  void ReadShortRow(uint16_t*, const uint16_t*, int32_t) override {}
  void Save(BinaryWriter&) const override {}
  void Load(BinaryReader&) override {}
  uint64_t Reserve() const override { return 0; }
  void RaiseReserve(uint64_t) override {}

  std::vector<Row> rows;

 private:
  template <typename T>
  void Record(const T* values, const T* predictor, int32_t count, bool wide) {
    Row row{count, wide, std::vector<int64_t>(values, values + count), {}};
    if (predictor != nullptr) row.predictor.assign(predictor, predictor + count);
    rows.push_back(row);
  }
};

// One turn of rivers with 5, 6 and 4 hands, one of 3: three actions.
class CompressedRiverStorageTest : public ::testing::Test {
 protected:
  CompressedRiverStorageTest() : layout_(BuildRiverLayout(3, {{5, 6, 4}, {3}})) {}
  void TearDown() override { gCompletedIterations = 0; }

  std::unique_ptr<CompressedRiverStorage> Regrets(int32_t mode = 1) {
    return std::make_unique<CompressedRiverStorage>(&layout_, true, false, mode);
  }
  std::unique_ptr<CompressedRiverStorage> Averages(bool exponents, int32_t mode = 1) {
    return std::make_unique<CompressedRiverStorage>(&layout_, false, exponents, mode);
  }
  // Fills every row of turn t of an open storage with distinct values.
  static void FillTurn(CompressedRiverStorage& s, int32_t t, float base) {
    for (int32_t r = 0; r < s.Layout().turns[t].riverCount; ++r) {
      for (int32_t a = 0; a < 3; ++a) {
        std::vector<float> values(s.HandCount(t, r));
        for (size_t h = 0; h < values.size(); ++h) values[h] = base + 100.0f * r + 10.0f * a + h;
        s.SetRow(t, r, a, ArrayOf(values));
      }
    }
  }
  static std::vector<int64_t> Row(const CompressedRiverStorage& s, int32_t t, int32_t r, int32_t a) {
    const int32_t n = s.HandCount(t, r);
    if (s.ShortRows()) return std::vector<int64_t>(s.ActionRow(t, r, a), s.ActionRow(t, r, a) + n);
    return std::vector<int64_t>(s.IntActionRow(t, r, a), s.IntActionRow(t, r, a) + n);
  }

  RiverLayout layout_;
};

TEST_F(CompressedRiverStorageTest, AGroupWithoutDataOpensAsZerosAndReadsTheDefaults) {
  auto storage = Regrets();
  EXPECT_TRUE(storage->Allocate());
  EXPECT_EQ(storage->EntryCount(-1), storage->EntryCount(0) + storage->EntryCount(1));
  EXPECT_EQ(storage->EntryCount(0), 3 * (5 + 6 + 4));
  StorageStreamInterface* stream = storage->OpenGroup(nullptr, 0, 45);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream, storage->GroupStream(0));
  EXPECT_FALSE(stream->HasData());
  EXPECT_EQ(Row(*storage, 0, 1, 2), std::vector<int64_t>(6, 0));
  HandArray out[3];
  const float defaults[3] = {0.5f, 0.3f, 0.2f};
  storage->GetStrategy(out, 0, 1, defaults);
  EXPECT_EQ(ValuesOf(out[1]), std::vector<float>(6, 0.3f));
  // Without write the buffer is freed and the shared stream given back unchanged.
  EXPECT_EQ(storage->CloseGroup(nullptr, 0, false), nullptr);
  EXPECT_FALSE(storage->IsGroupOpen(0));
  EXPECT_EQ(storage->CloseGroup(stream, 0, true), nullptr);  // not open
}

TEST_F(CompressedRiverStorageTest, APlayersNodesShareTheFirstNodesStream) {
  for (int32_t mode : {1, 2}) {
    auto a = Regrets(mode), b = Regrets(mode), c = Regrets(mode);
    StorageStreamInterface* stream = a->OpenGroup(nullptr, 0, 3 * 45);
    EXPECT_EQ(b->OpenGroup(stream, 0, 3 * 45), stream);
    EXPECT_EQ(c->OpenGroup(stream, 0, 3 * 45), stream);
    EXPECT_EQ(b->GroupStream(0), nullptr);
    FillTurn(*a, 0, 1);
    FillTurn(*b, 0, 2);
    FillTurn(*c, 0, 3);
    StorageStreamInterface* written = a->CloseGroup(nullptr, 0, true);
    EXPECT_EQ(written, stream);
    EXPECT_EQ(b->CloseGroup(written, 0, true), stream);
    EXPECT_EQ(c->CloseGroup(written, 0, true), stream);
    stream->FinishWrite();
    EXPECT_EQ(b->GroupStream(0), nullptr);

    StorageStreamInterface* read = a->OpenGroup(nullptr, 0, 3 * 45);
    b->OpenGroup(read, 0, 3 * 45);
    c->OpenGroup(read, 0, 3 * 45);
    read->EndRead();
    EXPECT_EQ(Row(*a, 0, 2, 1), (std::vector<int64_t>{211, 212, 213, 214}));
    EXPECT_EQ(Row(*b, 0, 0, 0), (std::vector<int64_t>{2, 3, 4, 5, 6}));
    EXPECT_EQ(Row(*c, 0, 1, 2), (std::vector<int64_t>{123, 124, 125, 126, 127, 128}));
    // Turn 1 is a group of its own: never written, it opens as zeros.
    a->OpenGroup(nullptr, 1, 9);
    EXPECT_EQ(Row(*a, 1, 0, 0), std::vector<int64_t>(3, 0));
    for (auto* s : {a.get(), b.get(), c.get()}) s->CloseGroup(nullptr, 0, false);
    a->CloseGroup(nullptr, 1, false);
  }
}

TEST_F(CompressedRiverStorageTest, RowsGoByActionThenRiverAgainstTheLargerPreviousRiver) {
  for (bool shortRows : {true, false}) {
    auto storage = shortRows ? Regrets() : Averages(false);
    storage->OpenGroup(nullptr, 0, 45);
    FillTurn(*storage, 0, 1);
    RecordingStream stream;
    stream.BeginWrite();
    EXPECT_EQ(storage->CloseGroup(&stream, 0, true), &stream);
    ASSERT_EQ(stream.rows.size(), 9u);
    const int32_t hands[3] = {5, 6, 4};
    for (int32_t a = 0; a < 3; ++a) {
      for (int32_t r = 0; r < 3; ++r) {
        const RecordingStream::Row& row = stream.rows[a * 3 + r];
        EXPECT_EQ(row.count, hands[r]);
        EXPECT_EQ(row.wide, !shortRows);
        EXPECT_EQ(row.values[0], 1 + 100 * r + 10 * a);
        // River 1 (6 hands) has no predictor: river 0 has fewer. River 2 (4) uses river 1.
        if (r == 2) {
          EXPECT_EQ(row.predictor[0], 1 + 100 + 10 * a) << a;
        } else {
          EXPECT_TRUE(row.predictor.empty()) << a << " " << r;
        }
      }
    }
  }
}

TEST_F(CompressedRiverStorageTest, SetRowTruncatesAndAccumulationFollowsTheRowKind) {
  auto regrets = Regrets();
  regrets->OpenGroup(nullptr, 1, 9);
  regrets->SetRow(1, 0, 0, ArrayOf({0.7f, 2.9f, 70000.0f}));
  // Truncated toward zero and held at 65535, as every 16-bit river row.
  EXPECT_EQ(Row(*regrets, 1, 0, 0), (std::vector<int64_t>{0, 2, 65535}));
  regrets->AccumulateStrategy(1, 0, nullptr, 1.0f);  // regret use: nothing
  regrets->CloseGroup(nullptr, 1, false);

  // Exponent rows accumulate up to 32767 without consulting the lock mask.
  auto exponents = Averages(true);
  exponents->OpenGroup(nullptr, 1, 9);
  exponents->LockRecord(1, 0)->mask = new uint8_t[3]{1, 1, 1};
  exponents->LockRecord(1, 0)->maskLength = 3;
  HandArray reach[3] = {ArrayOf({1, 2, 3}), ArrayOf({30000, 0, 0}), ArrayOf({0, 0, 0})};
  exponents->AccumulateStrategy(1, 0, reach, 0.0f);  // weight 0: nothing
  EXPECT_EQ(Row(*exponents, 1, 0, 0), std::vector<int64_t>(3, 0));
  exponents->AccumulateStrategy(1, 0, reach, 2.0f);
  EXPECT_EQ(Row(*exponents, 1, 0, 0), (std::vector<int64_t>{2, 4, 6}));
  EXPECT_EQ(Row(*exponents, 1, 0, 1), (std::vector<int64_t>{30000, 0, 0}));  // 60000 halved
  EXPECT_EQ(exponents->Exponent(1, 0, 1), 1);
  HandArray out[3];
  const float defaults[3] = {0.2f, 0.3f, 0.5f};
  exponents->GetStrategy(out, 1, 0, defaults);
  EXPECT_NEAR(out[0].data[0], 2.0f / 60002.0f, 1e-6f);
  EXPECT_EQ(out[2].data[2], 0.0f);
  exponents->SetRow(1, 0, 1, ArrayOf({3.7f, 0, 0}));
  EXPECT_EQ(exponents->Exponent(1, 0, 1), 0);
  exponents->CloseGroup(nullptr, 1, false);

  // Int rows of older files honour the mask and hold at 2^31 - 1.
  auto ints = Averages(false);
  ints->OpenGroup(nullptr, 1, 9);
  ints->LockRecord(1, 0)->mask = new uint8_t[3]{0, 1, 0};
  ints->LockRecord(1, 0)->maskLength = 3;
  ints->SetRow(1, 0, 2, ArrayOf({2147483000.0f, 0, 5}));
  ints->AccumulateStrategy(1, 0, reach, 2.0f);
  EXPECT_EQ(Row(*ints, 1, 0, 0), (std::vector<int64_t>{2, 0, 6}));
  HandArray more[3] = {ArrayOf({0, 0, 0}), ArrayOf({0, 0, 0}), ArrayOf({1e6f, 1e6f, 1})};
  ints->AccumulateStrategy(1, 0, more, 1000.0f);
  EXPECT_EQ(Row(*ints, 1, 0, 2), (std::vector<int64_t>{2147483647, 0, 1005}));
  ints->GetStrategy(out, 1, 0, defaults);
  EXPECT_EQ(out[0].data[1], 0.2f);  // all zero at hand 1: the default
  EXPECT_NEAR(out[2].data[2], 1005.0f / 1011.0f, 1e-6f);
  ints->CloseGroup(nullptr, 1, false);
}

// Steps turn 0's regrets on both 16-bit forms over 25 iterations, `step(r, arrays)` getting
// four random arrays of the river's hands (three action values, then one more), and expects
// the same entries and scales on both afterwards.
template <typename Step>
void StepBothFormsAlike(CompressedRiverStorage& compressed, ShortRiverStorage& plain, uint32_t seed,
                        Step step) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> value(-30.0f, 30.0f);
  for (int32_t iteration = 1; iteration <= 25; ++iteration) {
    gCompletedIterations = iteration;
    for (int32_t r = 0; r < 3; ++r) {
      std::vector<float> arrays[4];
      for (std::vector<float>& array : arrays) {
        array.resize(plain.HandCount(0, r));
        for (float& v : array) v = value(rng);
      }
      step(r, arrays);
    }
  }
  for (int32_t r = 0; r < 3; ++r) {
    EXPECT_EQ(compressed.RowScale(0, r), plain.RowScale(0, r));
    for (int32_t a = 0; a < 3; ++a) {
      const std::vector<uint16_t> expected = RowOf(plain, 0, r, a);
      const uint16_t* row = compressed.ActionRow(0, r, a);
      EXPECT_EQ(std::vector<uint16_t>(row, row + plain.HandCount(0, r)), expected);
    }
  }
}

TEST_F(CompressedRiverStorageTest, RegretUpdatesMatchTheShortRiverStorage) {
  // The same updates on both 16-bit regret forms give the same entries and scales, rescales
  // included.
  auto compressed = Regrets();
  ShortRiverStorage plain(&layout_);
  ASSERT_TRUE(plain.Allocate());
  compressed->OpenGroup(nullptr, 0, 45);
  StepBothFormsAlike(*compressed, plain, 3, [&](int32_t r, std::vector<float>* arrays) {
    const HandArray actions[3] = {ArrayOf(arrays[0]), ArrayOf(arrays[1]), ArrayOf(arrays[2])};
    const HandArray nodeValues = ArrayOf(arrays[3]);
    plain.UpdateRegrets(0, r, nodeValues, actions, nullptr, 16.0);
    compressed->UpdateRegrets(0, r, nodeValues, actions, nullptr, 16.0);
  });
  HandArray out[3], expected[3];
  const float defaults[3] = {0.9f, 0.05f, 0.05f};
  compressed->GetStrategy(out, 0, 1, defaults);
  plain.GetStrategy(expected, 0, 1, defaults);
  for (int32_t a = 0; a < 3; ++a) EXPECT_EQ(ValuesOf(out[a]), ValuesOf(expected[a]));
  compressed->CloseGroup(nullptr, 0, false);
}

TEST_F(CompressedRiverStorageTest, OnePassOperationsMatchTheShortRiverStorage) {
  // Fused regret steps and reach splits on an open group give the short river storage's node
  // values, entries and shares bit for bit, and are declined where it declines them.
  auto compressed = Regrets();
  ShortRiverStorage plain(&layout_);
  ASSERT_TRUE(plain.Allocate());
  compressed->OpenGroup(nullptr, 0, 45);
  const float defaults[3] = {0.5f, 0.25f, 0.25f};
  StepBothFormsAlike(*compressed, plain, 5, [&](int32_t r, std::vector<float>* arrays) {
    const HandArray actions[3] = {ArrayOf(arrays[0]), ArrayOf(arrays[1]), ArrayOf(arrays[2])};
    HandArray nodeOut, expectedNode;
    ASSERT_TRUE(compressed->UpdateRegretsFused(0, r, nodeOut, actions, nullptr, 16.0, defaults));
    ASSERT_TRUE(plain.UpdateRegretsFused(0, r, expectedNode, actions, nullptr, 16.0, defaults));
    EXPECT_EQ(ValuesOf(nodeOut), ValuesOf(expectedNode));
    for (float& v : arrays[3]) v = std::abs(v);
    HandArray out[3], expected[3];
    ASSERT_TRUE(compressed->GetStrategyTimesReach(out, ArrayOf(arrays[3]), 0, r, defaults));
    ASSERT_TRUE(plain.GetStrategyTimesReach(expected, ArrayOf(arrays[3]), 0, r, defaults));
    for (int32_t a = 0; a < 3; ++a) EXPECT_EQ(ValuesOf(out[a]), ValuesOf(expected[a]));
  });
  // Without action data the node value is lazy zero; some of it only, and a hand lock, decline.
  HandArray none[3], some[3] = {ArrayOf({1, 2, 3, 4, 5}), HandArray(), HandArray()};
  for (HandArray& a : none) a.count = 5;
  HandArray nodeOut;
  EXPECT_TRUE(compressed->UpdateRegretsFused(0, 0, nodeOut, none, nullptr, 16.0, defaults));
  EXPECT_EQ(nodeOut.data, nullptr);
  EXPECT_EQ(nodeOut.count, 5);
  EXPECT_FALSE(compressed->UpdateRegretsFused(0, 0, nodeOut, some, nullptr, 16.0, defaults));
  StorageLockRecord* record = compressed->LockRecord(0, 0);
  record->mask = new uint8_t[5]();
  record->maskLength = 5;
  EXPECT_FALSE(compressed->UpdateRegretsFused(0, 0, nodeOut, none, nullptr, 16.0, defaults));
  compressed->CloseGroup(nullptr, 0, false);
  // Averages have no regrets to split or step.
  auto averages = Averages(true);
  averages->OpenGroup(nullptr, 0, 45);
  HandArray out[3];
  EXPECT_FALSE(averages->GetStrategyTimesReach(out, ArrayOf({1, 1, 1, 1, 1}), 0, 0, defaults));
  EXPECT_FALSE(averages->UpdateRegretsFused(0, 0, nodeOut, none, nullptr, 16.0, defaults));
  averages->CloseGroup(nullptr, 0, false);
}

TEST_F(CompressedRiverStorageTest, ClosedGroupsEndTheProcessWithNotOpen) {
  auto regrets = Regrets();
  auto averages = Averages(true);
  HandArray out[3];
  const float defaults[3] = {0.2f, 0.3f, 0.5f};
  HandArray values[3] = {ArrayOf({1, 2, 3, 4, 5}), ArrayOf({1, 2, 3, 4, 5}), ArrayOf({1, 2, 3, 4, 5})};
  const HandArray node = ArrayOf({1, 2, 3, 4, 5});
  EXPECT_EXIT(regrets->GetStrategy(out, 0, 0, defaults), testing::ExitedWithCode(1), "");
  EXPECT_EXIT(regrets->SetRow(0, 0, 1, node), testing::ExitedWithCode(1), "");
  EXPECT_EXIT(regrets->UpdateRegrets(0, 0, node, values, nullptr, 16.0), testing::ExitedWithCode(1), "");
  EXPECT_EXIT(averages->AccumulateStrategy(0, 0, values, 1.0f), testing::ExitedWithCode(1), "");
  // Opening an open group again is a fault of the walk, not a second buffer.
  regrets->OpenGroup(nullptr, 0, 45);
  EXPECT_EXIT(regrets->OpenGroup(nullptr, 0, 45), testing::ExitedWithCode(1), "");
  // Another turn's group stays closed while this one is open.
  EXPECT_EXIT(regrets->GetStrategy(out, 1, 0, defaults), testing::ExitedWithCode(1), "");
  regrets->CloseGroup(nullptr, 0, false);
}

// Averages of level low, the only coded rows of that level: a working buffer or a stream
// block that cannot be had throws bad_alloc. A failed open leaves the group closed and its
// stream whole; a failed write leaves the group open for the caller to discard and drops the
// write begun there (the fast stream is then empty). The storages come from the factory,
// which alone decides that their failures throw.
TEST_F(CompressedRiverStorageTest, AllocationFailuresOfLevelLowThrow) {
  const BoardRoot board;
  auto averages = [&] {
    ActionNode river;
    river.street = 3;
    uint64_t totals[4] = {0, 0, 0, 0};
    const int32_t levelLow[2] = {0, 1};
    CreateStorages(river, board, &layout_, totals, /*keepAverage=*/true, /*rootStreet=*/1, levelLow,
                   /*atLeast5=*/true, /*atLeast10=*/true);
    auto* storage = dynamic_cast<CompressedRiverStorage*>(river.averageStorage.get());
    if (storage != nullptr) river.averageStorage.release();
    return std::unique_ptr<CompressedRiverStorage>(storage);
  };
  auto written = averages();
  ASSERT_NE(written, nullptr);
  written->OpenGroup(nullptr, 0, 45);
  FillTurn(*written, 0, 1);
  written->CloseGroup(nullptr, 0, true)->FinishWrite();
  FailAllocationAfterForTests(0);
  EXPECT_THROW(written->OpenGroup(nullptr, 0, 45), std::bad_alloc);
  EXPECT_EQ(FailAllocationAfterForTests(-1), -1) << "the failure never came";
  EXPECT_FALSE(written->IsGroupOpen(0));
  written->OpenGroup(nullptr, 0, 45)->EndRead();
  EXPECT_EQ(Row(*written, 0, 2, 1), (std::vector<int64_t>{211, 212, 213, 214}));
  written->CloseGroup(nullptr, 0, false);

  // The first write of a stream allocates its block: the buffer first, then the block.
  auto fresh = averages();
  ASSERT_NE(fresh, nullptr);
  fresh->OpenGroup(nullptr, 0, 45);
  FillTurn(*fresh, 0, 1);
  FailAllocationAfterForTests(0);
  EXPECT_THROW(fresh->CloseGroup(nullptr, 0, true), std::bad_alloc);
  EXPECT_EQ(FailAllocationAfterForTests(-1), -1) << "the failure never came";
  ASSERT_TRUE(fresh->IsGroupOpen(0));
  EXPECT_FALSE(fresh->GroupStream(0)->HasData());
  EXPECT_EQ(fresh->CloseGroup(nullptr, 0, false), nullptr);
  fresh->OpenGroup(nullptr, 0, 45);
  EXPECT_EQ(Row(*fresh, 0, 2, 1), std::vector<int64_t>(4, 0));
  FillTurn(*fresh, 0, 1);
  fresh->CloseGroup(nullptr, 0, true)->FinishWrite();
  fresh->OpenGroup(nullptr, 0, 45)->EndRead();
  EXPECT_EQ(Row(*fresh, 0, 2, 1), (std::vector<int64_t>{211, 212, 213, 214}));
  fresh->CloseGroup(nullptr, 0, false);
}

// A storage with rows in both turns, written back through its own streams, and locks.
void Populate(CompressedRiverStorage& s) {
  for (int32_t t = 0; t < 2; ++t) {
    s.OpenGroup(nullptr, t, static_cast<uint32_t>(s.EntryCount(t)));
    for (int32_t r = 0; r < s.Layout().turns[t].riverCount; ++r) {
      for (int32_t a = 0; a < 3; ++a) {
        std::vector<float> values(s.HandCount(t, r));
        for (size_t h = 0; h < values.size(); ++h)
          values[h] = static_cast<float>((h * 977 + a * 131 + r) % 5000);
        s.SetRow(t, r, a, ArrayOf(values));
      }
    }
    s.CloseGroup(nullptr, t, true)->FinishWrite();
  }
  s.LockRecord(0, 1)->flags = StorageLockRecord::kLocked;
}

std::vector<uint8_t> SavedBytes(const StorageInterface& s) {
  CollectedBytes out;
  s.Save(out);
  return out.bytes;
}

TEST_F(CompressedRiverStorageTest, SaveAndLoadRoundTripBitForBit) {
  struct Kind {
    bool regretUse;
    bool exponents;
    int32_t mode;
  };
  for (const Kind kind : {Kind{true, false, 1}, Kind{false, true, 1}, Kind{false, false, 1},
                          Kind{true, false, 2}, Kind{false, true, 2}, Kind{false, false, 2}}) {
    auto make = [&](const RiverLayout* l) {
      return std::make_unique<CompressedRiverStorage>(l, kind.regretUse, kind.exponents, kind.mode);
    };
    auto original = make(&layout_);
    Populate(*original);
    const std::vector<uint8_t> saved = SavedBytes(*original);
    auto loaded = make(&layout_);
    BytesReader reader(saved, 10);
    loaded->Load(reader);
    EXPECT_EQ(reader.Left(), 0u);
    EXPECT_EQ(SavedBytes(*loaded), saved);
    EXPECT_EQ(loaded->LockRecord(0, 1)->flags, StorageLockRecord::kLocked);
    for (int32_t t = 0; t < 2; ++t) {
      original->OpenGroup(nullptr, t, static_cast<uint32_t>(original->EntryCount(t)));
      loaded->OpenGroup(nullptr, t, static_cast<uint32_t>(loaded->EntryCount(t)));
      for (int32_t r = 0; r < layout_.turns[t].riverCount; ++r) {
        for (int32_t a = 0; a < 3; ++a) EXPECT_EQ(Row(*loaded, t, r, a), Row(*original, t, r, a));
      }
      // A loaded stream's reserve is at least what the group's hint gives.
      EXPECT_GE(loaded->GroupStream(t)->Reserve(),
                StreamReserve(kind.mode, loaded->ShortRows(), loaded->EntryCount(t)));
      original->CloseGroup(nullptr, t, false);
      loaded->CloseGroup(nullptr, t, false);
    }
    ExpectEveryTruncationFails(saved, 10, [&] { return make(&layout_); });
  }
}

TEST_F(CompressedRiverStorageTest, LoadsReadScalesFromVersionNineAndStreamsOnlyWhenStored) {
  auto storage = Regrets();
  // Four lock records, no streams, four block scales.
  StoredBytes stored;
  stored.Flags(0).Flags(0).Flags(0).Flags(0).Put<uint8_t>(0).PutAll<float>({2, 4, 0.5f, 1});
  BytesReader reader9(stored.bytes(), 9);
  storage->Load(reader9);
  EXPECT_EQ(reader9.Left(), 0u);
  EXPECT_EQ(storage->RowScale(0, 1), 4.0f);
  EXPECT_EQ(storage->GroupStream(0), nullptr);
  // Version 8 stores no scales: every scale is 1.0 again.
  BytesReader reader8(std::vector<uint8_t>(stored.bytes().begin(), stored.bytes().end() - 16), 8);
  storage->Load(reader8);
  EXPECT_EQ(reader8.Left(), 0u);
  EXPECT_EQ(storage->RowScale(0, 1), 1.0f);
  // A scale that is not a positive finite number is damaged.
  for (float bad :
       {0.0f, -1.0f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()}) {
    StoredBytes damaged;
    damaged.Flags(0).Flags(0).Flags(0).Flags(0).Put<uint8_t>(0).PutAll<float>({2, bad, 0.5f, 1});
    BytesReader reader(damaged.bytes(), 9);
    EXPECT_THROW(Regrets()->Load(reader), std::runtime_error) << bad;
  }
}

TEST_F(CompressedRiverStorageTest, DamagedStreamDataThrowsWhenTheGroupIsOpened) {
  auto original = Regrets();
  Populate(*original);
  std::vector<uint8_t> saved = SavedBytes(*original);
  // The first stream starts after four lock records and the has-streams byte; its code begins
  // 20 bytes later. Shortening the claim and the length leaves rows that cannot be decoded.
  const size_t stream = 4 * 4 + 1;
  const uint32_t claim = 3;
  const uint64_t length = 3;
  std::memcpy(&saved[stream], &claim, 4);
  std::memcpy(&saved[stream + 12], &length, 8);
  uint64_t originalLength;
  std::memcpy(&originalLength, &SavedBytes(*original)[stream + 12], 8);
  saved.erase(saved.begin() + stream + 20 + 3, saved.begin() + stream + 20 + originalLength);
  auto damaged = Regrets();
  BytesReader reader(saved, 10);
  damaged->Load(reader);
  EXPECT_EQ(reader.Left(), 0u);
  // The group stays closed and the read ends: opening again meets the same damage.
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_THROW(damaged->OpenGroup(nullptr, 0, 45), CodecError);
    EXPECT_FALSE(damaged->IsGroupOpen(0));
  }
}

}  // namespace
