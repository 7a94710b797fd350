// Storages of river decision nodes: the shared base (layout and one lock record per block),
// the flat buffer zeroed lazily one turn at a time, and its float variant.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "storage/storage_interface.h"
#include "storage/zeroed_buffer.h"

// What every river storage shares: a non-owning pointer to the tree's layout for the node's
// action count, and one lock record per block (row of the layout).
class RiverStorageBase : public StorageInterface {
 public:
  explicit RiverStorageBase(const RiverLayout* layout);

  int32_t HandCount(int32_t turn, int32_t river) const override {
    return layout_->rows[layout_->RowIndex(turn, river)].hands;
  }
  // The layout's entry count, whatever the turn.
  int64_t EntryCount(int32_t turn) const override { return layout_->entryCount; }
  StorageLockRecord* LockRecord(int32_t turn, int32_t river) override {
    return &lockRecords_[layout_->RowIndex(turn, river)];
  }

  const RiverLayout& Layout() const { return *layout_; }

 protected:
  // Lock-record parts of every block in row order.
  void LoadLockRecords(BinaryReader& reader);

  const RiverLayout* layout_;
  std::vector<StorageLockRecord> lockRecords_;
};

// One bit per turn index, set once the turn's part of a lazily zeroed buffer is zero. Turn
// tasks on different threads set bits of one word at once, so bits are set atomically.
class TurnReadyBits {
 public:
  explicit TurnReadyBits(int32_t turnCount);
  bool IsSet(int32_t turn) const {
    return (words_[turn >> 6].load(std::memory_order_acquire) >> (turn & 63)) & 1;
  }
  void Set(int32_t turn) {
    words_[turn >> 6].fetch_or(uint64_t{1} << (turn & 63), std::memory_order_release);
  }
  void SetAll();
  // Every turn unready; `alreadyZero` when the whole buffer is known to read zero, so the
  // first use of a turn only marks it.
  void ClearAll(bool alreadyZero = false);
  // Zeroes `bytes` bytes at `start` unless the turn is ready already, then marks it ready.
  // The zeroing is claimed once: river tasks of a turn-rooted tree share one turn and run in
  // parallel, and a late zeroing would wipe rows another task has updated. Others wait for it.
  void ZeroOnce(int32_t turn, void* start, size_t bytes);

 private:
  int32_t wordCount_;
  std::unique_ptr<std::atomic<uint64_t>[]> words_;
  std::unique_ptr<std::atomic<uint64_t>[]> claimed_;  // the zeroing has been taken on
  bool alreadyZero_ = false;
};

// One allocation for the elements of every block, in the layout's entry order; the padding
// elements of a row are never read or written. A turn's group is zeroed on its first use
// after Allocate (or never, when Load fills it).
class UncompressedRiverStorage : public RiverStorageBase {
 public:
  explicit UncompressedRiverStorage(const RiverLayout* layout);
  ~UncompressedRiverStorage() override;

  // A new, uninitialised buffer (any previous one is freed); every turn reads zero again.
  bool Allocate() override;
  void Save(BinaryWriter& writer) const override {}
  // Lock records, then every action row of every block: raw elements, or with 2-byte
  // elements from format version 4 on, rows in the 16-bit block code. Sets every turn ready.
  void Load(BinaryReader& reader) override;

  // Bytes of one element.
  virtual int64_t ElementSize() const = 0;

  bool IsAllocated() const { return Buffer() != nullptr; }
  bool IsTurnReady(int32_t turn) const { return turnReady_.IsSet(turn); }

 protected:
  // Zeroes the turn's group on its first touch; nothing without a buffer.
  void MakeTurnReady(int32_t turn);
  // Start of a strategy read: without a buffer every out[a] gets the action's default and the
  // result is false; otherwise the turn is made ready.
  bool BeginStrategyRead(HandArray* out, int32_t turn, int32_t river, const float* defaults);
  // Element number of hand 0 of one action row of a block.
  int64_t ActionRowElement(int32_t turn, int32_t river, int32_t action) const {
    return layout_->ActionRowOffset(layout_->RowIndex(turn, river), action);
  }
  // Reads the values of one action row of `hands` elements at element `element`.
  virtual void LoadRow(BinaryReader& reader, int64_t element, int32_t hands);

  void* Buffer() const { return allocation_.data(); }

  ZeroedBuffer allocation_;
  TurnReadyBits turnReady_;
};

// Float regrets of turn- and river-rooted trees, and float average strategies. The one storage
// with one-pass row operations.
class RiverStorage : public UncompressedRiverStorage, public OnePassRiverRows {
 public:
  explicit RiverStorage(const RiverLayout* layout) : UncompressedRiverStorage(layout) {}

  void GetStrategy(HandArray* out, int32_t turn, int32_t river, const float* defaults) override;
  void SetRow(int32_t turn, int32_t river, int32_t action, const HandArray& values) override;
  void UpdateRegrets(int32_t turn, int32_t river, const HandArray& nodeValues, const HandArray* actionValues,
                     const std::vector<int16_t>* groups, double scale) override;
  void AccumulateStrategy(int32_t turn, int32_t river, const HandArray* weightedReach, float weight) override;
  int64_t ElementSize() const override { return 4; }

  // The separate steps that the batched river passes take when a storage declines the
  // one-pass operations (GetStrategyTimesReach, UpdateRegretsFused: declined here as for every
  // storage but the 16-bit one), each done in one pass over the rows with the same bits. False
  // (nothing done) where the separate steps must run: see the definitions.
  OnePassRiverRows* OnePassRows() override { return this; }
  bool SplitReachInOnePass(HandArray* out, const HandArray& reach, int32_t turn, int32_t river,
                           const float* defaults) override;
  bool UpdateRegretsInOnePass(int32_t turn, int32_t river, HandArray& nodeOut, const HandArray* actionValues,
                              const float* defaults) override;
  bool UpdateRegretsTwiceInOnePass(int32_t turn, int32_t river, HandArray& firstOut,
                                   const HandArray* const* firstValues, HandArray& secondOut,
                                   const HandArray* const* secondValues, const float* defaults) override;
  void AccumulateStrategyTwice(int32_t turn, int32_t river, const HandArray* weightedReach,
                               float weight) override;

  // Element access for tests and queries (no readiness check).
  const float* ActionRow(int32_t turn, int32_t river, int32_t action) const {
    return static_cast<const float*>(Buffer()) + ActionRowElement(turn, river, action);
  }
  // The same for the loader, which settles what it has just read (no readiness check).
  float* Row(int32_t turn, int32_t river, int32_t action) {
    return static_cast<float*>(Buffer()) + ActionRowElement(turn, river, action);
  }

 private:
  // The checks of the one-pass update: false where it must not run (counts, storage, AVX-512).
  bool OnePassUpdateFits(int32_t actions, int32_t n, const HandArray* const* actionValues) const;
  // The one-pass update itself, once the turn is ready.
  void OnePassUpdate(int32_t turn, int32_t river, int32_t n, HandArray& nodeOut,
                     const HandArray* const* actionValues, const float* defaults);
  void Accumulate(int32_t turn, int32_t river, const HandArray* weightedReach, float weight,
                  void (*rowStep)(float*, const float*, int32_t, const uint8_t*, float));
};

// Fills every out[a] (resized from the allocator) with the action's default: the strategy of
// a storage without memory.
void FillDefaultStrategy(HandArray* out, int32_t actions, int32_t hands, const float* defaults);

// Sets a 16-bit row of `hands` entries from float values truncated toward zero (low 16 bits
// kept); lazy zero values give zeros.
void SetQuantisedRow(uint16_t* row, const HandArray& values, int32_t hands);

// The load error of stored data this build cannot read ("ERROR: incompatible data").
[[noreturn]] void ThrowIncompatibleData();

// The most bytes a stored row in the 16-bit block code may take (a row of 1326 values needs
// at most 2695).
constexpr int32_t kMaxStoredRowBytes = 4096;

// Reads one row of `hands` 16-bit values in its stored block form: an int16 byte count, then
// that many bytes of the 16-bit block code. A count of 0 stands for a row of zeros. A count
// outside 0..4096, or a code that does not hold `hands` values, is refused as incompatible data.
void ReadBlockCodedShortRow(BinaryReader& reader, uint16_t* out, int32_t hands);
