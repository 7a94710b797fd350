/*
 * Keeps one turn group's river rows at a time in an aligned working buffer, encoded in storage
 * streams while the group is closed. OpenGroup allocates the buffer and either zero-fills it, when
 * the stream holds nothing, or decodes every row into it through TransferRows. The strategy,
 * regret and accumulation methods find rows through RowAddress, which ends the process on a closed
 * group. CloseGroup re-encodes the rows when asked, in the same order, and frees the buffer. Save
 * and Load carry lock records, exponents, the per-turn streams and block scales in one fixed
 * order. Three row forms are fixed at construction: regret uint16 rows with a float scale per
 * block, uint16 rows with an exponent byte per block and action, or int32 rows.
 */
#include "storage/compressed_river_storage.h"

#include <tbb/scalable_allocator.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "codecs/codec_interface.h"
#include "shell/output.h"
#include "storage/regret_kernels_u16.h"
#include "storage/row_kernels.h"
#include "storage/short_river_storage.h"

namespace {

// Working buffers start on 128-byte boundaries for the vector kernels.
constexpr size_t kBufferAlignment = 128;

}  // namespace

// Exponents apply only without regret use, and rows are uint16 in both uint16 forms:
// regretUse=false with hasExponents=true gives uint16 rows with exponents, while both false gives
// int32 rows.
CompressedRiverStorage::CompressedRiverStorage(const RiverLayout* layout, bool regretUse, bool hasExponents,
                                               int32_t streamMode, bool streamFailuresThrow)
    : RiverStorageBase(layout),
      groupBuffers_(layout->turnCount, nullptr),
      groupStreams_(layout->turnCount),
      streamMode_(streamMode),
      streamFailuresThrow_(streamFailuresThrow),
      regretUse_(regretUse),
      hasExponents_(!regretUse && hasExponents),
      shortRows_(regretUse || hasExponents) {
  // Each block's scale starts at 1, so the first adaptive updates use the caller's scale
  // unchanged.
  if (regretUse_) rowScale_.assign(layout->rowCount, 1.0f);
  // One exponent byte per (row, action), indexed row * actionCount + action as in ExponentIndex.
  if (hasExponents_) exponents_.assign(static_cast<size_t>(layout->rowCount) * layout->actionCount, 0);
}

CompressedRiverStorage::~CompressedRiverStorage() {
  // Users close every group first; a group left open would otherwise leak its buffer.
  for (void* buffer : groupBuffers_) scalable_aligned_free(buffer);
}

// A group's buffer holds only its own entries, so the layout's global offset is rebased on the
// group's groupOffset and then scaled by 2 or 4 bytes. For example, a row offset of 1500 in a
// group at 1000 with uint16 rows lies 1000 bytes in.
void* CompressedRiverStorage::RowAddress(int32_t turn, int32_t river, int32_t action) const {
  void* buffer = groupBuffers_[turn];
  if (buffer == nullptr) Fatal("not open");
  const int64_t element =
      layout_->ActionRowOffset(layout_->RowIndex(turn, river), action) - layout_->groups[turn].groupOffset;
  return static_cast<char*>(buffer) + element * ElementSize();
}

// For example, two rivers of 10 and 6 hands with 3 actions give (10 + 6) * 3 = 48 entries.
int64_t CompressedRiverStorage::EntryCount(int32_t turn) const {
  if (turn < 0) return layout_->entryCount;
  const RiverLayout::Turn& t = layout_->turns[turn];
  int64_t hands = 0;
  for (int32_t river = 0; river < t.riverCount; ++river) hands += layout_->rows[t.firstRow + river].hands;
  return hands * layout_->actionCount;
}

void CompressedRiverStorage::GetStrategy(HandArray* out, int32_t turn, int32_t river, const float* defaults) {
  const int32_t actions = layout_->actionCount;
  const int32_t n = HandCount(turn, river);
  // The address is discarded; the call only ends the process when the group is closed.
  RowAddress(turn, river, 0);  // the group must be open
  for (int32_t a = 0; a < actions; ++a) out[a].Resize(n, /*usePool=*/true);
  if (regretUse_) {
    // Two to four actions use one-pass normalising kernels; other counts first sum every row into
    // int32 and then take each row's share of the sum.
    if (actions == 2) {
      NormaliseTwoShortRows(ShortRow(turn, river, 0), ShortRow(turn, river, 1), out[0].data, out[1].data, n,
                            defaults);
    } else if (actions == 3) {
      NormaliseThreeShortRows(ShortRow(turn, river, 0), ShortRow(turn, river, 1), ShortRow(turn, river, 2),
                              out[0].data, out[1].data, out[2].data, n, defaults);
    } else if (actions == 4) {
      NormaliseFourShortRows(ShortRow(turn, river, 0), ShortRow(turn, river, 1), ShortRow(turn, river, 2),
                             ShortRow(turn, river, 3), out[0].data, out[1].data, out[2].data, out[3].data, n,
                             defaults);
    } else {
      // These sums are stack arrays, so n must not exceed kMaxRowHands.
      int32_t sum[kMaxRowHands];
      std::fill_n(sum, n, 0);
      for (int32_t a = 0; a < actions; ++a) AddShortRow(sum, ShortRow(turn, river, a), n);
      for (int32_t a = 0; a < actions; ++a)
        ComputeShortRowShares(ShortRow(turn, river, a), sum, out[a].data, n, defaults[a]);
    }
    return;
  }
  double sum[kMaxRowHands];
  std::fill_n(sum, n, 0.0);
  // Exponent rows are summed after shifting by each action's exponent, so rows kept at different
  // exponents are comparable.
  if (hasExponents_) {
    for (int32_t a = 0; a < actions; ++a)
      AddShiftedShortRow(sum, ShortRow(turn, river, a), Exponent(turn, river, a), n);
    for (int32_t a = 0; a < actions; ++a) {
      ComputeShiftedShortRowShares(ShortRow(turn, river, a), Exponent(turn, river, a), sum, out[a].data, n,
                                   defaults[a]);
    }
    return;
  }
  // Int rows sum into doubles.
  for (int32_t a = 0; a < actions; ++a) AddIntRow(sum, IntRow(turn, river, a), n);
  for (int32_t a = 0; a < actions; ++a)
    ComputeIntRowShares(IntRow(turn, river, a), sum, out[a].data, n, defaults[a]);
}

bool CompressedRiverStorage::GetStrategyTimesReach(HandArray* out, const HandArray& reach, int32_t turn,
                                                   int32_t river, const float* defaults) {
  const int32_t actions = layout_->actionCount;
  // Declining with false leaves the caller to use its general path; only regret rows with 2 or 3
  // actions take this one.
  if (!regretUse_ || (actions != 2 && actions != 3)) return false;
  SplitReachShortBlock(out, reach, LeadingRows(turn, river).data(), actions, HandCount(turn, river),
                       defaults);
  return true;
}

bool CompressedRiverStorage::UpdateRegretsFused(int32_t turn, int32_t river, HandArray& nodeOut,
                                                const HandArray* actionValues,
                                                const std::vector<int16_t>* groups, double scale,
                                                const float* defaults) {
  const int32_t actions = layout_->actionCount;
  if (!regretUse_) return false;
  const int32_t row = layout_->RowIndex(turn, river);
  // The fused step is declined when the kernel's test on the row's lock mask, the action values
  // and the action count fails.
  if (!FusedShortStepTakes(lockRecords_[row].mask, actionValues, actions)) return false;
  // Taking the rows also checks that the group is open, with action data or without.
  const std::array<uint16_t*, 3> rows = LeadingRows(turn, river);
  const bool adaptive = gWalkAdaptivePrecision != 0;
  // With adaptive precision the step is multiplied by the block's scale, so the uint16 entries
  // stay in range as the scale changes.
  const float effective = static_cast<float>(adaptive ? scale * rowScale_[row] : scale);
  FusedShortStep(rows.data(), actions, HandCount(turn, river), nodeOut, actionValues, groups, effective,
                 defaults);
  // The block is rescaled only on every tenth completed iteration.
  if (adaptive && gCompletedIterations % 10 == 0) RescaleBlock(turn, river);
  return true;
}

void CompressedRiverStorage::SetRow(int32_t turn, int32_t river, int32_t action, const HandArray& values) {
  const int32_t n = HandCount(turn, river);
  if (shortRows_) {
    // Resetting the exponent to 0 keeps the newly quantised row from being read at a stale shift.
    SetQuantisedRow(ShortRow(turn, river, action), values, n);
    if (hasExponents_) exponents_[ExponentIndex(turn, river, action)] = 0;
    return;
  }
  int32_t* row = IntRow(turn, river, action);
  if (values.data != nullptr) {
    // Only the first min(n, count) values are passed in; a shorter array leaves the rest of the
    // row as the call leaves it.
    QuantiseIntRow(row, values.data, std::min(n, values.count), 1.0f);
  } else {
    // A row without values is cleared.
    std::fill_n(row, n, 0);
  }
}

void CompressedRiverStorage::UpdateRegrets(int32_t turn, int32_t river, const HandArray& nodeValues,
                                           const HandArray* actionValues, const std::vector<int16_t>* groups,
                                           double scale) {
  if (!regretUse_) return;
  RowAddress(turn, river, 0);  // the group must be open
  // The open check comes first, so a closed group still ends the process even when there are no
  // node values.
  if (nodeValues.data == nullptr) return;
  const bool adaptive = gWalkAdaptivePrecision != 0;
  const int32_t row = layout_->RowIndex(turn, river);
  const float effective = static_cast<float>(adaptive ? scale * rowScale_[row] : scale);
  // The update length is the shorter of the given values and the row's hands.
  const int32_t n = std::min(nodeValues.count, HandCount(turn, river));
  const uint8_t* mask = lockRecords_[row].mask;
  const int32_t actions = layout_->actionCount;
  for (int32_t a = 0; a < actions; ++a) {
    UpdateRegretsU16(ShortRow(turn, river, a), nodeValues.data, actionValues[a].data, n, groups, mask,
                     effective);
  }
  if (adaptive && gCompletedIterations % 10 == 0) RescaleBlock(turn, river);
}

std::array<uint16_t*, 3> CompressedRiverStorage::LeadingRows(int32_t turn, int32_t river) {
  const int32_t actions = layout_->actionCount;
  // Reading action 0's row also checks that the group is open.
  return {ShortRow(turn, river, 0), actions > 1 ? ShortRow(turn, river, 1) : nullptr,
          actions > 2 ? ShortRow(turn, river, 2) : nullptr};
}

void CompressedRiverStorage::RescaleBlock(int32_t turn, int32_t river) {
  // The row list is built only for the rare rescale, not on every update of the block.
  const int32_t actions = layout_->actionCount;
  const int32_t row = layout_->RowIndex(turn, river);
  std::vector<uint16_t*> rows(actions);
  for (int32_t a = 0; a < actions; ++a) rows[a] = ShortRow(turn, river, a);
  // The block's scale and lock mask go with the rows so that all actions are rescaled together.
  RescaleShortBlock(rows.data(), actions, HandCount(turn, river), rowScale_[row], lockRecords_[row].mask);
}

void CompressedRiverStorage::AccumulateStrategy(int32_t turn, int32_t river, const HandArray* weightedReach,
                                                float weight) {
  // Written as !(weight > 0) so that a NaN weight is skipped along with zero and negative ones;
  // regret storage never accumulates.
  if (regretUse_ || !(weight > 0.0f)) return;
  RowAddress(turn, river, 0);  // the group must be open
  const int32_t hands = HandCount(turn, river);
  // The mask is used only by the int32 path.
  const uint8_t* mask = LockRecord(turn, river)->mask;
  for (int32_t a = 0; a < layout_->actionCount; ++a) {
    const int32_t n = std::min(weightedReach[a].count, hands);
    if (shortRows_) {
      // The exponent is passed by address, and each accumulated row is kept within
      // kAccumulationLimit (32767).
      AccumulateExponentRow(ShortRow(turn, river, a), weightedReach[a].data, n,
                            &exponents_[ExponentIndex(turn, river, a)], kAccumulationLimit, weight);
    } else {
      AccumulateIntRowRounded(IntRow(turn, river, a), weightedReach[a].data, n, mask, weight, INT32_MAX);
    }
  }
}

void CompressedRiverStorage::TransferRows(StorageStreamInterface& stream, int32_t turn, bool decode) {
  const RiverLayout::Turn& t = layout_->turns[turn];
  // Action-major order must be the same when reading and writing, or the predictors and row
  // boundaries would not line up.
  for (int32_t a = 0; a < layout_->actionCount; ++a) {
    for (int32_t river = 0; river < t.riverCount; ++river) {
      const int32_t hands = HandCount(turn, river);
      // A row is predicted from the previous river's row only when that one is at least as long.
      // With rivers of 12, 12 and 14 hands, river 1 uses river 0 but river 2 has no predictor.
      const bool predicted = river >= 1 && HandCount(turn, river - 1) >= hands;
      void* row = RowAddress(turn, river, a);
      const void* predictor = predicted ? RowAddress(turn, river - 1, a) : nullptr;
      if (shortRows_) {
        uint16_t* values = static_cast<uint16_t*>(row);
        const uint16_t* p = static_cast<const uint16_t*>(predictor);
        decode ? stream.ReadShortRow(values, p, hands) : stream.WriteShortRow(values, p, hands);
      } else {
        int32_t* values = static_cast<int32_t*>(row);
        const int32_t* p = static_cast<const int32_t*>(predictor);
        decode ? stream.ReadIntRow(values, p, hands) : stream.WriteIntRow(values, p, hands);
      }
    }
  }
}

StorageStreamInterface* CompressedRiverStorage::OpenGroup(StorageStreamInterface* shared, int32_t turn,
                                                          uint64_t sizeHint) {
  if (groupBuffers_[turn] != nullptr) Fatal("group already open");
  StorageStreamInterface* stream = shared;
  if (stream == nullptr) {
    // A stream's reserve follows the largest hint it has been opened with, also after a load.
    const uint64_t reserve = StreamReserve(streamMode_, shortRows_, sizeHint);
    std::unique_ptr<StorageStreamInterface>& own = groupStreams_[turn];
    if (!own) {
      own = MakeStorageStream(streamMode_, reserve, streamFailuresThrow_);
    } else {
      own->RaiseReserve(reserve);
    }
    stream = own.get();
  }
  // A buffer that cannot be had ends the walk's command or solve, whose callers close every
  // group on bad_alloc, not the process.
  const size_t bytes = static_cast<size_t>(ElementSize()) * layout_->groups[turn].groupEntries;
  // Injected failures take the same path as a failed allocation, and max(bytes, 1) keeps the
  // request from being zero-sized.
  void* buffer = AllocationFailureInjected()
                     ? nullptr
                     : scalable_aligned_malloc(std::max<size_t>(bytes, 1), kBufferAlignment);
  if (buffer == nullptr) OutOfMemory();
  // The buffer is recorded before decoding because TransferRows reaches rows through RowAddress.
  groupBuffers_[turn] = buffer;
  bool reading = false;
  try {
    // A stream without data means a fresh group: all rows start at zero.
    if (!stream->HasData()) {
      std::memset(buffer, 0, bytes);
      return stream;
    }
    // A shared stream's read is begun by its caller; only the group's own stream begins one here.
    if (stream != shared) {
      stream->BeginRead();
      reading = true;
    }
    TransferRows(*stream, turn, /*decode=*/true);
  } catch (...) {
    // Damaged rows, or no memory for a decoder or to queue a deferred read: the group stays
    // closed, and a read begun here ends here.
    scalable_aligned_free(buffer);
    groupBuffers_[turn] = nullptr;
    if (reading) stream->EndRead();
    throw;
  }
  return stream;
}

StorageStreamInterface* CompressedRiverStorage::CloseGroup(StorageStreamInterface* shared, int32_t turn,
                                                           bool write) {
  // Closing an already closed group does nothing and returns null.
  if (groupBuffers_[turn] == nullptr) return nullptr;
  StorageStreamInterface* stream = shared;
  if (write) {
    bool begun = false;
    if (stream == nullptr) {
      std::unique_ptr<StorageStreamInterface>& own = groupStreams_[turn];
      // Only a walk that opened this node after another one of its player gets here without
      // a stream: room for the group's own rows is then the least it needs.
      if (!own) {
        own = MakeStorageStream(streamMode_, StreamReserve(streamMode_, shortRows_, EntryCount(turn)),
                                streamFailuresThrow_);
      }
      stream = own.get();
      // BeginWrite makes the group's own stream start anew rather than append.
      stream->BeginWrite();
      begun = true;
    }
    try {
      TransferRows(*stream, turn, /*decode=*/false);
    } catch (...) {
      // The caller abandons the writes it knows of; it does not know of one begun here.
      if (begun) stream->AbandonWrite();
      throw;
    }
  }
  // Without write the rows are simply dropped, and the streams keep their last encoded contents.
  scalable_aligned_free(groupBuffers_[turn]);
  groupBuffers_[turn] = nullptr;
  // Without write the caller's shared stream is passed back unchanged.
  return write ? stream : shared;
}

void CompressedRiverStorage::Save(BinaryWriter& writer) const {
  for (const StorageLockRecord& record : lockRecords_) SaveLockRecord(writer, record);
  // Exponents are written as raw bytes, one per (row, action).
  if (hasExponents_ && !exponents_.empty()) writer.Write(exponents_.data(), exponents_.size());
  // Groups never opened without a shared stream have none; they are saved as empty streams.
  const bool anyStream = std::any_of(groupStreams_.begin(), groupStreams_.end(),
                                     [](const auto& stream) { return stream != nullptr; });
  WriteLittleEndian<uint8_t>(writer, anyStream ? 1 : 0);
  if (anyStream) {
    for (const std::unique_ptr<StorageStreamInterface>& stream : groupStreams_) {
      if (stream) {
        stream->Save(writer);
      } else {
        // An empty stream stands in for each missing one, so Load can always read exactly one
        // stream per turn once the flag is set.
        MakeStorageStream(streamMode_, 0)->Save(writer);
      }
    }
  }
  // Block scales go out as raw float bytes, after the streams.
  if (regretUse_ && !rowScale_.empty()) writer.Write(rowScale_.data(), sizeof(float) * rowScale_.size());
}

void CompressedRiverStorage::Load(BinaryReader& reader) {
  // Load must read the same order that Save writes: lock records, exponents, flag, streams,
  // scales.
  LoadLockRecords(reader);
  if (hasExponents_ && !exponents_.empty()) reader.Read(exponents_.data(), exponents_.size());
  const bool hasStreams = ReadLittleEndian<uint8_t>(reader) != 0;
  for (std::unique_ptr<StorageStreamInterface>& stream : groupStreams_) {
    // Any existing stream is dropped, including when the file has no streams.
    stream.reset();
    if (hasStreams) {
      std::unique_ptr<StorageStreamInterface> loaded =
          MakeStorageStream(streamMode_, 0, streamFailuresThrow_);
      loaded->Load(reader);
      stream = std::move(loaded);
    }
  }
  if (regretUse_) {
    std::fill(rowScale_.begin(), rowScale_.end(), 1.0f);
    // Files before format version 9 carry no scales, so every block keeps scale 1.
    if (reader.FormatVersion() >= 9) LoadRowScales(reader, rowScale_);
  }
}
