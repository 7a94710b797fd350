#include "savedtree/load_tree.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "model/hand_categories.h"
#include "savedtree/saved_tree_fixtures.h"

namespace saved_tree_test {
namespace {

class LoadTreeTest : public ::testing::Test {
 protected:
  void TearDown() override {
    FreeTree();
    gUiNotifications = 0;
    gActualCompression = 0;
    (void)RestoreHandCategoryOrder(nullptr);
    tree_test::ResetModel();
  }
};

struct RoundTrip {
  const char* what;
  Root root;
  int32_t version;
  uint8_t fileMode;
  bool fastRows;
  int32_t level;
  int32_t forgotten;
};

TEST_F(LoadTreeTest, RoundTripsThroughTheWriterForEveryVersionAndStorageKind) {
  const RoundTrip cases[] = {
      {"river v1", Root::kRiver, 1, 0, true, 0, -1},
      {"river v3", Root::kRiver, 3, 0, true, 0, -1},
      {"river v4 file mode", Root::kRiver, 4, 1, true, 0, -1},
      {"river v5 file mode", Root::kRiver, 5, 1, true, 0, -1},
      {"river v6 fast section", Root::kRiver, 6, 0, true, 0, -1},
      {"river v7 info lines", Root::kRiver, 7, 0, true, 2, -1},
      {"river v8 settings", Root::kRiver, 8, 1, true, 0, -1},
      {"river v9", Root::kRiver, 9, 0, true, 0, -1},
      {"river v10", Root::kRiver, 10, 0, true, 5, -1},
      {"turn v3 short rows", Root::kTurn, 3, 0, true, 0, -1},
      {"turn v3 rivers forgotten", Root::kTurn, 3, 0, true, 0, 3},
      {"turn v5 file mode", Root::kTurn, 5, 1, true, 0, -1},
      {"turn v10 file mode", Root::kTurn, 10, 1, true, 0, -1},
      {"flop v1", Root::kFlop, 1, 0, true, 0, -1},
      {"flop v3", Root::kFlop, 3, 0, true, 0, -1},
      {"flop v3 turns forgotten", Root::kFlop, 3, 0, true, 0, 2},
      {"flop v2 rivers forgotten", Root::kFlop, 2, 0, true, 0, 3},
      {"flop v8 file mode", Root::kFlop, 8, 1, true, 0, -1},
      {"flop v10 fast level", Root::kFlop, 10, 1, true, 5, -1},
  };
  for (const RoundTrip& c : cases) {
    SCOPED_TRACE(c.what);
    BuildSource(c.root, c.level, /*otherRules=*/c.version >= 8, c.version);
    gTreeInfoLines = {"first line", "", "#third %s line"};
    FillSource(c.version, /*sizedValues=*/c.fileMode != 0);
    gGameTree->forgottenStreet = c.forgotten;
    if (c.forgotten >= 0) gGameTree->flags |= kIncompleteTreeFlag;
    const SaveOptions options{c.version, c.fileMode, c.fastRows};
    const std::vector<uint8_t> bytes = WriteSavedTree(options);
    const uint32_t flags = gGameTree->flags;

    // Something else entirely in place before the load.
    BuildSource(c.root == Root::kRiver ? Root::kTurn : Root::kRiver);
    gTreeInfoLines = {"old"};
    ASSERT_EQ(LoadBytes(bytes), "");
    EXPECT_TRUE(IsTreePresent());
    EXPECT_EQ(gFileResultsFlag, c.version >= 4 ? c.fileMode : 0);
    EXPECT_EQ(gGameTree->flags, flags);
    EXPECT_EQ(gGameTree->formatVersion, c.version);
    EXPECT_EQ(gActualCompression, c.level);
    if (c.version < 7) {
      EXPECT_TRUE(gTreeInfoLines.empty());
    }
    if (c.version < 8) {
      EXPECT_EQ(gLowCard, 0);
      EXPECT_EQ(gMustUseHoleCards, 0);
      EXPECT_TRUE(CurrentHandCategoryOrder().identity);
    }
    for (const ActionNode& node : gGameTree->nodes) {
      if (c.forgotten >= 0 && node.street >= c.forgotten) {
        EXPECT_FALSE(node.regretStorage);
      }
    }
    // Written again, the loaded state gives the same bytes: header, lines, parameters, level,
    // rows, lock masks, records and info lines all as they were.
    EXPECT_EQ(WriteSavedTree(options), bytes);
  }
}

}  // namespace
}  // namespace saved_tree_test
