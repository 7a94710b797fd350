#include "savedtree/load_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <numeric>
#include <string>
#include <tuple>
#include <vector>

#include "analysis/node_ev.h"
#include "analysis/query_paths.h"
#include "model/hand_categories.h"
#include "model/node_paths.h"
#include "savedtree/saved_tree_fixtures.h"
#include "shell/command_handlers.h"
#include "shell/interpreter.h"
#include "shell/output.h"
#include "solver/forget_streets.h"
#include "solver/progress.h"
#include "solver/solver_fixtures.h"
#include "solver/solver_thread.h"
#include "solver/split_solving.h"
#include "storage/storage_test_support.h"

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
  int codec = kFseCodec;
};

// Reach at every split point of `street` under the tree's current strategies, by node index
// and turn index: OOP's, then IP's.
std::map<std::pair<size_t, int32_t>, std::pair<std::vector<float>, std::vector<float>>> CollectedReach(
    int32_t street) {
  std::map<std::pair<size_t, int32_t>, std::pair<std::vector<float>, std::vector<float>>> reach;
  for (const auto& subgame : CollectRootSubgames(*gGameTree, street)) {
    const size_t node = static_cast<size_t>(subgame->node - gGameTree->nodes.data());
    reach[{node, subgame->turn}] = {ValuesOf(subgame->ownReach), ValuesOf(subgame->reach)};
  }
  return reach;
}

// Arrays 2..5 of the records the node data selects, in file order.
std::vector<std::vector<float>> ValueArrays(int32_t forgotten) {
  std::vector<std::vector<float>> arrays;
  for (const ActionNode& node : gGameTree->nodes) {
    if (node.splitRecords.empty() || (forgotten >= 0 && node.street > forgotten)) continue;
    for (const SplitRecord& record : node.splitRecords) {
      for (int a = 2; a < 6; ++a) arrays.push_back(ValuesOf(record.arrays[a]));
    }
  }
  return arrays;
}

TEST_F(LoadTreeTest, RoundTripsThroughTheWriterForEveryVersionAndStorageKind) {
  const RoundTrip cases[] = {
      {"river v1", Root::kRiver, 1, 0, false, 0, -1},
      {"river v3", Root::kRiver, 3, 0, false, 0, -1},
      {"river v4 file mode", Root::kRiver, 4, 1, false, 0, -1},
      {"river v4 values", Root::kRiver, 4, 0, false, 0, -1},
      {"river v6 slow values, fast codec", Root::kRiver, 6, 0, false, 0, -1, kFastCodec},
      {"turn v10 slow values", Root::kTurn, 10, 0, false, 0, -1},
      {"flop v4 turns forgotten", Root::kFlop, 4, 0, false, 0, 2},
      {"flop v10 rivers forgotten, file mode", Root::kFlop, 10, 1, false, 0, 3},
      {"river v5 file mode", Root::kRiver, 5, 1, false, 0, -1},
      {"river v6 fast section", Root::kRiver, 6, 0, true, 0, -1},
      {"river v7 info lines", Root::kRiver, 7, 0, false, 5, -1},
      {"river v8 settings", Root::kRiver, 8, 1, false, 0, -1},
      {"river v9", Root::kRiver, 9, 0, false, 0, -1},
      {"river v10", Root::kRiver, 10, 0, false, 5, -1},
      {"turn v3 short rows", Root::kTurn, 3, 0, false, 0, -1},
      {"turn v3 rivers forgotten", Root::kTurn, 3, 0, false, 0, 3},
      {"turn v5 file mode", Root::kTurn, 5, 1, false, 0, -1},
      {"turn v10 file mode", Root::kTurn, 10, 1, false, 0, -1},
      {"flop v1", Root::kFlop, 1, 0, false, 0, -1},
      {"flop v3", Root::kFlop, 3, 0, false, 0, -1},
      {"flop v3 turns forgotten", Root::kFlop, 3, 0, false, 0, 2},
      {"flop v2 rivers forgotten", Root::kFlop, 2, 0, false, 0, 3},
      {"flop v8 file mode", Root::kFlop, 8, 1, false, 0, -1},
      {"flop v10 fast level", Root::kFlop, 10, 1, false, 5, -1},
      {"flop v9 fast level, adaptive averages", Root::kFlop, 9, 1, false, 5, -1},
      {"flop v10 level low", Root::kFlop, 10, 0, true, 1, -1},
      {"flop v10 level medium", Root::kFlop, 10, 1, false, 2, -1},
      {"flop v10 level high", Root::kFlop, 10, 1, false, 3, -1},
      {"flop v7 level high", Root::kFlop, 7, 1, false, 3, -1},
      {"flop v10 level max, turns forgotten", Root::kFlop, 10, 0, true, 4, 2},
  };
  for (const RoundTrip& c : cases) {
    SCOPED_TRACE(c.what);
    BuildSource(c.root, c.level, /*otherRules=*/c.version >= 8, c.version);
    gTreeInfoLines = {"first line", "", "#third %s line"};
    FillSource(c.version, /*perMille=*/c.forgotten >= 0);
    gGameTree->forgottenStreet = c.forgotten;
    if (c.forgotten >= 0) gGameTree->flags |= kIncompleteTreeFlag;
    const SaveOptions options{c.version, c.fileMode, c.fastRows, c.codec};
    const std::vector<uint8_t> bytes = WriteSavedTree(options);
    const std::vector<std::vector<float>> values = ValueArrays(c.forgotten);
    const auto sourceReach = c.forgotten >= 0 ? CollectedReach(c.forgotten) : decltype(CollectedReach(0)){};
    const uint32_t flags = gGameTree->flags;

    // Something else entirely in place before the load.
    BuildSource(c.root == Root::kRiver ? Root::kTurn : Root::kRiver);
    gTreeInfoLines = {"old"};
    ASSERT_EQ(LoadBytes(bytes), "");
    EXPECT_TRUE(IsTreePresent());
    EXPECT_EQ(gFileResultsFlag, c.version >= 4 ? c.fileMode : 0);
    EXPECT_EQ(gGameTree->flags, flags);
    EXPECT_EQ(gGameTree->storage.formatVersion, c.version);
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
    // Values come back as the hundredths they were; without a value section the arrays are
    // zeros of the stored sizes.
    if (c.version >= 4) {
      std::vector<std::vector<float>> loaded = ValueArrays(c.forgotten);
      ASSERT_EQ(loaded.size(), values.size());
      for (size_t i = 0; i < values.size(); ++i) {
        const std::vector<float> expected =
            c.fileMode == 0 ? values[i] : std::vector<float>(values[i].size(), 0.0f);
        EXPECT_EQ(loaded[i], expected) << "array " << i;
      }
    }
    // From version 4 on, the reach a file leaves out is what the split subgames of the source
    // tree collect.
    if (c.forgotten >= 0 && c.version >= 4) {
      size_t restored = 0;
      for (const auto& [key, expected] : sourceReach) {
        SplitRecord* record = SubgameRecord(gGameTree->nodes[key.first], c.forgotten, key.second);
        ASSERT_NE(record, nullptr);
        if (record->reach0Missing != 0) {
          EXPECT_EQ(ValuesOf(record->arrays[0]), expected.first);
          ++restored;
        }
        if (record->reach1Missing != 0) {
          EXPECT_EQ(ValuesOf(record->arrays[1]), expected.second);
          ++restored;
        }
      }
      EXPECT_GT(restored, 0u);
    }
    // Written again, the loaded state gives the same bytes: header, lines, parameters, level,
    // rows, lock masks, records and info lines all as they were.
    EXPECT_EQ(WrittenAgain(options), bytes);
  }
}

}  // namespace
}  // namespace saved_tree_test

namespace saved_tree_test {
namespace {

const char* const kShortRead = "ERROR: load_tree can't read from file (errno 0)\n";
const char* const kInvalidFile = "ERROR: load_tree invalid file\n";

// A saved tree of `root` as version `version` writes it, with the writer's field offsets.
struct Fixture {
  std::vector<uint8_t> bytes;
  std::map<std::string, size_t> offsets;
};

Fixture MakeFixture(Root root, int32_t version, uint8_t fileMode, int32_t forgotten = -1) {
  BuildSource(root, 0, /*otherRules=*/false, version);
  gTreeInfoLines = {"info"};
  FillSource(version, /*perMille=*/forgotten >= 0);
  gGameTree->forgottenStreet = forgotten;
  SavedTreeWriter writer(SaveOptions{version, fileMode, /*fastRows=*/true});
  Fixture fixture;
  fixture.bytes = writer.Serialise();
  fixture.offsets = writer.Offsets();
  return fixture;
}

// The tree the user has open when a load fails: another game with other settings.
void OpenOtherTree() {
  BuildSource(Root::kTurn, 0, /*otherRules=*/true);
  gTreeInfoLines = {"the open tree"};
  gFileResultsFlag = 0;
}

template <typename T>
std::vector<uint8_t> BytesOf(T value) {
  std::vector<uint8_t> bytes(sizeof(T));
  std::memcpy(bytes.data(), &value, sizeof(T));
  return bytes;
}

// One damaged field: `bytes` written over the field `field` (first occurrence) plus `skip`.
struct Damage {
  const char* field;
  size_t skip;
  std::vector<uint8_t> bytes;
};

// Loads `bytes` over an open tree and checks what the failure left: in phase A (before the
// node data) everything as it was; in phase B no tree, the file flag clear and the settings as
// they were. An empty `error` accepts either error of damaged data.
void ExpectFailedLoad(const std::vector<uint8_t>& bytes, bool phaseA, const std::string& error) {
  OpenOtherTree();
  const ProcessState before = CaptureState();
  const std::string got = LoadBytes(bytes);
  if (error.empty()) {
    EXPECT_TRUE(got == kShortRead || got == kInvalidFile) << got;
  } else {
    EXPECT_EQ(got, error);
  }
  const ProcessState after = CaptureState();
  if (phaseA) {
    EXPECT_EQ(after, before);
    return;
  }
  EXPECT_EQ(after.settings, before.settings);
  EXPECT_FALSE(after.treePresent);
  EXPECT_EQ(gGameTree, nullptr);
  EXPECT_EQ(gFileResultsFlag, 0);
}

// Cuts at every byte of every field (inside the ranges, which are read in one block, at every
// weight), and at the first and last bytes of the node data and samples between; phase A cuts
// reuse the open tree, which they must leave as it was.
// One row per checked field. Rows before the node data must leave the open tree as it was;
// the others leave no tree.
TEST_F(LoadTreeTest, DamagedFieldsAreRefused) {
  const double nan = std::nan("");
  const double inf = HUGE_VAL;
  const uint64_t flopCards = 0x7;  // 2c 3c 4c
  struct Row {
    const char* what;
    Root root;
    int32_t version;
    uint8_t fileMode;
    std::vector<Damage> damage;
    std::string error;
  } rows[] = {
      {"magic", Root::kRiver, 10, 0, {{"magic", 3, {'x'}}}, kInvalidFile},
      {"newer version",
       Root::kRiver,
       10,
       0,
       {{"version", 0, BytesOf<int32_t>(11)}},
       "ERROR: load_tree unsupported data format, update to latest version\n"},
      {"lowest card 5", Root::kRiver, 10, 0, {{"low card", 0, {5}}}, kInvalidFile},
      {"hole-card rule 3", Root::kRiver, 10, 0, {{"hole-card rule", 0, {3}}}, kInvalidFile},
      {"category order repeats", Root::kRiver, 10, 0, {{"category order", 1, {0}}}, kInvalidFile},
      {"category order beyond 8", Root::kRiver, 10, 0, {{"category order", 8, {9}}}, kInvalidFile},
      {"flop of two cards", Root::kRiver, 10, 0, {{"flop", 0, BytesOf<uint64_t>(0x3)}}, kInvalidFile},
      {"card code 52",
       Root::kRiver,
       10,
       0,
       {{"flop", 0, BytesOf<uint64_t>(flopCards | (uint64_t{1} << 52))}},
       kInvalidFile},
      {"two turn cards", Root::kRiver, 10, 0, {{"turn", 0, BytesOf<uint64_t>(0x30)}}, kInvalidFile},
      {"turn on the flop",
       Root::kRiver,
       10,
       0,
       {{"flop", 0, BytesOf<uint64_t>(flopCards)}, {"turn", 0, BytesOf<uint64_t>(0x1)}},
       kInvalidFile},
      {"river without turn", Root::kRiver, 10, 0, {{"turn", 0, BytesOf<uint64_t>(0)}}, kInvalidFile},
      {"pot not a number", Root::kRiver, 10, 0, {{"pot", 16, BytesOf(nan)}}, kInvalidFile},
      // set_pot takes three int32 values, and nothing else may reach the payoffs.
      {"pot of 3.4e38", Root::kRiver, 10, 0, {{"pot", 16, BytesOf(3.4e38)}}, kInvalidFile},
      {"pot of 1e300", Root::kRiver, 10, 0, {{"pot", 16, BytesOf(1e300)}}, kInvalidFile},
      {"pot past the int32 maximum", Root::kRiver, 10, 0, {{"pot", 16, BytesOf(2147483648.0)}}, kInvalidFile},
      {"first pot value below the int32 minimum",
       Root::kRiver,
       10,
       0,
       {{"pot", 0, BytesOf(-2147483649.0)}},
       kInvalidFile},
      {"pot not whole", Root::kRiver, 10, 0, {{"pot", 8, BytesOf(0.5)}}, kInvalidFile},
      {"negative weight", Root::kRiver, 10, 0, {{"OOP range", 8 * 100, BytesOf(-1.0)}}, kInvalidFile},
      {"infinite weight", Root::kRiver, 10, 0, {{"IP range", 0, BytesOf(inf)}}, kInvalidFile},
      {"weight beyond single precision", Root::kRiver, 10, 0, {{"IP range", 8, BytesOf(1e39)}}, kInvalidFile},
      {"player 2", Root::kRiver, 10, 0, {{"trie player", 0, BytesOf<int32_t>(2)}}, kInvalidFile},
      {"root on a later street",
       Root::kRiver,
       10,
       0,
       {{"trie root street", 0, BytesOf<int32_t>(1)}},
       kInvalidFile},
      {"street step of 2", Root::kRiver, 10, 0, {{"trie street", 0, BytesOf<int32_t>(2)}}, kInvalidFile},
      {"street index of the int32 minimum",
       Root::kRiver,
       10,
       0,
       {{"trie street", 0, BytesOf<int32_t>(INT32_MIN)}},
       kInvalidFile},
      {"negative bet count", Root::kRiver, 10, 0, {{"trie bets", 0, BytesOf<int32_t>(-1)}}, kInvalidFile},
      {"amount not a number", Root::kRiver, 10, 0, {{"trie amount", 0, BytesOf(nan)}}, kInvalidFile},
      {"investment infinite", Root::kRiver, 10, 0, {{"trie invested", 8, BytesOf(inf)}}, kInvalidFile},
      {"key not a number", Root::kRiver, 10, 0, {{"trie key", 0, BytesOf(nan)}}, kInvalidFile},
      {"key -2", Root::kRiver, 10, 0, {{"trie fold key", 0, BytesOf(-2.0)}}, kInvalidFile},
      // add_line takes whole amounts from 0 to the int32 maximum.
      {"amount of 1e300", Root::kRiver, 10, 0, {{"trie amount", 0, BytesOf(1e300)}}, kInvalidFile},
      {"negative amount", Root::kRiver, 10, 0, {{"trie amount", 0, BytesOf(-1.0)}}, kInvalidFile},
      {"investment past the int32 maximum",
       Root::kRiver,
       10,
       0,
       {{"trie invested", 0, BytesOf(2147483648.0)}},
       kInvalidFile},
      {"key of 3.4e38", Root::kRiver, 10, 0, {{"trie key", 0, BytesOf(3.4e38)}}, kInvalidFile},
      {"key not whole", Root::kRiver, 10, 0, {{"trie key", 0, BytesOf(40.5)}}, kInvalidFile},
      {"child count beyond the file",
       Root::kRiver,
       10,
       0,
       {{"trie root child count", 0, BytesOf<int32_t>(1000000)}},
       kInvalidFile},
      {"unknown flag", Root::kRiver, 10, 0, {{"flags", 0, BytesOf<uint32_t>(8)}}, kInvalidFile},
      {"isomorphism on a river root",
       Root::kRiver,
       10,
       0,
       {{"flags", 0, BytesOf<uint32_t>(2)}},
       kInvalidFile},
      {"forgotten street 1",
       Root::kTurn,
       10,
       1,
       {{"forgotten street", 0, BytesOf<int32_t>(1)}},
       kInvalidFile},
      {"forgotten turn of a turn root",
       Root::kTurn,
       10,
       1,
       {{"forgotten street", 0, BytesOf<int32_t>(2)}},
       kInvalidFile},
      {"results stamp -2", Root::kRiver, 10, 0, {{"results stamp", 0, BytesOf<int32_t>(-2)}}, kInvalidFile},
      {"cached value infinite", Root::kRiver, 10, 0, {{"cached values", 24, BytesOf(inf)}}, kInvalidFile},
      {"compression level 6",
       Root::kRiver,
       10,
       0,
       {{"compression level", 0, BytesOf<int32_t>(6)}},
       kInvalidFile},
      {"compression level -1",
       Root::kRiver,
       10,
       0,
       {{"compression level", 0, BytesOf<int32_t>(-1)}},
       kInvalidFile},
      // From here on the node data: no tree is left.
      {"negative iteration", Root::kRiver, 10, 0, {{"iteration", 0, BytesOf<int32_t>(-1)}}, kInvalidFile},
      {"iteration past the cap",
       Root::kRiver,
       10,
       0,
       {{"iteration", 0, BytesOf<int32_t>(9001)}},
       kInvalidFile},
      {"iteration int32 maximum",
       Root::kFlop,
       10,
       0,
       {{"iteration", 0, BytesOf<int32_t>(INT32_MAX)}},
       kInvalidFile},
      {"reach flag 2", Root::kTurn, 10, 1, {{"reach flags", 0, {2}}}, kInvalidFile},
      {"reach count off by one",
       Root::kTurn,
       10,
       1,
       {{"reach count", 0, BytesOf<int32_t>(-1)}},
       kInvalidFile},
      {"frozen flag 2", Root::kTurn, 10, 1, {{"frozen flag", 0, {2}}}, kInvalidFile},
      {"array count beyond the hands",
       Root::kTurn,
       3,
       0,
       {{"split array count", 0, BytesOf<int32_t>(2000)}},
       kInvalidFile},
      {"array size beyond the hands",
       Root::kTurn,
       10,
       1,
       {{"array size", 0, BytesOf<int32_t>(1327)}},
       kInvalidFile},
      {"sub-buffer beyond the file",
       Root::kRiver,
       5,
       0,
       {{"section", 0, BytesOf<uint64_t>(1u << 30)}},
       kInvalidFile},
      {"fast row longer than its buffer",
       Root::kRiver,
       10,
       0,
       {{"fast row length", 0, BytesOf<int16_t>(8193)}},
       kInvalidFile},
      {"fast row of no bytes",
       Root::kRiver,
       10,
       0,
       {{"fast row length", 0, BytesOf<int16_t>(0)}},
       kInvalidFile},
      {"info lines beyond the file",
       Root::kRiver,
       10,
       0,
       {{"info line count", 0, BytesOf<int32_t>(1 << 30)}},
       kInvalidFile},
      {"line feed in an info line", Root::kRiver, 10, 0, {{"info line text", 1, {'\n'}}}, kInvalidFile},
      {"NUL in an info line", Root::kRiver, 10, 0, {{"info line text", 0, {0}}}, kInvalidFile},
  };
  std::map<std::tuple<Root, int32_t, uint8_t>, Fixture> fixtures;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const auto key = std::make_tuple(row.root, row.version, row.fileMode);
    if (fixtures.count(key) == 0) fixtures[key] = MakeFixture(row.root, row.version, row.fileMode);
    Fixture fixture = fixtures[key];
    bool phaseA = true;
    for (const Damage& d : row.damage) {
      const size_t at = fixture.offsets.at(d.field) + d.skip;
      ASSERT_LE(at + d.bytes.size(), fixture.bytes.size());
      std::copy(d.bytes.begin(), d.bytes.end(), fixture.bytes.begin() + at);
      phaseA = phaseA && at < fixture.offsets.at("iteration");
    }
    ExpectFailedLoad(fixture.bytes, phaseA, row.error);
  }
}

// A file at the iteration cap loads, and the commands that weigh the reach sums by the
// iterations they stand for (forget, and go ending the forgotten streets; the cap stops that
// solve at once) stay quick. Past the cap the file is refused: a count of 2^31 - 1 took half a
// minute in each of them, and a split solve would run that many iterations.
TEST_F(LoadTreeTest, AnIterationCountAtTheCapKeepsForgetAndGoQuick) {
  Fixture fixture = MakeFixture(Root::kFlop, 10, 0);
  const std::vector<uint8_t> count = BytesOf<int32_t>(kLargestIterationCap);
  std::copy(count.begin(), count.end(), fixture.bytes.begin() + fixture.offsets.at("iteration"));
  ASSERT_EQ(LoadBytes(fixture.bytes), "");
  ASSERT_EQ(gGameTree->iteration, kLargestIterationCap);
  SetThreadCount(1);
  for (const char* line : {"forget rivers", "rebuild_forgotten_streets", "go", "wait_for_solver"}) {
    const auto start = std::chrono::steady_clock::now();
    ExecuteCommandLine(TokenizeLine(line));
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took.count(), 1.0) << line;
  }
  EXPECT_EQ(TakeOutput().find("ERROR"), std::string::npos);
  EXPECT_EQ(gGameTree->forgottenStreet, -1);
  EXPECT_EQ(gGameTree->iteration, kLargestIterationCap);
}

// Stored values that are not finite are refused in every float row (-0 loads; negative values
// load as 0, below). Split values are payoffs, which may be negative.
TEST_F(LoadTreeTest, StoredValuesNoSolveCanWriteAreRefused) {
  const float inf = HUGE_VALF;
  const float nan = std::nanf("");
  const char* const kIncompatible = "ERROR: incompatible data\n";
  struct Row {
    const char* what;
    Root root;
    int32_t version;
    int32_t level;
    const char* field;
    size_t skip;
    std::vector<uint8_t> bytes;
    bool refused;
    const char* error = kInvalidFile;
  } rows[] = {
      {"infinite river regret", Root::kRiver, 10, 0, "float river row", 0, BytesOf(inf), true},
      {"NaN river regret", Root::kRiver, 10, 0, "float river row", 8, BytesOf(nan), true},
      {"negative zero river regret", Root::kRiver, 10, 0, "float river row", 4, BytesOf(-0.0f), false},
      {"infinite river average", Root::kRiver, 10, 0, "float river average row", 0, BytesOf(inf), true},
      // Not taken for a negative value and read as 0.
      {"-inf river average", Root::kRiver, 10, 0, "float river average row", 4, BytesOf(-inf), true},
      {"negative zero river average", Root::kRiver, 10, 0, "float river average row", 4, BytesOf(-0.0f),
       false},
      {"infinite turn regret", Root::kTurn, 10, 0, "unit row", 0, BytesOf(-inf), true},
      {"NaN turn regret", Root::kTurn, 10, 0, "unit row", 4, BytesOf(nan), true},
      {"NaN turn average", Root::kTurn, 10, 0, "unit average row", 0, BytesOf(nan), true},
      {"negative zero turn average", Root::kTurn, 10, 0, "unit average row", 0, BytesOf(-0.0f), false},
      {"infinite flop regret", Root::kFlop, 3, 0, "unit row", 4, BytesOf(inf), true},
      {"NaN flop average", Root::kFlop, 3, 0, "unit average row", 4, BytesOf(nan), true},
      // A scale is no row value: the storage refuses it, as it does its row scales.
      {"infinite weight scale", Root::kFlop, 10, 5, "weight scale", 0, BytesOf(inf), true, kIncompatible},
      {"weight scale 0", Root::kFlop, 10, 5, "weight scale", 0, BytesOf(0.0f), true, kIncompatible},
      {"infinite split value", Root::kTurn, 3, 0, "split value", 4, BytesOf(inf), true},
      {"negative split value", Root::kTurn, 3, 0, "split value", 4, BytesOf(-2.5f), false},
      {"NaN split value in doubles", Root::kTurn, 1, 0, "split value", 4, BytesOf(std::nan("")), true},
      {"negative split value in doubles", Root::kTurn, 1, 0, "split value", 4, BytesOf(-2.5), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    BuildSource(row.root, row.level, /*otherRules=*/false, row.version);
    FillSource(row.version);
    SavedTreeWriter writer(SaveOptions{row.version, 0, /*fastRows=*/true});
    std::vector<uint8_t> bytes = writer.Serialise();
    const size_t at = writer.Offsets().at(row.field) + row.skip;
    ASSERT_LE(at + row.bytes.size(), bytes.size());
    std::copy(row.bytes.begin(), row.bytes.end(), bytes.begin() + at);
    if (row.refused) {
      ExpectFailedLoad(bytes, /*phaseA=*/false, row.error);
    } else {
      EXPECT_EQ(LoadBytes(bytes), "");
    }
  }
}

// The whole range weight of a player as the tree holds it.
double RangeWeight(const GameTree& tree, int player) {
  const std::vector<float>& weights = tree.rangeWeights[player];
  return std::accumulate(weights.begin(), weights.end(), 0.0);
}

// What a loaded tree holds and gives: the writer's bytes of it, then the figures of
// calc_results (which refresh its cached results).
std::pair<std::vector<uint8_t>, std::vector<double>> LoadedTreeAndFigures(int32_t version) {
  std::vector<uint8_t> bytes = WriteSavedTree(SaveOptions{version});
  ProgressRecord record;
  EXPECT_TRUE(ComputeResults(record));
  return {std::move(bytes), {record.evOop, record.evIp, record.mesOop, record.mesIp, record.exploitability}};
}

// Negative values in float rows come from the writer's arithmetic: strategy sums that met
// only the slightly negative reach of its 16-bit split, regrets that set_strategy took as
// given. They load as 0: the tree holds and gives exactly what the same file with 0 in that
// place gives, and no value, however large, can make a share negative.
TEST_F(LoadTreeTest, NegativeRowValuesLoadAsZero) {
  solver_test::SettingsGuard settings;
  SetThreadCount(1);
  struct Place {
    const char* what;
    Root root;
    int32_t version;
    const char* field;
    size_t skip;
  } places[] = {
      {"river regret", Root::kRiver, 10, "float river row", 4},
      {"river regret v1", Root::kRiver, 1, "float river row", 8},
      {"river average", Root::kRiver, 10, "float river average row", 8},
      {"turn regret", Root::kTurn, 10, "unit row", 0},
      {"turn average", Root::kTurn, 4, "unit average row", 4},
      {"flop regret", Root::kFlop, 3, "unit row", 4},
      {"flop average", Root::kFlop, 10, "unit average row", 0},
      {"river average of a flop tree", Root::kFlop, 10, "float river average row", 4},
  };
  for (const Place& place : places) {
    BuildSource(place.root, 0, /*otherRules=*/false, place.version);
    FillSource(place.version);
    SavedTreeWriter writer(SaveOptions{place.version, 0, /*fastRows=*/true});
    std::vector<uint8_t> zero = writer.Serialise();
    const size_t at = writer.Offsets().at(place.field) + place.skip;
    const std::vector<uint8_t> zeroBytes = BytesOf(0.0f);
    ASSERT_LE(at + zeroBytes.size(), zero.size());
    std::copy(zeroBytes.begin(), zeroBytes.end(), zero.begin() + at);
    ASSERT_EQ(LoadBytes(zero), "") << place.what;
    const auto expected = LoadedTreeAndFigures(place.version);
    for (float value : {-1e-30f, -0.00047f, -1e30f}) {
      SCOPED_TRACE(std::string(place.what) + " " + std::to_string(value));
      std::vector<uint8_t> negative = zero;
      const std::vector<uint8_t> valueBytes = BytesOf(value);
      std::copy(valueBytes.begin(), valueBytes.end(), negative.begin() + at);
      ASSERT_EQ(LoadBytes(negative), "");
      const auto loaded = LoadedTreeAndFigures(place.version);
      EXPECT_TRUE(loaded.first == expected.first);
      EXPECT_EQ(loaded.second, expected.second);
    }
  }
}

// A file without a forgotten street holds every storage, whatever its flags say: the writer's
// solve_all_splits leaves INCOMPLETE_TREE set after a re-solve. It loads complete, as the same
// file without the flag. Its cached results and split values are not taken, though their stamp
// is the iteration (the writer's solve_all_splits and set_strategy keep it): node EVs and the
// results are computed afresh from the storages, add up to the pot, and go solves on.
TEST_F(LoadTreeTest, AnIncompleteFlagWithoutAForgottenStreetLoadsComplete) {
  solver_test::SettingsGuard settings;
  SetThreadCount(1);
  Fixture fixture = MakeFixture(Root::kTurn, 10, 0);
  const std::vector<uint8_t> stamp = BytesOf<int32_t>(1234);
  std::copy(stamp.begin(), stamp.end(), fixture.bytes.begin() + fixture.offsets.at("results stamp"));
  ASSERT_EQ(LoadBytes(fixture.bytes), "");
  const uint32_t flags = gGameTree->flags;
  ASSERT_EQ(flags & kIncompleteTreeFlag, 0u);
  const auto complete = LoadedTreeAndFigures(10);

  std::vector<uint8_t> flagged = fixture.bytes;
  const std::vector<uint8_t> flagBytes = BytesOf<uint32_t>(flags | kIncompleteTreeFlag);
  std::copy(flagBytes.begin(), flagBytes.end(), flagged.begin() + fixture.offsets.at("flags"));
  ASSERT_EQ(LoadBytes(flagged), "");
  EXPECT_EQ(gGameTree->flags, flags);
  EXPECT_EQ(gGameTree->forgottenStreet, -1);
  const auto loaded = LoadedTreeAndFigures(10);
  EXPECT_TRUE(loaded.first == complete.first);
  EXPECT_EQ(loaded.second, complete.second);
  EXPECT_NE(loaded.second[0], 40.25);  // the cached EV of the file
  EXPECT_NEAR(loaded.second[0] + loaded.second[1], 0.0, 1e-3);

  // The root's EVs read the river split values: the same from a fresh load as after the
  // results walk, which rewrites them.
  const auto rootEv = [] {
    std::vector<double> ev(kComboCount, 0.0);
    std::vector<double> weight(kComboCount, 0.0);
    const NodePosition root = ResolveQueryPath("r");
    ComputeNodeEv(0, root.ActionIndex(), root.turn, root.river, ev, weight);
    return ev;
  };
  ASSERT_EQ(LoadBytes(flagged), "");
  std::vector<double> ev[2];
  ev[0] = rootEv();
  (void)LoadedTreeAndFigures(10);
  ev[1] = rootEv();
  size_t differ = 0;
  size_t defined = 0;
  for (int c = 0; c < kComboCount; ++c) {
    defined += !std::isnan(ev[0][c]);
    differ += !(ev[0][c] == ev[1][c] || (std::isnan(ev[0][c]) && std::isnan(ev[1][c])));
  }
  EXPECT_EQ(differ, 0u);
  EXPECT_GT(defined, 0u);

  for (const char* line : {"go 3 steps", "wait_for_solver"}) ExecuteCommandLine(TokenizeLine(line));
  EXPECT_EQ(TakeOutput().find("ERROR"), std::string::npos);
  EXPECT_EQ(gGameTree->iteration, 1237);
  ProgressRecord record;
  ASSERT_TRUE(ComputeResults(record));
  EXPECT_EQ(record.iteration, 1237);
  EXPECT_NEAR(record.evOop + record.evIp, 0.0, 1e-3);
}

// Split values of a forgotten street beyond any payoff the tree holds (the largest terminal
// amount times the larger of the opponent's whole range weight and the reach a re-solve starts
// from: 200, and half a 16-bit unit more per hand) are refused; up to it they load.
TEST_F(LoadTreeTest, ForgottenSplitValuesBeyondEveryPayoffAreRefused) {
  constexpr double kResolvedReach = 200.0 + 1326 * 0.5 / 150;
  // Ranges of about 150 combos: below the re-solve's reach at weight 1, above it at weight 3.
  for (auto [version, rangeWeight] : {std::pair{3, 1.0}, {10, 1.0}, {10, 3.0}}) {
    SCOPED_TRACE(std::to_string(version) + " " + std::to_string(rangeWeight));
    BuildSource(Root::kTurn, 0, /*otherRules=*/false, version, "Ah Kh 7h", rangeWeight);
    FillSource(version, /*perMille=*/true);
    gGameTree->forgottenStreet = 3;
    gGameTree->flags |= kIncompleteTreeFlag;
    auto split = std::find_if(gGameTree->nodes.begin(), gGameTree->nodes.end(),
                              [](const ActionNode& node) { return !node.splitRecords.empty(); });
    ASSERT_NE(split, gGameTree->nodes.end());
    SplitRecord& record = split->splitRecords[0];
    std::vector<uint8_t> within[6];
    std::vector<uint8_t> beyond[6];
    for (int a = 2; a < 6; ++a) {
      ASSERT_GT(record.arrays[a].count, 0);
      const double weight = RangeWeight(*gGameTree, 1 - a % 2);
      ASSERT_EQ(weight > kResolvedReach, rangeWeight > 1.0);
      const double bound = gGameTree->maxTerminalAmount * std::max(weight, kResolvedReach);
      const float kept = record.arrays[a].data[0];
      record.arrays[a].data[0] = static_cast<float>(std::floor(-bound));
      within[a] = WriteSavedTree(SaveOptions{version});
      record.arrays[a].data[0] = static_cast<float>(1.01 * bound);
      beyond[a] = WriteSavedTree(SaveOptions{version});
      record.arrays[a].data[0] = kept;
    }
    for (int a = 2; a < 6; ++a) {
      SCOPED_TRACE(a);
      EXPECT_EQ(LoadBytes(within[a]), "");
      ExpectFailedLoad(beyond[a], /*phaseA=*/false, kInvalidFile);
    }
  }
}

// The largest split value of the records a file of the tree selects, over the largest
// terminal amount times the opponent's range weight.
double LargestSplitValueOverRangeBound(const GameTree& tree) {
  double largest = 0.0;
  for (const ActionNode& node : tree.nodes) {
    if (node.splitRecords.empty() || node.street > tree.forgottenStreet) continue;
    for (const SplitRecord& record : node.splitRecords) {
      for (int a = 2; a < 6; ++a) {
        const double bound = tree.maxTerminalAmount * RangeWeight(tree, 1 - a % 2);
        for (float value : ValuesOf(record.arrays[a])) largest = std::max(largest, std::fabs(value) / bound);
      }
    }
  }
  return largest;
}

// The split values a real forget leaves load: the bound holds for what a solve writes. On the
// road through a re-solve (forget turns, rebuild, a turn solved again from the reach forget
// fixed at 200, then the rivers forgotten as the writer forgets them on such a tree) the river
// values are in the units of that reach, past the opponent's range weight.
TEST_F(LoadTreeTest, ASolvedTreeWithForgottenStreetsLoads) {
  solver_test::SettingsGuard settings;
  gSolverSettings.recalc_accuracy[2] = 1e9;  // the first measure ends the re-solve
  struct Case {
    const char* board;
    const std::vector<std::string>& lines;
    const char* street;
    int32_t forgotten;
    bool throughResolvedTurn = false;
  } cases[] = {
      {"Ks 9s 6s", split_test::RiverBetLines(), "rivers", 3},
      {"Qs Td 6c", split_test::FixtureLines(), "turns", 2},
      {"Qs Td 6c", split_test::FixtureLines(), "turns", 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.forgotten) + (c.throughResolvedTurn ? " through a re-solved turn" : ""));
    tree_test::ResetModel();
    split_test::SetFixtureRanges();
    GameTree& tree = split_test::BuildTree(c.board, c.lines);
    gActualCompression = 0;
    split_test::Iterate(tree, 30);
    split_test::RunCommand(CmdForget, std::string("forget ") + c.street);
    if (c.throughResolvedTurn) {
      split_test::RunCommand(CmdRebuildForgottenStreets, "rebuild_forgotten_streets");
      split_test::RunCommand(CmdSolvePartial, "solve_partial r:0:c:c:8h");
      // The forget command leaves the rivers alone while the turns are forgotten.
      ASSERT_TRUE(ForgetStreets(tree, 3));
      EXPECT_GT(LargestSplitValueOverRangeBound(tree), 1.0);
    }
    ASSERT_EQ(tree.forgottenStreet, c.forgotten);
    // The kept streets as the file stores them: per-mille shares of the strategies.
    for (ActionNode& node : tree.nodes) {
      if (node.street >= c.forgotten || !node.regretStorage) continue;
      const int32_t actions = static_cast<int32_t>(node.children.size());
      const std::vector<float> defaults(static_cast<size_t>(actions), 1.0f / static_cast<float>(actions));
      const int32_t turns =
          node.street == 1 ? 1 : static_cast<int32_t>(tree.boardRoot->turnHandCounts.size());
      for (int32_t t = 0; t < turns; ++t) {
        const int32_t turn = node.street == 1 ? -1 : t;
        std::vector<HandArray> shares(static_cast<size_t>(actions));
        node.regretStorage->GetStrategy(shares.data(), turn, -1, defaults.data());
        for (int32_t a = 0; a < actions; ++a) {
          for (int32_t h = 0; h < shares[a].count; ++h)
            shares[a].data[h] = std::floor(shares[a].data[h] * 1000.0f);
          node.regretStorage->SetRow(turn, -1, a, shares[a]);
        }
      }
    }
    // The reach a file stores is scaled to the stored sum (the gathered sums of earlier
    // streets pass the 16-bit units).
    for (ActionNode& node : tree.nodes) {
      for (SplitRecord& record : node.splitRecords) {
        for (HandArray& reach : {std::ref(record.arrays[0]), std::ref(record.arrays[1])}) {
          float sum = 0.0f;
          for (int32_t h = 0; h < reach.count; ++h) sum += reach.data[h];
          for (int32_t h = 0; sum > 0.0f && h < reach.count; ++h) reach.data[h] *= kStoredReachSum / sum;
        }
      }
    }
    EXPECT_EQ(LoadBytes(WriteSavedTree(SaveOptions{})), "");
  }
}

// A flop tree at level max whose first river stream has one byte flipped: the top byte of the
// raw size in the first block header of sub-stream 0 (after the codec id byte). The load
// decodes every river group and refuses the file; no later walk meets the damage.
TEST_F(LoadTreeTest, ADamagedRiverStreamIsRefusedByTheLoad) {
  BuildSource(Root::kFlop, /*level=*/4);
  FillSource(10);
  std::vector<uint8_t> bytes = WriteSavedTree(SaveOptions{});
  CollectedBytes stream;
  for (const ActionNode& node : gGameTree->nodes) {
    const auto* storage = dynamic_cast<const CompressedRiverStorage*>(node.regretStorage.get());
    if (storage != nullptr && storage->GroupStream(0) != nullptr) {
      storage->GroupStream(0)->Save(stream);
      break;
    }
  }
  // 24 pairs of sizes, the reserve and the length come before the coded bytes.
  const size_t header = 24 * 8 + 8 + 8;
  ASSERT_GT(stream.bytes.size(), header + 5);
  ASSERT_EQ(stream.bytes[header], kFseCodec);
  const auto found = std::search(bytes.begin(), bytes.end(), stream.bytes.begin(), stream.bytes.end());
  ASSERT_NE(found, bytes.end());
  ASSERT_EQ(LoadBytes(bytes), "");
  found[header + 4] ^= 0x40;
  ExpectFailedLoad(bytes, /*phaseA=*/false, kInvalidFile);
}

TEST_F(LoadTreeTest, AFileMustEndAfterItsLastSection) {
  for (int32_t version : {3, 10}) {
    Fixture fixture = MakeFixture(Root::kRiver, version, 0);
    fixture.bytes.push_back(0);
    ExpectFailedLoad(fixture.bytes, /*phaseA=*/false, kInvalidFile);
  }
}

TEST_F(LoadTreeTest, EveryTruncationFailsCleanly) {
  struct Case {
    const char* what;
    Root root;
    int32_t version;
    uint8_t fileMode;
    int32_t forgotten;
    size_t rangeStride;     // cuts inside the two ranges
    size_t nodeDataStride;  // cuts inside the node data, besides its first and last `edge` bytes
    size_t edge;
  } cases[] = {
      {"river v10", Root::kRiver, 10, 0, -1, 8, 997, 32},
      {"turn v5 file mode", Root::kTurn, 5, 1, -1, 8, 19997, 12},
      {"flop v3 turns forgotten", Root::kFlop, 3, 0, 2, 1024, 2097143, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Fixture fixture = MakeFixture(c.root, c.version, c.fileMode, c.forgotten);
    const size_t ranges = fixture.offsets.at("OOP range");
    const size_t trie = fixture.offsets.at("trie root player");
    const size_t nodeData = fixture.offsets.at("iteration");
    const size_t size = fixture.bytes.size();
    OpenOtherTree();
    ProcessState open = CaptureState();
    for (size_t cut = 0; cut < size; ++cut) {
      const bool inRanges = cut > ranges && cut < trie;
      const bool inNodeData = cut > nodeData + c.edge && cut + c.edge < size;
      if ((inRanges && (cut - ranges) % c.rangeStride != 0) ||
          (inNodeData && (cut - nodeData) % c.nodeDataStride != 0)) {
        continue;
      }
      SCOPED_TRACE(cut);
      const std::vector<uint8_t> bytes(fixture.bytes.begin(), fixture.bytes.begin() + cut);
      const std::string error = LoadBytes(bytes);
      // A count or length that the bytes left cannot hold is refused before it is read.
      EXPECT_TRUE(error == kShortRead || error == kInvalidFile) << error;
      if (cut < nodeData) {
        // Cheap checks every time, the whole tree now and then.
        EXPECT_EQ(gGameTree, open.treeAddress);
        if (cut % 1024 == 0 || cut + 1 == nodeData) {
          EXPECT_EQ(CaptureState(), open);
        }
      } else {
        EXPECT_EQ(gGameTree, nullptr);
        EXPECT_FALSE(IsTreePresent());
        EXPECT_EQ(gFileResultsFlag, 0);
        // Later cuts load with no tree open: phase B leaves none whatever was open.
        EXPECT_EQ(CaptureState().settings, open.settings);
      }
      if (HasFailure()) return;
    }
  }
}

}  // namespace
}  // namespace saved_tree_test

namespace saved_tree_test {
namespace {

// The tree follows the file's isomorphism, whatever the current setting, which stays as it is.
TEST_F(LoadTreeTest, TheFileDecidesTheIsomorphism) {
  BuildSource(Root::kFlop, 0, /*otherRules=*/false, /*version=*/3, "Ah Kh 7h");
  ASSERT_TRUE(gGameTree->HasFlag(kIsomorphismOnFlag));
  FillSource(3);
  const std::vector<uint8_t> bytes = WriteSavedTree(SaveOptions{3, 0});
  FreeTree();
  gIsomorphismSettings[1] = 0;
  ASSERT_EQ(LoadBytes(bytes), "");
  EXPECT_TRUE(gGameTree->HasFlag(kIsomorphismOnFlag));
  // Ten hearts left, and one card of each rank for the three absent suits.
  EXPECT_EQ(gGameTree->boardRoot->turnNodes.size(), 23u);
  EXPECT_EQ(gIsomorphismSettings[1], 0);
  EXPECT_EQ(WrittenAgain(SaveOptions{3, 0}), bytes);
}

// A fraction target follows the loaded pot, as after set_pot.
TEST_F(LoadTreeTest, TheAccuracyTargetFollowsTheLoadedPot) {
  BuildSource(Root::kRiver);
  FillSource(10);
  const std::vector<uint8_t> bytes = WriteSavedTree(SaveOptions{});
  gPot[2] = 400;
  gAccuracySetting = 0.01;
  gAccuracyIsFraction = 1;
  ApplyAccuracy();
  ASSERT_DOUBLE_EQ(gSolverSettings.accuracy, 4.0);
  ASSERT_EQ(LoadBytes(bytes), "");
  EXPECT_DOUBLE_EQ(gSolverSettings.accuracy, 1.0);
  gAccuracySetting = 0;
  gAccuracyIsFraction = 0;
  ApplyAccuracy();
}

// The current trie built as the tree, with the storages of level none.
void RebuildWithStorages() {
  BuildGameTree(/*withEstimate=*/false);
  ReconfigureGame(0, 0);
  ASSERT_TRUE(AllocateAllStorages(*gGameTree));
}

// A line whose answers reach the depth bound travels through a file, and the results walk
// runs on the loaded tree; a trie one action deeper is refused before anything changes.
TEST_F(LoadTreeTest, ATrieDeeperThanTheBoundIsRefused) {
  BuildSource(Root::kRiver);
  std::string raises;
  for (int a = 1; a < kMaxLineDepth; ++a) raises += std::to_string(a) + " ";
  tree_test::SetLines({raises});
  RebuildWithStorages();
  FillSource(10);
  const std::vector<uint8_t> atBound = WriteSavedTree(SaveOptions{});
  SchematicNode* call = gLineTrie.get();
  for (int a = 1; a < kMaxLineDepth; ++a) call = call->Child(a);
  call = call->Child(kMaxLineDepth - 1);
  ASSERT_NE(call, nullptr);
  call->GetOrAddChild(kMaxLineDepth - 1);
  const std::vector<uint8_t> deeper = WriteSavedTree(SaveOptions{});

  ExpectFailedLoad(deeper, /*phaseA=*/true, kInvalidFile);
  ASSERT_EQ(LoadBytes(atBound), "");
  EXPECT_EQ(gGameTree->nodes.size(), 3u * kMaxLineDepth - 2);
  ProgressRecord record;
  ASSERT_TRUE(ComputeResults(record));
  EXPECT_TRUE(std::isfinite(record.evOop) && std::isfinite(record.exploitability));
}

// Every pot and amount the commands can set loads: set_pot takes any int32 (negative and zero
// too), add_line whole amounts up to the int32 maximum.
TEST_F(LoadTreeTest, PotsAndAmountsOfTheWholeCommandRangeLoad) {
  BuildSource(Root::kRiver);
  tree_test::SetLines({"0 2147483647"});
  for (const char* pot :
       {"set_pot -2147483648 0 2147483647", "set_pot 0 2147483647 -2147483648", "set_pot -5 -5 0"}) {
    SCOPED_TRACE(pot);
    ASSERT_EQ(ErrorOf(CmdSetPot, tree_test::Split(pot)), "");
    RebuildWithStorages();
    const double saved[3] = {gPot[0], gPot[1], gPot[2]};
    const std::vector<uint8_t> bytes = WriteSavedTree(SaveOptions{});
    for (int i = 0; i < 3; ++i) gPot[i] = 100;
    ASSERT_EQ(LoadBytes(bytes), "");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(gPot[i], saved[i]);
    EXPECT_EQ(gLineTrie->Child(0)->Child(2147483647)->amount, 2147483647);
  }
}

// A flop tree saved with `forgotten` streets, the solved bits of every split record `solved`
// and the flags `flags` (the source's own with INCOMPLETE_TREE when none are given). With
// `turnBets` the tree is the solver tests' (a check or a bet on the turn), else the writer's
// own flop source.
std::vector<uint8_t> ForgottenFlopFile(int32_t forgotten, uint64_t solved, int64_t flags = -1,
                                       bool turnBets = false) {
  if (turnBets) {
    tree_test::ResetModel();
    split_test::SetFixtureRanges();
    split_test::BuildTree("Qs Td 6c", split_test::FixtureLines());
    gActualCompression = 0;
  } else {
    BuildSource(Root::kFlop);
  }
  FillSource(10, /*perMille=*/true);
  gGameTree->forgottenStreet = forgotten;
  gGameTree->flags = flags >= 0 ? static_cast<uint32_t>(flags) : gGameTree->flags | kIncompleteTreeFlag;
  for (ActionNode& node : gGameTree->nodes) {
    for (SplitRecord& record : node.splitRecords) record.splitValue = solved;
  }
  return WriteSavedTree(SaveOptions{});
}

// A file keeps the solved bits of its forgotten turns but none of their rows: a query there
// solves the turn again, as it does where the bit is clear.
TEST_F(LoadTreeTest, AForgottenTurnMarkedSolvedIsSolvedAgainAfterALoad) {
  solver_test::SettingsGuard settings;
  const double savedTarget = gSolverSettings.recalc_accuracy[2];
  gSolverSettings.recalc_accuracy[2] = 1e9;  // the first measure ends each re-solve
  const std::string path = "r:0:c:c:8h";
  std::string answers[2];
  for (int solved = 0; solved < 2; ++solved) {
    const uint64_t bits = solved != 0 ? ~uint64_t{0} : 0;
    ASSERT_EQ(LoadBytes(ForgottenFlopFile(2, bits, /*flags=*/-1, /*turnBets=*/true)), "");
    const NodePosition position = ResolveNodePath(path);
    const ActionNode& split = gGameTree->nodes[position.ActionIndex()];
    ASSERT_EQ(split.street, 2);
    ASSERT_EQ(split.children.size(), 2u);
    EXPECT_EQ(split.splitRecords[0].splitValue, bits);
    TakeOutput();
    ASSERT_EQ(ErrorOf(CmdShowStrategy, {"show_strategy", path}), "");
    answers[solved] = TakeOutput();
    EXPECT_EQ(split.allocated, 1);
    // Only the card just solved counts as solved.
    EXPECT_EQ(std::popcount(split.splitRecords[0].splitValue), 1);
  }
  EXPECT_EQ(answers[1], answers[0]);
  // The re-solve played: the check is not the untouched rows' even share.
  EXPECT_EQ(answers[0].find("0.5 "), std::string::npos);
  gSolverSettings.recalc_accuracy[2] = savedTarget;
}

// A file may name a forgotten street while its flags say complete (saved after a rebuild).
// The load makes no storages there, so the tree is incomplete: go refuses, and the results
// come from the split values instead of a walk into the missing storages.
TEST_F(LoadTreeTest, AForgottenStreetLoadsIncompleteWhateverItsFlags) {
  for (int32_t forgotten : {2, 3}) {
    SCOPED_TRACE(forgotten);
    ASSERT_EQ(LoadBytes(ForgottenFlopFile(forgotten, 0, kIsomorphismOnFlag)), "");
    EXPECT_EQ(gGameTree->flags, kIsomorphismOnFlag | kIncompleteTreeFlag);
    EXPECT_EQ(ErrorOf(CmdGo, {"go"}), "ERROR: go incomplete tree\n");
    ProgressRecord record;
    ASSERT_TRUE(ComputeResults(record));
    EXPECT_EQ(record.iteration, gGameTree->iteration);
  }
}

TEST_F(LoadTreeTest, RefusedWhileTheSolverRuns) {
  BuildSource(Root::kRiver);
  FillSource(10);
  const std::vector<uint8_t> bytes = WriteSavedTree(SaveOptions{});
  ASSERT_EQ(LoadBytes(bytes), "");
  const ProcessState before = CaptureState();
  ASSERT_TRUE(StartSolver(/*limit=*/0, /*stepsMode=*/false));
  EXPECT_EQ(ErrorOf(CmdLoadTree, {"load_tree", "/dev/null"}),
            "ERROR: load_tree Can't do that when solver is running\n");
  RequestSolverStop();
  WaitForSolver();
  EXPECT_EQ(gGameTree, before.treeAddress);
}

}  // namespace
}  // namespace saved_tree_test
