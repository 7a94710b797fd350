// River rows of flop-rooted trees kept encoded in storage streams, one turn group at a time:
// a group is decoded into a working buffer when it is opened and freed (re-encoded first when
// asked) when it is closed.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "storage/river_storage.h"
#include "storage/storage_streams.h"

// Regret use: uint16 entries with one float scale per block, as in the short river storage.
// Average use: uint16 entries with one exponent byte per (block, action) (trees of format
// version 10 on), or int32 entries (older saved trees).
//
// Walks over one river subtree and one turn index open the groups of every river node, in
// pre-order, passing along the stream that the previous node of the same player returned: a
// player's rows of the subtree form one stream, owned by the player's first node. Rows,
// strategies and updates need the group open; on a closed group they end the process with
// "not open". Different turn groups are used by different threads at once; each thread
// touches only its own group's buffer, stream, scales and exponents.
//
// A working buffer that cannot be had throws bad_alloc with the group closed. Its streams end
// the process where they cannot grow, or throw bad_alloc when made with streamFailuresThrow.
class CompressedRiverStorage : public RiverStorageBase {
 public:
  static constexpr int32_t kAccumulationLimit = 32767;

  // streamMode 1 keeps groups in fast streams, 2 in compressed streams.
  CompressedRiverStorage(const RiverLayout* layout, bool regretUse, bool hasExponents, int32_t streamMode,
                         bool streamFailuresThrow = false);
  ~CompressedRiverStorage() override;

  // Nothing to allocate: groups appear when they are opened.
  bool Allocate() override { return true; }
  void GetStrategy(HandArray* out, int32_t turn, int32_t river, const float* defaults) override;
  // Regret use: the one-pass operations of the short river storage on the open group's rows,
  // declined in the same cases (and for average use).
  bool GetStrategyTimesReach(HandArray* out, const HandArray& reach, int32_t turn, int32_t river,
                             const float* defaults) override;
  bool UpdateRegretsFused(int32_t turn, int32_t river, HandArray& nodeOut, const HandArray* actionValues,
                          const std::vector<int16_t>* groups, double scale, const float* defaults) override;
  // Entries become the values truncated toward zero (uint16 rows keep the low 16 bits); an
  // exponent row starts again at exponent 0.
  void SetRow(int32_t turn, int32_t river, int32_t action, const HandArray& values) override;
  void UpdateRegrets(int32_t turn, int32_t river, const HandArray& nodeValues, const HandArray* actionValues,
                     const std::vector<int16_t>* groups, double scale) override;
  void AccumulateStrategy(int32_t turn, int32_t river, const HandArray* weightedReach, float weight) override;
  // Turn -1: every entry; else the entries of the turn's rows (actions x hands, no padding).
  int64_t EntryCount(int32_t turn) const override;
  // Lock records, the exponents (with exponents), a has-streams byte and every group's stream,
  // the block scales (regret use).
  void Save(BinaryWriter& writer) const override;
  void Load(BinaryReader& reader) override;

  // Decodes the turn's rows from `shared`, or without one from the turn's own stream (made on
  // first use with room for `sizeHint` entries); returns the stream the rows came from. Rows
  // that cannot be decoded throw CodecError and leave the group closed, as does any other
  // failure. Under DeferredRowReads a compressed stream's 16-bit rows are read later, by
  // ReadDeferredRows.
  StorageStreamInterface* OpenGroup(StorageStreamInterface* shared, int32_t turn, uint64_t sizeHint) override;
  // With write, encodes the rows into `shared` or, without one, into the turn's own stream
  // (begun anew) and returns it; without write returns `shared`. Frees the buffer. A group
  // that is not open gives null. A row write that throws leaves the group open and drops a
  // write begun here (the caller drops those of `shared`).
  StorageStreamInterface* CloseGroup(StorageStreamInterface* shared, int32_t turn, bool write) override;

  bool IsGroupOpen(int32_t turn) const { return groupBuffers_[turn] != nullptr; }
  const StorageStreamInterface* GroupStream(int32_t turn) const { return groupStreams_[turn].get(); }
  bool ShortRows() const { return shortRows_; }
  bool RegretUse() const { return regretUse_; }
  int32_t StreamMode() const { return streamMode_; }
  float RowScale(int32_t turn, int32_t river) const { return rowScale_[layout_->RowIndex(turn, river)]; }
  uint8_t Exponent(int32_t turn, int32_t river, int32_t action) const {
    return exponents_[ExponentIndex(turn, river, action)];
  }
  // Entry access of an open group for tests and queries.
  const uint16_t* ActionRow(int32_t turn, int32_t river, int32_t action) const {
    return static_cast<const uint16_t*>(RowAddress(turn, river, action));
  }
  const int32_t* IntActionRow(int32_t turn, int32_t river, int32_t action) const {
    return static_cast<const int32_t*>(RowAddress(turn, river, action));
  }

 private:
  int64_t ElementSize() const { return shortRows_ ? 2 : 4; }
  size_t ExponentIndex(int32_t turn, int32_t river, int32_t action) const {
    return static_cast<size_t>(layout_->RowIndex(turn, river)) * layout_->actionCount + action;
  }
  // The row in the open buffer of its turn; the process ends with "not open" when it is closed.
  void* RowAddress(int32_t turn, int32_t river, int32_t action) const;
  uint16_t* ShortRow(int32_t turn, int32_t river, int32_t action) {
    return static_cast<uint16_t*>(RowAddress(turn, river, action));
  }
  int32_t* IntRow(int32_t turn, int32_t river, int32_t action) {
    return static_cast<int32_t*>(RowAddress(turn, river, action));
  }
  // The rows of actions 0-2 of an open group (null past the block's actions): all that the
  // one-pass steps use.
  std::array<uint16_t*, 3> LeadingRows(int32_t turn, int32_t river);
  // The rescale rule of the short river storage for a regret block of an open group.
  void RescaleBlock(int32_t turn, int32_t river);
  // Reads (decode) or writes every row of the open group in stream order: by action, then by
  // river, each against the same action's row of the previous river when that one has at
  // least as many hands.
  void TransferRows(StorageStreamInterface& stream, int32_t turn, bool decode);

  std::vector<void*> groupBuffers_;                                    // by turn; null while closed
  std::vector<std::unique_ptr<StorageStreamInterface>> groupStreams_;  // by turn
  std::vector<float> rowScale_;                                        // regret use: by block
  std::vector<uint8_t> exponents_;                                     // exponent use: by block, action
  int32_t streamMode_;
  bool streamFailuresThrow_;
  bool regretUse_;
  bool hasExponents_;
  bool shortRows_;
};
