/*
 * Checks the helpers that turn query paths and real cards into places in the built tree.
 * ResolveQueryPosition must refuse exactly the paths that skip a street's card. A random range
 * sent through PermuteRange and back through MapCanonicalComboValues must come back unchanged.
 * ResolveBoardIndices must give interchangeable turn cards one index only under isomorphism.
 */
#include "analysis/query_support.h"

#include <gtest/gtest.h>

#include <random>

#include "model/game_tree.h"
#include "query_test_support.h"
#include "support/command_errors.h"

namespace {

using namespace query_test;

// Takes the one card of a single-card text such as "Qs".
Card CardOf(const char* text) { return LowestCard(ParseCardList(text)); }

TEST(QuerySupportTest, PathsThatSkipTheCardOfAStreetAreIncorrect) {
  BuildFlopGame(/*isomorphism=*/true);
  const std::string bad = "ERROR: show_strategy incorrect path\n";
  struct Case {
    const char* path;
    bool valid;
  } cases[] = {
      {"r", true},
      {"r:0", true},
      {"r:0:c:c", true},  // the split before the turn needs no card
      {"r:0:c:c:c", false},
      {"r:0:c:c:Qs", true},
      {"r:0:c:c:Qs:b50", true},
      {"r:0:c:c:Qs:c:c", true},
      {"r:0:c:c:Qs:c:c:c", false},
      {"r:0:c:c:Qs:c:c:Jd:c", true},
      {"r:0:c:c:c:c", false},  // a split reached through a turn without its card
      {"r:0:c:c:c:c:Jd", false},
  };
  for (const Case& c : cases) {
    // ErrorOf returns what the call reported under the show_strategy name, empty when the path
    // resolved.
    std::string error = ErrorOf("show_strategy", [&] { ResolveQueryPosition(c.path); });
    EXPECT_EQ(error, c.valid ? "" : bad) << c.path;
  }
}

TEST(QuerySupportTest, CanonicalRelabellingUndoesThePermutedRange) {
  BuildComboOrderTables();
  struct Board {
    const char* flop;
    const char* turn;
    const char* river;
  } boards[] = {{"AhKh7d", "Qs", "Jc"}, {"2c3c4c", "5d", "6h"}, {"AsKd7h", "", ""}, {"9d9h2s", "9c", ""}};
  // A fixed seed gives the same ranges on every run.
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> dist(0, 1);
  for (const Board& b : boards) {
    CardMask flop = ParseCardList(b.flop);
    CardMask turn = ParseCardList(b.turn);
    CardMask river = ParseCardList(b.river);
    std::vector<double> real(kComboCount);
    // Rounded to float first: the canonical values pass through floats before mapping back, so
    // exact equality holds only if relabelling moves values without changing them.
    for (double& v : real) v = static_cast<float>(dist(rng));
    std::vector<double> canonical(kComboCount);
    PermuteRange(flop, turn, river, canonical.data(), real.data());
    std::vector<float> canonicalFloats(canonical.begin(), canonical.end());
    std::vector<double> back(kComboCount);
    MapCanonicalComboValues(flop, turn, river, back.data(), canonicalFloats.data());
    EXPECT_EQ(back, real) << b.flop << b.turn << b.river;
  }
}

TEST(QuerySupportTest, InterchangeableCardsShareOneBoardIndex) {
  for (bool isomorphism : {true, false}) {
    BuildFlopGame(isomorphism);
    const BoardRoot& root = *gGameTree->boardRoot;
    BoardIndices qs = ResolveBoardIndices(CardOf("Qs"), -1);
    BoardIndices qc = ResolveBoardIndices(CardOf("Qc"), -1);
    BoardIndices qd = ResolveBoardIndices(CardOf("Qd"), -1);
    // Qs and Qc share a turn index only when isomorphism merges clubs and spades; Qd never shares
    // theirs.
    EXPECT_EQ(qs.turn == qc.turn, isomorphism);
    EXPECT_NE(qs.turn, qd.turn);
    EXPECT_GE(qd.turn, 0);
    EXPECT_EQ(qs.river, -1);
    BoardIndices river = ResolveBoardIndices(CardOf("Qs"), CardOf("Jc"));
    ASSERT_GE(river.river, 0);
    // The indices address the board nodes of the canonical cards.
    const BoardNode& node = root.turnNodes[river.turn].rivers[river.river];
    CardMask real = ParseCardList("AhKh7dQsJc");
    // Under isomorphism the node stores the real board with its suits permuted by river.perm.
    EXPECT_EQ(node.board, isomorphism ? PermuteSuits(river.perm, real) : real);
  }
}

}  // namespace
