// Damaged saved trees in bulk: writer output with random byte changes, cuts and insertions
// must load or fail with an error line, never crash, hang or leak. The ordinary suite replays a
// short fixed series; CORVANE_FUZZ_SECONDS runs a longer one (under the sanitizers).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "savedtree/saved_tree_fixtures.h"
#include "solver/river_row_groups.h"

namespace saved_tree_test {
namespace {

std::vector<uint8_t> Mutate(std::vector<uint8_t> bytes, size_t protectedPrefix, std::mt19937& rng) {
  // Most changes land after the ranges, where the structure of the file lies.
  auto position = [&] {
    const size_t from = rng() % 10 == 0 || bytes.size() <= protectedPrefix ? 0 : protectedPrefix;
    return from + rng() % (bytes.size() - from);
  };
  const int changes = 1 + static_cast<int>(rng() % 4);
  for (int i = 0; i < changes && !bytes.empty(); ++i) {
    switch (rng() % 6) {
      case 0:
        bytes[position()] ^= static_cast<uint8_t>(1u << (rng() % 8));
        break;
      case 1:
        bytes[position()] = static_cast<uint8_t>(rng());
        break;
      case 2: {  // an extreme 32-bit value
        const size_t at = position();
        const uint32_t values[] = {0, 0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u, 1326, 1327, 49};
        const uint32_t value = values[rng() % 7];
        for (size_t k = 0; k < 4 && at + k < bytes.size(); ++k)
          bytes[at + k] = static_cast<uint8_t>(value >> (8 * k));
        break;
      }
      case 3:
        bytes.resize(position());
        break;
      case 4:
        bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(position()), static_cast<uint8_t>(rng()));
        break;
      default:
        bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(position()));
        break;
    }
  }
  return bytes;
}

class LoadFuzzTest : public ::testing::Test {
 protected:
  void TearDown() override {
    FreeTree();
    gActualCompression = 0;
    tree_test::ResetModel();
  }
};

// Opens every river group of the loaded tree as the walks do, which ends the process on rows
// that cannot be decoded: a load must have refused those.
void OpenEveryRiverGroup() {
  GameTree& tree = *gGameTree;
  for (ActionNode& node : tree.nodes) {
    if (!node.IsDecision() || node.street != 3 ||
        (node.parentNode != nullptr && node.parentNode->street == 3)) {
      continue;
    }
    for (size_t turn = 0; turn < tree.boardRoot->turnRiverHandCounts.size(); ++turn) {
      TraversalFrame frame;
      frame.tree = &tree;
      frame.node = &node;
      frame.turn = static_cast<int32_t>(turn);
      for (StorageKind kind : {StorageKind::kRegret, StorageKind::kAverage}) {
        OpenRiverGroups(frame, kind, /*force=*/true);
        DiscardRiverGroups(frame, kind);
      }
    }
  }
}

TEST_F(LoadFuzzTest, DamagedFilesLoadOrFailCleanly) {
  struct Seed {
    Root root;
    int32_t version;
    uint8_t fileMode;
    int32_t forgotten;
    int32_t level = 0;
  };
  // The flop tree at level max is mostly river streams, where most of its damage lands.
  const Seed seeds[] = {{Root::kRiver, 10, 0, -1},
                        {Root::kRiver, 3, 0, -1},
                        {Root::kTurn, 5, 1, -1},
                        {Root::kTurn, 9, 0, 3},
                        {Root::kFlop, 10, 1, -1, 4}};
  std::vector<std::vector<uint8_t>> corpus;
  for (const Seed& seed : seeds) {
    BuildSource(seed.root, seed.level, /*otherRules=*/seed.version >= 8, seed.version);
    gTreeInfoLines = {"fuzz"};
    FillSource(seed.version, /*perMille=*/seed.forgotten >= 0);
    gGameTree->forgottenStreet = seed.forgotten;
    corpus.push_back(WriteSavedTree(SaveOptions{seed.version, seed.fileMode}));
  }
  const char* seconds = std::getenv("CORVANE_FUZZ_SECONDS");
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(seconds ? std::atoi(seconds) : 0);
  const int fixedRounds = 60;
  std::mt19937 rng(20);
  const size_t rangesEnd = 16 + 24 + 24 + 2 * 1326 * 8;
  size_t loaded = 0;
  for (int round = 0; round < fixedRounds || std::chrono::steady_clock::now() < deadline; ++round) {
    const std::vector<uint8_t>& source = corpus[round % corpus.size()];
    const std::vector<uint8_t> bytes = Mutate(source, rangesEnd, rng);
    const std::string error = LoadBytes(bytes);
    if (error.empty()) {
      ++loaded;
      EXPECT_TRUE(IsTreePresent());
      OpenEveryRiverGroup();
    } else {
      EXPECT_EQ(error.rfind("ERROR: ", 0), 0u) << error;
      EXPECT_EQ(IsTreePresent(), gGameTree != nullptr);
    }
    if (HasFailure()) {
      ADD_FAILURE() << "round " << round;
      return;
    }
  }
  // Some damage only touches values: those files still load.
  EXPECT_GT(loaded, 0u);
}

}  // namespace
}  // namespace saved_tree_test
