/*
 * Reads the compressed value and strategy rows of a saved tree through one of two decoders, and
 * turns every codec, length or count failure into the "invalid file" command error. The fast
 * decoder reads each row as its own length-prefixed byte block. The slow decoder reads all its
 * sub-buffers whole at construction and lets the codec pull bytes from them by callback. Rows come
 * back in the order callers ask for them, so callers must request the same counts in the same
 * order the writer stored them.
 */
#include "savedtree/save_decompressor.h"

#include <cstring>

#include "shell/output.h"
#include "storage/block_codes.h"

void ThrowInvalidFile() { ThrowCommandError("invalid file"); }

namespace {

// Callers decode into fixed arrays of kMaxSavedRowValues entries, so a larger count is refused
// before any bytes are touched.
void CheckRowCount(int32_t count) {
  if (count > kMaxSavedRowValues) ThrowInvalidFile();
}

// A row's bytes must hold exactly the code of `count` values: no more, no less.
bool DecodeIntBlockRow(const uint8_t* bytes, int32_t length, int32_t* out, int32_t count) {
  return DecodeIntBlocks(out, count, bytes, bytes + length) == bytes + length;
}
bool DecodeShortBlockRow(const uint8_t* bytes, int32_t length, uint16_t* out, int32_t count) {
  return DecodeShortBlocks(out, count, bytes, bytes + length) == bytes + length;
}

// Decoding errors of file data are load errors: the codec's own failure never ends the process.
template <typename Step>
void Decode(Step decode) {
  try {
    decode();
  } catch (const CodecError&) {
    ThrowInvalidFile();
  }
}

}  // namespace

int32_t FastSaveDecompressor::ReadRowBytes(uint8_t* buffer, int32_t capacity) {
  // The length is a signed 16-bit value, so a stored length above 32767 reads as negative and is
  // refused by the first test.
  const int32_t length = ReadLittleEndian<int16_t>(reader_);
  // A row of at least one value takes at least one byte.
  if (length <= 0 || length > capacity || static_cast<uint64_t>(length) > reader_.BytesLeft())
    ThrowInvalidFile();
  reader_.Read(buffer, static_cast<size_t>(length));
  return length;
}

void FastSaveDecompressor::ReadIntRow(int32_t* out, const int32_t* predictor, int32_t count) {
  // A row of zero values has no bytes in the file, so nothing is read and the stream stays in
  // step.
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
    // Each length is checked against the bytes left before the resize, so a damaged length cannot
    // cause an allocation larger than the file.
    const uint64_t length = ReadLittleEndian<uint64_t>(reader_);
    if (length > reader_.BytesLeft()) ThrowInvalidFile();
    buffer.resize(length);
    reader_.Read(buffer.data(), buffer.size());
  }
  // The codec id byte heads sub-buffer 0; an unknown id gives no decoder.
  Decode([&] { decoder_.reset(CreateDecompressor(&SlowSaveDecompressor::ReadFromSubBuffer, this)); });
  if (decoder_ == nullptr) ThrowInvalidFile();
}

SlowSaveDecompressor::~SlowSaveDecompressor() = default;

void SlowSaveDecompressor::ReadFromSubBuffer(void* self, int k, uint8_t* destination, int length) {
  auto* owner = static_cast<SlowSaveDecompressor*>(self);
  if (k < 0 || k >= kSubBuffers || length < 0) ThrowInvalidFile();
  const std::vector<uint8_t>& buffer = owner->buffers_[k];
  uint64_t& position = owner->positions_[k];
  // Position never exceeds the buffer size, because this check keeps it there, so the subtraction
  // cannot wrap.
  if (static_cast<uint64_t>(length) > buffer.size() - position) ThrowInvalidFile();
  if (length > 0) std::memcpy(destination, buffer.data() + position, static_cast<size_t>(length));
  position += static_cast<uint64_t>(length);
}

void SlowSaveDecompressor::ReadIntRow(int32_t* out, const int32_t* predictor, int32_t count) {
  if (count <= 0) return;
  CheckRowCount(count);
  Decode([&] { DecompressInt32Row(decoder_.get(), out, predictor, count); });
}

void SlowSaveDecompressor::ReadShortRow(uint16_t* out, const uint16_t* predictor, int32_t count) {
  if (count <= 0) return;
  CheckRowCount(count);
  Decode([&] { DecompressUint16Row(decoder_.get(), out, predictor, count); });
}

std::unique_ptr<SaveDecompressor> ChooseSaveDecompressor(FileReader& reader) {
  // The && means the selector byte is read only from version 6 on. Earlier files take the slow
  // decoder without consuming a byte.
  if (reader.FormatVersion() >= 6 && ReadLittleEndian<uint8_t>(reader) != 0) {
    return std::make_unique<FastSaveDecompressor>(reader);
  }
  return std::make_unique<SlowSaveDecompressor>(reader);
}
