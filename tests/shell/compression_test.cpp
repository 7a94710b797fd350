/*
 * Tests how a compression level is chosen and applied. PickAutomaticLevel and CompressionRatio are
 * checked as plain functions. The set_compression command is checked for how it parses its
 * argument into gCompressionSetting. With a hand-built flop tree installed, ChooseCompression and
 * set_compression are checked for the storage kinds they give tree nodes and the modes they record
 * in the tree. The tests share process-wide globals and the output buffer, so each one restores
 * the settings it changes and drains TakeOutput.
 */
#include "shell/compression.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "model/cards.h"
#include "model/tree_building.h"
#include "shell/command_handlers.h"
#include "shell/interpreter.h"
#include "shell/output.h"
#include "storage/hand_built_tree.h"
#include "support/command_errors.h"

namespace {

// ORs one bit per card, so three distinct cards give a mask with three bits set.
CardMask Flop(Card a, Card b, Card c) { return CardBit(a) | CardBit(b) | CardBit(c); }

TEST(CompressionTest, AutomaticChoiceTestsFastThenTheStreamLevelsStrictly) {
  const CardMask monotone = Flop(12, 11, 0);       // As Ks 2s as clubs: one suit
  // Going by the suit labels, card numbers 0 to 12 share one suit, 13 to 25 the next, and 26
  // starts a third.
  const CardMask rainbow = Flop(12, 13 + 11, 26);  // three suits
  // Each level fits only if the budget is strictly above size times that level's ratio. For one
  // suit the ratios are 0.68, 0.54, 0.41 and 0.35, so 681 is above 680 and picks fast, while 680
  // falls through to low.
  const int64_t size = 1000;
  struct Case {
    const char* what;
    CardMask flop;
    double budget;
    int32_t level;
  } cases[] = {
      {"fast fits", monotone, 681, 5},
      {"exactly the fast estimate is not enough", monotone, size * 0.68, 1},
      {"low fits", monotone, 541, 1},
      {"medium fits", monotone, 411, 2},
      {"high fits", monotone, 351, 3},
      {"nothing fits: max, never none", monotone, 0, 4},
      {"three suits use their own ratios", rainbow, 511, 1},
      {"three suits: medium", rainbow, 500, 2},
      {"three suits: high", rainbow, 321, 3},
      {"three suits: max", rainbow, 320, 4},
  };
  // Fast (5) is tried first, then low (1), medium (2) and high (3); when none fits the result is
  // max (4), never none (0).
  for (const Case& c : cases) EXPECT_EQ(PickAutomaticLevel(c.budget, size, c.flop), c.level) << c.what;
  // A level with no ratio, such as 9, gives 1.0.
  EXPECT_DOUBLE_EQ(CompressionRatio(Flop(0, 13, 14), 2), 0.39);  // two suits
  EXPECT_DOUBLE_EQ(CompressionRatio(monotone, 9), 1.0);
}

// The error line a command throws, "" when it succeeds.
std::string SetCompressionError(const Tokens& tokens) { return ErrorOf(CmdSetCompression, tokens); }

TEST(CompressionTest, SetCompressionStoresOnlyWhatItAccepts) {
  FreeTree();  // without a tree the setting is only stored
  // Without a tree, the command must leave the actual compression untouched; this value is
  // compared after the loop.
  const int32_t actual = gActualCompression;
  struct Case {
    const char* argument;
    std::string error;
    // Out-of-range numbers clamp to the range -1 to 5 (9 gives 5, -7 gives -1), while level names
    // are case-sensitive.
    int32_t setting;  // after the command, starting from 0
  } cases[] = {
      {"fast", "", 5},
      {"auto", "", -1},
      {"9", "", 5},
      {"-7", "", -1},
      {"5x", "", 5},  // the number rule reads a leading integer
      {"Fast", "ERROR: Invalid value\n", 0},
      {"99999999999", "ERROR: Invalid value\n", 0},
      {"low", "", 1},
      {"2", "", 2},
      {"high", "", 3},
      {"max", "", 4},
      {"none", "", 0},
  };
  for (const Case& c : cases) {
    // Resetting before each case shows that a rejected argument leaves the setting at 0.
    gCompressionSetting = 0;
    EXPECT_EQ(SetCompressionError({"set_compression", c.argument}), c.error) << c.argument;
    EXPECT_EQ(gCompressionSetting, c.setting) << c.argument;
  }
  gCompressionSetting = -1;
  EXPECT_EQ(gActualCompression, actual);
  std::string replies;
  // Ten of the twelve cases succeed, and each success appends one reply; the two errors add
  // nothing to the output.
  for (int i = 0; i < 10; ++i) replies += "set_compression ok!\n";
  EXPECT_EQ(TakeOutput(), replies);
}

// The hand-made flop tree keeps 75 river regret entries with averages: 450 bytes
// uncompressed. On a one-suit flop fast needs a budget above 306, low 243, medium 184.5 and
// high 157.5.
class CompressionTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A one-suit flop, so the one-suit ratios in the comment above apply.
    InstallHandBuiltFlopTree().flopMask = Flop(12, 11, 0);
    savedActual_ = gActualCompression;
  }
  void TearDown() override {
    gGameTree->SetSolverParameters(0, 0);  // the process-wide solver constants as a build leaves them
    FreeTree();
    // -1 is the automatic setting, which later tests expect at the start.
    gCompressionSetting = -1;
    gActualCompression = savedActual_;
  }
  int32_t savedActual_ = 0;
};

// The river average storage each level gives a tree of format version 10 and one of 9.
struct LevelStorages {
  // Storage kind expected for regrets.
  const char* regrets;
  const char* averages10;
  const char* averages9;
};
// Indexed by level 0 to 5. Low compresses only the averages, medium adds the regrets, high and max
// raise them to the second mode, and fast changes only the averages.
const LevelStorages kLevelStorages[6] = {
    {"ShortRiverStorage", "RiverStorage", "RiverStorage"},
    {"ShortRiverStorage", "Compressed exponent averages 1", "Compressed int averages 1"},
    {"Compressed regrets 1", "Compressed exponent averages 1", "Compressed int averages 1"},
    {"Compressed regrets 1", "Compressed exponent averages 2", "Compressed int averages 2"},
    {"Compressed regrets 2", "Compressed exponent averages 2", "Compressed int averages 2"},
    {"ShortRiverStorage", "RiverStorage16", "AdaptiveRiverStorage"},
};

// The budget is 90% of the available bytes. For example, 342 gives 307.8, above 306, so fast is
// chosen; 205 gives exactly 184.5, not above medium's 184.5, so high is chosen.
TEST_F(CompressionTreeTest, AutomaticChoiceFollowsTheFreeMemory) {
  // Available bytes and the level: the budget is 90% of them against 450 bytes uncompressed.
  struct Case {
    uint64_t available;
    int32_t level;
  } cases[] = {
      {400, 5}, {342, 5}, {341, 1}, {272, 1}, {271, 2}, {206, 2}, {205, 3}, {176, 3}, {175, 4}, {0, 4},
  };
  gCompressionSetting = -1;
  for (int32_t version : {10, 9}) {
    for (const Case& c : cases) {
      // The average storage kind depends on the format version, so the version is set before each
      // choice.
      gGameTree->storage.formatVersion = version;
      // An impossible value, so the assertion shows that ChooseCompression wrote the level itself.
      gActualCompression = -5;
      ChooseCompression([&] { return c.available; });
      ASSERT_EQ(gActualCompression, c.level) << c.available << " v" << version;
      const LevelStorages& expected = kLevelStorages[c.level];
      EXPECT_EQ(KindOf(gGameTree->nodes[2].regretStorage), expected.regrets) << c.available;
      EXPECT_EQ(KindOf(gGameTree->nodes[2].averageStorage),
                version == 10 ? expected.averages10 : expected.averages9)
          << c.available << " v" << version;
      // Slot 0 of the tree's compression modes holds the regret mode and slot 1 the average mode.
      EXPECT_EQ(gGameTree->storage.compressionModes[0], CompressionModesOf(c.level).regret);
      EXPECT_EQ(gGameTree->storage.compressionModes[1], CompressionModesOf(c.level).average);
    }
  }
  // A chosen setting never asks for the memory.
  gCompressionSetting = 0;
  // If the memory probe were called, the thrown exception would fail the test.
  ChooseCompression([]() -> uint64_t { throw std::logic_error("memory asked"); });
  EXPECT_EQ(gActualCompression, 0);
}

// With a tree present, the command sets both the requested and the actual level and converts the
// storage of node 6.
TEST_F(CompressionTreeTest, SetCompressionAppliesEveryLevelToTheTree) {
  for (int32_t version : {10, 9}) {
    gGameTree->storage.formatVersion = version;
    for (int32_t level = 0; level <= 5; ++level) {
      EXPECT_EQ(SetCompressionError({"set_compression", CompressionLevelName(level)}), "") << level;
      EXPECT_EQ(gCompressionSetting, level);
      EXPECT_EQ(gActualCompression, level);
      const LevelStorages& expected = kLevelStorages[level];
      EXPECT_EQ(KindOf(gGameTree->nodes[6].regretStorage), expected.regrets) << level;
      EXPECT_EQ(KindOf(gGameTree->nodes[6].averageStorage),
                version == 10 ? expected.averages10 : expected.averages9)
          << level << " v" << version;
      EXPECT_EQ(TakeOutput(), "set_compression ok!\n");
    }
  }
}

}  // namespace
