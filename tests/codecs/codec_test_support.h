// Shared pieces of the codec tests: an owner of the 24 byte streams that a codec writes and
// reads, and the helpers that code rows through it.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <stdexcept>
#include <vector>

#include "codecs/codec_interface.h"

// What a loader's reader does when a stream runs out.
struct StreamExhausted : std::runtime_error {
  StreamExhausted() : std::runtime_error("stream exhausted") {}
};

struct CodecStreams {
  std::array<std::vector<uint8_t>, kCodecStreamCount> bytes;
  std::array<size_t, kCodecStreamCount> read_positions{};

  static void Write(void* user, int stream, const uint8_t* data, int length) {
    auto& out = static_cast<CodecStreams*>(user)->bytes.at(stream);
    out.insert(out.end(), data, data + length);
  }
  static void Read(void* user, int stream, uint8_t* buffer, int length) {
    auto* self = static_cast<CodecStreams*>(user);
    const auto& in = self->bytes.at(stream);
    size_t& position = self->read_positions.at(stream);
    if (length < 0 || in.size() - position < static_cast<size_t>(length)) throw StreamExhausted();
    memcpy(buffer, in.data() + position, static_cast<size_t>(length));
    position += static_cast<size_t>(length);
  }
  static uint64_t Available(void* user, int stream) {
    auto* self = static_cast<CodecStreams*>(user);
    return self->bytes.at(stream).size() - self->read_positions.at(stream);
  }
  void Rewind() { read_positions.fill(0); }
  size_t TotalBytes() const {
    size_t total = 0;
    for (const auto& stream : bytes) total += stream.size();
    return total;
  }
};

// A row description for the coding helpers: values, and a reference row or none.
template <typename T>
struct CodecRow {
  std::vector<T> values;
  std::vector<T> reference;  // empty: coded without a reference
};

template <typename T>
void CompressRow(CompressorInterface* encoder, const CodecRow<T>& row) {
  const T* reference = row.reference.empty() ? nullptr : row.reference.data();
  if constexpr (sizeof(T) == 4) {
    CompressInt32Row(encoder, row.values.data(), reference, static_cast<int>(row.values.size()));
  } else {
    CompressUint16Row(encoder, row.values.data(), reference, static_cast<int>(row.values.size()));
  }
}

template <typename T>
std::vector<T> DecompressRow(DecompressorInterface* decoder, const CodecRow<T>& row) {
  std::vector<T> out(row.values.size() + 1, T(0x5A5A));  // one guard entry past the row
  const T* reference = row.reference.empty() ? nullptr : row.reference.data();
  if constexpr (sizeof(T) == 4) {
    DecompressInt32Row(decoder, out.data(), reference, static_cast<int>(row.values.size()));
  } else {
    DecompressUint16Row(decoder, out.data(), reference, static_cast<int>(row.values.size()));
  }
  if (out.back() != T(0x5A5A)) throw std::logic_error("decoder wrote past the row");
  out.pop_back();
  return out;
}

// Codes the rows with codec `codec_id` into fresh streams.
template <typename T>
CodecStreams EncodeRows(int codec_id, const std::vector<CodecRow<T>>& rows,
                        const uint64_t* histogram = nullptr) {
  CodecStreams streams;
  uint64_t value_counts[256];
  CompressorInterface* encoder =
      CreateCompressor(codec_id, histogram, value_counts, &CodecStreams::Write, &streams);
  for (const auto& row : rows) CompressRow(encoder, row);
  DeleteCompressor(encoder);
  return streams;
}

// Decodes the rows back, telling the decoder the bytes left with `read_ahead`; damaged data
// throws (CodecError or StreamExhausted).
template <typename T>
std::vector<std::vector<T>> DecodeRows(CodecStreams& streams, const std::vector<CodecRow<T>>& rows,
                                       bool read_ahead = false) {
  streams.Rewind();
  struct Owner {
    DecompressorInterface* decoder;
    ~Owner() { DeleteDecompressor(decoder); }
  } owner{CreateDecompressor(&CodecStreams::Read, &streams, read_ahead ? &CodecStreams::Available : nullptr)};
  std::vector<std::vector<T>> out;
  for (const auto& row : rows) out.push_back(DecompressRow(owner.decoder, row));
  return out;
}
