#include "codecs/fse_codec.h"

#include <immintrin.h>
#include <tbb/scalable_allocator.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "codecs/fse_block.h"
#include "codecs/row_transform.h"
#include "shell/thread_exit.h"

namespace {

constexpr int kFlagChannel = 0;
constexpr int kPresenceChannel = 1;
constexpr int kFirstContextChannel = 2;
constexpr int kEscapeChannel = 18;      // 18, 19: low and high byte of a 16-bit value
constexpr int kLongEscapeChannel = 20;  // 20..23: bytes of a 32-bit value, lowest first
constexpr size_t kCodedBytes = FSE_compressBound(kFseChannelBytes);
constexpr uint32_t kStoredEscape = 255;  // a context-channel byte announcing an escape
constexpr uint32_t kLongEscape = 65535;  // a 16-bit escape announcing a 32-bit one

// Allocates the 24 channel buffers and room for two coded blocks (a decoder's two lanes; an
// encoder uses one); on failure frees what it got.
void AllocateBuffers(uint8_t* (&buffers)[kFseChannelCount], uint8_t** coded) {
  std::fill(std::begin(buffers), std::end(buffers), nullptr);
  *coded = nullptr;
  bool ok = true;
  for (uint8_t*& buffer : buffers) {
    buffer = static_cast<uint8_t*>(scalable_aligned_malloc(kFseChannelBytes, 16));
    ok = ok && buffer != nullptr;
  }
  *coded = static_cast<uint8_t*>(scalable_aligned_malloc(2 * kCodedBytes, 16));
  if (ok && *coded != nullptr) return;
  for (uint8_t* buffer : buffers) scalable_aligned_free(buffer);
  scalable_aligned_free(*coded);
  throw std::bad_alloc();
}

void FreeBuffers(uint8_t* const (&buffers)[kFseChannelCount], uint8_t* coded) {
  for (uint8_t* buffer : buffers) scalable_aligned_free(buffer);
  scalable_aligned_free(coded);
}

// The buffers of coders that ended on this thread, for the next ones it makes: a solve makes
// a coder for every stream it reads or writes, and 25 large allocations each cost more than
// some small streams take to code. A thread holds at most two decoders or two encoders (one per
// player) at once. Plain thread data, freed at the thread's end through a hook (a thread_local
// with a destructor would be registered in memory allocated at first use).
struct PooledBuffers {
  uint8_t* buffers[kFseChannelCount];
  uint8_t* coded;
};
struct BufferPool {
  static constexpr int kCapacity = 4;
  PooledBuffers sets[kCapacity];
  int count;
};
constinit thread_local BufferPool tBufferPool{};

// Never destroyed: threads may end after the program's statics.
ThreadExitHook& gBufferPoolExit = *new ThreadExitHook([](void* pool) {
  auto* p = static_cast<BufferPool*>(pool);
  for (int i = 0; i < p->count; ++i) FreeBuffers(p->sets[i].buffers, p->sets[i].coded);
  p->count = 0;
});

void TakeBuffers(uint8_t* (&buffers)[kFseChannelCount], uint8_t** coded) {
  BufferPool& pool = tBufferPool;
  if (pool.count > 0) {
    const PooledBuffers& set = pool.sets[--pool.count];
    std::copy(std::begin(set.buffers), std::end(set.buffers), std::begin(buffers));
    *coded = set.coded;
    return;
  }
  AllocateBuffers(buffers, coded);
}

void GiveBackBuffers(uint8_t* const (&buffers)[kFseChannelCount], uint8_t* coded) {
  BufferPool& pool = tBufferPool;
  // Without the hook armed the buffers are freed, not kept: nothing would free them when the
  // thread ends.
  if (pool.count == BufferPool::kCapacity || !gBufferPoolExit.Arm(&pool)) {
    FreeBuffers(buffers, coded);
    return;
  }
  PooledBuffers& set = pool.sets[pool.count++];
  std::copy(std::begin(buffers), std::end(buffers), std::begin(set.buffers));
  set.coded = coded;
}

inline void StoreLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint32_t LoadLe32(const uint8_t* p) {
  return p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

[[noreturn]] void ThrowFseError() { throw CodecError("fse error"); }

}  // namespace

void FsePresenceBytesScalar(uint8_t* masks, const uint32_t* residuals, int count) {
  for (int start = 0; start < count; start += 8) {
    const int length = std::min(8, count - start);
    uint32_t mask = 0;
    for (int j = 0; j < length; ++j) mask |= static_cast<uint32_t>(residuals[start + j] != 0) << j;
    masks[start / 8] = static_cast<uint8_t>(mask);
  }
}

void FsePresenceBytesSse2(uint8_t* masks, const uint32_t* residuals, int count) {
  // Two 4-lane compares give a group's byte; SSE2 is part of every x86-64 processor.
  const __m128i zero = _mm_setzero_si128();
  int start = 0;
  for (; start + 8 <= count; start += 8) {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(residuals + start));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(residuals + start + 4));
    const int zero_lo = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(lo, zero)));
    const int zero_hi = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(hi, zero)));
    masks[start / 8] = static_cast<uint8_t>(~(zero_lo | zero_hi << 4));
  }
  if (start < count) FsePresenceBytesScalar(masks + start / 8, residuals + start, count - start);
}

void FsePresenceBytes(uint8_t* masks, const uint32_t* residuals, int count) {
#if defined(__AVX2__)
  // One 8-lane compare per group where the build targets AVX2; four groups packed into one
  // movemask while 32 residuals remain.
  const __m256i zero = _mm256_setzero_si256();
  // The packs leave the four groups' halves as dwords 0, 4, 1, 5, 2, 6, 3, 7.
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  int start = 0;
  for (; start + 32 <= count; start += 32) {
    __m256i zeros[4];
    for (int k = 0; k < 4; ++k) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(residuals + start + 8 * k));
      zeros[k] = _mm256_cmpeq_epi32(v, zero);
    }
    const __m256i packed =
        _mm256_packs_epi16(_mm256_packs_epi32(zeros[0], zeros[1]), _mm256_packs_epi32(zeros[2], zeros[3]));
    const uint32_t bits =
        ~static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_permutevar8x32_epi32(packed, order)));
    std::memcpy(masks + start / 8, &bits, sizeof bits);
  }
  for (; start + 8 <= count; start += 8) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(residuals + start));
    const int zeros = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(v, zero)));
    masks[start / 8] = static_cast<uint8_t>(~zeros);
  }
  if (start < count) FsePresenceBytesScalar(masks + start / 8, residuals + start, count - start);
#else
  FsePresenceBytesSse2(masks, residuals, count);
#endif
}

FSECompressor::FSECompressor(const CodecWriterRecord& record) : record_(record) {
  TakeBuffers(buffers_, &coded_);
}

FSECompressor::~FSECompressor() {
  for (int channel = 0; channel < kFseChannelCount; ++channel) {
    if (counts_[channel] != 0) FlushChannel(channel);
  }
  GiveBackBuffers(buffers_, coded_);
}

inline void FSECompressor::Append(size_t channel, uint8_t byte) {
  // The count is kept in a local: a byte store may alias it and would force a reload.
  const uint32_t count = counts_[channel] + 1;
  counts_[channel] = count;
  buffers_[channel][count - 1] = byte;
  if (count == kFseChannelBytes) FlushChannel(static_cast<int>(channel));
}

void FSECompressor::AppendBytes(int channel, const uint8_t* bytes, int length) {
  while (length > 0) {
    const uint32_t count = counts_[channel];
    const uint32_t take = std::min(kFseChannelBytes - count, static_cast<uint32_t>(length));
    std::memcpy(buffers_[channel] + count, bytes, take);
    counts_[channel] = count + take;
    if (count + take == kFseChannelBytes) FlushChannel(channel);
    bytes += take;
    length -= static_cast<int>(take);
  }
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

// Eight presence bytes from group g on, read little-endian: the presence bits of 64 values
// in order (fewer at the end of a row).
inline uint64_t PresenceWord(const uint8_t* masks, int g, int groups) {
  uint64_t bits = 0;
  if (groups - g >= 8) {
    std::memcpy(&bits, masks + g, sizeof bits);
  } else {
    std::memcpy(&bits, masks + g, static_cast<size_t>(groups - g));
  }
  return bits;
}

// Calls `f(i)` for every present value i of a row in ascending order.
template <typename F>
inline void ForEachPresentValue(const uint8_t* masks, int groups, F f) {
  for (int g = 0; g < groups; g += 8) {
    for (uint64_t bits = PresenceWord(masks, g, groups); bits != 0; bits &= bits - 1)
      f(8 * g + __builtin_ctzll(bits));
  }
}

void FSECompressor::AppendValues(const uint32_t* residuals, const uint8_t* masks, int groups) {
  // Escapes go to channels of their own, so the loop over the values only notes where they
  // are; a branch on each value would miss often in solved regret rows (a third of their values
  // are escaped, at random). A full-width context goes into the channel's address as it is.
  uint16_t escaped[kMaxCodecRow];
  int escapes = 0;
  size_t context = 0;
  // A loop of its own rather than ForEachPresentValue: through the lambda the compiler kept
  // the counts in memory.
  for (int g = 0; g < groups; g += 8) {
    uint64_t bits = PresenceWord(masks, g, groups);
    for (; bits != 0; bits &= bits - 1) {
      const int i = 8 * g + __builtin_ctzll(bits);
      const uint32_t h = residuals[i] - 1;
      const uint32_t b = h < kStoredEscape ? h : kStoredEscape;
      Append(kFirstContextChannel + context, static_cast<uint8_t>(b));
      context = b < 15 ? b : 15;
      escaped[escapes] = static_cast<uint16_t>(i);
      escapes += static_cast<int>(b == kStoredEscape);
    }
  }
  AppendEscapes(residuals, escaped, escapes);
}

void FSECompressor::AppendEscapes(const uint32_t* residuals, const uint16_t* positions, int count) {
  // Both escape channels take one byte per escape, so their counts are equal. While the row's
  // escapes leave them short of full the bytes are stored directly; otherwise value by value.
  const uint32_t start = counts_[kEscapeChannel];
  if (start + static_cast<uint32_t>(count) >= kFseChannelBytes) {
    for (int k = 0; k < count; ++k) WriteEscapedValue(residuals[positions[k]] - 1);
    return;
  }
  uint8_t* const lo = buffers_[kEscapeChannel] + start;
  uint8_t* const hi = buffers_[kEscapeChannel + 1] + start;
  for (int k = 0; k < count; ++k) {
    const uint32_t h = residuals[positions[k]] - 1;
    const uint32_t escaped = h < kLongEscape ? h : kLongEscape;
    lo[k] = static_cast<uint8_t>(escaped);
    hi[k] = static_cast<uint8_t>(escaped >> 8);
    if (h >= kLongEscape) {
      for (int i = 0; i < 4; ++i) Append(kLongEscapeChannel + i, static_cast<uint8_t>(h >> (8 * i)));
    }
  }
  counts_[kEscapeChannel] = counts_[kEscapeChannel + 1] = start + static_cast<uint32_t>(count);
}

void FSECompressor::Compress(const uint32_t* residuals, int count, bool reference_flag) {
  Append(kFlagChannel, reference_flag ? 1 : 0);
  uint8_t masks[(kMaxCodecRow + 7) / 8 + 8];
  const int groups = (count + 7) / 8;
  FsePresenceBytes(masks, residuals, count);
  AppendValues(residuals, masks, groups);
  AppendBytes(kPresenceChannel, masks, groups);
}

FSEDecompressor::FSEDecompressor(const CodecReaderRecord& record) : record_(record) {
  TakeBuffers(buffers_, &coded_);
  // Used up before its first block.
  std::copy(std::begin(buffers_), std::end(buffers_), std::begin(cursors_));
  std::copy(std::begin(buffers_), std::end(buffers_), std::begin(ends_));
}

FSEDecompressor::~FSEDecompressor() { GiveBackBuffers(buffers_, coded_); }

FSEDecompressor::BlockHeader FSEDecompressor::ReadBlockHeader(int channel) {
  uint8_t header[8];
  record_.Read(channel, header, sizeof header);
  const BlockHeader h{LoadLe32(header), static_cast<int32_t>(LoadLe32(header + 4))};
  if (h.size < 1 || h.size > kFseChannelBytes || h.coded < 0) ThrowFseError();
  return h;
}

void FSEDecompressor::ReadCodedBytes(int channel, const BlockHeader& h, uint8_t* coded) {
  if (static_cast<uint64_t>(h.coded) > FSE_compressBound(h.size)) ThrowFseError();
  record_.Read(channel, coded, h.coded);
}

void FSEDecompressor::ReadPlainBlock(int channel, const BlockHeader& h) {
  uint8_t* buffer = buffers_[channel];
  if (h.coded == 1) {
    record_.Read(channel, buffer, 1);
    memset(buffer + 1, buffer[0], h.size - 1);
  } else {
    record_.Read(channel, buffer, static_cast<int>(h.size));
  }
  SetBlock(channel, h.size);
}

void FSEDecompressor::SetBlock(int channel, uint32_t size) {
  cursors_[channel] = buffers_[channel];
  ends_[channel] = buffers_[channel] + size;
}

void FSEDecompressor::ReadFirstBlocks() {
  // The FSE blocks go to the two lanes largest first, so that both stay busy to the end.
  struct Source : FseBlockSource {
    FSEDecompressor& d;
    int channels[kFseChannelCount];
    BlockHeader headers[kFseChannelCount];
    int count = 0;
    int next = 0;
    int lane_channels[2] = {};
    explicit Source(FSEDecompressor& decoder) : d(decoder) {}
    bool Next(int lane, FseBlockToDecode* block) override {
      if (next == count) return false;
      const int channel = channels[next++];
      const BlockHeader& h = headers[channel];
      uint8_t* payload = d.coded_ + lane * kCodedBytes;
      d.ReadCodedBytes(channel, h, payload);
      *block = {d.buffers_[channel], h.size, payload, static_cast<size_t>(h.coded)};
      lane_channels[lane] = channel;
      return true;
    }
    void Done(int lane, size_t result) override {
      const int channel = lane_channels[lane];
      d.SetDecodedBlock(channel, headers[channel].size, result);
    }
  } source(*this);
  for (int channel = 0; channel < kFseChannelCount; ++channel) {
    if (record_.available(record_.user, channel) == 0) continue;
    const BlockHeader h = ReadBlockHeader(channel);
    source.headers[channel] = h;
    if (h.coded > 1) {
      source.channels[source.count++] = channel;
    } else {
      ReadPlainBlock(channel, h);
    }
  }
  std::sort(source.channels, source.channels + source.count,
            [&](int a, int b) { return source.headers[a].size > source.headers[b].size; });
  FSE_decompressBlocks(source);
}

void FSEDecompressor::ReadCodedBlock(int channel, const BlockHeader& h) {
  ReadCodedBytes(channel, h, coded_);
  SetDecodedBlock(channel, h.size,
                  FSE_decompress(buffers_[channel], h.size, coded_, static_cast<size_t>(h.coded)));
}

void FSEDecompressor::SetDecodedBlock(int channel, uint32_t size, size_t result) {
  if (FSE_isError(result) || result != size) ThrowFseError();
  SetBlock(channel, size);
}

void FSEDecompressor::Refill(int channel) {
  if (!started_) {
    started_ = true;
    if (record_.available != nullptr) {
      ReadFirstBlocks();
      if (cursors_[channel] != ends_[channel]) return;
    }
  }
  const BlockHeader h = ReadBlockHeader(channel);
  if (h.coded > 1) {
    ReadCodedBlock(channel, h);
  } else {
    ReadPlainBlock(channel, h);
  }
}

uint32_t FSEDecompressor::ReadEscapedValue() {
  const uint32_t lo = ReadByte(kEscapeChannel);
  const uint32_t hi = ReadByte(kEscapeChannel + 1);
  if (lo != 255 || hi != 255) return lo | (hi << 8);
  return ReadLongEscape();
}

uint32_t FSEDecompressor::ReadLongEscape() {
  uint32_t h = 0;
  for (int i = 0; i < 4; ++i) h |= static_cast<uint32_t>(ReadByte(kLongEscapeChannel + i)) << (8 * i);
  return h;
}

// Kept short: each value's byte picks the channel of the next, so the loads of the cursor and
// the byte and the choice of the next context are one chain through the whole row. The context
// is a full-width index, which the cursor's address takes as it is.
inline uint32_t FSEDecompressor::ReadContextByte(size_t* context) {
  const size_t channel = kFirstContextChannel + *context;
  const uint8_t*& cursor = cursors_[channel];
  if (cursor == ends_[channel]) Refill(static_cast<int>(channel));
  const uint8_t* at = cursor;
  cursor = at + 1;
  const uint32_t b = *at;
  *context = b < 15 ? b : 15;
  return b;
}

inline void FSEDecompressor::ReadValueAt(int i, size_t* context, uint32_t* __restrict residuals,
                                         uint16_t* escaped, int* escapes) {
  const uint32_t b = ReadContextByte(context);
  residuals[i] = b + 1;
  escaped[*escapes] = static_cast<uint16_t>(i);
  *escapes += static_cast<int>(b == kStoredEscape);
}

void FSEDecompressor::ReadEscapes(uint32_t* __restrict residuals, const uint16_t* positions, int count) {
  const uint8_t* lo = cursors_[kEscapeChannel];
  const uint8_t* hi = cursors_[kEscapeChannel + 1];
  // Escapes that the blocks at hand hold are read without a check per byte.
  if (ends_[kEscapeChannel] - lo < count || ends_[kEscapeChannel + 1] - hi < count) {
    for (int k = 0; k < count; ++k) residuals[positions[k]] = ReadEscapedValue() + 1;
    return;
  }
  cursors_[kEscapeChannel] = lo + count;
  cursors_[kEscapeChannel + 1] = hi + count;
  for (int k = 0; k < count; ++k) {
    const uint32_t value = lo[k] | uint32_t{hi[k]} << 8;
    residuals[positions[k]] = (value == kLongEscape ? ReadLongEscape() : value) + 1;
  }
}

const uint8_t* FSEDecompressor::TakePresenceBytes(int count) {
  const int groups = (count + 7) / 8;
  const uint8_t* masks = cursors_[kPresenceChannel];
  if (groups == 0 || ends_[kPresenceChannel] - masks < groups ||
      (masks[groups - 1] >> (count - 8 * (groups - 1))) != 0) {
    return nullptr;
  }
  cursors_[kPresenceChannel] = masks + groups;
  return masks;
}

bool FSEDecompressor::DecodeResiduals(uint32_t* __restrict residuals, int count) {
  const bool flag = ReadByte(kFlagChannel) != 0;
  // Most rows find all their presence bytes in the block at hand; those are taken in one go,
  // and the rest reads group by group, failing where it always did.
  if (const uint8_t* masks = TakePresenceBytes(count)) {
    DecodePresentValues(residuals, count, masks);
    return flag;
  }
  uint16_t escaped[kMaxCodecRow];
  int escapes = 0;
  size_t context = 0;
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
    for (uint32_t bits = mask; bits != 0; bits &= bits - 1)
      ReadValueAt(start + __builtin_ctz(bits), &context, residuals, escaped, &escapes);
  }
  ReadEscapes(residuals, escaped, escapes);
  return flag;
}

void FSEDecompressor::DecodePresentValues(uint32_t* __restrict residuals, int count, const uint8_t* masks) {
  std::memset(residuals, 0, static_cast<size_t>(count) * sizeof(uint32_t));
  const int groups = (count + 7) / 8;
  // The loop over the values only notes where the escapes are: a branch on each value would
  // miss often in solved regret rows, where a third of the values are escaped, at random.
  uint16_t escaped[kMaxCodecRow];
  int escapes = 0;
  size_t context = 0;
  ForEachPresentValue(masks, groups, [&](int i) { ReadValueAt(i, &context, residuals, escaped, &escapes); });
  ReadEscapes(residuals, escaped, escapes);
}

// One decoder's share of a side-by-side read. The hot state of a value step travels by value
// (it stays in registers); row changes happen out of line.
class FseRowLane {
 public:
  struct Hot {
    size_t context;
    uint64_t bits;  // the present values of the word at hand not yet read
    int first;      // the position of the word's first value in the row
    int escapes;    // escaped values of the row so far
  };

  FseRowLane(FSEDecompressor& d, const FseUint16RowRead* rows, size_t count)
      : d_(d), row_(rows), end_(rows + count) {}

  Hot Begin() { return {0, 0, 0, 0}; }

  // Moves on to the next present value (finishing and starting rows on the way); a state with no
  // bits left means that every row is read.
  Hot Advance(Hot h) {
    for (;;) {
      g_ += 8;
      if (g_ < groups_) {
        h.bits = PresenceWord(masks_, g_, groups_);
        h.first = 8 * g_;
        if (h.bits != 0) return h;
        continue;
      }
      if (!NextRow(&h)) return h;
    }
  }

  // Reads the context byte of the lowest bit's value and notes an escape.
  inline void Step(Hot& h) {
    d_.ReadValueAt(h.first + __builtin_ctzll(h.bits), &h.context, residuals_, escaped_, &h.escapes);
    h.bits &= h.bits - 1;
  }

 private:
  // Finishes the row at hand and starts the next one whose presence bytes are all in the block
  // at hand and valid; a row without them is read alone, group by group.
  bool NextRow(Hot* h) {
    if (open_) {
      d_.ReadEscapes(residuals_, escaped_, h->escapes);
      RebuildRow(row_->out, residuals_, row_->reference, row_->count, flag_);
      ++row_;
      open_ = false;
    }
    for (; row_ != end_; ++row_) {
      const int count = row_->count;
      if (count < 1 || count > kMaxCodecRow) Fatal();
      if (const uint8_t* masks = d_.TakePresenceBytes(count)) {
        flag_ = d_.ReadByte(kFlagChannel) != 0;
        masks_ = masks;
        groups_ = (count + 7) / 8;
        g_ = -8;
        h->context = 0;
        h->bits = 0;
        h->escapes = 0;
        std::memset(residuals_, 0, static_cast<size_t>(count) * sizeof(uint32_t));
        open_ = true;
        return true;
      }
      d_.DecodeUint16(row_->out, row_->reference, count);
    }
    h->bits = 0;
    return false;
  }

  FSEDecompressor& d_;
  const FseUint16RowRead* row_;
  const FseUint16RowRead* end_;
  const uint8_t* masks_ = nullptr;
  int groups_ = 0;
  int g_ = 0;
  bool flag_ = false;
  bool open_ = false;
  uint32_t residuals_[kMaxCodecRow];
  uint16_t escaped_[kMaxCodecRow];
};

void FseDecodeUint16RowsSideBySide(DecompressorInterface* a, const FseUint16RowRead* rows_a, size_t count_a,
                                   DecompressorInterface* b, const FseUint16RowRead* rows_b, size_t count_b) {
  auto* fa = dynamic_cast<FSEDecompressor*>(a);
  auto* fb = dynamic_cast<FSEDecompressor*>(b);
  if (fa == nullptr || fb == nullptr || fa == fb) {
    for (size_t i = 0; i < count_a; ++i)
      DecompressUint16Row(a, rows_a[i].out, rows_a[i].reference, rows_a[i].count);
    for (size_t i = 0; i < count_b; ++i)
      DecompressUint16Row(b, rows_b[i].out, rows_b[i].reference, rows_b[i].count);
    return;
  }
  FseRowLane lane_a(*fa, rows_a, count_a);
  FseRowLane lane_b(*fb, rows_b, count_b);
  FseRowLane::Hot ha = lane_a.Advance(lane_a.Begin());
  FseRowLane::Hot hb = lane_b.Advance(lane_b.Begin());
  while (ha.bits != 0 && hb.bits != 0) {
    lane_a.Step(ha);
    lane_b.Step(hb);
    if (ha.bits == 0) ha = lane_a.Advance(ha);
    if (hb.bits == 0) hb = lane_b.Advance(hb);
  }
  for (; ha.bits != 0; ha = ha.bits != 0 ? ha : lane_a.Advance(ha)) lane_a.Step(ha);
  for (; hb.bits != 0; hb = hb.bits != 0 ? hb : lane_b.Advance(hb)) lane_b.Step(hb);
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
