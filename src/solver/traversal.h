// Counterfactual-regret traversal: iterations, passes and the recursive step over the
// action tree and the board tree.
#pragma once

#include <cstdint>

#include "model/game_tree.h"
#include "model/hand_array.h"

// One traversal step. A frame on the stack uses the first eight fields; a subgame task is a
// heap frame that also names the chance point's arrays it reads from and adds into.
struct TraversalFrame {
  GameTree* tree = nullptr;
  ActionNode* node = nullptr;
  int32_t turn = -1;       // turn node index below the board root, -1 before the turn
  int32_t river = -1;      // river node index below the turn node, -1 before the river
  HandArray reach;         // the opponent's reach per hand of the frame's board node
  HandArray values;        // the traverser's counterfactual values (output)
  HandArray ownReach;      // the traverser's own reach; count 0 outside node-EV passes
  HandArray bestResponse;  // evaluation passes only (output)
  HandArray* reachSource = nullptr;
  HandArray* valuesDestination = nullptr;
  HandArray* ownReachSource = nullptr;
  HandArray* bestResponseDestination = nullptr;

  // Best response, own reach, values, reach: each back to its pool or the allocator.
  void FreeArrays();
};
using SubgameTask = TraversalFrame;

struct PassResult {
  double bestResponse = 0;
  double ev = 0;
};

// Whether the iteration at the tree's counter adds to the river average strategies: every
// one, or with 16-bit river averages the first seven after the delay and every seventh after.
void SetAverageThisIteration(GameTree& tree);
// One iteration: an update pass for IP, then for OOP; the counter advances by one.
// The caller holds no solver lock.
void RunIteration(GameTree* tree);
// One pass for `player` in `mode` under the solver lock (taken here).
PassResult RunTraversalPass(GameTree* tree, int player, PassMode mode);
// The same for a caller that already holds the solver lock.
PassResult RunTraversalPassLocked(GameTree* tree, int player, PassMode mode);

struct ExploitabilityResult {
  double exploitability = 0;
  double meanEv = 0;
  int32_t iteration = 0;  // the tree's counter the figures belong to
};
// Both evaluation passes under one hold of the solver lock, so the figures describe one
// strategy profile. pair = {best-response value, EV} per player.
ExploitabilityResult ComputeExploitability(GameTree* tree, double pair0[2], double pair1[2]);

void TraverseNode(TraversalFrame& frame);

// The weight of iteration t's strategy in the average: min(max(0, t - delay)^gamma, cap) in
// double. Both update routes (plain and batched) accumulate with it.
double ComputeAveragingWeight(int64_t t);

// Strategy reads of a decision node, one array per action. CurrentStrategy's default gives
// the first action max(1/n, 0.9); with a reach it returns false where the storage cannot
// multiply in the same pass.
bool CurrentStrategy(const ActionNode& node, HandArray* out, int32_t turn, int32_t river,
                     const HandArray* reach);
// Current strategy with the uniform default 1/n.
void UniformDefaultStrategy(const ActionNode& node, HandArray* out, int32_t turn, int32_t river);
// The average strategy; hands without an average, and locked hands (a locked block, or the
// hands of a combo-lock mask), take the current strategy (uniform default).
void AverageStrategy(const ActionNode& node, HandArray* out, int32_t turn, int32_t river);
// The strategy an evaluation or query reads at a node: the average once averaging has begun
// (river nodes only with river strategies kept), else the current one with the uniform default.
void EvaluationStrategy(const GameTree& tree, const ActionNode& node, HandArray* out, int32_t turn,
                        int32_t river);

// record.Reach(player) += x * reach unless the record is frozen.
void AccumulateWeightedReach(SplitRecord& record, int player, const HandArray& reach, double x);
