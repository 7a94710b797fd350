/*
 * Tests the set_range and set_board handlers and the player-name and readiness checks, all of
 * which work on shared globals: the two ranges, the three board masks and the lowest card. Each
 * test builds a token list, runs a handler through ErrorOf, which returns the printed error text
 * or an empty string, and then reads the globals directly. Several cases check that a refused
 * command leaves the previous range or board untouched. They also check the order in which the
 * checks run, so the first failing check decides the message.
 */
#include "model/ranges.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "shell/command_handlers.h"
#include "shell/interpreter.h"
#include "shell/settings.h"
#include "support/command_errors.h"

namespace {

class RangesTest : public ::testing::Test {
 protected:
  // Clearing both ranges and all board masks gives each test an unset range and board. TearDown
  // puts gLowCard back because some tests raise it.
  void SetUp() override {
    BuildComboOrderTables();
    gLowCard = 0;
    gRange[0].clear();
    gRange[1].clear();
    gFlopMask = gTurnMask = gRiverMask = 0;
  }
  void TearDown() override { gLowCard = 0; }

  // set_range <player> followed by 1326 weights, weight(position) in ComboOrder.
  static Tokens RangeTokens(const std::string& player, const std::function<std::string(int)>& weight) {
    // Position p becomes token p + 2, after the command name and the player.
    Tokens tokens{"set_range", player};
    for (int p = 0; p < kComboCount; ++p) tokens.push_back(weight(p));
    return tokens;
  }
};

TEST_F(RangesTest, SetRangeReordersAndRoundsToZero) {
  Tokens tokens = RangeTokens("villain", [](int p) -> std::string {
    if (p == 0) return "0.5";     // 2d2c
    if (p == 6) return "1e-5";    // 3c2c: the bound itself is kept
    if (p == 1) return "0x1p-1";  // 2h2c: hexadecimal form
    return "0.000001";
  });
  ASSERT_EQ(ErrorOf(CmdSetRange, tokens), "");
  ASSERT_EQ(gRange[1].size(), static_cast<size_t>(kComboCount));
  EXPECT_TRUE(gRange[0].empty());
  for (int c = 0; c < kComboCount; ++c) {
    // The handler moves each weight from its position to its combo index: position 0 lands in
    // combo 78, 6 in 0 and 1 in 325. Every other weight, 0.000001, falls below the 1e-5 bound and
    // is stored as 0.
    double want = c == 78 ? 0.5 : c == 0 ? 1e-5 : c == 325 ? 0.5 : 0.0;
    EXPECT_EQ(gRange[1][c], want) << c;
  }
}

TEST_F(RangesTest, SetRangeZeroesCardsBelowTheLowestCard) {
  gLowCard = 4;  // sixes and up
  ASSERT_EQ(ErrorOf(CmdSetRange, RangeTokens("OOP", [](int) { return "1"; })), "");
  int nonZero = 0;
  // With gLowCard 4, 36 cards remain, so C(36, 2) = 630 combos keep a weight.
  for (int c = 0; c < kComboCount; ++c) nonZero += gRange[0][c] > 0;
  EXPECT_EQ(nonZero, 36 * 35 / 2);                 // pairs of the 36 cards six and up
  EXPECT_EQ(gRange[0][ComboIndexOf(4, 51)], 1.0);  // 6c As
  EXPECT_EQ(gRange[0][ComboIndexOf(3, 51)], 0.0);  // 5c As
}

TEST_F(RangesTest, SetRangeRefusalsKeepThePreviousRange) {
  // Every case below is refused, so gRange[1] must still hold this uniform 0.25 afterwards.
  ASSERT_EQ(ErrorOf(CmdSetRange, RangeTokens("IP", [](int) { return "0.25"; })), "");
  struct Case {
    std::string player;
    std::string weight;  // the weight at position 700
    std::string error;
  } cases[] = {
      {"Hero", "1", "ERROR: set_range incorrect player name\n"},
      {"ip", "abc", "ERROR: set_range incorrect player name\n"},  // the name is checked first
      {"IP", "abc", "ERROR: Invalid value\n"},
      {"IP", "1e999", "ERROR: Invalid value\n"},
      {"IP", "-0.5", "ERROR: set_range incorrect or missing argument\n"},
      {"IP", "nan", "ERROR: set_range incorrect or missing argument\n"},
      {"IP", "inf", "ERROR: set_range incorrect or missing argument\n"},
      {"IP", "1e300", "ERROR: set_range incorrect or missing argument\n"},  // infinite as a float
  };
  for (const Case& c : cases) {
    // Only position 700 carries the weight under test, so any error comes from that one token or
    // from the player name.
    Tokens tokens = RangeTokens(c.player, [&](int p) { return p == 700 ? c.weight : "1"; });
    EXPECT_EQ(ErrorOf(CmdSetRange, tokens), c.error) << c.player << " " << c.weight;
    EXPECT_EQ(gRange[1], std::vector<double>(kComboCount, 0.25));
  }
}

TEST_F(RangesTest, SetBoardChecksInOrder) {
  const CardMask ah = CardBit(38), kd = CardBit(24), c7 = CardBit(5), s2 = CardBit(39), s3 = CardBit(40);
  struct Case {
    Tokens tokens;
    std::string error;
    CardMask flop = 0, turn = 0, river = 0;
  } cases[] = {
      {{"set_board", "Ah", "Kd", "7c"}, "", ah | kd | c7, 0, 0},
      {{"set_board", "ah", "KD", "7c", "2s"}, "", ah | kd | c7, s2, 0},
      {{"set_board", "Ah", "Kd", "7c", "2s", "3s"}, "", ah | kd | c7, s2, s3},
      {{"set_board", "AhKd", "", "7c"}, "", ah | kd | c7, 0, 0},  // the union is what counts
      {{"set_board", "Ah", "Kd"}, "ERROR: set_board incorrect or missing argument\n"},
      {{"set_board", "Xx", "Kd"}, "ERROR: set_board incorrect or missing argument\n"},  // count first
      {{"set_board", "Ah", "Kd", "7c", "2s", "3s", "4s"}, "ERROR: set_board incorrect or missing argument\n"},
      {{"set_board", "Ah", "Ah", "7c"}, "ERROR: set_board incorrect or missing argument\n"},
      {{"set_board", "AhKd7c", "2s", "3s"}, "ERROR: set_board incorrect or missing argument\n"},
      {{"set_board", "Ah", "Kd", "7c", "2s3s"}, "ERROR: set_board incorrect or missing argument\n"},
      {{"set_board", "Ah", "Kd", "7c", "2s", ""}, "ERROR: set_board incorrect or missing argument\n"},
      {{"set_board", "Ah", "Kd", "7c", "Ah"}, "ERROR: set_board duplicate cards\n"},
      {{"set_board", "Ah", "Kd", "7c", "2s", "2s"}, "ERROR: set_board duplicate cards\n"},
      {{"set_board", "Ah", "Kd", "7c", "Xx"}, "ERROR: invalid card\n"},
      {{"set_board", "Ah", "Kd", "Xx", "2s2s"}, "ERROR: invalid card\n"},
  };
  for (const Case& c : cases) {
    gFlopMask = 1;  // a marker: a refused command leaves it
    gTurnMask = gRiverMask = 0;
    std::string joined;
    for (const auto& t : c.tokens) joined += t + " ";
    EXPECT_EQ(ErrorOf(CmdSetBoard, c.tokens), c.error) << joined;
    // On success the first three cards form the flop mask, the fourth the turn and the fifth the
    // river. The cards of all tokens are counted together, which is why "AhKd", "" and "7c" still
    // make a flop.
    if (c.error.empty()) {
      EXPECT_EQ(gFlopMask, c.flop) << joined;
      EXPECT_EQ(gTurnMask, c.turn) << joined;
      EXPECT_EQ(gRiverMask, c.river) << joined;
    } else {
      EXPECT_EQ(gFlopMask, 1u) << joined;
    }
  }
}

// A 5c is refused once the lowest card is 4, but the duplicate is reported first. Only the later
// accepted three-card board clears the earlier turn card 2s.
TEST_F(RangesTest, SetBoardLowCardComesAfterDuplicates) {
  ASSERT_EQ(ErrorOf(CmdSetBoard, {"set_board", "Ah", "Kd", "7c", "2s"}), "");
  gLowCard = 4;
  EXPECT_EQ(ErrorOf(CmdSetBoard, {"set_board", "Ah", "Kd", "5c"}), "ERROR: set_board invalid card\n");
  EXPECT_EQ(ErrorOf(CmdSetBoard, {"set_board", "Ah", "Kd", "5c", "5c"}),
            "ERROR: set_board duplicate cards\n");
  EXPECT_EQ(gTurnMask, CardBit(39));  // the previous board stays whole
  EXPECT_EQ(ErrorOf(CmdSetBoard, {"set_board", "Ah", "Kd", "6c"}), "");
  EXPECT_EQ(gTurnMask, 0u);
}

TEST_F(RangesTest, PlayerNamesAndChecks) {
  gCurrentCommand = "calc_eq";
  // Names are case-sensitive: only "OOP" and "hero" map to 0, and only "IP" and "villain" to 1.
  // Anything else, including a trailing space, throws CommandError.
  EXPECT_EQ(ParsePlayerName("OOP"), 0);
  EXPECT_EQ(ParsePlayerName("hero"), 0);
  EXPECT_EQ(ParsePlayerName("IP"), 1);
  EXPECT_EQ(ParsePlayerName("villain"), 1);
  for (const char* bad : {"oop", "Villain", "", "IP "})
    EXPECT_THROW(ParsePlayerName(bad), CommandError) << bad;

  EXPECT_EQ(ErrorOf([](const Tokens&) { CheckFlopSet(); }, {"calc_eq"}), "ERROR: calc_eq board not set\n");
  EXPECT_EQ(ErrorOf([](const Tokens&) { CheckRangesSet(); }, {"calc_eq"}), "ERROR: calc_eq ranges not set\n");
  // One filled range is not enough. Only with both filled does CheckRangesSet return the range
  // size, kComboCount.
  gRange[0].assign(kComboCount, 1);
  EXPECT_EQ(ErrorOf([](const Tokens&) { CheckRangesSet(); }, {"calc_eq"}), "ERROR: calc_eq ranges not set\n");
  gRange[1].assign(kComboCount, 1);
  EXPECT_EQ(CheckRangesSet(), static_cast<size_t>(kComboCount));
  // Any three set bits in the flop mask satisfy CheckFlopSet.
  gFlopMask = CardBit(1) | CardBit(2) | CardBit(3);
  EXPECT_NO_THROW(CheckFlopSet());
}

}  // namespace
