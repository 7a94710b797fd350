// Storage streams: the growable byte sequences into which the compressed river storage writes
// the rows of a turn group and from which it reads them back, one row after the other.
//
// A stream is written or read as a whole: begin, every row in order, finish. Rows carry no
// length: the reader asks for the same rows, with the same counts, widths and predictors, in
// the same order as they were written. Rows of 0 values take no bytes. A stream is used by one
// thread at a time (the thread that owns its turn group).
//
// Failures end the process: a block that would grow beyond the stream's reserve ("out of
// memory (not enough reserved)") and a block or sub-buffer that cannot grow; a fast stream
// made to throw (the averages of level low, the one level whose only coded rows are those)
// throws bad_alloc instead, with its content as after AbandonWrite. The compressed
// stream's coder and buffer set that BeginWrite or BeginRead cannot have throw bad_alloc,
// with the stream as it was. Rows that cannot be decoded
// throw CodecError; the reads never pass the stream's bytes. Loads check what they read and
// refuse data that does not hang together with "ERROR: incompatible data"; a short read
// propagates the reader's exception.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "codecs/fse_codec.h"
#include "storage/storage_interface.h"

class StorageStreamInterface {
 public:
  StorageStreamInterface() = default;
  StorageStreamInterface(const StorageStreamInterface&) = delete;
  StorageStreamInterface& operator=(const StorageStreamInterface&) = delete;
  virtual ~StorageStreamInterface() = default;

  // Starts a new content; the old one is discarded (the block stays for reuse).
  virtual void BeginWrite() = 0;
  // Makes the rows written since BeginWrite the stream's content.
  virtual void FinishWrite() = 0;
  // Drops a write begun and not finished (a store that failed part way). The compressed
  // stream keeps its content from before the write; the fast stream, whose rows overwrite
  // that content in place, is left empty.
  virtual void AbandonWrite() = 0;
  virtual bool HasData() const = 0;
  // BeginRead and the row reads throw CodecError for data that cannot be decoded; EndRead
  // is still due after BeginRead has returned.
  virtual void BeginRead() = 0;
  virtual void EndRead() = 0;
  virtual void WriteIntRow(const int32_t* values, const int32_t* predictor, int32_t count) = 0;
  virtual void WriteShortRow(const uint16_t* values, const uint16_t* predictor, int32_t count) = 0;
  virtual void ReadIntRow(int32_t* out, const int32_t* predictor, int32_t count) = 0;
  virtual void ReadShortRow(uint16_t* out, const uint16_t* predictor, int32_t count) = 0;
  virtual void Save(BinaryWriter& writer) const = 0;
  // Reads the stored layout; the reserve comes from the data.
  virtual void Load(BinaryReader& reader) = 0;

  // The largest block the stream may grow to; raising it never costs memory.
  virtual uint64_t Reserve() const = 0;
  virtual void RaiseReserve(uint64_t reserve) = 0;
};

// A heap block that grows in granules (16 KiB or 4 KiB) and never beyond its reserve.
class StreamBlock {
 public:
  StreamBlock(uint64_t granuleMask, uint64_t reserve, bool throwOnFailure = false)
      : granuleMask_(granuleMask), reserve_(reserve), throwOnFailure_(throwOnFailure) {}
  StreamBlock(const StreamBlock&) = delete;
  StreamBlock& operator=(const StreamBlock&) = delete;
  ~StreamBlock();

  // Makes the block hold at least n bytes; the content up to the old capacity stays. Ends the
  // process when the rounded size passes the reserve or the memory cannot be had, or throws
  // bad_alloc (the block as it was) when made to throw.
  void Grow(uint64_t n);
  uint64_t Rounded(uint64_t n) const { return (n + granuleMask_) & ~granuleMask_; }
  // Whether a block of n bytes fits a reserve (a stored length against its stored reserve).
  bool Fits(uint64_t n, uint64_t reserve) const { return n == 0 || (n <= reserve && Rounded(n) <= reserve); }
  // Reads n bytes into the block from offset 0, growing it as the bytes arrive, so that a
  // length the data does not hold fails as a short read before much memory is taken.
  void LoadBytes(BinaryReader& reader, uint64_t n);

  uint8_t* data() { return block_; }
  const uint8_t* data() const { return block_; }
  uint64_t capacity() const { return capacity_; }
  uint64_t reserve() const { return reserve_; }
  void set_reserve(uint64_t reserve) { reserve_ = reserve; }
  void RaiseReserve(uint64_t reserve) { reserve_ = reserve > reserve_ ? reserve : reserve_; }

 private:
  uint64_t granuleMask_;
  uint64_t reserve_;
  bool throwOnFailure_;
  uint64_t capacity_ = 0;
  uint8_t* block_ = nullptr;
};

// Stream mode 1: rows in the block codes, written straight into the block. Each row claims its
// worst case (16-bit rows 2n + floor(n/32) + ceil((n mod 32)/8) bytes, 32-bit rows 5n) before
// it is coded, so the claim always covers the bytes written; the claim past the last row is
// saved as zeros. The predictor is not used.
class FastStorageStream : public StorageStreamInterface {
 public:
  static constexpr uint64_t kGranuleMask = 0x3fff;
  explicit FastStorageStream(uint64_t reserve, bool throwOnFailure = false)
      : block_(kGranuleMask, reserve, throwOnFailure) {}

  void BeginWrite() override;
  // Clears the claimed bytes past the last row (a block reused from an older content holds
  // its bytes there until then).
  void FinishWrite() override;
  void AbandonWrite() override { BeginWrite(); }
  bool HasData() const override { return claim_ > 0; }
  void BeginRead() override { position_ = 0; }
  void EndRead() override {}
  void WriteIntRow(const int32_t* values, const int32_t* predictor, int32_t count) override;
  void WriteShortRow(const uint16_t* values, const uint16_t* predictor, int32_t count) override;
  void ReadIntRow(int32_t* out, const int32_t* predictor, int32_t count) override;
  void ReadShortRow(uint16_t* out, const uint16_t* predictor, int32_t count) override;
  // uint32 claim, uint64 reserve, uint64 length, then the block's first `length` bytes.
  void Save(BinaryWriter& writer) const override;
  // Refuses a length other than the claim or beyond the reserve.
  void Load(BinaryReader& reader) override;
  uint64_t Reserve() const override { return block_.reserve(); }
  void RaiseReserve(uint64_t reserve) override { block_.RaiseReserve(reserve); }

  uint64_t Claim() const { return claim_; }
  uint64_t Position() const { return position_; }
  uint64_t Capacity() const { return block_.capacity(); }
  const uint8_t* Bytes() const { return block_.data(); }

 private:
  // Claims `need` more bytes when the claim cannot take them at the current position.
  uint8_t* ClaimRow(uint64_t need);
  // The start of the next row, and where the claim ends.
  const uint8_t* ReadStart() const { return block_.data() + position_; }
  const uint8_t* ClaimEnd() const { return block_.data() + length_; }

  StreamBlock block_;
  uint64_t length_ = 0;    // the claim as last grown; the bytes Save writes
  uint64_t claim_ = 0;     // bytes claimed by the rows written since BeginWrite
  uint64_t position_ = 0;  // offset of the next row to write or read
};

// 24 growable sub-buffers through which a compressed stream's encoder writes. Sets are kept in
// per-thread pools: a writing stream takes one from its thread's pool and gives it back to the
// pool of the thread that finishes; sub-buffers keep their allocations for the next writer.
struct StreamBufferSet {
  static constexpr int kCount = 24;
  StreamBufferSet() = default;
  StreamBufferSet(const StreamBufferSet&) = delete;
  StreamBufferSet& operator=(const StreamBufferSet&) = delete;
  ~StreamBufferSet();
  uint8_t* buffers[kCount] = {};
  uint64_t capacities[kCount] = {};
  // The writing stream's sub-stream sizes from before the write, for AbandonWrite.
  uint64_t previousSizes[kCount] = {};
};

class CompressorInterface;
class DecompressorInterface;

// While one lives on a thread, the compressed streams that the thread begins to read queue
// their 16-bit row reads; ReadDeferredRows then reads them, the two streams side by side, and
// must come before EndRead (which drops what is still queued) and before any use of the rows.
class DeferredRowReads {
 public:
  DeferredRowReads();
  ~DeferredRowReads();
  DeferredRowReads(const DeferredRowReads&) = delete;
  DeferredRowReads& operator=(const DeferredRowReads&) = delete;
};
// Reads the queued rows of two streams (either may be null or hold none). Damaged rows throw
// CodecError with the rows of both in any state.
void ReadDeferredRows(StorageStreamInterface* a, StorageStreamInterface* b);

// Stream mode 2: rows go through an FSE encoder into 24 sub-streams, joined in number order
// into the block when writing ends; reading decodes them from the block. The predictor row is
// the reference of the codec's row transform. Decoding failures throw the codec's CodecError.
class CompressedStorageStream : public StorageStreamInterface {
 public:
  static constexpr uint64_t kGranuleMask = 4095;
  static constexpr int kSubStreams = StreamBufferSet::kCount;
  explicit CompressedStorageStream(uint64_t reserve) : block_(kGranuleMask, reserve) {}
  ~CompressedStorageStream() override;

  // Takes a buffer set and an encoder, which writes the codec id byte at once. A failure
  // (no memory for the set or the encoder) leaves the stream as it was.
  void BeginWrite() override;
  // Flushes the encoder, joins the sub-streams into the block and gives the set back.
  void FinishWrite() override;
  // The encoder goes without a flush; the block has not been touched since BeginWrite.
  void AbandonWrite() override;
  bool HasData() const override { return sizes_[0] > 0; }
  void BeginRead() override;
  void EndRead() override;
  void WriteIntRow(const int32_t* values, const int32_t* predictor, int32_t count) override;
  void WriteShortRow(const uint16_t* values, const uint16_t* predictor, int32_t count) override;
  void ReadIntRow(int32_t* out, const int32_t* predictor, int32_t count) override;
  void ReadShortRow(uint16_t* out, const uint16_t* predictor, int32_t count) override;
  // 24 pairs of uint32 (the sub-stream's size, twice), uint64 reserve, uint64 length, bytes.
  void Save(BinaryWriter& writer) const override;
  // Refuses pairs that differ, sizes that do not sum to the length, a length beyond the
  // reserve, and a codec id byte other than 0, 1 or 2.
  void Load(BinaryReader& reader) override;
  uint64_t Reserve() const override { return block_.reserve(); }
  void RaiseReserve(uint64_t reserve) override { block_.RaiseReserve(reserve); }

  uint64_t Length() const { return length_; }
  uint64_t SubStreamSize(int i) const { return sizes_[i]; }

 private:
  friend void ReadDeferredRows(StorageStreamInterface* a, StorageStreamInterface* b);
  // Reads the queued rows one after the other.
  void ReadQueuedRows();
  void DropDeferred();
  // Returns the buffer set to this thread's pool, or frees it when the pool is full or cannot
  // be freed at the thread's end.
  void GiveBackBufferSet();
  static void AppendToSubBuffer(void* user, int stream, const uint8_t* bytes, int length);
  static void ReadFromSubBuffer(void* user, int stream, uint8_t* buffer, int length);
  static uint64_t BytesLeft(void* user, int stream);

  // Sub-stream sizes: set while writing and by Load; reads never change them, so a read that
  // stops early loses nothing.
  uint64_t sizes_[kSubStreams] = {};
  // Bytes appended to (writing) or consumed from (reading) each sub-stream.
  uint64_t cursors_[kSubStreams] = {};
  const uint8_t* readPositions_[kSubStreams] = {};
  CompressorInterface* encoder_ = nullptr;
  DecompressorInterface* decoder_ = nullptr;
  uint64_t length_ = 0;
  StreamBlock block_;
  std::unique_ptr<StreamBufferSet> bufferSet_;  // while writing
  bool deferring_ = false;                      // set by BeginRead under DeferredRowReads
  std::vector<FseUint16RowRead> deferred_;      // queued 16-bit row reads
};

// The reserve of a stream that a compressed river storage creates for a group: room for the
// worst case of every row of `sizeHint` entries (the entry counts of the rows that the stream
// will hold), computed in 64 bits. Mode 1: 3 bytes per 16-bit entry, 5 per 32-bit entry, in
// 16 KiB granules; mode 2: 10 bytes per entry and 4096 more, in 4 KiB granules.
uint64_t StreamReserve(int32_t streamMode, bool shortRows, uint64_t sizeHint);

// A new empty stream of the mode (1 fast, 2 compressed) with the given reserve; a fast one
// throws where it cannot grow when `fastThrows`.
std::unique_ptr<StorageStreamInterface> MakeStorageStream(int32_t streamMode, uint64_t reserve,
                                                          bool fastThrows = false);
