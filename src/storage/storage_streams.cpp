#include "storage/storage_streams.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "shell/output.h"
#include "storage/block_codes.h"
#include "storage/river_storage.h"

namespace {

// Load reads a block in pieces of this size, growing as it goes.
constexpr uint64_t kLoadPiece = uint64_t{1} << 20;

[[noreturn]] void ExitNotEnoughReserved() {
  LockedPrintf("out of memory (not enough reserved)\n");
  ExitWithStatus(1);
}

// Rows are decoded from data a saved tree brought in, so a row that does not decode within
// its stream is damaged data, not a fault of the program.
[[noreturn]] void FailDamagedStream() { Fatal("stream data damaged"); }

}  // namespace

StreamBlock::~StreamBlock() { std::free(block_); }

void StreamBlock::Grow(uint64_t n) {
  const uint64_t rounded = Rounded(n);
  if (capacity_ >= rounded) return;
  if (reserve_ < rounded) ExitNotEnoughReserved();
  const bool fresh = block_ == nullptr;
  void* grown = fresh ? std::malloc(rounded) : std::realloc(block_, rounded);
  if (grown == nullptr) {
    LockedPrintf("%s %lld bytes fail (errno %d)\n", fresh ? "malloc" : "realloc", static_cast<long long>(rounded),
                 errno);
    ExitWithStatus(1);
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

uint8_t* FastStorageStream::ClaimRow(uint64_t need) {
  if (position_ + need > claim_) {
    block_.Grow(claim_ + need);
    // The claimed bytes beyond the codes are saved too: zeros keep saved streams alike.
    std::memset(block_.data() + claim_, 0, need);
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
  if (position_ > length_) FailDamagedStream();
  const uint8_t* end = DecodeIntBlocks(out, count, ReadStart(), ClaimEnd());
  if (end == nullptr) FailDamagedStream();
  position_ = end - block_.data();
}

void FastStorageStream::ReadShortRow(uint16_t* out, const uint16_t* predictor, int32_t count) {
  if (count <= 0) return;
  if (position_ > length_) FailDamagedStream();
  const uint8_t* end = DecodeShortBlocks(out, count, ReadStart(), ClaimEnd());
  if (end == nullptr) FailDamagedStream();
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

uint64_t StreamReserve(int32_t streamMode, bool shortRows, uint64_t sizeHint) {
  if (streamMode == 1) {
    return ((shortRows ? 3 : 5) * sizeHint + FastStorageStream::kGranuleMask) & ~FastStorageStream::kGranuleMask;
  }
  constexpr uint64_t kGranuleMask = 4095;
  return (10 * sizeHint + 4096 + kGranuleMask) & ~kGranuleMask;
}

std::unique_ptr<StorageStreamInterface> MakeStorageStream(int32_t streamMode, uint64_t reserve) {
  return std::make_unique<FastStorageStream>(reserve);
}
