/*
 * Packs rows of unsigned residuals into three streams of fixed-size blocks (escape bytes, bits,
 * nibbles) and reads them back in the same order. Compress writes a reference-flag bit, then one
 * bit per group of eight values telling whether any is non-zero. A group with a non-zero value
 * gets a presence bit per value, and each non-zero value v is coded as v - 1: in a nibble, or
 * escaped to bytes from 15 up. Each stream writes its block once full, and the destructor writes
 * the partial ones. The decompressor fetches a block when its position reaches the block's end.
 */
#include "codecs/fast_codec.h"

#include <algorithm>
#include <cstring>

#include "codecs/row_transform.h"

namespace {

constexpr int kByteStream = 0;
constexpr int kBitStream = 1;
constexpr int kNibbleStream = 2;
constexpr uint32_t kBlockBits = kFastBlockBytes * 8;
constexpr uint32_t kBlockNibbles = kFastBlockBytes * 2;
constexpr int kGroup = 8;

}  // namespace

FastCompressor::~FastCompressor() {
  // Partial blocks go out zero-padded to the full block size, so the decoder always reads whole
  // blocks.
  for (int stream : {kBitStream, kNibbleStream, kByteStream}) {
    if (counts_[stream] != 0) FlushBlock(stream);
  }
}

void FastCompressor::FlushBlock(int stream) {
  record_.Write(stream, blocks_[stream], kFastBlockBytes);
  // Clearing is required because AppendBit and AppendNibble OR into the block, so stale contents
  // would corrupt the next block.
  memset(blocks_[stream], 0, kFastBlockBytes);
  counts_[stream] = 0;
}

void FastCompressor::AppendBit(uint32_t bit) {
  uint32_t& n = counts_[kBitStream];
  // Bit n goes to byte n / 8 at bit n % 8, lowest first; e.g. bit 10 sets bit 2 of byte 1.
  blocks_[kBitStream][n >> 3] |= static_cast<uint8_t>(bit << (n & 7));
  if (++n == kBlockBits) FlushBlock(kBitStream);
}

void FastCompressor::AppendNibble(uint32_t nibble) {
  uint32_t& n = counts_[kNibbleStream];
  // Even nibbles take the low half of a byte and odd ones the high half.
  blocks_[kNibbleStream][n >> 1] |= static_cast<uint8_t>(nibble << ((n & 1) * 4));
  if (++n == kBlockNibbles) FlushBlock(kNibbleStream);
}

void FastCompressor::AppendByte(uint32_t byte) {
  uint32_t& n = counts_[kByteStream];
  blocks_[kByteStream][n] = static_cast<uint8_t>(byte);
  if (++n == kFastBlockBytes) FlushBlock(kByteStream);
}

void FastCompressor::Compress(const uint32_t* residuals, int count, bool reference_flag) {
  AppendBit(reference_flag ? 1 : 0);
  for (int start = 0; start < count; start += kGroup) {
    const int length = std::min(kGroup, count - start);
    const uint32_t* v = residuals + start;
    // A group of all zeros costs one bit; the last group holds count % 8 values when count is not
    // a multiple of eight.
    uint32_t any = 0;
    for (int j = 0; j < length; ++j) any |= v[j];
    AppendBit(any != 0);
    if (any == 0) continue;
    for (int j = 0; j < length; ++j) {
      AppendBit(v[j] != 0);
      if (v[j] == 0) continue;
      // The presence bit already marks zero, so non-zero values are coded one lower. E.g. residual
      // 300 gives d = 299: nibble 15, byte 255, then bytes 43 and 1.
      const uint32_t d = v[j] - 1;
      AppendNibble(std::min<uint32_t>(d, 15));
      if (d < 15) continue;
      if (d <= 254) {
        AppendByte(d);
        continue;
      }
      AppendByte(255);
      if (d <= 65534) {
        AppendByte(d & 255);
        AppendByte(d >> 8);
        continue;
      }
      // Two 255 bytes make the two-byte field read 65535, which ReadEscapedValue takes as the mark
      // that four bytes follow.
      AppendByte(255);
      AppendByte(255);
      for (int i = 0; i < 4; ++i) AppendByte((d >> (8 * i)) & 255);
    }
  }
}

void FastDecompressor::FetchBlock(int stream) {
  record_.Read(stream, blocks_[stream], kFastBlockBytes);
  positions_[stream] = 0;
}

uint32_t FastDecompressor::ReadBit() {
  if (positions_[kBitStream] >= kBlockBits) FetchBlock(kBitStream);
  const uint32_t n = positions_[kBitStream]++;
  return (blocks_[kBitStream][n >> 3] >> (n & 7)) & 1;
}

uint32_t FastDecompressor::ReadNibble() {
  if (positions_[kNibbleStream] >= kBlockNibbles) FetchBlock(kNibbleStream);
  const uint32_t n = positions_[kNibbleStream]++;
  return (blocks_[kNibbleStream][n >> 1] >> ((n & 1) * 4)) & 15;
}

uint32_t FastDecompressor::ReadByte() {
  if (positions_[kByteStream] >= static_cast<uint32_t>(kFastBlockBytes)) FetchBlock(kByteStream);
  return blocks_[kByteStream][positions_[kByteStream]++];
}

// Walks the escape steps of Compress in order: a nibble below 15, a byte below 255, a two-byte
// field below 65535, else four bytes, least significant first.
uint32_t FastDecompressor::ReadEscapedValue() {
  const uint32_t nibble = ReadNibble();
  if (nibble < 15) return nibble;
  const uint32_t byte = ReadByte();
  if (byte != 255) return byte;
  uint32_t d = ReadByte();
  d |= ReadByte() << 8;
  if (d != 65535) return d;
  d = 0;
  for (int i = 0; i < 4; ++i) d |= ReadByte() << (8 * i);
  return d;
}

bool FastDecompressor::DecodeResiduals(uint32_t* residuals, int count) {
  // The reference flag is read first, as Compress wrote it, and is returned once the row is
  // decoded.
  const bool flag = ReadBit() != 0;
  for (int start = 0; start < count; start += kGroup) {
    const int length = std::min(kGroup, count - start);
    uint32_t* v = residuals + start;
    if (ReadBit() == 0) {
      std::fill(v, v + length, 0u);
      continue;
    }
    // A value's presence bit precedes its escaped value, the same order Compress used.
    for (int j = 0; j < length; ++j) v[j] = ReadBit() != 0 ? ReadEscapedValue() + 1 : 0;
  }
  return flag;
}

bool FastDecompressor::DecodeInt32(int32_t* out, const int32_t* reference, int count) {
  return DecodeAndRebuildRow(out, reference, count,
                             [this](uint32_t* v, int n) { return DecodeResiduals(v, n); });
}

bool FastDecompressor::DecodeUint16(uint16_t* out, const uint16_t* reference, int count) {
  return DecodeAndRebuildRow(out, reference, count,
                             [this](uint32_t* v, int n) { return DecodeResiduals(v, n); });
}

CompressorInterface* CreateFastCompressor(const CodecWriterRecord& record) {
  return new FastCompressor(record);
}

DecompressorInterface* CreateFastDecompressor(const CodecReaderRecord& record) {
  return new FastDecompressor(record);
}
