/*
 * Builds, installs and deletes the one current game tree. CreateGameTree copies the rules and pot
 * and turns the betting records into the action-node table. SetupBoardAndRanges then derives
 * everything that needs the board and ranges: canonical suits, the board tree, hand lists, root
 * hand weights and river layouts. Nothing global changes until InstallGameTree swaps the tree into
 * gGameTree and sets the process-wide solver parameters from it through SetSolverParameters.
 * DeleteGameTree undoes the install.
 */
#include "model/game_tree.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>
#include <utility>

#include "model/board_tree.h"
#include "model/hand_lists.h"
#include "shell/options.h"
#include "shell/output.h"
#include "storage/storage_interface.h"

GameTree* gGameTree = nullptr;

// These are defaults until a tree is installed; SetSolverParameters overwrites all four.
Relaxed<int32_t> gIterationCap{9000};
Relaxed<double> gAveragingExponent{1.5};
Relaxed<double> gAveragingCap{262143.0};
Relaxed<int32_t> gHandGroupWindow{0};

ActionNode::ActionNode(ActionNode&&) noexcept = default;

ActionNode::~ActionNode() {
  regretStorage.reset();
  averageStorage.reset();
  turnLocks.reset();
  for (auto record = splitRecords.rbegin(); record != splitRecords.rend(); ++record) {
    // Each record's six arrays are released one by one, last record and last array first, before
    // the vector drops the records.
    for (int a = 5; a >= 0; --a) record->arrays[a].Free();
  }
  splitRecords.clear();
}

EvCacheRecord::~EvCacheRecord() {
  values[1].Free();
  values[0].Free();
}

// Storages keep non-owning pointers to the river layouts, which go first: a storage must not
// read its layout while it is being destroyed.
GameTree::~GameTree() {
  boardRoot.reset();
  caches.evCache.clear();
  riverLayouts.clear();
  for (int p = 0; p < 2; ++p) {
    // Swapping with an empty vector releases the capacity, which clear() would keep.
    std::vector<float>().swap(normalizedReach[p]);
    std::vector<double>().swap(ranges[p]);
    std::vector<float>().swap(rangeWeights[p]);
  }
  nodes.clear();
}

void GameTree::BuildNodeTable(std::span<const NodeRecord> records) {
  nodes.clear();
  // With the capacity reserved, emplace_back never reallocates while the table is filled.
  nodes.reserve(records.size());
  kindCounts[0] = kindCounts[1] = kindCounts[2] = 0;
  for (const NodeRecord& record : records) {
    ActionNode& node = nodes.emplace_back();
    node.kind = static_cast<uint32_t>(record.kind);
    node.parent = record.parent;
    node.player = record.player;
    node.street = record.street;
    node.amount = record.amount;
    // Terminal records carry player and street -1, so a terminal takes its parent's player. A
    // showdown is always street 3, and a fold end stays on its parent's street; reading
    // records[record.parent] needs every terminal to have a parent.
    if (record.kind != kDecisionNode) {
      const NodeRecord& parentRecord = records[record.parent];
      node.player = parentRecord.player;
      node.street = record.kind == kShowdownNode ? 3 : parentRecord.street;
    }
    ++kindCounts[record.kind];
  }
  if (gVerbosity > 0) {
    OutputPrintf("[nodes decision %d showdown %d wwosd %d]\n", kindCounts[0], kindCounts[1], kindCounts[2]);
  }

  maxTerminalAmount = 0;
  for (size_t i = 0; i < nodes.size(); ++i) {
    ActionNode& node = nodes[i];
    // In pre-order a parent precedes its children, so each children list follows record order, and
    // the parent pointers stay valid because the table does not grow again.
    if (node.parent >= 0) {
      nodes[node.parent].children.push_back(static_cast<int32_t>(i));
      node.parentNode = &nodes[node.parent];
    }
    // This is the largest absolute terminal payoff; SetSolverParameters scales regrets against it.
    if (node.kind != kDecisionNode) maxTerminalAmount = std::max(maxTerminalAmount, std::fabs(node.amount));
  }

  maxChildren = 0;
  double childSum = 0;
  int withChildren = 0;
  for (ActionNode& node : nodes) {
    // Fold ends keep their parent's street, so they never start one. A showdown that starts the
    // river gets no split records because it is no decision.
    bool firstOfStreet = node.parentNode == nullptr || node.parentNode->street < node.street;
    if (node.street == 2 && firstOfStreet) {
      node.turnLocks = std::make_unique<std::mutex[]>(kTurnSlots);
      if (node.IsDecision()) node.splitRecords.resize(1);
    }
    if (node.street == 3 && firstOfStreet && node.IsDecision()) {
      node.splitRecords.resize(kTurnSlots);
    }
    if (!node.children.empty()) {
      maxChildren = std::max(maxChildren, static_cast<int32_t>(node.children.size()));
      childSum += static_cast<double>(node.children.size());
      ++withChildren;
    }
  }
  // The mean is taken over nodes with children only: child counts 2, 3 and 4 give 3, and a table
  // without children gives 0.
  avgChildren = withChildren > 0 ? childSum / withChildren : 0;
}

void GameTree::SetSolverParameters(int32_t regretMode, int32_t averageMode) {
  int rootStreet = RootStreet();
  // Only flop-rooted trees keep 16-bit river averages.
  gIterationCap = rootStreet <= 1 && averageMode == 3 ? 2200 : kLargestIterationCap;
  // Turn- and river-rooted trees keep mode 0 for both storages whatever pair is passed, yet the
  // hand group window below still follows regretMode.
  if (rootStreet <= 1) {
    storage.compressionModes[0] = regretMode;
    storage.compressionModes[1] = averageMode;
  } else {
    storage.compressionModes[0] = storage.compressionModes[1] = 0;
  }
  // A river root gets no averaging cap and exponent 4. Any other root street, including an empty
  // table (street 1), gets 262143 and 1.5.
  gAveragingCap = rootStreet == 3 ? DBL_MAX : 262143.0;
  gAveragingExponent = rootStreet == 3 ? 4.0 : 1.5;
  gHandGroupWindow = regretMode == 2 ? 30 : 0;
  // With every terminal amount 0 there is nothing to scale against; any finite scale will do.
  double amount = maxTerminalAmount > 0 ? maxTerminalAmount : 1.0;
  // Example: terminal amounts up to 250 with precision exponent 0 give 125 / 250 = 0.5.
  storage.regretScale = 125.0 / amount * std::exp2(static_cast<double>(gSolverSettings.precision_exponent));
}

void SetupBoardAndRanges(GameTree& tree, CardMask flop, Card turn, Card river,
                         const std::vector<double>& oopRange, const std::vector<double>& ipRange,
                         uint8_t isomorphism) {
  // 1. Cards beyond the root street play no part.
  if (isomorphism) tree.flags |= kIsomorphismOnFlag;
  // RootStreet reads the node table, so BuildNodeTable must have run first.
  int rootStreet = tree.RootStreet();
  if (rootStreet < 3) river = -1;
  if (rootStreet < 2) turn = -1;
  CardMask turnMask = turn >= 0 ? CardBit(turn) : 0;
  CardMask riverMask = river >= 0 ? CardBit(river) : 0;
  tree.flopMask = flop;
  tree.boardMask = flop | turnMask | riverMask;

  // 2. The board tree lives in canonical suits under isomorphism, and so do its ranges.
  CardMask treeFlop = flop;
  // These are working copies. PermuteRange writes 1326 entries into them, so each input range must
  // hold 1326 weights.
  std::vector<double> ranges[2] = {oopRange, ipRange};
  if (isomorphism) {
    CardMask canonicalTurn = turnMask;
    CardMask canonicalRiver = riverMask;
    SuitPermutation perm;
    CanonicalizeSuits(perm, treeFlop, canonicalTurn, canonicalRiver);
    // Each canonical mask holds a single card, so its lowest bit is that card.
    turn = turn >= 0 ? LowestCard(canonicalTurn) : -1;
    river = river >= 0 ? LowestCard(canonicalRiver) : -1;
    // PermuteRange is given the real-suit masks and derives the same permutation on its own.
    PermuteRange(flop, turnMask, riverMask, ranges[0].data(), oopRange.data());
    PermuteRange(flop, turnMask, riverMask, ranges[1].data(), ipRange.data());
  }
  // The tree keeps the real-suit ranges; only the local copies are in canonical suits.
  tree.ranges[0] = oopRange;
  tree.ranges[1] = ipRange;
  for (int p = 0; p < 2; ++p) {
    double largest = 0;
    // Permuting only reorders weights, so the largest weight is the same in either suits. It
    // starts at 0, so a range with no positive weight gives 0.
    for (double w : ranges[p]) largest = std::max(largest, w);
    tree.maxRangeWeight[p] = largest;
  }

  // 3. Board tree and hand lists.
  tree.boardRoot = std::make_unique<BoardRoot>();
  BoardRoot& root = *tree.boardRoot;
  // This uses the rules already copied into the tree, so CreateGameTree must set them first.
  BuildBoardTree(root, treeFlop, turn, river, isomorphism != 0, tree.rules);
  HandMapResult holes = SetHoles(root, ranges[0].data(), ranges[1].data());
  if (!holes.missing.empty()) {
    // The diagnostic goes straight to standard output, ahead of the command's buffered
    // reply; a map holding -1 must never reach the solver, so the build stops.
    std::string lines;
    for (const MissingHand& entry : holes.missing) lines += IsomorphErrorLine(entry);
    LockedPrintf("%s", lines.c_str());
    ThrowCommandError("inconsistent range, use 'set_isomorphism 0 0' if intended");
  }

  // 4. The hands the game starts with and their weights.
  if (rootStreet >= 2) tree.turnIndex = root.cardToChild[turn];
  if (rootStreet >= 3) tree.riverIndex = root.turnNodes[tree.turnIndex].cardToChild[river];
  const std::vector<CardMask>& hands = RootHandList(root, tree.turnIndex, tree.riverIndex);
  RangeWeightsForHands(tree.rangeWeights[0], hands, ranges[0].data());
  RangeWeightsForHands(tree.rangeWeights[1], hands, ranges[1].data());
  // Both players' weights must exist before either normalisation, since each one also reads the
  // opponent's weights.
  NormalizeRangeWeights(tree.normalizedReach[0], tree.rangeWeights[0], tree.rangeWeights[1], hands);
  NormalizeRangeWeights(tree.normalizedReach[1], tree.rangeWeights[1], tree.rangeWeights[0], hands);

  // 5. One river layout per action count. Its entry offsets are int32: a count past the limit
  // (hundreds of actions on a flop-rooted tree) gets no layout, which only a river decision
  // node would need; such a node's storage could never be held, so the build is refused.
  const int32_t layoutLimit = MaxRiverLayoutActions(root.turnRiverHandCounts);
  // The check runs before any layout is built. When called from CreateGameTree, the new tree is
  // not installed yet, so the throw leaves the current tree in place.
  for (const ActionNode& node : tree.nodes) {
    if (node.IsDecision() && node.street == 3 && node.children.size() > static_cast<size_t>(layoutLimit)) {
      ThrowCommandError("out of memory");
    }
  }
  tree.riverLayouts.clear();
  // The vector is indexed by action count 0..maxChildren; entry 0 and counts above the limit stay
  // null.
  tree.riverLayouts.resize(static_cast<size_t>(tree.maxChildren) + 1);
  for (int32_t n = 1; n <= std::min(tree.maxChildren, layoutLimit); ++n) {
    tree.riverLayouts[n] = std::make_unique<RiverLayout>(BuildRiverLayout(n, root.turnRiverHandCounts));
  }
}

std::unique_ptr<GameTree> CreateGameTree(int32_t averagingMode, std::span<const NodeRecord> records, Card c1,
                                         Card c2, Card c3, Card turn, Card river,
                                         const std::vector<double>& oopRange,
                                         const std::vector<double>& ipRange, uint8_t isomorphism,
                                         const HandRules& rules, double pot) {
  auto tree = std::make_unique<GameTree>();
  tree->storage.averagingMode = averagingMode;
  tree->pot = pot;
  // The rules and the node table must both be in place before SetupBoardAndRanges, which reads
  // tree->rules and RootStreet.
  tree->rules = rules;
  tree->BuildNodeTable(records);
  CardMask flop = CardBit(c1) | CardBit(c2) | CardBit(c3);
  SetupBoardAndRanges(*tree, flop, turn, river, oopRange, ipRange, isomorphism);
  return tree;
}

void InstallGameTree(std::unique_ptr<GameTree> tree) {
  DeleteGameTree();
  gGameTree = tree.release();
  // Every installed tree starts from mode pair 0, 0, whatever its averaging mode.
  gGameTree->SetSolverParameters(0, 0);
}

void DeleteGameTree() {
  if (gGameTree == nullptr) return;
  delete gGameTree;
  gGameTree = nullptr;
  // The scratch pools are emptied only after the tree is gone; without a tree the early return
  // skips this too.
  ReleaseScratchPools();
}

std::string FormatTreeFlags() {
  std::string text;
  if (gGameTree == nullptr) return text;
  static const struct {
    uint32_t bit;
    const char* name;
  } kNames[] = {{kIncompleteTreeFlag, "INCOMPLETE_TREE"},
                {kIsomorphismOnFlag, "ISOMORPHISM_ON"},
                {kNewTreeFlag, "NEW_TREE"}};
  // Names come out in this fixed order: flags 6 (isomorphism and new tree) give "ISOMORPHISM_ON
  // NEW_TREE".
  for (const auto& flag : kNames) {
    if ((gGameTree->flags & flag.bit) == 0) continue;
    if (!text.empty()) text += ' ';
    text += flag.name;
  }
  return text;
}
