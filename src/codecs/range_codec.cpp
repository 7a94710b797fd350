/*
 * Codes residual rows with an adaptive binary range coder. Each row codes a flag bit, then for
 * each group of 16 a bit telling whether any value is non-zero. For each value of such a group it
 * codes a presence bit, and each present value as a walk down a 1024-bucket tree shaped by a
 * 256-count histogram, with bit trees for escapes above 1023. The compressor writes a magic tag
 * and the histogram first, so the decompressor can check the tag and rebuild the same tree. Both
 * sides update a RangeCoderModel in the same order. Row contexts reset with each row, but
 * probabilities carry over from row to row.
 */
#include "codecs/range_codec.h"

#include <algorithm>
#include <cstring>

#include "codecs/row_transform.h"

namespace {

constexpr char kMagic[4] = {'C', 'm', 'p', 'r'};
// 256 histogram counts of 8 bytes each.
constexpr int kHistogramBytes = 256 * 8;
// Probabilities are the chance of a 0 bit in units of 1/2048, so 1024 starts every context at one
// half.
constexpr uint16_t kInitialProbability = 1024;
constexpr int kProbabilityBits = 11;
constexpr int kAdaptShift = 4;
// Range is renormalized a byte at a time once it drops below 2^24, which keeps at least 24 bits of
// precision for the 11-bit probability multiply.
constexpr uint32_t kTopValue = 1u << 24;
constexpr int kEscapeBucket = 1023;
constexpr int kEscapeLowBits = 17;
constexpr int kEscapeHighBits = 16;
constexpr int kGroupSize = 16;

}  // namespace

// Heap-allocated because the value contexts alone take 2*1024*1024 uint16 entries, which is 4 MiB.
struct RangeCoderModel {
  uint16_t flag;
  uint16_t group[2][4096];
  uint16_t presence[2][65536];
  uint16_t value[2][1024][1024];  // [flag][previous bucket][tree node]
  uint16_t escape_low[1 << kEscapeLowBits];
  uint16_t escape_high[1 << kEscapeHighBits];
  OptimalTreeNode tree[kOptimalTreeNodes];
  // Per-row state.
  uint32_t group_history;
  uint32_t presence_history;
  int previous_bucket;

  RangeCoderModel() {
    flag = kInitialProbability;
    std::fill(&group[0][0], &group[0][0] + sizeof group / 2, kInitialProbability);
    std::fill(&presence[0][0], &presence[0][0] + sizeof presence / 2, kInitialProbability);
    std::fill(&value[0][0][0], &value[0][0][0] + sizeof value / 2, kInitialProbability);
    std::fill(escape_low, escape_low + (1 << kEscapeLowBits), kInitialProbability);
    std::fill(escape_high, escape_high + (1 << kEscapeHighBits), kInitialProbability);
    StartRow();
  }
  void StartRow() {
    group_history = 0;
    presence_history = 0;
    // Each row's first value is coded in the context of bucket 1022, since there is no previous
    // value.
    previous_bucket = 1022;
  }
};

// Builds the subtree over buckets [lo, hi) in preorder: a node's left subtree starts right after
// it, and its right subtree index is stored with its split. The loop runs down the right spine.
// Only buckets below `limit` split by histogram weight; the rest split at the midpoint. Example:
// histogram {6,1,1,0} over [0,4) with total 8 gives splits 1, 2 and then 3, which is three nodes
// for four buckets.
void CreateOptimalTree(OptimalTreeNode* nodes, int* counter, const uint64_t* histogram, uint64_t total,
                       int lo, int hi, int limit) {
  while (hi - lo > 2) {
    int split;
    uint64_t sum = 0;
    if (total > 0 && lo < limit) {
      // Take values until half the weight is reached, at least one, leaving at least one.
      const uint64_t target = (total + 1) >> 1;
      // With stop at most limit - 1 = 254, histogram reads stay inside the 256 counts, and at
      // least one bucket is left for the right side.
      const int stop = std::min(limit, hi - 1);
      split = lo;
      do {
        sum += histogram[split++];
      } while (sum < target && split < stop);
    } else {
      split = lo + (hi - lo) / 2;
    }
    const int k = (*counter)++;
    CreateOptimalTree(nodes, counter, histogram, sum, lo, split, limit);
    // Written after the left recursion, because only then is the index of the right subtree known.
    nodes[k] = {static_cast<int16_t>(*counter), static_cast<int16_t>(split)};
    lo = split;
    total -= sum;
  }
  // A two-bucket range needs one node; its right index is never followed, since either branch ends
  // the walk.
  if (hi - lo == 2) nodes[(*counter)++] = {0, static_cast<int16_t>(lo + 1)};
}

namespace {

// Walks the value tree from the root down to one of the 1024 buckets and returns it;
// `branch(node, split)` takes the branch at each node (true = the buckets from split up).
template <typename Branch>
int WalkValueTree(const OptimalTreeNode* tree, Branch branch) {
  int node = 0, lo = 0, hi = 1024;
  while (hi - lo > 1) {
    const int split = tree[node].split;
    if (branch(node, split)) {
      lo = split;
      node = tree[node].right;
    } else {
      hi = split;
      node += 1;
    }
  }
  return lo;
}

}  // namespace

// The root split is the first t where the counts below t reach half the total. It defaults to 255
// if they never do, and to 512 for an all-zero histogram. Both subtrees are then built with
// histogram splitting stopped at bucket 255.
void BuildValueTree(OptimalTreeNode* nodes, const uint64_t* histogram) {
  uint64_t sum = 0;
  for (int s = 0; s < 256; ++s) sum += histogram[s];
  int root_split = 512;
  uint64_t left = 0;
  if (sum >= 1) {
    const uint64_t half = (sum + 1) >> 1;
    root_split = 255;
    uint64_t running = 0;
    for (int t = 1; t <= 255; ++t) {
      running += histogram[t - 1];
      if (running >= half) {
        root_split = t;
        break;
      }
    }
    for (int s = 0; s < root_split; ++s) left += histogram[s];
  }
  int counter = 1;
  CreateOptimalTree(nodes, &counter, histogram, left, 0, root_split, 255);
  nodes[0] = {static_cast<int16_t>(counter), static_cast<int16_t>(root_split)};
  CreateOptimalTree(nodes, &counter, histogram, sum - left, root_split, 1024, 255);
  // The encoder and decoder rely on a full tree with exactly kOptimalTreeNodes nodes, so that node
  // indices stay inside each context's 1024 entries.
  if (counter != kOptimalTreeNodes) throw InternalFailure("CreateOptimalTree fail");
}

Compressor::Compressor(const CodecWriterRecord& record, const uint64_t* histogram, uint64_t* value_counts)
    : record_(record), model_(std::make_unique<RangeCoderModel>()), value_counts_(value_counts) {
  record_.Write(0, reinterpret_cast<const uint8_t*>(kMagic), sizeof kMagic);
  static const uint64_t kNoHistogram[256] = {};
  if (histogram == nullptr) histogram = kNoHistogram;
  BuildValueTree(model_->tree, histogram);
  uint8_t bytes[kHistogramBytes];
  // Counts are copied as host bytes; the decompressor reads them back the same way.
  memcpy(bytes, histogram, sizeof bytes);  // little-endian counts
  record_.Write(0, bytes, sizeof bytes);
  // value_counts_ gets one count per coded value: index v-1, clamped to 255.
  if (value_counts_ != nullptr) std::fill(value_counts_, value_counts_ + 256, uint64_t{0});
}

Compressor::~Compressor() {
  // Pushes out the cached byte and all four bytes of low_, which together are the five bytes the
  // decompressor reads at start.
  for (int i = 0; i < 5; ++i) ShiftLow();
}

// Holds back the top byte of low_ as cache_, and pending_ counts it plus any 0xFF bytes after it,
// because a later carry may still increment them. Once the top byte is not 0xFF, or a carry shows
// in bit 32, they are written: cache+carry, then 0xFF or 0x00 bytes.
void Compressor::ShiftLow() {
  if (static_cast<uint32_t>(low_) < 0xFF000000u || (low_ >> 32) != 0) {
    const uint8_t carry = static_cast<uint8_t>(low_ >> 32);
    uint8_t byte = static_cast<uint8_t>(cache_ + carry);
    record_.Write(0, &byte, 1);
    byte = static_cast<uint8_t>(0xFF + carry);
    for (; pending_ > 1; --pending_) record_.Write(0, &byte, 1);
    pending_ = 0;
    cache_ = static_cast<uint8_t>(low_ >> 24);
  }
  ++pending_;
  low_ = static_cast<uint32_t>(static_cast<uint32_t>(low_) << 8);
}

void Compressor::EncodeBit(uint16_t* probability, uint32_t bit) {
  // The lower `bound` of the range stands for a 0 bit. Adaptation moves p by a 16th of the gap:
  // from 1024, a 0 gives 1088 and a 1 gives 960.
  const uint32_t bound = (range_ >> kProbabilityBits) * *probability;
  if (bit == 0) {
    range_ = bound;
    *probability = static_cast<uint16_t>(*probability + ((2048 - *probability) >> kAdaptShift));
  } else {
    low_ += bound;
    range_ -= bound;
    *probability = static_cast<uint16_t>(*probability - (*probability >> kAdaptShift));
  }
  if (range_ < kTopValue) {
    range_ <<= 8;
    ShiftLow();
  }
}

// Codes `bits` bits most significant first; the context index m is the bit prefix with a leading
// 1, so it uses entries 1 to 2^bits - 1.
void Compressor::EncodeBitTree(uint16_t* probabilities, int bits, uint32_t value) {
  uint32_t m = 1;
  for (int i = bits - 1; i >= 0; --i) {
    const uint32_t bit = (value >> i) & 1;
    EncodeBit(&probabilities[m], bit);
    m = 2 * m + bit;
  }
}

void Compressor::EncodeValue(uint32_t v, int flag) {
  RangeCoderModel& m = *model_;
  if (value_counts_ != nullptr) value_counts_[std::min<uint32_t>(v - 1, 255)] += 1;
  // Values 1 to 1023 map to buckets 0 to 1022, and larger ones go to the escape bucket. Callers
  // only pass non-zero values.
  const int g = v <= 1023 ? static_cast<int>(v - 1) : kEscapeBucket;
  uint16_t* probabilities = m.value[flag][m.previous_bucket];
  WalkValueTree(m.tree, [&](int node, int split) {
    const uint32_t bit = g >= split;
    EncodeBit(&probabilities[node], bit);
    return bit != 0;
  });
  m.previous_bucket = g;
  if (g != kEscapeBucket) return;
  // Example: v = 1030 gives l = 6, a 17-bit code with its top bit clear. v = 1024 + 70000 gives l
  // = 0x11170, so it codes 0x1170 + 65536 and then a high part of 1.
  const uint32_t l = v - 1024;
  if (l <= 0xFFFF) {
    EncodeBitTree(m.escape_low, kEscapeLowBits, l);
  } else {
    EncodeBitTree(m.escape_low, kEscapeLowBits, (l & 0xFFFF) + 65536);
    EncodeBitTree(m.escape_high, kEscapeHighBits, l >> 16);
  }
}

namespace {

// Calls `code(start, length)` for each group of a row: one group below 16 values, else groups
// of 16 and a last group of the rest.
template <typename Code>
void ForEachGroup(int count, Code code) {
  // For count 0 this still codes one empty group, and the decoder mirrors it. From 1 to 15 it
  // matches the loop below; 35 gives groups (0,16), (16,16) and (32,3).
  if (count < kGroupSize) {
    code(0, count);
    return;
  }
  int start = 0;
  for (; count - start >= kGroupSize; start += kGroupSize) code(start, kGroupSize);
  if (start < count) code(start, count - start);
}

}  // namespace

void Compressor::Compress(const uint32_t* residuals, int count, bool reference_flag) {
  RangeCoderModel& m = *model_;
  // Row contexts reset before the flag, so each row's coding depends only on the shared
  // probabilities and the row itself.
  m.StartRow();
  const int f = reference_flag ? 1 : 0;
  EncodeBit(&m.flag, static_cast<uint32_t>(f));
  ForEachGroup(count, [&](int start, int length) {
    uint32_t any = 0;
    for (int j = 0; j < length; ++j) any |= residuals[start + j];
    const uint32_t group_bit = any != 0;
    EncodeBit(&m.group[f][m.group_history], group_bit);
    // Group context is the last 12 group bits of this row.
    m.group_history = (m.group_history * 2 + group_bit) & 4095;
    if (!group_bit) return;
    for (int j = 0; j < length; ++j) {
      const uint32_t v = residuals[start + j];
      const uint32_t present = v != 0;
      EncodeBit(&m.presence[f][m.presence_history], present);
      // Presence history only advances inside non-empty groups, which is exactly where the decoder
      // reads presence bits.
      m.presence_history = (m.presence_history * 2 + present) & 0xFFFF;
      if (present) EncodeValue(v, f);
    }
  });
}

Decompressor::Decompressor(const CodecReaderRecord& record)
    : record_(record), model_(std::make_unique<RangeCoderModel>()) {
  uint8_t magic[4];
  record_.Read(0, magic, sizeof magic);
  if (memcmp(magic, kMagic, sizeof magic) != 0) throw CodecError("compressor wrong id");
  uint64_t histogram[256];
  record_.Read(0, reinterpret_cast<uint8_t*>(histogram), kHistogramBytes);
  BuildValueTree(model_->tree, histogram);
  // Five bytes prime the 32-bit code_ to match the compressor's five flushed bytes; the first one
  // is shifted out of code_.
  for (int i = 0; i < 5; ++i) {
    uint8_t byte;
    record_.Read(0, &byte, 1);
    code_ = (code_ << 8) | byte;
  }
}

Decompressor::~Decompressor() = default;

// Mirrors EncodeBit step for step: same bound, same adaptation and same renormalization point,
// reading a byte wherever the encoder shifted one out.
uint32_t Decompressor::DecodeBit(uint16_t* probability) {
  const uint32_t bound = (range_ >> kProbabilityBits) * *probability;
  uint32_t bit;
  if (code_ < bound) {
    range_ = bound;
    *probability = static_cast<uint16_t>(*probability + ((2048 - *probability) >> kAdaptShift));
    bit = 0;
  } else {
    code_ -= bound;
    range_ -= bound;
    *probability = static_cast<uint16_t>(*probability - (*probability >> kAdaptShift));
    bit = 1;
  }
  if (range_ < kTopValue) {
    range_ <<= 8;
    uint8_t byte;
    record_.Read(0, &byte, 1);
    code_ = (code_ << 8) | byte;
  }
  return bit;
}

uint32_t Decompressor::DecodeBitTree(uint16_t* probabilities, int bits) {
  uint32_t m = 1;
  for (int i = 0; i < bits; ++i) m = 2 * m + DecodeBit(&probabilities[m]);
  // Removes the leading 1 bit, so a 17-bit escape yields 0 to 131071.
  return m - (1u << bits);
}

uint32_t Decompressor::DecodeValue(int flag) {
  RangeCoderModel& m = *model_;
  uint16_t* probabilities = m.value[flag][m.previous_bucket];
  const int lo = WalkValueTree(m.tree, [&](int node, int) { return DecodeBit(&probabilities[node]) != 0; });
  m.previous_bucket = lo;
  if (lo != kEscapeBucket) return static_cast<uint32_t>(lo) + 1;
  uint32_t l = DecodeBitTree(m.escape_low, kEscapeLowBits);
  // A top bit set in the 17-bit code means a 16-bit high part follows.
  if (l >= 65536) l = (l - 65536) + (DecodeBitTree(m.escape_high, kEscapeHighBits) << 16);
  return l + 1024;
}

bool Decompressor::DecodeResiduals(uint32_t* residuals, int count) {
  RangeCoderModel& m = *model_;
  m.StartRow();
  const int f = static_cast<int>(DecodeBit(&m.flag));
  // Values of empty groups are stored as 0 without reading any bits.
  ForEachGroup(count, [&](int start, int length) {
    const uint32_t group_bit = DecodeBit(&m.group[f][m.group_history]);
    m.group_history = (m.group_history * 2 + group_bit) & 4095;
    for (int j = 0; j < length; ++j) {
      uint32_t v = 0;
      if (group_bit) {
        const uint32_t present = DecodeBit(&m.presence[f][m.presence_history]);
        m.presence_history = (m.presence_history * 2 + present) & 0xFFFF;
        if (present) v = DecodeValue(f);
      }
      residuals[start + j] = v;
    }
  });
  return f != 0;
}

bool Decompressor::DecodeInt32(int32_t* out, const int32_t* reference, int count) {
  return DecodeAndRebuildRow(out, reference, count,
                             [this](uint32_t* v, int n) { return DecodeResiduals(v, n); });
}

bool Decompressor::DecodeUint16(uint16_t* out, const uint16_t* reference, int count) {
  return DecodeAndRebuildRow(out, reference, count,
                             [this](uint32_t* v, int n) { return DecodeResiduals(v, n); });
}

// Ownership of the new object passes to the caller.
CompressorInterface* CreateRangeCoderCompressor(const CodecWriterRecord& record, const uint64_t* histogram,
                                                uint64_t* value_counts) {
  return new Compressor(record, histogram, value_counts);
}

DecompressorInterface* CreateRangeCoderDecompressor(const CodecReaderRecord& record) {
  return new Decompressor(record);
}
