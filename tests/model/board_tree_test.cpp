#include "model/board_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>

#include "model/board_fixtures.h"
#include "model/startup_tables.h"

namespace {

std::string CardsOf(const std::vector<BoardNode>& nodes, size_t first, size_t count) {
  std::string text;
  for (size_t i = first; i < first + count && i < nodes.size(); ++i) text += CardText(nodes[i].card);
  return text;
}

TEST(CanonicalizeSuitsTest, Cases) {
  struct Case {
    const char* flop;
    const char* turn;
    const char* river;
    SuitPermutation perm;  // c, d, h, s
    const char* flopOut;
    const char* turnOut;
    const char* riverOut;
  } cases[] = {
      {"7h7d2c", "", "", {0, 1, 2, 3}, "7h7d2c", "", ""},
      {"KhQh3s", "4d", "", {3, 2, 0, 1}, "KcQc3d", "4h", ""},
      {"9s9h9d", "", "", {3, 0, 1, 2}, "9h9d9c", "", ""},
      {"AsKs2s", "4h", "5c", {2, 3, 1, 0}, "AcKc2c", "4d", "5h"},
      {"AsKs2s", "", "5c", {1, 2, 3, 0}, "AcKc2c", "", "5d"},
      {"Th9h2h", "3h", "", {1, 2, 0, 3}, "Tc9c2c", "3c", ""},
  };
  for (const Case& c : cases) {
    CardMask flop = ParseCards(c.flop), turn = ParseCards(c.turn), river = ParseCards(c.river);
    SuitPermutation perm;
    CanonicalizeSuits(perm, flop, turn, river);
    EXPECT_EQ(perm, c.perm) << c.flop << c.turn << c.river;
    EXPECT_EQ(flop, ParseCards(c.flopOut)) << c.flop;
    EXPECT_EQ(turn, ParseCards(c.turnOut)) << c.flop << c.turn;
    EXPECT_EQ(river, ParseCards(c.riverOut)) << c.flop << c.river;
  }
}

TEST(PermuteRangeTest, MovesEveryComboToItsCanonicalImage) {
  std::mt19937 rng(7);
  std::vector<double> in(kComboCount), out(kComboCount, std::nan(""));
  for (double& w : in) w = std::uniform_real_distribution<double>(0, 1)(rng);
  const CardMask flop = ParseCards("KhQh3s"), turn = ParseCards("4d");
  PermuteRange(flop, turn, 0, out.data(), in.data());
  // Hearts become clubs, spades diamonds, diamonds hearts, clubs spades.
  EXPECT_EQ(out[ComboIndexOf(ParseCard("Kc"), ParseCard("Qc"))],
            in[ComboIndexOf(ParseCard("Kh"), ParseCard("Qh"))]);
  EXPECT_EQ(out[ComboIndexOf(ParseCard("2s"), ParseCard("Ah"))],
            in[ComboIndexOf(ParseCard("2c"), ParseCard("Ad"))]);
  std::vector<double> sortedIn = in, sortedOut = out;
  std::sort(sortedIn.begin(), sortedIn.end());
  std::sort(sortedOut.begin(), sortedOut.end());
  EXPECT_EQ(sortedIn, sortedOut);  // one-to-one: every entry written once
}

// Ranking needs the evaluator's tables, built once per process at start-up.
class BoardTreeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { InitHandEvaluatorTables(); }
};

// Shapes of full-range trees: turn and river node counts, weights and hand counts.
TEST_F(BoardTreeTest, NodeCountsWeightsAndHandCounts) {
  struct Case {
    const char* flop;
    bool iso;
    int lowCard;
    int turnNodes, turnWeight1, turnWeightOther, riverNodes;
    int deckAfterFlop;  // real turn cards
    int flopHands, turnHands, riverHands;
  } cases[] = {
      {"AsKs2s", true, 0, 23, 10, 13, 675, 49, 1176, 1128, 1081},
      {"AsKs2d", true, 0, 36, 23, 13, 1429, 49, 1176, 1128, 1081},
      {"Ah7d2c", true, 0, 49, 49, 0, 2352, 49, 1176, 1128, 1081},
      {"AsKs2s", false, 0, 49, 49, 0, 2352, 49, 1176, 1128, 1081},
      {"AsKs6s", true, 4, 15, 6, 9, -1, 33, 528, 496, 465},
      {"Ah7d6c", false, 4, 33, 33, 0, 33 * 32, 33, 528, 496, 465},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.flop) + (c.iso ? " iso" : "") + " low " + std::to_string(c.lowCard));
    const BoardRoot& root = FullRangeTree(c.flop, c.iso, c.lowCard);
    EXPECT_EQ(root.HandCount(), c.flopHands);
    ASSERT_EQ(static_cast<int>(root.turnNodes.size()), c.turnNodes);
    int weight1 = 0, other = 0, turnWeights = 0, rivers = 0;
    for (size_t t = 0; t < root.turnNodes.size(); ++t) {
      const BoardNode& turn = root.turnNodes[t];
      (turn.weight == 1 ? weight1 : other)++;
      turnWeights += turn.weight;
      EXPECT_EQ(root.cardToChild[turn.card], static_cast<int>(t));
      EXPECT_GE(RankOf(turn.card), c.lowCard);
      ASSERT_EQ(turn.HandCount(), c.turnHands);
      EXPECT_EQ(root.turnHandCounts[t], c.turnHands);
      int riverWeights = 0;
      for (size_t r = 0; r < turn.rivers.size(); ++r) {
        const BoardNode& river = turn.rivers[r];
        riverWeights += river.weight;
        EXPECT_EQ(turn.cardToChild[river.card], static_cast<int>(r));
        ASSERT_EQ(river.HandCount(), c.riverHands);
        EXPECT_EQ(static_cast<int>(river.parentMaps.size()), river.weight);
      }
      EXPECT_EQ(riverWeights, c.deckAfterFlop - 1);
      EXPECT_EQ(root.turnRiverHandCounts[t], turn.riverHandCounts);
      rivers += static_cast<int>(turn.rivers.size());
    }
    EXPECT_EQ(weight1, c.turnWeight1);
    EXPECT_EQ(other, c.turnWeightOther);
    EXPECT_EQ(turnWeights, c.deckAfterFlop);
    if (c.riverNodes >= 0) {
      EXPECT_EQ(rivers, c.riverNodes);
    }
  }
}

TEST_F(BoardTreeTest, TurnDealingOrder) {
  BoardRoot plain;
  BuildBoardTree(plain, ParseCards("AsKs2s"), -1, -1, /*isomorphism=*/false, HandRules{});
  ASSERT_EQ(plain.turnNodes.size(), 49u);
  EXPECT_EQ(CardsOf(plain.turnNodes, 0, 3), "2c3c4c");
  EXPECT_EQ(CardsOf(plain.turnNodes, 12, 2), "Ac2d");
  EXPECT_EQ(CardsOf(plain.turnNodes, 39, 10), "3s4s5s6s7s8s9sTsJsQs");

  // The same flop in canonical suits: clubs one by one, diamonds for the three absent suits.
  BoardRoot iso;
  BuildBoardTree(iso, ParseCards("AcKc2c"), -1, -1, /*isomorphism=*/true, HandRules{});
  ASSERT_EQ(iso.turnNodes.size(), 23u);
  EXPECT_EQ(CardsOf(iso.turnNodes, 0, 10), "3c4c5c6c7c8c9cTcJcQc");
  EXPECT_EQ(CardsOf(iso.turnNodes, 10, 13), "2d3d4d5d6d7d8d9dTdJdQdKdAd");
  for (size_t t = 0; t < iso.turnNodes.size(); ++t) EXPECT_EQ(iso.turnNodes[t].weight, t < 10 ? 1 : 3);
  for (Card c = 26; c < 52; ++c) EXPECT_EQ(iso.cardToChild[c], -1) << CardText(c);

  // A given turn and river make one node each.
  BoardRoot fixed;
  BuildBoardTree(fixed, ParseCards("AcKc2c"), ParseCard("4d"), ParseCard("5h"), true, HandRules{});
  ASSERT_EQ(fixed.turnNodes.size(), 1u);
  ASSERT_EQ(fixed.turnNodes[0].rivers.size(), 1u);
  EXPECT_EQ(fixed.turnNodes[0].rivers[0].card, ParseCard("5h"));
  EXPECT_EQ(fixed.turnNodes[0].cardToChild[ParseCard("5h")], 0);
  EXPECT_EQ(fixed.cardToChild[ParseCard("4d")], 0);

  // Ranks below the lowest card are never dealt.
  BoardRoot low;
  BuildBoardTree(low, ParseCards("Ah7d6c"), -1, -1, false, HandRules{4, 0});
  for (const BoardNode& turn : low.turnNodes) {
    EXPECT_GE(RankOf(turn.card), 4);
    for (const BoardNode& river : turn.rivers) EXPECT_GE(RankOf(river.card), 4);
  }
}

TEST_F(BoardTreeTest, RiverCardsOfTheKeySuitComeLast) {
  BoardRoot root;
  BuildBoardTree(root, ParseCards("Ac7d2h"), ParseCard("5c"), -1, /*isomorphism=*/false, HandRules{});
  const std::vector<BoardNode>& rivers = root.turnNodes[0].rivers;
  ASSERT_EQ(rivers.size(), 48u);
  EXPECT_EQ(CardsOf(rivers, 0, 4), "2d2s3d3h");
  EXPECT_EQ(CardsOf(rivers, 37, 11), "2c3c4c6c7c8c9cTcJcQcKc");

  // Two clubs and two hearts: clubs are the key suit.
  BoardRoot tie;
  BuildBoardTree(tie, ParseCards("Ac7h2h"), ParseCard("5c"), -1, false, HandRules{});
  EXPECT_EQ(CardsOf(tie.turnNodes[0].rivers, 0, 3), "2d2s3d");
  EXPECT_EQ(CardsOf(tie.turnNodes[0].rivers, 46, 2), "QcKc");

  // One card per suit: no key suit, plain rank then suit order.
  BoardRoot rainbow;
  BuildBoardTree(rainbow, ParseCards("Ac7d2h"), ParseCard("5s"), -1, false, HandRules{});
  EXPECT_EQ(CardsOf(rainbow.turnNodes[0].rivers, 0, 4), "2c2d2s3c");

  // With isomorphism: clubs and diamonds card by card, hearts (weight 2) for hearts and
  // spades; the diamonds and hearts by rank then suit, then the clubs of the key suit.
  BoardRoot iso;
  BuildBoardTree(iso, ParseCards("AcKc2d"), ParseCard("5c"), -1, true, HandRules{});
  const BoardNode& turn = iso.turnNodes[0];
  const std::string expected =
      "2h3d3h4d4h5d5h6d6h7d7h8d8h9d9hTdThJdJhQdQhKdKhAdAh"
      "2c3c4c6c7c8c9cTcJcQc";
  ASSERT_EQ(turn.rivers.size(), 35u);
  EXPECT_EQ(CardsOf(turn.rivers, 0, 35), expected);
  for (size_t r = 0; r < turn.rivers.size(); ++r)
    EXPECT_EQ(turn.rivers[r].weight, SuitOf(turn.rivers[r].card) == 2 ? 2 : 1)
        << CardText(turn.rivers[r].card);
  for (Card c = 0; c < kCardCount; ++c) {
    const size_t at = expected.find(CardText(c));
    EXPECT_EQ(turn.cardToChild[c], at == std::string::npos ? -1 : static_cast<int>(at / 2)) << CardText(c);
  }
}

TEST(HandSortKeyTest, SuitednessFirstThenBoardSuits) {
  const CardMask board = ParseCards("2c3c4d5h9h");  // no spade
  const int akBase = (12 * 13 + 11) << 8;
  struct Case {
    const char* hand;
    int key;
  } cases[] = {
      {"AsKs", akBase + 64},               // suited, suit not on the board
      {"AhKh", akBase + 64 + 2},           // suited, on the board: 4 - suit
      {"AsKd", akBase + 3},                // high card off the board, other on it
      {"AdKs", akBase + 24},               // high card on the board: 32 - 8 x suit
      {"AcKd", akBase + 32 + 3},           // both on the board
      {"AcAd", (12 * 13 + 12) << 8 | 35},  // a pair's high card is the lower-numbered one
  };
  for (const Case& c : cases) EXPECT_EQ(HandSortKey(board, ParseCards(c.hand)), c.key) << c.hand;
  EXPECT_EQ(HandSortKey(board, 0), -1);
}

// A suit-blind score of a hand on a board: the same when one suit permutation is applied to
// both. It stands for any value the solver computes at a child node.
double Score(CardMask board, CardMask hand) {
  double v = 1.0;
  for (CardMask m = hand; m != 0; m &= m - 1) {
    const Card x = LowestCard(m);
    v += 0.05 * RankOf(x);
    for (CardMask b = board; b != 0; b &= b - 1) {
      const Card y = LowestCard(b);
      if (SuitOf(y) == SuitOf(x)) v += RankOf(y) > RankOf(x) ? 0.37 : 0.29;
    }
  }
  if (SuitOf(LowestCard(hand)) == SuitOf(HighestCard(hand))) v += 0.5;
  return v;
}

constexpr CardMask kAllCards = (CardMask{1} << kCardCount) - 1;

// Random per-hand values unchanged by any exchange of suits absent from the board, as the
// reach of ranges symmetric under the tree's isomorphism is.
std::vector<double> SymmetricValues(CardMask board, const std::vector<CardMask>& hands,
                                    const std::array<int16_t, kComboCount>& comboToHand, std::mt19937& rng) {
  std::vector<double> z(hands.size());
  for (double& v : z) v = std::uniform_real_distribution<double>(0, 1)(rng);
  std::vector<SuitPermutation> fixing;
  for (int code = 0; code < 256; ++code) {
    const SuitPermutation perm = {uint8_t(code & 3), uint8_t(code >> 2 & 3), uint8_t(code >> 4 & 3),
                                  uint8_t(code >> 6 & 3)};
    bool keepsBoard = PermuteSuits(perm, kAllCards) == kAllCards;  // a bijection of suits
    for (int s = 0; s < 4; ++s)
      if (((board >> (13 * s)) & 0x1FFF) != 0 && perm[s] != s) keepsBoard = false;
    if (keepsBoard) fixing.push_back(perm);
  }
  std::vector<double> x(hands.size(), 0.0);
  for (size_t i = 0; i < hands.size(); ++i)
    for (const SuitPermutation& p : fixing)
      x[i] += z[comboToHand[ComboIndexOfMask(PermuteSuits(p, hands[i]))]];
  return x;
}

// Gathers x into every child through map 0, scores it there and scatters it back through every
// map; compares with the same sum over every real card dealt on the parent's board.
void ExpectTransfersMatchRealCards(CardMask board, const std::vector<CardMask>& hands,
                                   const std::array<int16_t, kComboCount>& comboToHand,
                                   const std::vector<BoardNode>& children, int lowCard, std::mt19937& rng) {
  const std::vector<double> x = SymmetricValues(board, hands, comboToHand, rng);
  std::vector<double> viaTree(hands.size(), 0.0), viaCards(hands.size(), 0.0);
  for (const BoardNode& child : children) {
    for (size_t i = 0; i < child.handMasks.size(); ++i) {
      const double v = x[child.parentMaps[0][i]] * Score(child.board, child.handMasks[i]);
      for (const std::vector<int16_t>& map : child.parentMaps) {
        ASSERT_GE(map[i], 0);
        viaTree[map[i]] += v;
      }
    }
  }
  for (Card c = 0; c < kCardCount; ++c) {
    if (RankOf(c) < lowCard || (board & CardBit(c)) != 0) continue;
    for (size_t j = 0; j < hands.size(); ++j)
      if ((hands[j] & CardBit(c)) == 0) viaCards[j] += x[j] * Score(board | CardBit(c), hands[j]);
  }
  for (size_t j = 0; j < hands.size(); ++j)
    ASSERT_NEAR(viaTree[j], viaCards[j], 1e-9 * viaCards[j])
        << "hand " << j << " board " << BoardCardsText(board);
}

TEST_F(BoardTreeTest, GatherAndScatterThroughAllMapsEqualsEveryRealCard) {
  std::mt19937 rng(11);
  struct Case {
    const char* flop;
    bool iso;
    int lowCard;
  } cases[] = {
      {"AsKs2s", true, 0},  {"AsKs2d", true, 0}, {"Ah7d2c", true, 0},
      {"AsKs2s", false, 0}, {"AsKs6s", true, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flop);
    const BoardRoot& root = FullRangeTree(c.flop, c.iso, c.lowCard);
    ExpectTransfersMatchRealCards(root.board, root.handMasks, root.comboToHand, root.turnNodes, c.lowCard,
                                  rng);
    for (const BoardNode& turn : root.turnNodes)
      ExpectTransfersMatchRealCards(turn.board, turn.handMasks, turn.comboToHand, turn.rivers, c.lowCard,
                                    rng);
  }
}

TEST_F(BoardTreeTest, ChildListsAreTheParentsSurvivingHands) {
  const BoardRoot& root = FullRangeTree("AsKs2d", true, 0);
  for (const BoardNode& turn : root.turnNodes) {
    for (size_t i = 0; i < turn.handMasks.size(); ++i) {
      EXPECT_EQ(turn.handMasks[i], root.handMasks[turn.parentMaps[0][i]]);
      EXPECT_EQ(turn.comboToHand[ComboIndexOfMask(turn.handMasks[i])], static_cast<int>(i));
      const uint16_t packed = turn.packedHands[i];
      EXPECT_EQ(CardBit(packed & 0xFF) | CardBit(packed >> 8), turn.handMasks[i]);
      EXPECT_LT(packed & 0xFF, packed >> 8);
    }
    EXPECT_TRUE(std::is_sorted(turn.ranks.begin(), turn.ranks.end()));
  }
}

// Ranges not symmetric under the exchanged suits leave map entries without a parent hand.
TEST_F(BoardTreeTest, AsymmetricRangesAreReported) {
  struct Case {
    const char* flop;
    const char* turn;
    std::vector<const char*> dropped;  // combos given weight 0 in both ranges
    bool missing;
  } cases[] = {
      {"AcKc2c", "", {"QhJh"}, true},
      {"AcKc2c", "", {"QdJd", "QhJh", "QsJs"}, false},
      {"AcKc2c", "4d", {"QsJs"}, true},  // turn-rooted: rivers fold hearts and spades
      {"AcKc2c", "4d", {"QdJd"}, false},
  };
  for (const Case& c : cases) {
    std::vector<double> range = FullRange();
    for (const char* combo : c.dropped) range[ComboIndexOfMask(ParseCards(combo))] = 0;
    BoardRoot root;
    BuildBoardTree(root, ParseCards(c.flop), *c.turn ? ParseCard(c.turn) : -1, -1, true, HandRules{});
    const HandMapResult result = SetHoles(root, range.data(), range.data());
    EXPECT_EQ(!result.missing.empty(), c.missing) << c.flop << c.turn << c.dropped[0];
  }

  // Turn-rooted with QsJs dropped: QhJh has no image on each heart river but the queen's and
  // the jack's, where it meets the board. One entry per river, in river order.
  std::vector<double> range = FullRange();
  range[ComboIndexOfMask(ParseCards("QsJs"))] = 0;
  BoardRoot root;
  BuildBoardTree(root, ParseCards("AcKc2c"), ParseCard("4d"), -1, true, HandRules{});
  const HandMapResult result = SetHoles(root, range.data(), range.data());
  ASSERT_EQ(result.missing.size(), 11u);
  EXPECT_EQ(IsomorphErrorLine(result.missing[0]), "isomorph error: 2c Kc Ac 4d 2h  | Jh Qh  | Js Qs \n");
  EXPECT_EQ(IsomorphErrorLine(result.missing[10]), "isomorph error: 2c Kc Ac 4d Ah  | Jh Qh  | Js Qs \n");
}

}  // namespace
