#include "shell/compression.h"

#include <gtest/gtest.h>

#include <string>

#include "model/cards.h"
#include "model/tree_building.h"
#include "shell/command_handlers.h"
#include "shell/interpreter.h"
#include "shell/output.h"

namespace {

CardMask Flop(Card a, Card b, Card c) { return CardBit(a) | CardBit(b) | CardBit(c); }

TEST(CompressionTest, AutomaticChoiceTestsFastThenTheStreamLevelsStrictly) {
  const CardMask monotone = Flop(12, 11, 0);       // As Ks 2s as clubs: one suit
  const CardMask rainbow = Flop(12, 13 + 11, 26);  // three suits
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
  for (const Case& c : cases) EXPECT_EQ(PickAutomaticLevel(c.budget, size, c.flop), c.level) << c.what;
  EXPECT_DOUBLE_EQ(CompressionRatio(Flop(0, 13, 14), 2), 0.39);  // two suits
  EXPECT_DOUBLE_EQ(CompressionRatio(monotone, 9), 1.0);
}

// The error line a command throws, "" when it succeeds.
std::string SetCompressionError(const Tokens& tokens) {
  gCurrentCommand = tokens[0];
  try {
    CmdSetCompression(tokens);
  } catch (const CommandError& error) {
    return error.what();
  } catch (const InvalidValue&) {
    return "Invalid value";
  }
  return "";
}

TEST(CompressionTest, SetCompressionStoresOnlyWhatItAccepts) {
  FreeTree();  // without a tree the setting is only stored
  const int32_t actual = gActualCompression;
  testing::internal::CaptureStdout();
  FlushOutput();  // whatever earlier tests left in the buffer
  testing::internal::GetCapturedStdout();
  struct Case {
    const char* argument;
    std::string error;
    int32_t setting;  // after the command, starting from 0
  } cases[] = {
      {"fast", "", 5},
      {"auto", "", -1},
      {"9", "", 5},
      {"-7", "", -1},
      {"5x", "", 5},  // the number rule reads a leading integer
      {"Fast", "Invalid value", 0},
      {"99999999999", "Invalid value", 0},
      {"low", "ERROR: set_compression level low is not available\n", 0},
      {"2", "ERROR: set_compression level medium is not available\n", 0},
      {"max", "ERROR: set_compression level max is not available\n", 0},
  };
  for (const Case& c : cases) {
    gCompressionSetting = 0;
    EXPECT_EQ(SetCompressionError({"set_compression", c.argument}), c.error) << c.argument;
    EXPECT_EQ(gCompressionSetting, c.setting) << c.argument;
  }
  gCompressionSetting = -1;
  EXPECT_EQ(gActualCompression, actual);
  testing::internal::CaptureStdout();
  FlushOutput();
  std::string replies;
  for (int i = 0; i < 5; ++i) replies += "set_compression ok!\n";
  EXPECT_EQ(testing::internal::GetCapturedStdout(), replies);
}

}  // namespace
