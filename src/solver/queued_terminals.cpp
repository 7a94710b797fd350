#include "solver/queued_terminals.h"

#include <cstring>

#include "shell/settings.h"
#include "solver/fold_kernels.h"
#include "solver/showdown_kernels.h"

namespace {

const HandArray& ReachOf(const RiverWorkspace& w, int32_t terminal) {
  return w.reachArrays[w.terminalReach[terminal]];
}

// One group of g terminals through the kernel for g arrays.
template <typename Kernel>
void RunGroup(RiverWorkspace& w, const std::vector<int32_t>& list, size_t i, int g, Kernel kernel) {
  float* out[8];
  const float* reach[8];
  float amount[8];
  HandArray outputs[8];
  for (int j = 0; j < g; ++j) {
    int32_t t = list[i + j];
    const HandArray& r = ReachOf(w, t);
    outputs[j].Resize(r.count, /*usePool=*/true);
    if (outputs[j].data == nullptr) outputs[j].EnsureAllocated(/*zero=*/false);
    out[j] = outputs[j].data;
    reach[j] = r.data;
    amount[j] = static_cast<float>(w.terminals[t].amount);
  }
  kernel(out, reach, outputs[0].count, amount);
  for (int j = 0; j < g; ++j) {
    HandArray& slot = w.results[list[i + j]];
    slot.Release();
    slot = std::move(outputs[j]);
  }
}

}  // namespace

void MergeGroupMasks(RiverWorkspace& w, int32_t first, int32_t last) {
  if (w.rootMasks.empty()) return;
  GroupMaskRecord& masks = ThreadGroupMasks();
  int32_t root = w.terminals[first].root;
  masks = w.rootMasks[root];
  for (int32_t k = first + 1; k <= last; ++k) {
    int32_t next = w.terminals[k].root;
    if (next == root) continue;
    root = next;
    const GroupMaskRecord& other = w.rootMasks[root];
    for (int32_t m = 0; m < other.count; ++m) masks.masks[m] = static_cast<int16_t>(masks.masks[m] | other.masks[m]);
  }
}

void EvalShowdownGroups(const BoardNode& river, const std::vector<int32_t>& list) {
  RiverWorkspace& w = GetRiverWorkspace();
  const int level = gSolverSettings.simd_level;
  const int16_t* groups = river.groupSizes.data();
  const uint16_t* packed = river.packedHands.data();
  size_t i = 0;
  for (int g : {8, 7, 6, 4, 3, 2}) {
    if (g > level) continue;
    while (list.size() - i >= static_cast<size_t>(g)) {
      MergeGroupMasks(w, list[i], list[i + g - 1]);
      RunGroup(w, list, i, g, [&](float** out, const float** reach, int32_t count, const float* amount) {
        switch (g) {
          case 8: ComputeShowdownPayoff8(out, reach, count, groups, packed, amount); break;
          case 7: ComputeShowdownPayoff7(out, reach, count, groups, packed, amount); break;
          case 6: ComputeShowdownPayoff6(out, reach, count, groups, packed, amount); break;
          case 4: ComputeShowdownPayoff4(out, reach, count, groups, packed, amount); break;
          case 3: ComputeShowdownPayoff3(out, reach, count, groups, packed, amount); break;
          default: ComputeShowdownPayoff2(out, reach, count, groups, packed, amount); break;
        }
      });
      i += g;
    }
  }
  for (; i < list.size(); ++i) {
    MergeGroupMasks(w, list[i], list[i]);
    RunGroup(w, list, i, 1, [&](float** out, const float** reach, int32_t count, const float* amount) {
      ComputeShowdownPayoff(out[0], reach[0], count, groups, packed, amount[0]);
    });
  }
}

void EvalFoldGroups(const BoardNode& river, const std::vector<int32_t>& list) {
  RiverWorkspace& w = GetRiverWorkspace();
  const int level = gSolverSettings.simd_level;
  const uint16_t* packed = river.packedHands.data();
  size_t i = 0;
  for (int g : {4, 3, 2}) {
    if (g > level) continue;
    while (list.size() - i >= static_cast<size_t>(g)) {
      RunGroup(w, list, i, g, [&](float** out, const float** reach, int32_t count, const float* amount) {
        if (g == 4) {
          ComputeFoldPayoff4(out, reach, count, packed, amount);
        } else if (g == 3) {
          ComputeFoldPayoff3(out, reach, count, packed, amount);
        } else {
          ComputeFoldPayoff2(out, reach, count, packed, amount);
        }
      });
      i += g;
    }
  }
  for (; i < list.size(); ++i) {
    RunGroup(w, list, i, 1, [&](float** out, const float** reach, int32_t count, const float* amount) {
      ComputeFoldPayoff(out[0], reach[0], count, packed, amount[0]);
    });
  }
}

void EvaluateQueuedTerminals(const BoardNode& river) {
  RiverWorkspace& w = GetRiverWorkspace();
  const size_t n = w.terminalReach.size();
  for (size_t l = n; l < w.results.size(); ++l) w.results[l].Release();
  w.results.resize(n);
  std::vector<int32_t>& showdowns = w.showdownList;
  std::vector<int32_t>& folds = w.foldList;
  showdowns.clear();
  folds.clear();
  for (size_t l = 0; l < n; ++l) {
    const HandArray& reach = ReachOf(w, static_cast<int32_t>(l));
    if (reach.data == nullptr) {
      w.results[l].Release();
      w.results[l].count = reach.count;
    } else if (w.terminals[l].kind == 1) {
      showdowns.push_back(static_cast<int32_t>(l));
    } else {
      folds.push_back(static_cast<int32_t>(l));
    }
  }
  EvalShowdownGroups(river, showdowns);
  EvalFoldGroups(river, folds);
  w.terminalReach.clear();
  for (HandArray& array : w.reachArrays) array.Release();
  w.reachArrays.clear();
}
