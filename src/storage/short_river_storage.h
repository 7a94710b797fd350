// River regrets of flop-rooted trees in 16 bits: uint16 entries with one float scale per
// block, in the lazily zeroed flat buffer of the uncompressed river storage.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "shell/settings.h"
#include "storage/river_storage.h"

// Completed solver iterations; the solver thread stores the tree's count after every
// iteration. The 16-bit regret storages rescale their blocks while it is a multiple of 10.
extern Relaxed<int32_t> gCompletedIterations;

// The regret-coding settings (SolverSettings::adaptive_precision, ::precision_exponent) that the
// walk in progress goes by: its start (BeginWalk, under the solver lock) stores the values its
// starter took, so that every row update of one iteration follows one value.
extern Relaxed<uint8_t> gWalkAdaptivePrecision;
extern Relaxed<double> gWalkPrecisionExponent;

// An entry e of a block stands for the regret e / (s * rowScale), s being the scale the solver
// passes to the updates. The strategy reads never need the scale: a block's rows share it.
class ShortRiverStorage : public UncompressedRiverStorage {
 public:
  explicit ShortRiverStorage(const RiverLayout* layout);

  // A new buffer as in the base, and every block's scale back to 1.0: the old scales describe
  // entries that are gone.
  bool Allocate() override;

  void GetStrategy(HandArray* out, int32_t turn, int32_t river, const float* defaults) override;
  // Reach split for 2 and 3 actions; false for other counts and without a buffer.
  bool GetStrategyTimesReach(HandArray* out, const HandArray& reach, int32_t turn, int32_t river,
                             const float* defaults) override;
  // Each entry becomes the value truncated toward zero, low 16 bits kept.
  void SetRow(int32_t turn, int32_t river, int32_t action, const HandArray& values) override;
  void UpdateRegrets(int32_t turn, int32_t river, const HandArray& nodeValues, const HandArray* actionValues,
                     const std::vector<int16_t>* groups, double scale) override;
  // Strategy, node value and regret step in one pass for 2 and 3 actions. False (nothing
  // done) without a buffer, for a block with a per-hand lock mask, for other action counts, or
  // when only some action arrays hold data; with none, nodeOut becomes lazy zero.
  bool UpdateRegretsFused(int32_t turn, int32_t river, HandArray& nodeOut, const HandArray* actionValues,
                          const std::vector<int16_t>* groups, double scale, const float* defaults) override;
  void AccumulateStrategy(int32_t turn, int32_t river, const HandArray* weightedReach,
                          float weight) override {}
  // The rows as the uncompressed river storage stores them, then from format version 9 on
  // one float scale per block; older versions leave every scale at 1.0.
  void Load(BinaryReader& reader) override;
  // Level-2 cache hint for every line of the block.
  void Prefetch(int32_t turn, int32_t river) override;
  int64_t ElementSize() const override { return 2; }

  // Keeps the block's entries in range for the regret steps of the next iterations: scales a
  // block whose largest entry lies below 2^P * 1024 up by 2, 4 or 8 (while its scale is at
  // most 32), and halves a block whose largest entry exceeds 60000.
  void RescaleShortRow(int32_t turn, int32_t river);
  // Multiplies every entry of the block's hands that are not combo-locked, and its scale, by f
  // (2, 4 and 8 as shifts; other factors truncate toward zero); the low 16 bits are kept.
  void ScaleShortRow(int32_t turn, int32_t river, float f);

  float RowScale(int32_t turn, int32_t river) const { return rowScale_[layout_->RowIndex(turn, river)]; }
  // Entry access for tests and queries (no readiness check).
  const uint16_t* ActionRow(int32_t turn, int32_t river, int32_t action) const {
    return static_cast<const uint16_t*>(Buffer()) + ActionRowElement(turn, river, action);
  }

 private:
  uint16_t* Row(int32_t turn, int32_t river, int32_t action) {
    return static_cast<uint16_t*>(Buffer()) + ActionRowElement(turn, river, action);
  }
  // Level-2 cache hint for every line of the block; the turn must be ready.
  void PrefetchBlock(int32_t turn, int32_t river);
  // The same for the block of the turn's next river card, if there is one. The traversal
  // reaches a node's blocks one river card after the other, and a hint given just before a
  // kernel leaves it waiting for memory anyway: this one has a river card's work to arrive.
  void PrefetchNextRiver(int32_t turn, int32_t river);
  // The block's action rows, for the block-wide rules below.
  std::vector<uint16_t*> BlockRows(int32_t turn, int32_t river);
  // The rows of actions 0-2 (null past the block's actions): all that the one-pass steps use.
  std::array<uint16_t*, 3> LeadingRows(int32_t turn, int32_t river);

  std::vector<float> rowScale_;  // by block; 1.0 at creation
};

// The one-pass operations on a 16-bit regret block given its action rows, for every storage
// that keeps such blocks.
// Reach split for 2 or 3 actions: out[a] = reach x share of a, each resized to `hands`; an
// output without a nonzero bit becomes lazy zero.
void SplitReachShortBlock(HandArray* out, const HandArray& reach, uint16_t* const* rows, int32_t actions,
                          int32_t hands, const float* defaults);
// Whether the fused step takes a block: none of its hands locked, and either no action array
// holding data or all of them with 2 or 3 actions.
bool FusedShortStepTakes(const uint8_t* lockMask, const HandArray* actionValues, int32_t actions);
// Strategy, node value and regret step in one pass, for a block FusedShortStepTakes takes;
// with no action data, nodeOut becomes lazy zero. `scale` includes the block's scale.
void FusedShortStep(uint16_t* const* rows, int32_t actions, int32_t hands, HandArray& nodeOut,
                    const HandArray* actionValues, const std::vector<int16_t>* groups, float scale,
                    const float* defaults);
// The rescale rule of one 16-bit regret block, given its action rows of `hands` entries: a
// block whose largest entry lies below 2^P * 1024 is scaled up by 2, 4 or 8 while its scale is
// at most 32, and a block whose largest entry exceeds 60000 is halved. `rowScale` follows.
// Hands marked in `lockMask` (null: none) neither count nor move: their regrets are never
// updated, and a halving would round their locked shares away.
void RescaleShortBlock(uint16_t* const* rows, int32_t actions, int32_t hands, float& rowScale,
                       const uint8_t* lockMask);
// Multiplies every entry of the hands not marked in `lockMask` (2, 4 and 8 as shifts; other
// factors truncate toward zero, low 16 bits kept) and the block's scale by f.
void ScaleShortBlock(uint16_t* const* rows, int32_t actions, int32_t hands, float f, float& rowScale,
                     const uint8_t* lockMask);
// Reads `scales.size()` stored block scales; a scale that is not a positive finite number
// is damaged data ("ERROR: incompatible data").
void LoadRowScales(BinaryReader& reader, std::vector<float>& scales);

// The power of two, 2 to 8, that lifts a block's largest entry m to the rescale target t:
// the smallest of 2, 4 and 8 with m * f >= t, else 8. Needs 0 < m < t.
int32_t RescaleFactor(uint32_t largest, double target);
