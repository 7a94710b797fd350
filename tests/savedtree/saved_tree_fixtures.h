// Source trees for the saved-tree tests: small flop-, turn- and river-rooted games built through
// the model's own entry points, filled with random but reproducible storage rows, lock masks
// and split records, and the loader driven from bytes in memory.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "model/game_tree.h"
#include "model/game_tree_state.h"
#include "model/hand_categories.h"
#include "model/tree_building.h"
#include "model/tree_test_support.h"
#include "savedtree/bytes_file.h"
#include "savedtree/file_reader.h"
#include "savedtree/load_tree.h"
#include "savedtree/node_data.h"
#include "savedtree/saved_tree_writer.h"
#include "shell/compression.h"
#include "storage/compressed_river_storage.h"
#include "storage/storage_factory.h"
#include "support/command_errors.h"

namespace saved_tree_test {

// Weight 1 for every combo of two cards of rank ten or better: whole hand classes, so the
// ranges fit the suit isomorphism, and few hands, so flop trees stay small.
inline void SetHighCardRanges(double weight = 1.0) {
  for (int p = 0; p < 2; ++p) gRange[p].assign(kComboCount, 0.0);
  for (Card hi = 1; hi < kCardCount; ++hi) {
    for (Card lo = 0; lo < hi; ++lo) {
      if (RankOf(lo) >= 8 && RankOf(hi) >= 8)
        gRange[0][ComboIndexOf(lo, hi)] = gRange[1][ComboIndexOf(lo, hi)] = weight;
    }
  }
}

enum class Root { kFlop, kTurn, kRiver };

// Builds a game of the given root at compression level `level` (set, not automatic); with
// `otherRules`, under the lowest card three, hole-card rule 1 and a changed category order.
// The storages are those a file of `version` calls for. `flop` replaces the flop cards;
// `rangeWeight` is the weight of every combo in the two ranges.
inline void BuildSource(Root root, int32_t level = 0, bool otherRules = false, int32_t version = 10,
                        const char* flop = "Ah Kh 7h", double rangeWeight = 1.0) {
  tree_test::ResetModel();
  (void)RestoreHandCategoryOrder(nullptr);
  if (otherRules) {
    gMustUseHoleCards = 1;
    gLowCard = 1;
    static const uint8_t kOrder[] = {1, 0, 2, 3, 4, 5, 6, 8, 7};
    ASSERT_TRUE(RestoreHandCategoryOrder(kOrder));
  }
  SetHighCardRanges(rangeWeight);
  if (root == Root::kFlop) {
    tree_test::SetBoard(flop);
    tree_test::SetLines({"0 0 0 0 0 0", "20 20 20 20 20 20"});
  } else if (root == Root::kTurn) {
    tree_test::SetBoard("Ah Kd 7c 4s");
    tree_test::SetLines({"0 0 0 0", "30 60 60 60 60", "0 20 20 20 20"});
  } else {
    tree_test::SetBoard("Ah Kd 7c 4s 9h");
    tree_test::SetLines({"0 0", "40 120 120", "0 30 90 90"});
  }
  gPot[0] = 10;
  gPot[1] = 10;
  gPot[2] = 100;
  // Only flop-rooted trees keep river rows by the level; the others take any level a file
  // names (set_compression refuses the levels this build lacks even for them).
  gCompressionSetting = root == Root::kFlop ? level : 0;
  BuildGameTree(/*withEstimate=*/true);
  gCompressionSetting = -1;
  gActualCompression = level;
  gGameTree->storage.formatVersion = version;
  AllocateNodeStorages(*gGameTree);
  for (ActionNode& node : gGameTree->nodes) {
    if (node.regretStorage) {
      ASSERT_TRUE(node.regretStorage->Allocate());
    }
    if (node.averageStorage) {
      ASSERT_TRUE(node.averageStorage->Allocate());
    }
  }
}

inline HandArray RandomArray(std::mt19937& rng, int32_t count, float scale) {
  HandArray array;
  array.Resize(count, /*usePool=*/false);
  std::uniform_real_distribution<float> value(0.0f, scale);
  for (int32_t h = 0; h < count; ++h) array.data[h] = value(rng);
  return array;
}

inline void RandomLock(std::mt19937& rng, StorageLockRecord& record, int32_t hands) {
  switch (rng() % 3) {
    case 0:
      return;
    case 1:
      record.flags = StorageLockRecord::kLocked;
      return;
    default:
      record.DropMask();
      record.flags = StorageLockRecord::kComboLocked;
      record.mask = new uint8_t[hands];
      record.maskLength = hands;
      for (int32_t h = 0; h < hands; ++h) record.mask[h] = rng() % 2;
  }
}

// The results stamp of FillSource's trees (their iteration counter is 1234).
inline constexpr int32_t kSourceResultsStamp = 1200;

// Random rows in every storage, random locks, and random split records in the version's
// form, with value arrays in whole hundredths. With `perMille` the flop and turn regret rows
// hold per-mille shares (whole numbers summing to 1000 per hand) and their average rows are
// empty, as in a tree loaded with a forgotten street.
inline void FillSource(int32_t version, bool perMille = false, uint32_t seed = 7) {
  std::mt19937 rng(seed);
  GameTree& tree = *gGameTree;
  const int32_t turnCount = static_cast<int32_t>(tree.boardRoot->turnHandCounts.size());
  for (ActionNode& node : tree.nodes) {
    for (StorageInterface* storage : {node.regretStorage.get(), node.averageStorage.get()}) {
      if (storage == nullptr) continue;
      const int32_t actions = static_cast<int32_t>(node.children.size());
      const bool shortRows = dynamic_cast<ShortRiverStorage*>(storage) != nullptr ||
                             dynamic_cast<RiverStorage16*>(storage) != nullptr ||
                             dynamic_cast<CompressedRiverStorage*>(storage) != nullptr;
      auto fillBlock = [&](int32_t turn, int32_t river) {
        const int32_t hands = storage->HandCount(turn, river);
        RandomLock(rng, *storage->LockRecord(turn, river), hands);
        if (perMille && node.street < 3 && storage == node.averageStorage.get()) {
          // Empty, as a loaded tree has them: strategies are read from the regret rows.
          for (int32_t a = 0; a < actions; ++a) {
            HandArray zeros;
            zeros.count = hands;
            storage->SetRow(turn, river, a, zeros);
          }
          return;
        }
        if (perMille && node.street < 3 && storage == node.regretStorage.get()) {
          std::vector<HandArray> rows(static_cast<size_t>(actions));
          for (HandArray& row : rows) row.Resize(hands, /*usePool=*/false);
          for (int32_t h = 0; h < hands; ++h) {
            int32_t left = 1000;
            for (int32_t a = 0; a + 1 < actions; ++a) {
              const int32_t share = static_cast<int32_t>(rng() % (left + 1));
              rows[a].data[h] = static_cast<float>(share);
              left -= share;
            }
            rows[actions - 1].data[h] = static_cast<float>(left);
          }
          for (int32_t a = 0; a < actions; ++a) storage->SetRow(turn, river, a, rows[a]);
          return;
        }
        for (int32_t a = 0; a < actions; ++a) {
          // Every row is set: river storages zero a turn only when it is first touched.
          HandArray row = RandomArray(rng, hands, shortRows ? 65535.0f : 5.0f);
          storage->SetRow(turn, river, a, row);
        }
      };
      if (node.street == 1) {
        fillBlock(-1, -1);
      } else if (node.street == 2) {
        for (int32_t t = 0; t < turnCount; ++t) fillBlock(t, -1);
      } else {
        // Stream-kept rows change only while their turn group is open.
        const RiverLayout& layout = *tree.riverLayouts[actions];
        for (int32_t t = 0; t < layout.turnCount; ++t) {
          const uint64_t hint = static_cast<uint64_t>(layout.groups[t].groupEntries);
          if (StorageStreamInterface* read = storage->OpenGroup(nullptr, t, hint)) read->EndRead();
          for (int32_t r = 0; r < layout.turns[t].riverCount; ++r) fillBlock(t, r);
          if (StorageStreamInterface* written = storage->CloseGroup(nullptr, t, /*write=*/true)) {
            written->FinishWrite();
          }
        }
      }
    }
    for (size_t i = 0; i < node.splitRecords.size(); ++i) {
      SplitRecord& record = node.splitRecords[i];
      const int32_t hands = SplitRecordHands(tree, node, static_cast<int32_t>(i));
      if (version >= 4) {
        record.reach0Missing = rng() % 2;
        record.reach1Missing = rng() % 2;
        for (int a = 0; a < 2; ++a) {
          if ((a == 0 ? record.reach0Missing : record.reach1Missing) != 0) continue;
          record.arrays[a].Resize(hands, /*usePool=*/false);
          for (int32_t h = 0; h < hands; ++h)
            record.arrays[a].data[h] = static_cast<float>((rng() % 30000) * 0.006666666666666667);
        }
        for (int a = 2; a < 6; ++a) {
          record.arrays[a].Resize(hands, /*usePool=*/false);
          for (int32_t h = 0; h < hands; ++h) {
            record.arrays[a].data[h] =
                static_cast<float>((static_cast<int32_t>(rng() % 100001) - 50000) * 0.01);
          }
        }
      } else {
        for (HandArray& array : record.arrays) array = RandomArray(rng, hands, 3.0f);
      }
      record.splitState = rng() % 2;
      record.splitValue = (static_cast<uint64_t>(rng()) << 32) | rng();
    }
  }
  tree.iteration = 1234;
  tree.caches.resultsStamp = kSourceResultsStamp;
  tree.caches.cachedEvs[0][0] = 41.5;
  tree.caches.cachedEvs[0][1] = 40.25;
  tree.caches.cachedEvs[1][0] = 60.0;
  tree.caches.cachedEvs[1][1] = 59.75;
  tree.caches.cachedResults[0] = 0.125;
  tree.caches.cachedResults[1] = 50.0;
}

// Loads `bytes` as load_tree would load a file holding them; the error line, "" on success.
inline std::string LoadBytes(const std::vector<uint8_t>& bytes) {
  BytesFile file(bytes);
  return ErrorOf("load_tree", [&] { LoadSavedTree(file.reader); });
}

// The loaded tree written again, with the results stamp of FillSource's tree: a tree loaded
// without a forgotten street takes none from its file (it is evaluated afresh).
inline std::vector<uint8_t> WrittenAgain(const SaveOptions& options) {
  EXPECT_EQ(gGameTree->caches.resultsStamp, gGameTree->forgottenStreet >= 0 ? kSourceResultsStamp : -1);
  gGameTree->caches.resultsStamp = kSourceResultsStamp;
  return WriteSavedTree(options);
}

// What a failed load must leave unchanged: the settings sections and, when a tree is present,
// everything the writer writes of it (the tree object itself compared by address).
struct ProcessState {
  std::vector<uint8_t> settings;
  std::vector<uint8_t> tree;
  const GameTree* treeAddress = nullptr;
  bool treePresent = false;
  bool operator==(const ProcessState&) const = default;
};

// Version 3 writes every storage raw, whatever its rows hold.
inline ProcessState CaptureState(int32_t version = 3) {
  ProcessState state;
  state.settings = SavedTreeWriter(SaveOptions{}).SerialiseSettings();
  state.treeAddress = gGameTree;
  state.treePresent = IsTreePresent();
  if (gGameTree != nullptr) state.tree = WriteSavedTree(SaveOptions{version, 1});
  return state;
}

}  // namespace saved_tree_test
