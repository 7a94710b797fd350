#include "model/line_trie.h"

#include <climits>
#include <cmath>
#include <vector>

#include "model/node_paths.h"
#include "model/ranges.h"
#include "shell/output.h"

uint64_t NewSchematicNodeSerial() {
  static uint64_t last = 0;  // the trie belongs to the command thread
  return ++last;
}

std::unique_ptr<SchematicNode> gLineTrie = std::make_unique<SchematicNode>();

SchematicNode::~SchematicNode() {
  // The nodes still to free are chained through their parent links, which no longer matter:
  // no recursion, and no heap, which may be gone when a tree is dropped.
  SchematicNode* pending = nullptr;
  const auto release = [&pending](ChildMap& map) {
    for (auto& entry : map) {
      SchematicNode* child = entry.second.release();
      if (child == nullptr) continue;
      child->parent = pending;
      pending = child;
    }
  };
  release(children);
  while (pending != nullptr) {
    SchematicNode* node = pending;
    pending = node->parent;
    release(node->children);
    delete node;  // its children are released: its own destructor frees only the map
  }
}

SchematicNode* SchematicNode::Child(double key) const {
  auto it = children.find(key);
  return it == children.end() ? nullptr : it->second.get();
}

SchematicNode* SchematicNode::GetOrAddChild(double key, bool* created) {
  SchematicNode* child = Child(key);
  if (created != nullptr) *created = child == nullptr;
  if (child != nullptr) return child;
  auto node = std::make_unique<SchematicNode>();
  node->parent = this;
  child = node.get();
  children.emplace(key, std::move(node));
  return child;
}

void ClearLines() { gLineTrie = std::make_unique<SchematicNode>(); }

namespace {

// Token i of a line command as a whole amount, rounded down. A NaN key would match any
// child of the trie, so amounts that are not finite or do not fit an int are refused.
int ParseLineAmount(const Tokens& tokens, size_t i) {
  double value = std::floor(ParseDouble(tokens[i]));
  if (!std::isfinite(value) || value < INT_MIN || value > INT_MAX) ThrowArgumentError(tokens);
  return static_cast<int>(value);
}

}  // namespace

void InsertLine(const Tokens& tokens, bool force) {
  SchematicNode* node = gLineTrie.get();
  // 1. The root is OOP's first decision with nothing invested.
  node->player = 0;
  node->streetIndex = 0;
  node->bets = 0;
  node->amount = 0;
  node->invested[0] = node->invested[1] = 0;

  // 2. Running state of the line.
  int level = 0;
  int bets = 0;
  bool checkMade = false;
  int player = 0;
  int street = 0;
  for (size_t i = 1; i < tokens.size(); ++i) {
    // 3. Each amount in turn; going below the level is no action.
    int a = ParseLineAmount(tokens, i);
    if (a < level) ThrowArgumentError(tokens);
    // A bet or a check leaves the opponent an automatic answer one action deeper.
    const bool answered = a > level || (bets == 0 && !checkMade);
    if (i + (answered ? 1 : 0) > static_cast<size_t>(kMaxLineDepth)) ThrowArgumentError(tokens);
    const double key = a;
    // Force keeps only this line's branch.
    if (force) std::erase_if(node->children, [key](const auto& entry) { return entry.first != key; });
    bool created = false;
    SchematicNode* child = node->GetOrAddChild(key, &created);
    // A bet or raise, a check, or a call that ends the street.
    if (a > level) {  // bet or raise
      level = a;
      ++bets;
      checkMade = false;
      player ^= 1;
    } else if (bets == 0 && !checkMade) {  // check
      checkMade = true;
      player ^= 1;
    } else {  // call or check-back: the street ends and OOP opens the next one
      bets = 0;
      ++street;
      checkMade = false;
      player = 0;
    }
    // Fields are rewritten by every line that passes through the node.
    child->player = player;
    child->streetIndex = street;
    child->bets = bets;
    child->amount = key;
    const int actor = node->player & 1;  // a loaded trie is not trusted to hold 0 or 1
    child->invested[actor] = key;
    child->invested[actor ^ 1] = node->invested[actor ^ 1];
    // Automatic leaves are made only with their parent (which has no children yet), so
    // a line that stops after a bet leaves the opponent both the call and the fold.
    if (created) {
      if (bets > 0 || checkMade) {
        SchematicNode* close = child->GetOrAddChild(key);
        close->amount = key;
        close->invested[0] = close->invested[1] = key;
        close->streetIndex = child->streetIndex;
      }
      if (bets > 0) {
        SchematicNode* fold = child->GetOrAddChild(-1);
        fold->amount = node->amount;
        fold->invested[child->player] = node->amount;
        fold->invested[child->player ^ 1] = key;
        fold->streetIndex = child->streetIndex;
      }
    }
    node = child;
  }
}

void RemoveLine(const Tokens& tokens) {
  SchematicNode* node = gLineTrie.get();
  double previous = 0;
  for (size_t i = 1; i < tokens.size(); ++i) {
    double key = ParseLineAmount(tokens, i);
    if (key == 0 && previous > 0) key = -1;  // 0 after a bet names the fold
    SchematicNode* child = node->Child(key);
    if (child == nullptr) return;
    if (i + 1 == tokens.size()) {
      node->children.erase(key);
      return;
    }
    node = child;
    previous = key;
  }
}

double FindMaxLineAmount(const SchematicNode* node, double start) {
  double result = start;
  std::vector<const SchematicNode*> pending{node};
  while (!pending.empty()) {
    const SchematicNode* current = pending.back();
    pending.pop_back();
    for (const auto& [key, child] : current->children) {
      if (key > result) result = key;
      pending.push_back(child.get());
    }
  }
  return result;
}

LineNodeCounts CountLineNodes(const SchematicNode* root, int rootStreet) {
  static constexpr int64_t kStreetWeight[4] = {0, 1, 49, 49 * 48};
  LineNodeCounts counts;
  std::vector<const SchematicNode*> pending{root};
  while (!pending.empty()) {
    const SchematicNode* node = pending.back();
    pending.pop_back();
    if (node->children.empty()) continue;
    for (const auto& entry : node->children) pending.push_back(entry.second.get());
    int street = rootStreet + node->streetIndex;
    if (street < 1 || street > 3) continue;  // past the river after an edit: no counter for it
    int64_t weight = kStreetWeight[street];
    int p = node->player & 1;
    counts.decisions[p][street] += weight;
    counts.decisionTotal[p] += weight;
    counts.total += weight;
    for (const auto& [key, child] : node->children) {
      if (child->streetIndex > node->streetIndex) {
        counts.splits[street] += weight;
        counts.splitTotal += weight;
        counts.total += weight;
      }
      if (child->children.empty()) {
        counts.ends[street] += weight;
        counts.endTotal += weight;
        counts.total += weight;
      }
    }
  }
  return counts;
}
