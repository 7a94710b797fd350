#include "savedtree/save_decompressor.h"

#include <cstring>

#include "shell/output.h"

void ThrowInvalidFile() { ThrowCommandError("invalid file"); }
void ThrowModeNotAvailable() { ThrowCommandError("compression mode not available"); }

namespace {

void CheckRowCount(int32_t count) {
  if (count > kMaxSavedRowValues) ThrowInvalidFile();
}

// The storage block decoders are not in this build yet: a row that holds bytes is refused
// as needing what is missing. Each returns false when the bytes do not decode to exactly
// `count` values.
bool DecodeIntBlockRow(const uint8_t* bytes, int32_t length, int32_t* out, int32_t count) {
  ThrowModeNotAvailable();
}
bool DecodeShortBlockRow(const uint8_t* bytes, int32_t length, uint16_t* out, int32_t count) {
  ThrowModeNotAvailable();
}

}  // namespace

int32_t FastSaveDecompressor::ReadRowBytes(uint8_t* buffer, int32_t capacity) {
  const int32_t length = ReadLittleEndian<int16_t>(reader_);
  // A row of at least one value takes at least one byte.
  if (length <= 0 || length > capacity || static_cast<uint64_t>(length) > reader_.BytesLeft()) ThrowInvalidFile();
  reader_.Read(buffer, static_cast<size_t>(length));
  return length;
}

void FastSaveDecompressor::ReadIntRow(int32_t* out, const int32_t* predictor, int32_t count) {
  if (count <= 0) return;
  CheckRowCount(count);
  uint8_t bytes[kIntRowBytes];
  const int32_t length = ReadRowBytes(bytes, kIntRowBytes);
  if (!DecodeIntBlockRow(bytes, length, out, count)) ThrowInvalidFile();
}

void FastSaveDecompressor::ReadShortRow(uint16_t* out, const uint16_t* predictor, int32_t count) {
  if (count <= 0) return;
  CheckRowCount(count);
  uint8_t bytes[kShortRowBytes];
  const int32_t length = ReadRowBytes(bytes, kShortRowBytes);
  if (!DecodeShortBlockRow(bytes, length, out, count)) ThrowInvalidFile();
}

SlowSaveDecompressor::SlowSaveDecompressor(FileReader& reader) : reader_(reader) {
  for (std::vector<uint8_t>& buffer : buffers_) {
    const uint64_t length = ReadLittleEndian<uint64_t>(reader_);
    if (length > reader_.BytesLeft()) ThrowInvalidFile();
    buffer.resize(length);
    reader_.Read(buffer.data(), buffer.size());
  }
  // The row codecs are not in this build yet; the codec byte is checked all the same.
  if (buffers_[0].empty() || buffers_[0][0] > 2) ThrowInvalidFile();
  ThrowModeNotAvailable();
}

SlowSaveDecompressor::~SlowSaveDecompressor() = default;

bool SlowSaveDecompressor::ReadFromSubBuffer(void* self, int k, void* destination, size_t length) {
  auto* owner = static_cast<SlowSaveDecompressor*>(self);
  if (k < 0 || k >= kSubBuffers) return false;
  const std::vector<uint8_t>& buffer = owner->buffers_[k];
  uint64_t& position = owner->positions_[k];
  if (length > buffer.size() - position) return false;
  if (length > 0) std::memcpy(destination, buffer.data() + position, length);
  position += length;
  return true;
}

void SlowSaveDecompressor::ReadIntRow(int32_t* out, const int32_t* predictor, int32_t count) {
  if (count <= 0) return;
  CheckRowCount(count);
  ThrowModeNotAvailable();
}

void SlowSaveDecompressor::ReadShortRow(uint16_t* out, const uint16_t* predictor, int32_t count) {
  if (count <= 0) return;
  CheckRowCount(count);
  ThrowModeNotAvailable();
}

std::unique_ptr<SaveDecompressor> ChooseSaveDecompressor(FileReader& reader) {
  if (reader.FormatVersion() >= 6 && ReadLittleEndian<uint8_t>(reader) != 0) {
    return std::make_unique<FastSaveDecompressor>(reader);
  }
  return std::make_unique<SlowSaveDecompressor>(reader);
}
