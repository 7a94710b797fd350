// The contract between the solver and the memory of a decision node: the storage interface,
// the per-block lock record with its stored form, the shared river layout and the readers
// and writers that loads and saves take.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "model/hand_array.h"

class StorageStreamInterface;  // encoded row groups of the compressed river storage

// Source of the bytes of a saved tree. Read fills exactly `length` bytes or throws; loads never
// test for the end of the data themselves. The reader also carries the saved file's format
// version, from which every load takes its layout decisions (-1 until the header is read).
class BinaryReader {
 public:
  virtual ~BinaryReader() = default;
  virtual void Read(void* buffer, size_t length) = 0;

  int32_t FormatVersion() const { return formatVersion_; }
  void SetFormatVersion(int32_t version) { formatVersion_ = version; }

 private:
  int32_t formatVersion_ = -1;
};

// Sink of a storage's stored layout (the counterpart of BinaryReader).
class BinaryWriter {
 public:
  virtual ~BinaryWriter() = default;
  virtual void Write(const void* buffer, size_t length) = 0;
};

// Stored layouts are little-endian, as is every processor this program runs on.
template <typename T>
T ReadLittleEndian(BinaryReader& reader) {
  T value;
  reader.Read(&value, sizeof(T));
  return value;
}

template <typename T>
void WriteLittleEndian(BinaryWriter& writer, T value) {
  writer.Write(&value, sizeof(T));
}

// Lock state of one board block of a storage. The solver skips the regret update and the
// average accumulation of a "LOCKED" block (reading the regret storage's record for both).
// With "COMBO_LOCKED" a per-hand mask is attached: a nonzero byte marks a hand that regret
// updates and average accumulations leave alone. The mask exists exactly while bit 1 is set;
// storages test the pointer. The record owns its mask (array new / array delete).
struct StorageLockRecord {
  static constexpr uint32_t kLocked = 1;
  static constexpr uint32_t kComboLocked = 2;

  uint32_t flags = 0;
  uint8_t* mask = nullptr;  // maskLength bytes in the block's hand order, or null
  int32_t maskLength = 0;

  StorageLockRecord() = default;
  StorageLockRecord(const StorageLockRecord&) = delete;
  StorageLockRecord& operator=(const StorageLockRecord&) = delete;
  StorageLockRecord(StorageLockRecord&& other) noexcept;
  StorageLockRecord& operator=(StorageLockRecord&& other) noexcept;
  ~StorageLockRecord() { delete[] mask; }

  // Frees the mask and clears "COMBO_LOCKED" (bit 0 is left as it is).
  void DropMask();
};

// Reads the lock-record part of a stored layout: uint32 flags, then with bit 1 an int16 mask
// length, an int16 run count and that many int16 runs of alternating 0- and 1-bytes, starting
// with 0-bytes. The mask is sized to the block's `hands` whatever the stored length says, so
// that a damaged file can never make a kernel read past it; bytes that no run covers are 0.
void LoadLockRecord(BinaryReader& reader, StorageLockRecord& record, int32_t hands);

// Writes the form LoadLockRecord reads: the length of every maximal run of equal bytes, the
// final run only when it is not empty.
void SaveLockRecord(BinaryWriter& writer, const StorageLockRecord& record);

// Shape of the river storages of every river node with `actionCount` actions; owned by the
// game tree, one per action count, shared through non-owning pointers. A row is the block of one
// (turn, river) pair; it holds `actionCount` action rows one after the other, each padded to a
// multiple of 4 hands, so (row, action, hand) lies at entryOffset + action * padded + hand.
struct RiverLayout {
  struct Turn {
    int32_t firstRow;  // the row of (turn, river) is firstRow + river
    int32_t riverCount;
  };
  struct Row {
    int32_t entryOffset;  // running sum of the padded block sizes of the rows before it
    int32_t hands;
  };
  struct Group {
    int32_t groupOffset;   // entry offset of the turn's first row
    int32_t groupEntries;  // padded entries of all rows of the turn
  };

  std::vector<Turn> turns;    // by turn index
  std::vector<Row> rows;      // by row
  std::vector<Group> groups;  // by turn index
  int32_t actionCount = 0;
  int32_t turnCount = 0;
  int32_t rowCount = 0;
  int32_t paddedEntries = 0;  // sum of all padded block sizes: the allocation
  int32_t entryCount = 0;     // actionCount x sum of all rows' hands, no padding

  static int32_t Padded(int32_t hands) { return (hands + 3) & ~3; }
  int32_t RowIndex(int32_t turn, int32_t river) const { return turns[turn].firstRow + river; }
  // Entry number of hand 0 of one action row of the block of `row`.
  int32_t ActionRowOffset(int32_t row, int32_t action) const {
    return rows[row].entryOffset + action * Padded(rows[row].hands);
  }
};

// The largest action count whose layout keeps every entry offset within int32.
int32_t MaxRiverLayoutActions(const std::vector<std::vector<int32_t>>& turnRiverHandCounts);

// Builds the layout for `actionCount` actions (at most MaxRiverLayoutActions) from the hand
// count of every (turn, river) board.
RiverLayout BuildRiverLayout(int32_t actionCount,
                             const std::vector<std::vector<int32_t>>& turnRiverHandCounts);

// Row operations of a river storage that fuse separate steps of StorageInterface into one
// pass over the rows, for the batched river passes. A storage offers them through
// StorageInterface::OnePassRows; each must give the same bits as the separate steps it
// stands for, and returns false (nothing done) where the caller must take those steps instead.
// The float river storage offers them; a storage derived from it that changes one of the
// steps must return null from OnePassRows, or the batched passes would skip its change.
class OnePassRiverRows {
 public:
  virtual ~OnePassRiverRows() = default;
  // out[a] = share of a x reach (GetStrategy, then a multiplication by the reach); an output
  // without a positive entry is released.
  virtual bool SplitReachInOnePass(HandArray* out, const HandArray& reach, int32_t turn, int32_t river,
                                   const float* defaults) = 0;
  // Strategy, node value (nodeOut) and the regret update of UpdateRegrets.
  virtual bool UpdateRegretsInOnePass(int32_t turn, int32_t river, HandArray& nodeOut,
                                      const HandArray* actionValues, const float* defaults) = 0;
  // Two UpdateRegretsInOnePass calls in turn (the second reads the regrets the first left),
  // each action's values given by pointer; false, with nothing done, where either would be.
  virtual bool UpdateRegretsTwiceInOnePass(int32_t turn, int32_t river, HandArray& firstOut,
                                           const HandArray* const* firstValues, HandArray& secondOut,
                                           const HandArray* const* secondValues, const float* defaults) = 0;
  // Two AccumulateStrategy calls with the same arguments in one pass over the rows.
  virtual void AccumulateStrategyTwice(int32_t turn, int32_t river, const HandArray* weightedReach,
                                       float weight) = 0;
};

// A node's stored rows: one row of values per action over the hands of a board block, the
// block chosen by (turn index, river index), each -1 where the street has no such card. Flop
// storages ignore both indices, turn storages the river index. Storages hold no locks: the
// solver gives every turn index to one thread at a time. Arguments are not checked: indices
// must lie in the block grid, per-action arrays hold one array per action, and every array
// has the block's hand count. `groups` are the strength-group sizes of the river board.
class StorageInterface {
 public:
  StorageInterface() = default;
  StorageInterface(const StorageInterface&) = delete;
  StorageInterface& operator=(const StorageInterface&) = delete;
  virtual ~StorageInterface() = default;

  // Obtains the value memory; false when it cannot be had. Afterwards every value reads 0.
  virtual bool Allocate() = 0;

  virtual int32_t HandCount(int32_t turn, int32_t river) const = 0;

  // out[a][h] = row[a][h] / sum of the rows at h, or defaults[a] where that sum is not
  // positive (float rows: below 2^-126). Each out[a] is resized to the block's hand count.
  virtual void GetStrategy(HandArray* out, int32_t turn, int32_t river, const float* defaults) = 0;

  // out[a] = reach x share of a in one pass; false (nothing written) where not supported, and
  // the caller then uses GetStrategy and multiplies. `reach` may be lazy zero.
  virtual bool GetStrategyTimesReach(HandArray* out, const HandArray& reach, int32_t turn, int32_t river,
                                     const float* defaults) {
    return false;
  }

  // Kept for the slot order of the interface; nothing calls it.
  virtual int64_t ReservedOperation(int32_t unused, int32_t turn) { return 0; }

  // Replaces one action row of the block (float variants copy, 16-bit variants quantise).
  virtual void SetRow(int32_t turn, int32_t river, int32_t action, const HandArray& values) = 0;

  // Regret update of every action row from actionValues[a] - nodeValues per hand. `nodeValues`
  // is always allocated; an action array may be lazy zero. Variants without regrets do nothing.
  virtual void UpdateRegrets(int32_t turn, int32_t river, const HandArray& nodeValues,
                             const HandArray* actionValues, const std::vector<int16_t>* groups,
                             double scale) = 0;

  // Current strategy, node value (into nodeOut) and regret update in one pass; false (nothing
  // done) where not supported, and the caller performs the separate steps.
  virtual bool UpdateRegretsFused(int32_t turn, int32_t river, HandArray& nodeOut,
                                  const HandArray* actionValues, const std::vector<int16_t>* groups,
                                  double scale, const float* defaults) {
    return false;
  }

  // Adds weight x weightedReach[a] to the average-strategy rows; weight <= 0 does nothing and
  // lazy-zero arrays are skipped. Regret-only variants do nothing.
  virtual void AccumulateStrategy(int32_t turn, int32_t river, const HandArray* weightedReach,
                                  float weight) = 0;

  // Stored values (actions x hands, no padding); turn -1 asks for the whole storage.
  virtual int64_t EntryCount(int32_t turn) const = 0;

  virtual void Save(BinaryWriter& writer) const = 0;
  // Reads the stored layout; the storage is allocated before.
  virtual void Load(BinaryReader& reader) = 0;

  // Compressed river storage only: decodes (OpenGroup) or re-encodes and frees (CloseGroup) the
  // rows of one turn group. `shared` is the stream the previous node of the same player in the
  // same walk returned, or null; the result is the stream to hand to the next node.
  // `sizeHint` is the entry count, over the walk, of the player's storages of this kind for
  // the turn: it sizes the reserve of a stream made here. Pass all 64 bits. Damaged rows
  // throw CodecError from OpenGroup (the group stays closed).
  virtual StorageStreamInterface* OpenGroup(StorageStreamInterface* shared, int32_t turn, uint64_t sizeHint) {
    return nullptr;
  }
  virtual StorageStreamInterface* CloseGroup(StorageStreamInterface* shared, int32_t turn, bool write) {
    return nullptr;
  }

  // The lock record of the block; never null, present from creation on.
  virtual StorageLockRecord* LockRecord(int32_t turn, int32_t river) = 0;

  // Cache hint for the block's rows.
  virtual void Prefetch(int32_t turn, int32_t river) {}

  // The storage's one-pass row operations, or null where it has none (then the batched river
  // passes take the separate steps above).
  virtual OnePassRiverRows* OnePassRows() { return nullptr; }
};
