#include "solver/queued_terminals.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "solver/fold_kernels.h"
#include "solver/group_masks.h"
#include "solver/showdown_kernels.h"

namespace {

const HandArray& ReachOf(const RiverWorkspace& w, int32_t terminal) {
  return w.reachArrays[w.terminalReach[terminal]];
}

// Outputs, reach and amounts of one group of g terminals, outputs sized like their reach.
struct Group {
  int g = 0;
  int32_t count = 0;
  float* out[8];
  const float* reach[8];
  float amount[8];
  HandArray outputs[8];

  void Prepare(const RiverWorkspace& w, const std::vector<int32_t>& list, size_t i, int size) {
    g = size;
    for (int j = 0; j < g; ++j) {
      int32_t t = list[i + j];
      const HandArray& r = ReachOf(w, t);
      outputs[j].Resize(r.count, /*usePool=*/true);
      if (outputs[j].data == nullptr) outputs[j].EnsureAllocated(/*zero=*/false);
      out[j] = outputs[j].data;
      reach[j] = r.data;
      amount[j] = static_cast<float>(w.terminals[t].amount);
    }
    count = outputs[0].count;
  }

  // Also releases each reach array whose last listed terminal this group was.
  void Store(RiverWorkspace& w, const std::vector<int32_t>& list, size_t i) {
    for (int j = 0; j < g; ++j) {
      HandArray& slot = w.results[list[i + j]];
      slot.Release();
      slot = std::move(outputs[j]);
      const int32_t r = w.terminalReach[list[i + j]];
      if (static_cast<size_t>(r) < w.reachUses.size() && --w.reachUses[r] == 0) w.reachArrays[r].Release();
    }
  }
};

// Size of the next group when `left` terminals remain: the largest of `sizes` (descending)
// within the SIMD level and `left`, else one. The level is read once per list, so a change
// during the pass cannot regroup a list halfway.
int NextGroupSize(size_t left, int level, std::initializer_list<int> sizes) {
  for (int g : sizes) {
    if (g <= level && static_cast<size_t>(g) <= left) return g;
  }
  return 1;
}

}  // namespace

void MergeGroupMasks(RiverWorkspace& w, int32_t first, int32_t last) {
  if (!w.rootMasksInUse) return;
  GroupMaskRecord& masks = ThreadGroupMasks();
  int32_t root = w.terminals[first].root;
  const GroupMaskRecord& own = w.rootMasks[root];
  masks.count = own.count;
  std::copy_n(own.masks, own.count, masks.masks);
  for (int32_t k = first + 1; k <= last; ++k) {
    int32_t next = w.terminals[k].root;
    if (next == root) continue;
    root = next;
    const GroupMaskRecord& other = w.rootMasks[root];
    for (int32_t m = 0; m < other.count; ++m)
      masks.masks[m] = static_cast<int16_t>(masks.masks[m] | other.masks[m]);
  }
}

namespace {

// The last group of four and the lone showdown after it, each over its own masks as when
// evaluated in turn, in one eight-lane walk (a lone showdown costs most of a four-lane one).
// The scratch masks end as the lone one's, as they would.
void EvalFourAndOne(RiverWorkspace& w, const std::vector<int32_t>& list, size_t i, const int16_t* groups,
                    const uint16_t* packed) {
  MergeGroupMasks(w, list[i], list[i + 3]);
  const GroupMaskRecord& scratch = ThreadGroupMasks();
  int16_t four[kMaxStrengthGroups];
  std::copy_n(scratch.masks, kMaxStrengthGroups, four);
  MergeGroupMasks(w, list[i + 4], list[i + 4]);
  Group group;
  group.Prepare(w, list, i, 5);
  ComputeShowdownPayoffFourAndOne(group.out, group.reach, group.count, groups, packed, group.amount, four,
                                  scratch.masks);
  group.Store(w, list, i);
}

}  // namespace

void EvalShowdownGroups(const BoardNode& river, const std::vector<int32_t>& list, int simdLevel) {
  RiverWorkspace& w = GetRiverWorkspace();
  const int16_t* groups = river.groupSizes.data();
  const uint16_t* packed = river.packedHands.data();
  const int level = simdLevel;
  // One group at a time: walking two groups' runs together measured slower than in turn
  // (the walk is bound by stores more than by the card-sum chains).
  for (size_t i = 0; i < list.size();) {
    const int g = NextGroupSize(list.size() - i, level, {8, 7, 6, 4, 3, 2});
    if (g == 4 && list.size() - i == 5) {
      EvalFourAndOne(w, list, i, groups, packed);
      break;
    }
    MergeGroupMasks(w, list[i], list[i + g - 1]);
    Group group;
    group.Prepare(w, list, i, g);
    switch (g) {
      case 8:
        ComputeShowdownPayoff8(group.out, group.reach, group.count, groups, packed, group.amount);
        break;
      case 7:
        ComputeShowdownPayoff7(group.out, group.reach, group.count, groups, packed, group.amount);
        break;
      case 6:
        ComputeShowdownPayoff6(group.out, group.reach, group.count, groups, packed, group.amount);
        break;
      case 4:
        ComputeShowdownPayoff4(group.out, group.reach, group.count, groups, packed, group.amount);
        break;
      case 3:
        ComputeShowdownPayoff3(group.out, group.reach, group.count, groups, packed, group.amount);
        break;
      case 2:
        ComputeShowdownPayoff2(group.out, group.reach, group.count, groups, packed, group.amount);
        break;
      default:
        ComputeShowdownPayoff(group.out[0], group.reach[0], group.count, groups, packed, group.amount[0]);
        break;
    }
    group.Store(w, list, i);
    i += g;
  }
}

void EvalFoldGroups(const BoardNode& river, const std::vector<int32_t>& list, int simdLevel) {
  RiverWorkspace& w = GetRiverWorkspace();
  const uint16_t* packed = river.packedHands.data();
  const int level = simdLevel;
  const auto run = [&](size_t i, int g) {
    Group group;
    group.Prepare(w, list, i, g);
    switch (g) {
      case 4:
        ComputeFoldPayoff4(group.out, group.reach, group.count, packed, group.amount);
        break;
      case 3:
        ComputeFoldPayoff3(group.out, group.reach, group.count, packed, group.amount);
        break;
      case 2:
        ComputeFoldPayoff2(group.out, group.reach, group.count, packed, group.amount);
        break;
      default:
        ComputeFoldPayoff(group.out[0], group.reach[0], group.count, packed, group.amount[0]);
        break;
    }
    group.Store(w, list, i);
  };
  // Consecutive groups two at a time, in eight lanes (groups of different hand counts, which
  // a river never has, run alone).
  for (size_t i = 0; i < list.size();) {
    const int g = NextGroupSize(list.size() - i, level, {4, 3, 2});
    const size_t j = i + g;
    if (j == list.size()) {
      run(i, g);
      break;
    }
    const int h = NextGroupSize(list.size() - j, level, {4, 3, 2});
    if (ReachOf(w, list[i]).count != ReachOf(w, list[j]).count) {
      run(i, g);
      run(j, h);
    } else {
      Group a, b;
      a.Prepare(w, list, i, g);
      b.Prepare(w, list, j, h);
      ComputeFoldPayoffPair({g, a.out, a.reach, a.amount}, {h, b.out, b.reach, b.amount}, a.count, packed);
      a.Store(w, list, i);
      b.Store(w, list, j);
    }
    i = j + h;
  }
}

void EvaluateQueuedTerminals(const BoardNode& river, int simdLevel) {
  RiverWorkspace& w = GetRiverWorkspace();
  const size_t n = w.terminalReach.size();
  for (size_t l = n; l < w.results.size(); ++l) w.results[l].Release();
  w.results.resize(n);
  std::vector<int32_t>& showdowns = w.showdownList;
  std::vector<int32_t>& folds = w.foldList;
  showdowns.clear();
  folds.clear();
  w.reachUses.assign(w.reachArrays.size(), 0);
  for (size_t l = 0; l < n; ++l) {
    const HandArray& reach = ReachOf(w, static_cast<int32_t>(l));
    if (reach.data == nullptr) {
      w.results[l].Release();
      w.results[l].count = reach.count;
      continue;
    }
    ++w.reachUses[w.terminalReach[l]];
    if (w.terminals[l].kind == 1) {
      showdowns.push_back(static_cast<int32_t>(l));
    } else {
      folds.push_back(static_cast<int32_t>(l));
    }
  }
  EvalShowdownGroups(river, showdowns, simdLevel);
  EvalFoldGroups(river, folds, simdLevel);
  w.reachUses.clear();
  w.terminalReach.clear();
  for (HandArray& array : w.reachArrays) array.Release();
  w.reachArrays.clear();
}
