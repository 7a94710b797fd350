#include "model/tree_building.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <utility>

#include "model/game_tree_state.h"
#include "model/line_trie.h"
#include "model/node_paths.h"
#include "model/ranges.h"
#include "shell/compression.h"
#include "shell/options.h"
#include "shell/output.h"
#include "shell/settings.h"

int gEffectiveStack = 0;
uint8_t gFileResultsFlag = 0;
std::vector<std::string> gTreeInfoLines;

namespace {

// Calls f(comboIndex, lowCard, highCard) for every combo in ComboIndex order.
template <typename F>
void ForEachCombo(F&& f) {
  for (Card hi = 1; hi < kCardCount; ++hi) {
    for (Card lo = 0; lo < hi; ++lo) f(ComboIndexOf(lo, hi), lo, hi);
  }
}

// "2c 2d": the combo's cards in ascending card order.
std::string ComboText(int combo) {
  CardMask mask = gPositionCardMask[gComboIndexToPosition[combo]];
  return CardText(LowestCard(mask)) + " " + CardText(HighestCard(mask));
}

// Whether some OOP combo and some IP combo with weight share no card with each other or the
// board. Without such a pair there is nothing to normalise the reach by.
bool HasCompatiblePair(CardMask board, const std::vector<double> (&ranges)[2]) {
  std::vector<CardMask> ipHands;
  ForEachCombo([&](int combo, Card lo, Card hi) {
    CardMask hand = CardBit(lo) | CardBit(hi);
    if ((board & hand) == 0 && ranges[1][combo] > 0) ipHands.push_back(hand);
  });
  bool found = false;
  ForEachCombo([&](int combo, Card lo, Card hi) {
    CardMask hand = CardBit(lo) | CardBit(hi);
    if (found || (board & hand) != 0 || !(ranges[0][combo] > 0)) return;
    for (CardMask ip : ipHands) {
      if ((ip & hand) == 0) {
        found = true;
        return;
      }
    }
  });
  return found;
}

// The build's settings: a board card below the lowest card is refused, and combos holding
// one are out of the game.
void ApplyLowCard(CardMask board, int lowCard, std::vector<double> (&ranges)[2]) {
  CheckBoardAboveLowCard(board, lowCard);
  if (lowCard == 0) return;
  ForEachCombo([&](int combo, Card lo, Card hi) {
    if (RankOf(lo) < lowCard || RankOf(hi) < lowCard) ranges[0][combo] = ranges[1][combo] = 0;
  });
}

uint8_t IsomorphismFor(int rootStreet) {
  return rootStreet <= 2 ? static_cast<uint8_t>(gIsomorphismSettings[rootStreet]) : 0;
}

int TruncatedStack(double amount) {
  if (!(amount < INT_MAX)) return INT_MAX;
  return static_cast<int>(amount);
}

}  // namespace

namespace {

// The first pair of combos missing `board` that share a starting-hand class and a group
// (group(combo), any int) but not their value: the group's first combo in ComboOrder and the
// first one that differs from it. reference is -1 when every group is uniform.
struct ComboMismatch {
  int reference = -1;
  int combo = -1;
};

template <typename Group>
ComboMismatch FindComboMismatch(CardMask board, const std::vector<double>& values, Group&& group) {
  std::vector<std::pair<int, int>> references;  // (group, reference combo) of the class
  for (int handClass = 0; handClass < kHandClassCount; ++handClass) {
    references.clear();
    for (int16_t combo : gHandClassCombos[handClass]) {
      if ((gPositionCardMask[gComboIndexToPosition[combo]] & board) != 0) continue;
      const int key = group(combo);
      auto it =
          std::find_if(references.begin(), references.end(), [key](const auto& r) { return r.first == key; });
      if (it == references.end()) {
        references.emplace_back(key, combo);
      } else if (std::fabs(values[it->second] - values[combo]) > DBL_EPSILON) {
        return {it->second, combo};
      }
    }
  }
  return {};
}

void ThrowInconsistent(const char* what, int player, const std::vector<double>& values, ComboMismatch m) {
  char message[256];
  snprintf(message, sizeof message,
           "inconsistent %s: %s P(%s) == %.2g, P(%s) == %.2g, use 'set_isomorphism 0 0' if intended", what,
           player == 0 ? "OOP" : "IP", ComboText(m.reference).c_str(), values[m.reference],
           ComboText(m.combo).c_str(), values[m.combo]);
  ThrowCommandError(message);
}

// The refusal of a row whose `compared` values tell apart two combos that an exchange of the
// suits the board misses maps onto each other; the message shows the `shown` values.
void CheckMergedSuits(const char* what, int player, CardMask board, const std::vector<double>& compared,
                      const std::vector<double>& shown) {
  // The tree merges only the suits the board misses (never two suits that hold board cards,
  // even where exchanging them would keep the board).
  std::vector<SuitPermutation> exchanges;
  SuitPermutation perm = {0, 1, 2, 3};
  do {
    bool keepsBoard = true;
    for (Card c = 0; c < kCardCount; ++c)
      keepsBoard &= (board & CardBit(c)) == 0 || perm[SuitOf(c)] == SuitOf(c);
    if (keepsBoard) exchanges.push_back(perm);
  } while (std::next_permutation(perm.begin(), perm.end()));
  // A combo's group is its orbit under them, named by its lowest image.
  auto orbit = [&exchanges](int combo) {
    CardMask mask = gPositionCardMask[gComboIndexToPosition[combo]];
    int lowest = combo;
    for (const SuitPermutation& p : exchanges)
      lowest = std::min(lowest, ComboIndexOfMask(PermuteSuits(p, mask)));
    return lowest;
  };
  ComboMismatch m = FindComboMismatch(board, compared, orbit);
  if (m.reference >= 0) ThrowInconsistent(what, player, shown, m);
}

}  // namespace

void CheckRangeSymmetry(int rootStreet, uint8_t isomorphism, CardMask board,
                        const std::vector<double> (&ranges)[2]) {
  if (rootStreet > 2 || isomorphism == 0) return;
  for (int player = 0; player < 2; ++player) {
    ComboMismatch m = FindComboMismatch(board, ranges[player], [](int) { return 0; });
    if (m.reference >= 0) ThrowInconsistent("range", player, ranges[player], m);
  }
}

void CheckStrategySymmetry(uint8_t isomorphism, int player, CardMask board,
                           const std::vector<double>& values) {
  if (isomorphism == 0) return;
  CheckMergedSuits("strategy", player, board, values, values);
}

void CheckComboLockSymmetry(uint8_t isomorphism, int player, CardMask board,
                            const std::vector<double>& values) {
  if (isomorphism == 0) return;
  // Only locked (not 0) against free counts.
  std::vector<double> locked(values.size());
  for (size_t c = 0; c < values.size(); ++c) locked[c] = values[c] != 0 ? 1.0 : 0.0;
  CheckMergedSuits("combo lock", player, board, locked, values);
}

void FlattenLines(std::vector<NodeRecord>& records, std::vector<SchematicNode*>& nodes, SchematicNode* root,
                  int rootStreet, double pot) {
  struct Pending {
    SchematicNode* node;
    int32_t parent;
    double key;
  };
  // An explicit stack: a line is as deep as it has amounts.
  std::vector<Pending> stack{{root, -1, 0.0}};
  while (!stack.empty()) {
    Pending item = stack.back();
    stack.pop_back();
    SchematicNode* node = item.node;
    int32_t number = static_cast<int32_t>(records.size());
    if (!node->children.empty()) {
      records.push_back({kDecisionNode, item.parent, node->player, rootStreet + node->streetIndex, 0.0});
    } else {
      records.push_back({item.key >= 0 ? int32_t{kShowdownNode} : int32_t{kFoldNode}, item.parent, -1, -1,
                         0.5 * pot + node->amount});
    }
    nodes.push_back(node);
    // Children go on the stack last first, so they are numbered in map order.
    for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) {
      stack.push_back({it->second.get(), number, it->first});
    }
  }
}

PreparedTree PrepareGameTree(TreeBuildInputs inputs) {
  // 1. Candidates; nothing below changes state.
  PreparedTree prepared;
  prepared.flop = inputs.flop;
  prepared.turn = inputs.turn;
  prepared.river = inputs.river;
  prepared.lines = inputs.lines;
  std::vector<double>(&ranges)[2] = prepared.ranges;
  ranges[0] = std::move(inputs.ranges[0]);
  ranges[1] = std::move(inputs.ranges[1]);
  int rootStreet = 1 + (inputs.turn != 0) + (inputs.river != 0);
  CardMask board = inputs.flop | inputs.turn | inputs.river;
  if (ranges[0].size() != kComboCount || ranges[1].size() != kComboCount) {
    ThrowCommandError("ranges not set");
  }

  // 2. Ranges against the board under the rules of this build.
  ApplyLowCard(board, inputs.rules.lowCard, ranges);
  if (!HasCompatiblePair(board, ranges)) ThrowCommandError("ranges not set");
  CheckRangeSymmetry(rootStreet, inputs.isomorphism, board, ranges);

  // 3. Node records; a root without actions has no game to build.
  if (inputs.lines->children.empty()) ThrowCommandError("lines not set");
  std::vector<NodeRecord> records;
  FlattenLines(records, prepared.trieNodes, inputs.lines, rootStreet, inputs.pot);
  // Every walk over the tree recurses once per action: no tree deeper than a line may be.
  std::vector<int32_t> depths(records.size());
  for (size_t i = 0; i < records.size(); ++i) {
    const NodeRecord& record = records[i];
    if (record.kind == kDecisionNode && record.street > 3) ThrowCommandError("invalid line");
    depths[i] = record.parent < 0 ? 0 : depths[record.parent] + 1;
    if (depths[i] > kMaxLineDepth) ThrowCommandError("invalid line");
  }

  // 4. The new tree, beside the current one: the board tree may still refuse the ranges, or
  // memory may run out, and a refused build must leave the current tree in place.
  Card cards[3] = {-1, -1, -1};
  int n = 0;
  for (CardMask rest = inputs.flop; rest != 0 && n < 3; rest &= rest - 1) cards[n++] = LowestCard(rest);
  Card turnCard = rootStreet > 1 ? LowestCard(inputs.turn) : -1;
  Card riverCard = rootStreet > 2 ? LowestCard(inputs.river) : -1;
  prepared.tree =
      CreateGameTree(/*averagingMode=*/1, records, cards[0], cards[1], cards[2], turnCard, riverCard,
                     ranges[0], ranges[1], inputs.isomorphism, inputs.rules, inputs.pot);
  GameTree& tree = *prepared.tree;
  tree.builtTrieNodes.resize(prepared.trieNodes.size());
  for (size_t i = 0; i < prepared.trieNodes.size(); ++i)
    tree.builtTrieNodes[i] = {prepared.trieNodes[i]->serial, prepared.trieNodes[i]->streetIndex};
  return prepared;
}

void RecordBuiltTree(PreparedTree& prepared) {
  gBuiltFlopMask = prepared.flop;
  gBuiltTurnMask = prepared.turn;
  gBuiltRiverMask = prepared.river;
  gBuiltRange[0] = std::move(prepared.ranges[0]);
  gBuiltRange[1] = std::move(prepared.ranges[1]);
  gEffectiveStack = TruncatedStack(FindMaxLineAmount(prepared.lines, 0));
  for (size_t i = 0; i < prepared.trieNodes.size(); ++i)
    prepared.trieNodes[i]->nodeIndex = static_cast<int32_t>(i);
  SetTreePresent(true);
}

void BuildGameTree(bool withEstimate) {
  TreeBuildInputs inputs;
  inputs.flop = gFlopMask;
  inputs.turn = gTurnMask;
  inputs.river = gRiverMask;
  inputs.ranges[0] = gRange[0];
  inputs.ranges[1] = gRange[1];
  inputs.lines = gLineTrie.get();
  inputs.pot = CurrentPot();
  inputs.rules.lowCard = CurrentLowCard();
  inputs.rules.mustUseHoleCards = CurrentMustUseHoleCards();
  inputs.rules.categoryOrder = CurrentHandCategoryOrder();
  inputs.isomorphism = IsomorphismFor(1 + (inputs.turn != 0) + (inputs.river != 0));
  PreparedTree prepared = PrepareGameTree(std::move(inputs));

  // 5. Commit: the tree, the snapshots and the node indices.
  InstallGameTree(std::move(prepared.tree));
  RecordBuiltTree(prepared);

  // 6. The compression choice measures free memory with the old tree gone, as a fresh build
  // would. Storages it failed to make would leave a tree the solver cannot run: drop it.
  if (withEstimate) {
    try {
      ChooseCompression();
    } catch (...) {
      FreeTree();
      throw;
    }
  }
}

void FreeTree() {
  DeleteGameTree();
  SetTreePresent(false);
  gFileResultsFlag = 0;
}
