#include "storage/storage_streams.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <utility>
#include <vector>

#include "codecs/codec_interface.h"
#include "codecs/fse_codec.h"
#include "model/hand_array.h"
#include "shell/output.h"
#include "shell/thread_exit.h"
#include "storage/block_codes.h"
#include "storage/river_storage.h"

namespace {

// Load reads a block in pieces of this size, growing as it goes.
constexpr uint64_t kLoadPiece = uint64_t{1} << 20;

// Buffer sets of this thread, ready for the next compressed stream it begins writing. A thread
// writes at most two streams at once (one per player). Plain thread data, freed at the
// thread's end through a hook: a thread_local with a destructor would be registered in memory
// the C library allocates at the thread's first write, and ends the process when it cannot.
struct BufferSetPool {
  static constexpr int kCapacity = 4;
  StreamBufferSet* sets[kCapacity];
  int count;
};
constinit thread_local BufferSetPool tBufferSets{};

// Never destroyed: threads may end after the program's statics.
ThreadExitHook& gBufferSetExit = *new ThreadExitHook([](void* pool) {
  auto* p = static_cast<BufferSetPool*>(pool);
  for (int i = 0; i < p->count; ++i) delete p->sets[i];
  p->count = 0;
});

[[noreturn]] void ExitAllocationFailed(bool fresh, uint64_t bytes) {
  LockedPrintf("%s %lld bytes fail (errno %d)\n", fresh ? "malloc" : "realloc", static_cast<long long>(bytes),
               errno);
  ExitWithStatus(1);
}

[[noreturn]] void ExitNotEnoughReserved() {
  LockedPrintf("out of memory (not enough reserved)\n");
  ExitWithStatus(1);
}

// A row that does not decode within its stream: damaged data a saved tree brought in.
[[noreturn]] void ThrowDamagedStream() { throw CodecError("stream data damaged"); }

}  // namespace

StreamBlock::~StreamBlock() { std::free(block_); }

void StreamBlock::Grow(uint64_t n) {
  const uint64_t rounded = Rounded(n);
  if (capacity_ >= rounded) return;
  if (reserve_ < rounded) {
    if (throwOnFailure_) throw std::bad_alloc();
    ExitNotEnoughReserved();
  }
  const bool fresh = block_ == nullptr;
  void* grown = nullptr;
  if (!throwOnFailure_ || !AllocationFailureInjected())
    grown = fresh ? std::malloc(rounded) : std::realloc(block_, rounded);
  if (grown == nullptr) {
    if (throwOnFailure_) throw std::bad_alloc();
    ExitAllocationFailed(fresh, rounded);
  }
  block_ = static_cast<uint8_t*>(grown);
  capacity_ = rounded;
}

void StreamBlock::LoadBytes(BinaryReader& reader, uint64_t n) {
  for (uint64_t done = 0; done < n;) {
    const uint64_t piece = n - done < kLoadPiece ? n - done : kLoadPiece;
    Grow(done + piece);
    reader.Read(block_ + done, piece);
    done += piece;
  }
}

void FastStorageStream::BeginWrite() {
  position_ = 0;
  claim_ = 0;
  length_ = 0;
}

void FastStorageStream::FinishWrite() {
  // The claimed bytes beyond the codes are saved too: zeros keep saved streams alike.
  if (claim_ > position_) std::memset(block_.data() + position_, 0, claim_ - position_);
}

uint8_t* FastStorageStream::ClaimRow(uint64_t need) {
  if (position_ + need > claim_) {
    // The bytes a row claims are left as they are: rows are written one after the other from
    // offset 0, and FinishWrite clears what the last row left of the claim.
    block_.Grow(claim_ + need);
    claim_ += need;
    length_ = claim_;
  }
  return block_.data() + position_;
}

void FastStorageStream::WriteIntRow(const int32_t* values, const int32_t* predictor, int32_t count) {
  if (count <= 0) return;
  uint8_t* start = ClaimRow(5 * static_cast<uint64_t>(count));
  position_ += EncodeIntBlocks(start, values, count) - start;
}

void FastStorageStream::WriteShortRow(const uint16_t* values, const uint16_t* predictor, int32_t count) {
  if (count <= 0) return;
  uint8_t* start = ClaimRow(static_cast<uint64_t>(ShortBlocksWorstCase(count)));
  position_ += EncodeShortBlocks(start, values, count) - start;
}

void FastStorageStream::ReadIntRow(int32_t* out, const int32_t* predictor, int32_t count) {
  if (count <= 0) return;
  if (position_ > length_) ThrowDamagedStream();
  const uint8_t* end = DecodeIntBlocks(out, count, ReadStart(), ClaimEnd());
  if (end == nullptr) ThrowDamagedStream();
  position_ = end - block_.data();
}

void FastStorageStream::ReadShortRow(uint16_t* out, const uint16_t* predictor, int32_t count) {
  if (count <= 0) return;
  if (position_ > length_) ThrowDamagedStream();
  const uint8_t* end = DecodeShortBlocks(out, count, ReadStart(), ClaimEnd());
  if (end == nullptr) ThrowDamagedStream();
  position_ = end - block_.data();
}

void FastStorageStream::Save(BinaryWriter& writer) const {
  WriteLittleEndian<uint32_t>(writer, static_cast<uint32_t>(claim_));
  WriteLittleEndian<uint64_t>(writer, block_.reserve());
  WriteLittleEndian<uint64_t>(writer, length_);
  if (length_ > 0) writer.Write(block_.data(), length_);
}

void FastStorageStream::Load(BinaryReader& reader) {
  const uint32_t claim = ReadLittleEndian<uint32_t>(reader);
  const uint64_t reserve = ReadLittleEndian<uint64_t>(reader);
  const uint64_t length = ReadLittleEndian<uint64_t>(reader);
  // After writing, the length is the claim; either beyond the reserve is damaged data.
  if (length != claim || !block_.Fits(length, reserve)) ThrowIncompatibleData();
  block_.set_reserve(reserve);
  claim_ = 0;
  length_ = 0;
  block_.LoadBytes(reader, length);
  claim_ = claim;
  length_ = length;
  position_ = 0;
}

StreamBufferSet::~StreamBufferSet() {
  for (uint8_t* buffer : buffers) std::free(buffer);
}

CompressedStorageStream::~CompressedStorageStream() {
  // A stream dropped while writing drops the write: the coder's last bytes go nowhere.
  AbandonWrite();
  DeleteDecompressor(decoder_);
}

void CompressedStorageStream::AppendToSubBuffer(void* user, int stream, const uint8_t* bytes, int length) {
  if (length < 1) return;
  auto* self = static_cast<CompressedStorageStream*>(user);
  if (stream < 0 || stream >= kSubStreams) Fatal("sub-stream out of range");
  if (self->bufferSet_ == nullptr) return;  // an abandoned write's last flush
  StreamBufferSet& set = *self->bufferSet_;
  const uint64_t need = self->cursors_[stream] + static_cast<uint64_t>(length);
  self->sizes_[stream] = std::max(self->sizes_[stream], need);
  if (set.capacities[stream] < need) {
    // Sub-streams 1 and 17 carry most of the bytes and grow in larger steps.
    const uint64_t step = (stream == 1 || stream == 17) ? 65536 : 16384;
    const uint64_t capacity = (need + step - 1) / step * step;
    const bool fresh = set.buffers[stream] == nullptr;
    void* grown = fresh ? std::malloc(capacity) : std::realloc(set.buffers[stream], capacity);
    if (grown == nullptr) ExitAllocationFailed(fresh, capacity);
    set.buffers[stream] = static_cast<uint8_t*>(grown);
    set.capacities[stream] = capacity;
  }
  std::memcpy(set.buffers[stream] + self->cursors_[stream], bytes, length);
  self->cursors_[stream] = need;
}

void CompressedStorageStream::ReadFromSubBuffer(void* user, int stream, uint8_t* buffer, int length) {
  if (length < 1) return;
  auto* self = static_cast<CompressedStorageStream*>(user);
  // The codec cannot see a stream's end: one that runs out is damaged data.
  if (stream < 0 || stream >= kSubStreams || self->cursors_[stream] + length > self->sizes_[stream]) {
    throw CodecError("stream data damaged");
  }
  std::memcpy(buffer, self->readPositions_[stream] + self->cursors_[stream], length);
  self->cursors_[stream] += length;
}

uint64_t CompressedStorageStream::BytesLeft(void* user, int stream) {
  auto* self = static_cast<CompressedStorageStream*>(user);
  return stream >= 0 && stream < kSubStreams ? self->sizes_[stream] - self->cursors_[stream] : 0;
}

void CompressedStorageStream::BeginWrite() {
  if (encoder_ != nullptr || decoder_ != nullptr || bufferSet_ != nullptr) Fatal();
  BufferSetPool& pool = tBufferSets;
  if (pool.count == 0) {
    bufferSet_ = std::make_unique<StreamBufferSet>();
  } else {
    bufferSet_.reset(pool.sets[--pool.count]);
  }
  std::copy(std::begin(sizes_), std::end(sizes_), std::begin(bufferSet_->previousSizes));
  std::fill(std::begin(sizes_), std::end(sizes_), 0);
  std::fill(std::begin(cursors_), std::end(cursors_), 0);
  try {
    encoder_ = CreateCompressor(kFseCodec, nullptr, nullptr, AppendToSubBuffer, this);
  } catch (...) {
    AbandonWrite();
    throw;
  }
}

void CompressedStorageStream::FinishWrite() {
  if (encoder_ == nullptr) return;
  DeleteCompressor(encoder_);
  encoder_ = nullptr;
  uint64_t length = 0;
  for (int i = 0; i < kSubStreams; ++i) length += cursors_[i];
  block_.Grow(length);
  uint64_t offset = 0;
  for (int i = 0; i < kSubStreams; ++i) {
    if (cursors_[i] == 0) continue;
    std::memcpy(block_.data() + offset, bufferSet_->buffers[i], cursors_[i]);
    offset += cursors_[i];
  }
  length_ = length;
  GiveBackBufferSet();
}

void CompressedStorageStream::AbandonWrite() {
  if (bufferSet_ == nullptr) return;
  std::unique_ptr<StreamBufferSet> set = std::move(bufferSet_);
  // Without a set, the bytes the encoder flushes as it goes are dropped.
  DeleteCompressor(encoder_);
  encoder_ = nullptr;
  std::copy(std::begin(set->previousSizes), std::end(set->previousSizes), std::begin(sizes_));
  std::fill(std::begin(cursors_), std::end(cursors_), 0);
  bufferSet_ = std::move(set);
  GiveBackBufferSet();
}

void CompressedStorageStream::GiveBackBufferSet() {
  BufferSetPool& pool = tBufferSets;
  // Without the hook armed the set is freed, not kept: nothing would free it when the thread
  // ends.
  if (pool.count == BufferSetPool::kCapacity || !gBufferSetExit.Arm(&pool)) {
    bufferSet_.reset();
    return;
  }
  pool.sets[pool.count++] = bufferSet_.release();
}

namespace {
// Open DeferredRowReads on this thread.
thread_local int tDeferredRowReads = 0;
}  // namespace

DeferredRowReads::DeferredRowReads() { ++tDeferredRowReads; }
DeferredRowReads::~DeferredRowReads() { --tDeferredRowReads; }

void ReadDeferredRows(StorageStreamInterface* a, StorageStreamInterface* b) {
  auto* ca = dynamic_cast<CompressedStorageStream*>(a);
  auto* cb = dynamic_cast<CompressedStorageStream*>(b);
  if (cb == ca) cb = nullptr;
  if (ca == nullptr) std::swap(ca, cb);
  if (ca == nullptr) return;
  if (cb == nullptr) {
    ca->ReadQueuedRows();
    return;
  }
  FseDecodeUint16RowsSideBySide(ca->decoder_, ca->deferred_.data(), ca->deferred_.size(), cb->decoder_,
                                cb->deferred_.data(), cb->deferred_.size());
  ca->DropDeferred();
  cb->DropDeferred();
}

void CompressedStorageStream::ReadQueuedRows() {
  for (const FseUint16RowRead& read : deferred_)
    DecompressUint16Row(decoder_, read.out, read.reference, read.count);
  DropDeferred();
}

void CompressedStorageStream::DropDeferred() {
  // The queue's memory goes too: every group of a tree has a stream, and the queues would add
  // up to a share of the coded rows.
  std::vector<FseUint16RowRead>().swap(deferred_);
}

void CompressedStorageStream::BeginRead() {
  if (encoder_ != nullptr || decoder_ != nullptr) Fatal();
  const uint8_t* position = block_.data();
  for (int i = 0; i < kSubStreams; ++i) {
    readPositions_[i] = position;
    if (sizes_[i] > 0) position += sizes_[i];
    cursors_[i] = 0;
  }
  decoder_ = CreateDecompressor(ReadFromSubBuffer, this, BytesLeft);
  deferring_ = tDeferredRowReads > 0;
}

void CompressedStorageStream::EndRead() {
  // Rows still queued belong to groups that a failure has discarded.
  DropDeferred();
  deferring_ = false;
  DeleteDecompressor(decoder_);
  decoder_ = nullptr;
}

void CompressedStorageStream::WriteIntRow(const int32_t* values, const int32_t* predictor, int32_t count) {
  if (count <= 0) return;
  if (encoder_ == nullptr) Fatal("stream not writing");
  CompressInt32Row(encoder_, values, predictor, count);
}

void CompressedStorageStream::WriteShortRow(const uint16_t* values, const uint16_t* predictor,
                                            int32_t count) {
  if (count <= 0) return;
  if (encoder_ == nullptr) Fatal("stream not writing");
  CompressUint16Row(encoder_, values, predictor, count);
}

void CompressedStorageStream::ReadIntRow(int32_t* out, const int32_t* predictor, int32_t count) {
  if (count <= 0) return;
  // Rows come in stream order: queued 16-bit rows are read first.
  ReadQueuedRows();
  DecompressInt32Row(decoder_, out, predictor, count);
}

void CompressedStorageStream::ReadShortRow(uint16_t* out, const uint16_t* predictor, int32_t count) {
  if (count <= 0) return;
  if (deferring_) {
    deferred_.push_back({out, predictor, count});
  } else {
    DecompressUint16Row(decoder_, out, predictor, count);
  }
}

void CompressedStorageStream::Save(BinaryWriter& writer) const {
  for (int i = 0; i < kSubStreams; ++i) {
    WriteLittleEndian<uint32_t>(writer, static_cast<uint32_t>(sizes_[i]));
    WriteLittleEndian<uint32_t>(writer, static_cast<uint32_t>(sizes_[i]));
  }
  WriteLittleEndian<uint64_t>(writer, block_.reserve());
  WriteLittleEndian<uint64_t>(writer, length_);
  if (length_ > 0) writer.Write(block_.data(), length_);
}

void CompressedStorageStream::Load(BinaryReader& reader) {
  if (encoder_ != nullptr || decoder_ != nullptr) Fatal();
  uint64_t sizes[kSubStreams];
  uint64_t sum = 0;
  bool consistent = true;
  for (int i = 0; i < kSubStreams; ++i) {
    sizes[i] = ReadLittleEndian<uint32_t>(reader);
    consistent = consistent && ReadLittleEndian<uint32_t>(reader) == sizes[i];
    sum += sizes[i];
  }
  const uint64_t reserve = ReadLittleEndian<uint64_t>(reader);
  const uint64_t length = ReadLittleEndian<uint64_t>(reader);
  // Without sub-stream 0 (the codec id byte) there is no content at all.
  if (!consistent || sum != length || (sizes[0] == 0 && length != 0) || !block_.Fits(length, reserve)) {
    ThrowIncompatibleData();
  }
  block_.set_reserve(reserve);
  std::fill(std::begin(sizes_), std::end(sizes_), 0);
  length_ = 0;
  block_.LoadBytes(reader, length);
  if (length > 0 && block_.data()[0] > kFseCodec) ThrowIncompatibleData();
  std::copy(std::begin(sizes), std::end(sizes), std::begin(sizes_));
  std::fill(std::begin(cursors_), std::end(cursors_), 0);
  length_ = length;
}

uint64_t StreamReserve(int32_t streamMode, bool shortRows, uint64_t sizeHint) {
  if (streamMode == 1) {
    return ((shortRows ? 3 : 5) * sizeHint + FastStorageStream::kGranuleMask) &
           ~FastStorageStream::kGranuleMask;
  }
  constexpr uint64_t kGranuleMask = 4095;
  return (10 * sizeHint + 4096 + kGranuleMask) & ~kGranuleMask;
}

std::unique_ptr<StorageStreamInterface> MakeStorageStream(int32_t streamMode, uint64_t reserve,
                                                          bool fastThrows) {
  if (streamMode == 2) return std::make_unique<CompressedStorageStream>(reserve);
  return std::make_unique<FastStorageStream>(reserve, fastThrows);
}
