/*
 * Implements the river storages: lazy zeroing one turn at a time, loading, and the float storage's
 * row operations. TurnReadyBits keeps two bit sets per turn: one marks that a task has claimed the
 * zeroing, the other that the turn's part of the buffer is ready. Every float operation first
 * checks for a buffer, then calls MakeTurnReady before it touches a row, so a turn is zeroed once
 * and before its first read or write. Load allocates if needed, fills every row, and then marks
 * every turn ready, so lazy zeroing never runs over loaded data. The row arithmetic is left to the
 * float and row kernels, which get the block's lock-record mask where they take one.
 */
#include "storage/river_storage.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <thread>

#include "storage/block_codes.h"
#include "storage/float_regret_kernels.h"
#include "storage/row_kernels.h"

namespace {

// Blocks start on cache lines; rows inside a block on 16-byte boundaries (padding to 4).
constexpr size_t kBufferAlignment = 64;

}  // namespace

void ThrowIncompatibleData() { throw std::runtime_error("ERROR: incompatible data"); }

void ReadBlockCodedShortRow(BinaryReader& reader, uint16_t* out, int32_t hands) {
  const int16_t count = ReadLittleEndian<int16_t>(reader);
  // The range check keeps the read below inside the stack buffer of kMaxStoredRowBytes bytes, and
  // stops a negative count from reaching Read as a size.
  if (count < 0 || count > kMaxStoredRowBytes) ThrowIncompatibleData();
  if (count == 0) {
    std::fill_n(out, hands, uint16_t{0});
    return;
  }
  uint8_t code[kMaxStoredRowBytes];
  reader.Read(code, count);
  // Bytes after the row's code are not read; a code that runs past them is damaged.
  if (DecodeShortBlocks(out, hands, code, code + count) == nullptr) ThrowIncompatibleData();
}

// Each action gets a row of `hands` copies of defaults[a], so defaults needs at least `actions`
// entries.
void FillDefaultStrategy(HandArray* out, int32_t actions, int32_t hands, const float* defaults) {
  for (int32_t a = 0; a < actions; ++a) {
    out[a].Resize(hands, /*usePool=*/false);
    std::fill_n(out[a].data, hands, defaults[a]);
  }
}

// NaN and negative values become 0 because `> 0` is false for them, and values above 65535 are
// held there. For example, 70000 gives 65535 and -3 gives 0. The stack buffer limits n to
// kMaxRowHands; when values.count is below hands, the entries from n onward are not written.
void SetQuantisedRow(uint16_t* row, const HandArray& values, int32_t hands) {
  if (values.data != nullptr) {
    // Rows set from outside (set_strategy) may lie beyond 16 bits: they saturate, never wrap.
    const int32_t n = std::min({hands, values.count, kMaxRowHands});
    float clamped[kMaxRowHands];
    for (int32_t h = 0; h < n; ++h)
      clamped[h] = values.data[h] > 0 ? std::min(values.data[h], 65535.0f) : 0.0f;
    QuantiseRow(row, clamped, n, 1.0f);
  } else {
    std::fill_n(row, hands, uint16_t{0});
  }
}

// One lock record for each layout row, with the records indexed by RowIndex(turn, river).
RiverStorageBase::RiverStorageBase(const RiverLayout* layout)
    : layout_(layout), lockRecords_(layout->rowCount) {}

void RiverStorageBase::LoadLockRecords(BinaryReader& reader) {
  for (int32_t row = 0; row < layout_->rowCount; ++row) {
    LoadLockRecord(reader, lockRecords_[row], layout_->rows[row].hands);
  }
}

// Rounds up to whole 64-bit words: 65 turns give 2 words, and a count of 0 or less gives none.
// ClearAll then starts every turn unready with alreadyZero_ false.
TurnReadyBits::TurnReadyBits(int32_t turnCount)
    : wordCount_((std::max(turnCount, 0) + 63) / 64),
      words_(new std::atomic<uint64_t>[wordCount_]),
      claimed_(new std::atomic<uint64_t>[wordCount_]) {
  ClearAll();
}

// Turn 70, for example, uses word 1 and bit 6. The fetch_or claim lets exactly one caller do the
// zeroing. Its release Set pairs with the acquire in IsSet, so a waiting task sees the zeros
// before it touches rows.
void TurnReadyBits::ZeroOnce(int32_t turn, void* start, size_t bytes) {
  if (IsSet(turn)) return;
  const uint64_t bit = uint64_t{1} << (turn & 63);
  if ((claimed_[turn >> 6].fetch_or(bit, std::memory_order_acq_rel) & bit) == 0) {
    if (!alreadyZero_) std::memset(start, 0, bytes);
    Set(turn);
    return;
  }
  while (!IsSet(turn)) std::this_thread::yield();
}

// The claim bits are set as well, so a later ZeroOnce can never claim a turn and zero data that
// was loaded.
void TurnReadyBits::SetAll() {
  for (int32_t w = 0; w < wordCount_; ++w) {
    claimed_[w].store(~uint64_t{0}, std::memory_order_relaxed);
    words_[w].store(~uint64_t{0}, std::memory_order_release);
  }
}

// Claim bits are cleared too, so the next ZeroOnce of each turn claims and zeroes again, unless
// alreadyZero says the memory already reads zero.
void TurnReadyBits::ClearAll(bool alreadyZero) {
  alreadyZero_ = alreadyZero;
  for (int32_t w = 0; w < wordCount_; ++w) {
    claimed_[w].store(0, std::memory_order_relaxed);
    words_[w].store(0, std::memory_order_release);
  }
}

UncompressedRiverStorage::UncompressedRiverStorage(const RiverLayout* layout)
    : RiverStorageBase(layout), turnReady_(layout->turnCount) {}

UncompressedRiverStorage::~UncompressedRiverStorage() = default;

// Size in bytes is the element size times the padded entries; for example, 4-byte floats and 1000
// entries give 4000. The ready bits are reset even if the allocation fails, with the buffer's
// fresh() state passed as alreadyZero.
bool UncompressedRiverStorage::Allocate() {
  // A second call starts over instead of leaking the first buffer.
  const size_t bytes = static_cast<size_t>(ElementSize()) * static_cast<size_t>(layout_->paddedEntries);
  const bool allocated = allocation_.Allocate(bytes, kBufferAlignment);
  turnReady_.ClearAll(allocation_.fresh());
  return allocated;
}

// The group's offset and length are counted in elements, so both are scaled by the element size to
// give a byte range.
void UncompressedRiverStorage::MakeTurnReady(int32_t turn) {
  if (Buffer() == nullptr) return;
  const RiverLayout::Group& group = layout_->groups[turn];
  const size_t element = static_cast<size_t>(ElementSize());
  turnReady_.ZeroOnce(turn, static_cast<char*>(Buffer()) + element * group.groupOffset,
                      element * group.groupEntries);
}

bool UncompressedRiverStorage::BeginStrategyRead(HandArray* out, int32_t turn, int32_t river,
                                                 const float* defaults) {
  if (Buffer() == nullptr) {
    FillDefaultStrategy(out, layout_->actionCount, HandCount(turn, river), defaults);
    return false;
  }
  MakeTurnReady(turn);
  return true;
}

// Only the row's `hands` elements are read, and its padding is left as it is. 2-byte rows from
// format version 4 on arrive block coded, and everything else arrives as raw bytes.
void UncompressedRiverStorage::LoadRow(BinaryReader& reader, int64_t element, int32_t hands) {
  char* row = static_cast<char*>(Buffer()) + ElementSize() * element;
  if (ElementSize() == 2 && reader.FormatVersion() >= 4) {
    ReadBlockCodedShortRow(reader, reinterpret_cast<uint16_t*>(row), hands);
  } else {
    reader.Read(row, static_cast<size_t>(ElementSize()) * hands);
  }
}

// Rows must be read in exactly the stored order: lock records first, then turn, river and action
// nested in that order. A failed allocation is reported as bad_alloc before anything is read.
void UncompressedRiverStorage::Load(BinaryReader& reader) {
  if (Buffer() == nullptr && !Allocate()) throw std::bad_alloc();
  LoadLockRecords(reader);
  for (int32_t turn = 0; turn < layout_->turnCount; ++turn) {
    for (int32_t river = 0; river < layout_->turns[turn].riverCount; ++river) {
      const int32_t hands = HandCount(turn, river);
      for (int32_t action = 0; action < layout_->actionCount; ++action) {
        LoadRow(reader, ActionRowElement(turn, river, action), hands);
      }
    }
  }
  turnReady_.SetAll();
}

// Up to 16 actions use the pointer arrays on the stack, and wider nodes allocate theirs on the
// heap.
void RiverStorage::GetStrategy(HandArray* out, int32_t turn, int32_t river, const float* defaults) {
  if (!BeginStrategyRead(out, turn, river, defaults)) return;
  const int32_t actions = layout_->actionCount;
  const int32_t n = HandCount(turn, river);
  // Other counts than 2 and 3 take the sum of the rows and every share in one pass
  // (NormaliseRows gives what the sum row and ComputeRiverStorageShares per action give).
  constexpr int32_t kInlineActions = 16;
  const float* inlineRows[kInlineActions];
  float* inlineOut[kInlineActions];
  std::unique_ptr<const float*[]> heapRows;
  std::unique_ptr<float*[]> heapOut;
  const float** rows = inlineRows;
  float** outRows = inlineOut;
  if (actions > kInlineActions) {
    heapRows = std::make_unique<const float*[]>(actions);
    heapOut = std::make_unique<float*[]>(actions);
    rows = heapRows.get();
    outRows = heapOut.get();
  }
  for (int32_t a = 0; a < actions; ++a) {
    // From the pool: these are read once per visit.
    out[a].Resize(n, /*usePool=*/true);
    rows[a] = Row(turn, river, a);
    outRows[a] = out[a].data;
  }
  NormaliseFloatRows(rows, outRows, actions, n, defaults);
}

// Copies min(n, values.count) floats, so a short array leaves the rest of the row unchanged; lazy
// zero values clear the whole row.
void RiverStorage::SetRow(int32_t turn, int32_t river, int32_t action, const HandArray& values) {
  if (Buffer() == nullptr) return;
  MakeTurnReady(turn);
  const int32_t n = HandCount(turn, river);
  float* row = Row(turn, river, action);
  if (values.data != nullptr) {
    std::memcpy(row, values.data, sizeof(float) * std::min(n, values.count));
  } else {
    std::fill_n(row, n, 0.0f);
  }
}

// Returns early without a buffer or when the node values are lazy zero. Each action row is updated
// over min(node count, hand count) hands, with the block's lock mask.
void RiverStorage::UpdateRegrets(int32_t turn, int32_t river, const HandArray& nodeValues,
                                 const HandArray* actionValues, const std::vector<int16_t>* groups,
                                 double scale) {
  if (Buffer() == nullptr || nodeValues.data == nullptr) return;
  MakeTurnReady(turn);
  const int32_t n = std::min(nodeValues.count, HandCount(turn, river));
  const uint8_t* mask = LockRecord(turn, river)->mask;
  for (int32_t a = 0; a < layout_->actionCount; ++a) {
    UpdateFloatRegrets(Row(turn, river, a), nodeValues.data, actionValues[a].data, n, mask);
  }
}

// Bit a of `positive` marks that output a got a positive entry. For 3 actions, a result of 0b101
// releases only out[1]. With n == 0 the kernel is skipped and every output is released.
bool RiverStorage::SplitReachInOnePass(HandArray* out, const HandArray& reach, int32_t turn, int32_t river,
                                       const float* defaults) {
  const int32_t actions = layout_->actionCount;
  const int32_t n = HandCount(turn, river);
  // Lazy-zero or short reach and wide nodes take the separate steps and their count rules.
  if (Buffer() == nullptr || reach.data == nullptr || reach.count != n || actions < 1 ||
      actions > kMaxFloatNodeActions) {
    return false;
  }
  MakeTurnReady(turn);
  const float* rows[kMaxFloatNodeActions];
  float* outRows[kMaxFloatNodeActions];
  for (int32_t a = 0; a < actions; ++a) {
    out[a].Resize(n, /*usePool=*/true);
    rows[a] = Row(turn, river, a);
    outRows[a] = out[a].data;
  }
  const uint32_t positive = n > 0 ? SplitReachFloat(rows, outRows, reach.data, actions, n, defaults) : 0;
  // An output without a positive entry becomes lazy zero, so the traversal can skip its branch.
  for (int32_t a = 0; a < actions; ++a) {
    if (!(positive & (1u << a))) out[a].Release();
  }
  return true;
}

// Every action's values must have exactly n entries, the block's hand count, or the separate steps
// run instead.
bool RiverStorage::OnePassUpdateFits(int32_t actions, int32_t n, const HandArray* const* actionValues) const {
  // The AVX-512 multiply-add of the separate steps rounds once, which this pass does not.
  if (Buffer() == nullptr || UseAvx512Kernels() || actions < 1 || actions > kMaxFloatNodeActions)
    return false;
  for (int32_t a = 0; a < actions; ++a) {
    if (actionValues[a]->count != n) return false;
  }
  return true;
}

// If no action has values, nodeOut becomes a lazy zero of length n and the rows stay untouched.
// Otherwise nodeOut is allocated without zeroing and filled by the node kernel.
void RiverStorage::OnePassUpdate(int32_t turn, int32_t river, int32_t n, HandArray& nodeOut,
                                 const HandArray* const* actionValues, const float* defaults) {
  const int32_t actions = layout_->actionCount;
  bool present = false;
  for (int32_t a = 0; a < actions; ++a) present |= actionValues[a]->data != nullptr;
  if (!present) {
    nodeOut.Release();
    nodeOut.count = n;
    return;
  }
  nodeOut.Resize(n, /*usePool=*/true);
  nodeOut.EnsureAllocated(/*zero=*/false);
  float* rows[kMaxFloatNodeActions];
  const float* values[kMaxFloatNodeActions];
  for (int32_t a = 0; a < actions; ++a) {
    rows[a] = Row(turn, river, a);
    values[a] = actionValues[a]->data;
  }
  UpdateFloatRegretNode(rows, values, nodeOut.data, actions, n, LockRecord(turn, river)->mask, defaults);
}

bool RiverStorage::UpdateRegretsInOnePass(int32_t turn, int32_t river, HandArray& nodeOut,
                                          const HandArray* actionValues, const float* defaults) {
  const int32_t actions = layout_->actionCount;
  const int32_t n = HandCount(turn, river);
  // This check must come before the loop, which fills a stack array of kMaxFloatNodeActions slots.
  if (actions > kMaxFloatNodeActions) return false;
  const HandArray* values[kMaxFloatNodeActions];
  for (int32_t a = 0; a < actions; ++a) values[a] = &actionValues[a];
  if (!OnePassUpdateFits(actions, n, values)) return false;
  MakeTurnReady(turn);
  OnePassUpdate(turn, river, n, nodeOut, values, defaults);
  return true;
}

// Both updates are checked before either runs, so the call does all or nothing. The second update
// starts from the rows as the first left them.
bool RiverStorage::UpdateRegretsTwiceInOnePass(int32_t turn, int32_t river, HandArray& firstOut,
                                               const HandArray* const* firstValues, HandArray& secondOut,
                                               const HandArray* const* secondValues, const float* defaults) {
  const int32_t actions = layout_->actionCount;
  const int32_t n = HandCount(turn, river);
  if (!OnePassUpdateFits(actions, n, firstValues) || !OnePassUpdateFits(actions, n, secondValues))
    return false;
  MakeTurnReady(turn);
  OnePassUpdate(turn, river, n, firstOut, firstValues, defaults);
  OnePassUpdate(turn, river, n, secondOut, secondValues, defaults);
  return true;
}

void RiverStorage::AccumulateStrategy(int32_t turn, int32_t river, const HandArray* weightedReach,
                                      float weight) {
  Accumulate(turn, river, weightedReach, weight, AccumulateWeightedRow);
}

void RiverStorage::AccumulateStrategyTwice(int32_t turn, int32_t river, const HandArray* weightedReach,
                                           float weight) {
  Accumulate(turn, river, weightedReach, weight, AccumulateWeightedRowTwice);
}

void RiverStorage::Accumulate(int32_t turn, int32_t river, const HandArray* weightedReach, float weight,
                              void (*rowStep)(float*, const float*, int32_t, const uint8_t*, float)) {
  // The `!(weight > 0)` form also returns for a NaN weight. Each row takes min(its reach count,
  // hand count) hands.
  if (!(weight > 0.0f) || Buffer() == nullptr) return;
  MakeTurnReady(turn);
  const int32_t hands = HandCount(turn, river);
  const uint8_t* mask = LockRecord(turn, river)->mask;
  for (int32_t a = 0; a < layout_->actionCount; ++a) {
    const int32_t n = std::min(weightedReach[a].count, hands);
    rowStep(Row(turn, river, a), weightedReach[a].data, n, mask, weight);
  }
}
