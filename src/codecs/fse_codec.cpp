#include "codecs/fse_codec.h"

#include <tbb/scalable_allocator.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "codecs/fse_block.h"
#include "codecs/row_transform.h"

namespace {

constexpr int kFlagChannel = 0;
constexpr int kPresenceChannel = 1;
constexpr int kFirstContextChannel = 2;
constexpr int kEscapeChannel = 18;      // 18, 19: low and high byte of a 16-bit value
constexpr int kLongEscapeChannel = 20;  // 20..23: bytes of a 32-bit value, lowest first
constexpr size_t kCodedBytes = FSE_compressBound(kFseChannelBytes);
constexpr uint32_t kStoredEscape = 255;  // a context-channel byte announcing an escape
constexpr uint32_t kLongEscape = 65535;  // a 16-bit escape announcing a 32-bit one

// Allocates the 24 channel buffers and the block buffer; on failure frees what it got.
void AllocateBuffers(uint8_t* (&buffers)[kFseChannelCount], uint8_t** coded) {
  std::fill(std::begin(buffers), std::end(buffers), nullptr);
  *coded = nullptr;
  bool ok = true;
  for (uint8_t*& buffer : buffers) {
    buffer = static_cast<uint8_t*>(scalable_aligned_malloc(kFseChannelBytes, 16));
    ok = ok && buffer != nullptr;
  }
  *coded = static_cast<uint8_t*>(scalable_aligned_malloc(kCodedBytes, 16));
  if (ok && *coded != nullptr) return;
  for (uint8_t* buffer : buffers) scalable_aligned_free(buffer);
  scalable_aligned_free(*coded);
  throw std::bad_alloc();
}

void FreeBuffers(uint8_t* (&buffers)[kFseChannelCount], uint8_t* coded) {
  for (uint8_t* buffer : buffers) scalable_aligned_free(buffer);
  scalable_aligned_free(coded);
}

inline void StoreLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint32_t LoadLe32(const uint8_t* p) {
  return p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

[[noreturn]] void ThrowFseError() { throw CodecError("fse error"); }

// Presence byte of up to eight residuals: bit j set when residual j is non-zero.
inline uint32_t PresenceMask(const uint32_t* v, int length) {
  uint32_t mask = 0;
  if (length == 8) {
    for (int j = 0; j < 8; ++j) mask |= static_cast<uint32_t>(v[j] != 0) << j;
  } else {
    for (int j = 0; j < length; ++j) mask |= static_cast<uint32_t>(v[j] != 0) << j;
  }
  return mask;
}

}  // namespace

FSECompressor::FSECompressor(const CodecWriterRecord& record) : record_(record) {
  AllocateBuffers(buffers_, &coded_);
}

FSECompressor::~FSECompressor() {
  for (int channel = 0; channel < kFseChannelCount; ++channel) {
    if (counts_[channel] != 0) FlushChannel(channel);
  }
  FreeBuffers(buffers_, coded_);
}

void FSECompressor::Append(int channel, uint8_t byte) {
  // The count is kept in a local: a byte store may alias it and would force a reload.
  const uint32_t count = counts_[channel] + 1;
  counts_[channel] = count;
  buffers_[channel][count - 1] = byte;
  if (count == kFseChannelBytes) FlushChannel(channel);
}

void FSECompressor::FlushChannel(int channel) {
  const uint32_t n = counts_[channel];
  // The coded size is kept to 32 bits; error codes become small negative numbers.
  const int32_t c = static_cast<int32_t>(FSE_compress(coded_, kCodedBytes, buffers_[channel], n));
  uint8_t header[8];
  StoreLe32(header, n);
  StoreLe32(header + 4, static_cast<uint32_t>(c));
  record_.Write(channel, header, sizeof header);
  if (c > 1) {
    record_.Write(channel, coded_, c);
  } else if (c == 1) {
    record_.Write(channel, buffers_[channel], 1);
  } else {
    record_.Write(channel, buffers_[channel], static_cast<int>(n));
  }
  counts_[channel] = 0;
}

void FSECompressor::WriteEscapedValue(uint32_t h) {
  if (h < kLongEscape) {
    Append(kEscapeChannel, static_cast<uint8_t>(h));
    Append(kEscapeChannel + 1, static_cast<uint8_t>(h >> 8));
    return;
  }
  Append(kEscapeChannel, 255);
  Append(kEscapeChannel + 1, 255);
  for (int i = 0; i < 4; ++i) Append(kLongEscapeChannel + i, static_cast<uint8_t>(h >> (8 * i)));
}

void FSECompressor::Compress(const uint32_t* residuals, int count, bool reference_flag) {
  Append(kFlagChannel, reference_flag ? 1 : 0);
  int context = 0;
  for (int start = 0; start < count; start += 8) {
    const int length = std::min(8, count - start);
    const uint32_t* v = residuals + start;
    const uint32_t mask = PresenceMask(v, length);
    for (uint32_t bits = mask; bits != 0; bits &= bits - 1) {
      const uint32_t h = v[__builtin_ctz(bits)] - 1;
      if (h < kStoredEscape) {
        Append(kFirstContextChannel + context, static_cast<uint8_t>(h));
        context = static_cast<int>(std::min<uint32_t>(h, 15));
      } else {
        Append(kFirstContextChannel + context, kStoredEscape);
        context = 15;
        WriteEscapedValue(h);
      }
    }
    Append(kPresenceChannel, static_cast<uint8_t>(mask));
  }
}

FSEDecompressor::FSEDecompressor(const CodecReaderRecord& record) : record_(record) {
  AllocateBuffers(buffers_, &coded_);
}

FSEDecompressor::~FSEDecompressor() { FreeBuffers(buffers_, coded_); }

void FSEDecompressor::Refill(int channel) {
  // The header is checked before anything is read into a buffer.
  uint8_t header[8];
  record_.Read(channel, header, sizeof header);
  const uint32_t n = LoadLe32(header);
  const int32_t c = static_cast<int32_t>(LoadLe32(header + 4));
  if (n < 1 || n > kFseChannelBytes || c < 0) ThrowFseError();
  uint8_t* buffer = buffers_[channel];
  if (c > 1) {
    if (static_cast<uint64_t>(c) > FSE_compressBound(n)) ThrowFseError();
    record_.Read(channel, coded_, c);
    const size_t decoded = FSE_decompress(buffer, n, coded_, static_cast<size_t>(c));
    if (FSE_isError(decoded) || decoded != n) ThrowFseError();
  } else if (c == 1) {
    record_.Read(channel, buffer, 1);
    memset(buffer + 1, buffer[0], n - 1);
  } else {
    record_.Read(channel, buffer, static_cast<int>(n));
  }
  positions_[channel] = 0;
  limits_[channel] = n;
}

uint32_t FSEDecompressor::ReadEscapedValue() {
  const uint32_t lo = ReadByte(kEscapeChannel);
  const uint32_t hi = ReadByte(kEscapeChannel + 1);
  if (lo != 255 || hi != 255) return lo | (hi << 8);
  uint32_t h = 0;
  for (int i = 0; i < 4; ++i) h |= static_cast<uint32_t>(ReadByte(kLongEscapeChannel + i)) << (8 * i);
  return h;
}

uint32_t FSEDecompressor::ReadValue(int channel, int* context) {
  const uint32_t b = ReadByte(channel);
  if (b != kStoredEscape) {
    *context = static_cast<int>(std::min<uint32_t>(b, 15));
    return b;
  }
  *context = 15;
  return ReadEscapedValue();
}

bool FSEDecompressor::DecodeResiduals(uint32_t* __restrict residuals, int count) {
  const bool flag = ReadByte(kFlagChannel) != 0;
  int context = 0;
  for (int start = 0; start < count; start += 8) {
    const int length = std::min(8, count - start);
    const uint32_t mask = ReadByte(kPresenceChannel);
    // The encoder never sets bits past a short last group.
    if ((mask >> length) != 0) ThrowFseError();
    uint32_t* v = residuals + start;
    // Zeros first, then the present values in ascending order (the order they were coded in).
    if (length == 8) {
      std::memset(v, 0, 8 * sizeof(uint32_t));
    } else {
      std::fill_n(v, length, 0u);
    }
    for (uint32_t bits = mask; bits != 0; bits &= bits - 1) {
      v[__builtin_ctz(bits)] = ReadValue(kFirstContextChannel + context, &context) + 1;
    }
  }
  return flag;
}

bool FSEDecompressor::DecodeInt32(int32_t* out, const int32_t* reference, int count) {
  return DecodeAndRebuildRow(out, reference, count,
                             [this](uint32_t* v, int n) { return DecodeResiduals(v, n); });
}

bool FSEDecompressor::DecodeUint16(uint16_t* out, const uint16_t* reference, int count) {
  return DecodeAndRebuildRow(out, reference, count,
                             [this](uint32_t* v, int n) { return DecodeResiduals(v, n); });
}

CompressorInterface* CreateFSECompressor(const CodecWriterRecord& record) {
  return new FSECompressor(record);
}

DecompressorInterface* CreateFSEDecompressor(const CodecReaderRecord& record) {
  return new FSEDecompressor(record);
}
