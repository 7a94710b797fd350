// The one current game: the action-node table built from the betting lines, the board
// tree and per-hand range data, and the state the solver and the queries share.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "model/board_tree.h"
#include "model/cards.h"
#include "model/hand_array.h"
#include "model/hand_evaluator.h"
#include "shell/settings.h"

class StorageInterface;
struct RiverLayout;
struct EvQueryContext;

// At most 49 turn cards follow a flop; turn locks and river split records are indexed by
// turn index below this bound.
inline constexpr int kTurnSlots = 49;

enum ActionNodeKind : uint32_t { kDecisionNode = 0, kShowdownNode = 1, kFoldNode = 2 };

// Tree flags, one bit each.
inline constexpr uint32_t kIncompleteTreeFlag = 1;
inline constexpr uint32_t kIsomorphismOnFlag = 2;
inline constexpr uint32_t kNewTreeFlag = 4;

// What a traversal pass does (GameTree::walk.passMode): evaluate the strategies (values and best
// responses, nothing stored), update regrets and averages, or answer a node-EV query.
enum PassMode : int32_t { kModeEvaluate = 0, kModeUpdate = 1, kModeNodeEv = 2 };
// The three phases of a pass over chance points (GameTree::walk.passPhase): a first walk queues one
// subgame task per card at every chance point it meets, the team runs the tasks, a second
// walk collects each chance point's sums. Storages change only outside the queue walk. A walk
// in kPhaseRunTasks descends below every chance point itself, as a task does (split solving
// and re-solves walk their subgames so).
enum PassPhase : int32_t { kPhaseQueue = 0, kPhaseRunTasks = 1, kPhaseCollect = 2 };

// One record per betting-line trie node in depth-first pre-order, children by descending key.
// Leaves carry player and street -1; their amount is what the winner takes (half the pot
// plus the amount invested in the line).
struct NodeRecord {
  int32_t kind;
  int32_t parent;
  int32_t player;
  int32_t street;
  double amount;
};

// Reach and value arrays kept where a new street starts: arrays 0 and 1 the reach of OOP and
// IP into the subgame below the split, 2 and 3 each player's values there, 4 and 5 each
// player's best-response values (the order saved files keep). Arrays are allocator buffers
// (never pooled): they outlive every subgame task.
struct SplitRecord {
  HandArray arrays[6];
  HandArray& Reach(int player) { return arrays[player]; }
  HandArray& Values(int player) { return arrays[2 + player]; }
  HandArray& BestResponse(int player) { return arrays[4 + player]; }
  uint8_t reach0Missing = 0;  // set when a loaded file did not store array 0
  uint8_t reach1Missing = 0;
  uint8_t splitState = 0;
  uint64_t splitValue = 0;
  // Per player, what the reach sums forget kept as gathered weighed per unit of the iterations'
  // averaging weight (0: recomputed, or not known after a load); a thaw gives that weight back.
  double keptReach[2] = {0.0, 0.0};
};

struct ActionNode {
  uint32_t kind = kDecisionNode;
  int32_t parent = -1;
  int32_t player = 0;             // a terminal carries its parent's player (a fold end: the folder)
  int32_t street = 1;             // 1 flop, 2 turn, 3 river; a showdown always 3
  double amount = 0;              // terminal payoff; 0 on decisions
  std::vector<int32_t> children;  // table indices in the trie's child order
  ActionNode* parentNode = nullptr;
  std::unique_ptr<StorageInterface> regretStorage;
  std::unique_ptr<StorageInterface> averageStorage;
  float evBoost = 0;
  uint8_t allocated = 0;
  int32_t lastTaskMicros[2] = {-1, -1};  // per traversing player; -1 before the first task
  // Present on the first node of the turn street only, one per turn index.
  std::unique_ptr<std::mutex[]> turnLocks;
  // 1 record on the first turn decision, kTurnSlots on the first river decision, else none.
  std::vector<SplitRecord> splitRecords;

  ActionNode() = default;
  ActionNode(ActionNode&&) noexcept;
  ActionNode& operator=(ActionNode&&) = delete;
  // Storages first, then locks, then split records from the last to the first.
  ~ActionNode();

  bool IsDecision() const { return kind == kDecisionNode; }
};

// Key of a node-EV result: the board of the position and three integer keys.
struct EvCacheKey {
  uint64_t mask = 0;
  int32_t keys[3] = {0, 0, 0};
  bool operator==(const EvCacheKey& other) const {
    return mask == other.mask && keys[0] == other.keys[0] && keys[1] == other.keys[1] &&
           keys[2] == other.keys[2];
  }
};
struct EvCacheKeyHash {
  size_t operator()(const EvCacheKey& key) const {
    uint64_t h = key.mask * 0x9E3779B97F4A7C15ull;
    for (int32_t k : key.keys) h = (h ^ static_cast<uint32_t>(k)) * 0xBF58476D1CE4E5B9ull;
    return static_cast<size_t>(h ^ (h >> 31));
  }
};
// Two allocator-buffer arrays owned by the cache; freed when the entry goes.
struct EvCacheRecord {
  HandArray values[2];
  EvCacheRecord() = default;
  EvCacheRecord(const EvCacheRecord&) = delete;
  EvCacheRecord& operator=(const EvCacheRecord&) = delete;
  ~EvCacheRecord();
};

class GameTree {
 public:
  GameTree() = default;
  GameTree(const GameTree&) = delete;
  GameTree& operator=(const GameTree&) = delete;
  // Board tree, EV cache, river layouts, per-hand vectors, then the action nodes.
  ~GameTree();

  // Fills the node table from the records (children, parents, kind counts, child statistics,
  // turn locks and split records at the first node of each later street).
  void BuildNodeTable(std::span<const NodeRecord> records);
  // Derives the solver parameters and the stored mode pair from the root street and the pair.
  void SetSolverParameters(int32_t regretMode, int32_t averageMode);

  int RootStreet() const { return nodes.empty() ? 1 : nodes[0].street; }
  bool HasFlag(uint32_t flag) const { return (flags & flag) != 0; }

  std::vector<ActionNode> nodes;  // record order; never reallocated after the build
  CardMask flopMask = 0;          // real suits, also with isomorphism
  CardMask boardMask = 0;         // flop plus the root turn and river cards
  std::unique_ptr<BoardRoot> boardRoot;
  int32_t turnIndex = -1;                 // root turn card among the board root's turn children
  int32_t riverIndex = -1;                // root river card among that turn node's river children
  std::vector<float> rangeWeights[2];     // per root hand, canonical suits
  std::vector<float> normalizedReach[2];  // weight / total weight of compatible hand pairs
  std::vector<double> ranges[2];          // 1326 weights by ComboIndex, real suits
  std::vector<std::unique_ptr<RiverLayout>> riverLayouts;  // by action count; entry 0 empty
  double maxRangeWeight[2] = {1.0, 1.0};
  int32_t kindCounts[3] = {0, 0, 0};
  double avgChildren = 0;
  int32_t maxChildren = 0;
  double maxTerminalAmount = 0;
  double pot = 0;  // the pot the tree was built with; printed EVs carry half of it
  // Written by the solver under the solver lock; read by commands while a solve runs.
  std::atomic<uint32_t> flags{kNewTreeFlag};
  std::atomic<int32_t> iteration{0};
  // -1, or the first street whose strategies the split records stand for (forget): the
  // evaluation passes take that street's values from them and queries re-solve its subgames
  // from their reach, until go or solve_all_splits solves the street again or a compression
  // change discards the solve. Written by the command thread while no solve runs.
  int32_t forgottenStreet = -1;

  // How the tree's regret and average storages are made and counted: the averaging mode, the
  // regret scale, the saved-format version they follow (10 for a built tree, the file's for a
  // loaded one), the stored mode pair, whether they exist, and their entry counts by street.
  struct StorageSetup {
    int32_t averagingMode = 0;
    double regretScale = 0;
    int32_t formatVersion = 10;
    int32_t compressionModes[2] = {0, 0};
    uint8_t storagesReady = 0;
    uint64_t entryTotals[4] = {0, 0, 0, 0};
    uint64_t scaledTotals[4] = {0, 0, 0, 0};
  };
  StorageSetup storage;

  // The walk in progress: who traverses, in which mode and phase, and what it may read.
  struct WalkState {
    int32_t traverser = 0;
    PassMode passMode = kModeEvaluate;
    PassPhase passPhase = kPhaseQueue;
    uint8_t averageThisIteration = 1;
    // The settings the walk in progress goes by, as its starter took them (BeginWalk, under the
    // solver lock): a solve takes them once per iteration and once per progress report, a query
    // at its start. A change meanwhile cannot make a walk read river average rows it did not
    // open, nor split one iteration or one report between two profiles.
    uint8_t riverStrategy = 1;               // SolverSettings::river_strategy
    int32_t simdLevel = 8;                   // SolverSettings::simd_level
    int32_t numaMode = 0;                    // SolverSettings::numa_mode
    EvQueryContext* partialSolve = nullptr;  // owned by whoever runs the query
    // Set while a re-solve walks a forgotten subgame: its passes descend below the splits.
    uint8_t resolvingSubgame = 0;
  };
  WalkState walk;

  // Results kept between queries, each with the iteration stamp it was computed at (-1: none).
  struct Caches {
    int32_t evCacheStamp = -1;
    std::unordered_map<EvCacheKey, std::unique_ptr<EvCacheRecord>, EvCacheKeyHash> evCache;
    int32_t resultsStamp = -1;
    double cachedEvs[2][2] = {{0, 0}, {0, 0}};
    double cachedResults[2] = {0, 0};
  };
  Caches caches;

  // The rules the tree was built with (lowest card, hole-card rule, category order);
  // everything that reads the tree reads these, so a later settings change only affects the
  // next build.
  HandRules rules;

  // The trie node behind each action node as the build saw it, by node index. Lines edited
  // since may give a built leaf children or move it to the next street; such a node no
  // longer matches its action node.
  struct BuiltTrieNode {
    uint64_t serial = 0;
    int32_t streetIndex = 0;
  };
  std::vector<BuiltTrieNode> builtTrieNodes;
};

// The current tree or null. Created and deleted by the command thread while no solve runs.
extern GameTree* gGameTree;

// No solve takes a tree's iteration counter past this, whatever its mode pair.
constexpr int32_t kLargestIterationCap = 9000;

// Solver parameters derived from the tree and its mode pair; read by the solver thread.
extern Relaxed<int32_t> gIterationCap;
extern Relaxed<double> gAveragingExponent;
extern Relaxed<double> gAveragingCap;
extern Relaxed<int32_t> gHandGroupWindow;

// A new tree built from the records, board, ranges, rules and pot; turn and river are -1 when
// not dealt at the root. The current tree is not touched, so a refused build leaves it in place.
std::unique_ptr<GameTree> CreateGameTree(int32_t averagingMode, std::span<const NodeRecord> records, Card c1,
                                         Card c2, Card c3, Card turn, Card river,
                                         const std::vector<double>& oopRange,
                                         const std::vector<double>& ipRange, uint8_t isomorphism,
                                         const HandRules& rules, double pot);
// Deletes the current tree and makes `tree` the current one; from here on its solver
// parameters are the process-wide ones.
void InstallGameTree(std::unique_ptr<GameTree> tree);
// Fills everything of a new tree that depends on the board and the ranges: the board tree
// and its hand lists, the per-hand weights of the root hands, the river layouts and the
// isomorphism flag. Needs the node table. Refuses ranges that do not fit the isomorphism,
// after printing an "isomorph error: " line per missing hand straight to standard output.
void SetupBoardAndRanges(GameTree& tree, CardMask flop, Card turn, Card river,
                         const std::vector<double>& oopRange, const std::vector<double>& ipRange,
                         uint8_t isomorphism);
// Deletes the current tree and empties the scratch pools; nothing happens without a tree.
void DeleteGameTree();
// Names of the set flags joined by single spaces; empty without a tree.
std::string FormatTreeFlags();
