#include "storage/block_codes.h"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "storage/kernel_isa.h"

namespace {

constexpr int32_t kBlock = 32;
constexpr int32_t kGroup = 8;

// Payload bytes of a group code, by width.
constexpr int32_t kShortPayload[4] = {0, 8, 12, 16};
constexpr int32_t kIntPayload[4] = {0, 8, 16, 32};
// Bytes per value of a 32-bit group code.
constexpr int32_t kIntFieldBytes[4] = {0, 1, 2, 4};

template <typename T>
T LargestOf(const T* values, int32_t n) {
  T m = 0;
  for (int32_t i = 0; i < n; ++i) m = values[i] > m ? values[i] : m;
  return m;
}

int ShortGroupCode(uint16_t m) { return m == 0 ? 0 : m <= 255 ? 1 : m <= 4095 ? 2 : 3; }
int IntGroupCode(int32_t m) { return m <= 0 ? 0 : m <= 255 ? 1 : m <= 65535 ? 2 : 3; }

// Little-endian fields of Bytes (1, 2 or 4) bytes from the low bytes of each value. The
// width is a template argument so that the loops over a group of 8 become a few vector moves.
template <int Bytes, typename T>
uint8_t* PutFields(uint8_t* out, const T* values, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    const uint32_t v = static_cast<uint32_t>(values[i]);
    std::memcpy(out + i * Bytes, &v, Bytes);
  }
  return out + n * Bytes;
}

template <int Bytes, typename T>
const uint8_t* GetFields(T* out, int32_t n, const uint8_t* in) {
  for (int32_t i = 0; i < n; ++i) {
    uint32_t v = 0;
    std::memcpy(&v, in + i * Bytes, Bytes);
    out[i] = static_cast<T>(v);
  }
  return in + n * Bytes;
}

// A chunk or group of n values of a width chosen at run time.
template <typename T>
uint8_t* PutFieldsOfWidth(uint8_t* out, const T* values, int32_t n, int32_t bytes) {
  return bytes == 1   ? PutFields<1>(out, values, n)
         : bytes == 2 ? PutFields<2>(out, values, n)
                      : PutFields<4>(out, values, n);
}

template <typename T>
const uint8_t* GetFieldsOfWidth(T* out, int32_t n, const uint8_t* in, int32_t bytes) {
  return bytes == 1   ? GetFields<1>(out, n, in)
         : bytes == 2 ? GetFields<2>(out, n, in)
                      : GetFields<4>(out, n, in);
}

// Eight 12-bit fields: each pair of values fills three bytes.
uint8_t* PutTwelveBit(uint8_t* out, const uint16_t* v) {
  for (int32_t i = 0; i < kGroup; i += 2) {
    out[0] = static_cast<uint8_t>(v[i]);
    out[1] = static_cast<uint8_t>((v[i] >> 8) | (v[i + 1] << 4));
    out[2] = static_cast<uint8_t>(v[i + 1] >> 4);
    out += 3;
  }
  return out;
}

template <typename T>
const uint8_t* GetTwelveBit(T* out, const uint8_t* in) {
  for (int32_t i = 0; i < kGroup; i += 2) {
    out[i] = static_cast<T>(in[0] | ((in[1] & 0x0F) << 8));
    out[i + 1] = static_cast<T>((in[1] >> 4) | (in[2] << 4));
    in += 3;
  }
  return in;
}

// The two block codes differ in a group's payload under its code and in the width a chunk's
// flag names; the walk over blocks, groups and chunks, with its bounds checks, is one.
// GetGroup reads one group whose payload the walk has found readable.
struct ShortCode {
  static constexpr const int32_t* kPayload = kShortPayload;
  static int32_t ChunkBytes(uint8_t flag) { return flag == 1 ? 1 : 2; }
  template <typename T>
  static const uint8_t* GetGroup(T* group, int code, const uint8_t* in, const uint8_t* /*end*/) {
    switch (code) {
      case 0:
        std::fill_n(group, kGroup, T{0});
        return in;
      case 1:
        return GetFields<1>(group, kGroup, in);
      case 2:
        return GetTwelveBit(group, in);
      default:
        return GetFields<2>(group, kGroup, in);
    }
  }
};

struct IntCode {
  static constexpr const int32_t* kPayload = kIntPayload;
  static int32_t ChunkBytes(uint8_t flag) { return flag >= 2 ? 4 : flag == 1 ? 2 : 1; }
  static const uint8_t* GetGroup(int32_t* group, int code, const uint8_t* in, const uint8_t* /*end*/) {
    if (code == 0) {
      std::fill_n(group, kGroup, 0);
    } else {
      in = GetFieldsOfWidth(group, kGroup, in, kIntFieldBytes[code]);
    }
    return in;
  }
};

template <typename Code, typename T>
const uint8_t* DecodeBlocksAs(T* out, int32_t n, const uint8_t* in, const uint8_t* end) {
  int32_t h = 0;
  for (; h + kBlock <= n; h += kBlock) {
    if (end - in < 1) return nullptr;
    const uint8_t control = *in++;
    for (int32_t g = 0; g < 4; ++g) {
      const int code = (control >> (2 * g)) & 3;
      T* group = out + h + g * kGroup;
      if (end - in < Code::kPayload[code]) return nullptr;
      in = Code::GetGroup(group, code, in, end);
    }
  }
  for (; h < n; h += kGroup) {
    const int32_t k = n - h < kGroup ? n - h : kGroup;
    if (end - in < 1) return nullptr;
    const int32_t bytes = Code::ChunkBytes(*in++);
    if (end - in < k * bytes) return nullptr;
    in = GetFieldsOfWidth(out + h, k, in, bytes);
  }
  return in;
}

// The place of each group's payload in a whole 16-bit block, by control byte: where groups
// 1-3 start after the control byte (group 0 starts at once) and the block's length with it.
struct ShortBlockLayout {
  uint8_t start[4];
  uint8_t length;
};

constexpr std::array<ShortBlockLayout, 256> MakeShortBlockLayouts() {
  std::array<ShortBlockLayout, 256> layouts{};
  for (int control = 0; control < 256; ++control) {
    int offset = 0;
    for (int g = 0; g < 4; ++g) {
      layouts[control].start[g] = static_cast<uint8_t>(offset);
      offset += kShortPayload[(control >> (2 * g)) & 3];
    }
    layouts[control].length = static_cast<uint8_t>(1 + offset);
  }
  return layouts;
}
constexpr std::array<ShortBlockLayout, 256> kShortBlockLayouts = MakeShortBlockLayouts();

// Byte shuffles between a group's 8 values and its payload (-1 gives a zero byte), by code.
// Decoding code 2 moves the bytes of each 12-bit field into its lane; encoding it takes the
// three low bytes of each pair joined as a + 4096 b.
constexpr int8_t kGetShuffles[4][16] = {{-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
                                        {0, -1, 1, -1, 2, -1, 3, -1, 4, -1, 5, -1, 6, -1, 7, -1},
                                        {0, 1, 1, 2, 3, 4, 4, 5, 6, 7, 7, 8, 9, 10, 10, 11},
                                        {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}};
constexpr int8_t kPutShuffles[4][16] = {{-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
                                        {0, 2, 4, 6, 8, 10, 12, 14, -1, -1, -1, -1, -1, -1, -1, -1},
                                        {0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1},
                                        {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}};

// The shuffles and the code-2 lane mask of two neighbouring groups, one per 128-bit half, by
// their two codes (first group's code in bits 0-1).
struct PairTables {
  alignas(32) int8_t get[16][32];
  alignas(32) int8_t put[16][32];
  alignas(32) int8_t twelve[16][32];
};

constexpr PairTables MakePairTables() {
  PairTables t{};
  for (int pair = 0; pair < 16; ++pair) {
    for (int half = 0; half < 2; ++half) {
      const int code = (pair >> (2 * half)) & 3;
      for (int i = 0; i < 16; ++i) {
        t.get[pair][16 * half + i] = kGetShuffles[code][i];
        t.put[pair][16 * half + i] = kPutShuffles[code][i];
        t.twelve[pair][16 * half + i] = code == 2 ? -1 : 0;
      }
    }
  }
  return t;
}
constexpr PairTables kPairTables = MakePairTables();

CORVANE_TARGET_AVX2 inline __m256i LoadPairTable(const int8_t (&table)[16][32], uint32_t pair) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(table[pair]));
}

// 16 values of two groups from 16 readable bytes at each of their payloads.
CORVANE_TARGET_AVX2 inline void GetGroupPair(uint16_t* out, const uint8_t* first, const uint8_t* second,
                                             uint32_t pair) {
  const __m256i bytes = _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(first))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(second)), 1);
  const __m256i moved = _mm256_shuffle_epi8(bytes, LoadPairTable(kPairTables.get, pair));
  // Code 2, even lanes: x * 16 drops the top 4 bits, >> 4 leaves the low 12; odd lanes: x >> 4.
  const __m256i twelve = _mm256_srli_epi16(_mm256_mullo_epi16(moved, _mm256_set1_epi32(0x00010010)), 4);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                      _mm256_blendv_epi8(moved, twelve, LoadPairTable(kPairTables.twelve, pair)));
}

// The payloads of two groups of 8 values as 16 stored bytes each, payload first, zeros after.
CORVANE_TARGET_AVX2 inline void PutGroupPair(uint8_t* first, uint8_t* second, const uint16_t* values,
                                             uint32_t pair) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values));
  const __m256i joined = _mm256_madd_epi16(v, _mm256_set1_epi32(0x10000001));
  const __m256i chosen = _mm256_blendv_epi8(v, joined, LoadPairTable(kPairTables.twelve, pair));
  const __m256i payload = _mm256_shuffle_epi8(chosen, LoadPairTable(kPairTables.put, pair));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(first), _mm256_castsi256_si128(payload));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(second), _mm256_extracti128_si256(payload, 1));
}

// The control byte of 32 values: each group's code from the OR of its values, which passes 0,
// 255 and 4095 exactly when their largest does.
CORVANE_TARGET_AVX2 inline uint32_t ShortBlockControl(const uint16_t* values) {
  const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values));
  const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + 2 * kGroup));
  // Groups 0 and 1 are the halves of a, 2 and 3 those of b; the ORs end in word 0 (a's group)
  // and word 4 (b's group) of each half.
  __m256i x = _mm256_or_si256(_mm256_unpacklo_epi64(a, b), _mm256_unpackhi_epi64(a, b));
  x = _mm256_or_si256(x, _mm256_srli_epi64(x, 32));
  x = _mm256_or_si256(x, _mm256_srli_epi64(x, 16));
  // 3 less one for each threshold (above 0, 255, 4095) not passed.
  const __m256i zero = _mm256_setzero_si256();
  const __m256i below = _mm256_add_epi16(
      _mm256_cmpeq_epi16(x, zero), _mm256_add_epi16(_mm256_cmpeq_epi16(_mm256_srli_epi16(x, 8), zero),
                                                    _mm256_cmpeq_epi16(_mm256_srli_epi16(x, 12), zero)));
  const __m256i code = _mm256_add_epi16(_mm256_set1_epi16(3), below);
  // The high half's codes (groups 1, 3) move to byte 1 beside the low half's (groups 0, 2).
  const __m128i both =
      _mm_or_si128(_mm256_castsi256_si128(code), _mm_slli_epi64(_mm256_extracti128_si256(code, 1), 8));
  const uint32_t first = static_cast<uint32_t>(_mm_cvtsi128_si32(both));      // groups 0, 1
  const uint32_t second = static_cast<uint32_t>(_mm_extract_epi16(both, 4));  // groups 2, 3
  return (first & 3) | ((first >> 6) & 0x0C) | ((second & 3) << 4) | ((second >> 2) & 0xC0);
}

}  // namespace

uint8_t* EncodeShortBlocksScalar(uint8_t* out, const uint16_t* values, int32_t n) {
  int32_t h = 0;
  for (; h + kBlock <= n; h += kBlock) {
    uint8_t* control = out++;
    *control = 0;
    for (int32_t g = 0; g < 4; ++g) {
      const uint16_t* group = values + h + g * kGroup;
      const int code = ShortGroupCode(LargestOf(group, kGroup));
      *control |= static_cast<uint8_t>(code << (2 * g));
      if (code == 1) out = PutFields<1>(out, group, kGroup);
      if (code == 2) out = PutTwelveBit(out, group);
      if (code == 3) out = PutFields<2>(out, group, kGroup);
    }
  }
  for (; h < n; h += kGroup) {
    const int32_t k = n - h < kGroup ? n - h : kGroup;
    const bool narrow = LargestOf(values + h, k) <= 255;
    *out++ = narrow ? 1 : 3;
    out = PutFieldsOfWidth(out, values + h, k, narrow ? 1 : 2);
  }
  return out;
}

uint8_t* EncodeShortBlocks(uint8_t* out, const uint16_t* values, int32_t n) {
  if (UseAvx2Kernels()) return EncodeShortBlocksAvx2(out, values, n);
  return EncodeShortBlocksScalar(out, values, n);
}

const uint8_t* DecodeShortBlocks(uint16_t* out, int32_t n, const uint8_t* in, const uint8_t* end) {
  if (UseAvx2Kernels()) return DecodeShortBlocksAvx2(out, n, in, end);
  return DecodeShortBlocksScalar(out, n, in, end);
}

const uint8_t* DecodeShortBlocksScalar(uint16_t* out, int32_t n, const uint8_t* in, const uint8_t* end) {
  return DecodeBlocksAs<ShortCode>(out, n, in, end);
}

CORVANE_TARGET_AVX2 uint8_t* EncodeShortBlocksAvx2(uint8_t* out, const uint16_t* values, int32_t n) {
  int32_t h = 0;
  for (; h + kBlock <= n; h += kBlock) {
    const uint32_t control = ShortBlockControl(values + h);
    const ShortBlockLayout& layout = kShortBlockLayouts[control];
    uint8_t* payload = out + 1;
    *out = static_cast<uint8_t>(control);
    // In group order: each store's zeros past its payload are overwritten by the next group.
    PutGroupPair(payload, payload + layout.start[1], values + h, control & 15);
    PutGroupPair(payload + layout.start[2], payload + layout.start[3], values + h + 2 * kGroup, control >> 4);
    out += layout.length;
  }
  // Whole chunks: a chunk's room (17 bytes) takes the 16-byte store of its values, and the
  // next chunk overwrites the zeros that a narrow one leaves.
  for (; h + kGroup <= n; h += kGroup) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + h));
    const bool narrow = _mm_testz_si128(v, _mm_set1_epi16(static_cast<int16_t>(0xFF00))) != 0;
    const __m128i bytes = _mm_packus_epi16(v, _mm_setzero_si128());
    *out = narrow ? 1 : 3;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 1), narrow ? bytes : v);
    out += narrow ? 1 + kGroup : 1 + 2 * kGroup;
  }
  return EncodeShortBlocksScalar(out, values + h, n - h);
}

CORVANE_TARGET_AVX2 const uint8_t* DecodeShortBlocksAvx2(uint16_t* out, int32_t n, const uint8_t* in,
                                                         const uint8_t* end) {
  // Whole blocks while 16 bytes can be read at each of their groups (a block takes at most 65
  // bytes, its last group starts at most 49 bytes in), the rest through the general decoder.
  int32_t h = 0;
  for (; h + kBlock <= n && end - in >= 65; h += kBlock) {
    // The stream is cold when a group opens: ask for its bytes a few blocks ahead.
    _mm_prefetch(reinterpret_cast<const char*>(in) + 512, _MM_HINT_T0);
    const uint32_t control = *in;
    const ShortBlockLayout& layout = kShortBlockLayouts[control];
    const uint8_t* payload = in + 1;
    GetGroupPair(out + h, payload, payload + layout.start[1], control & 15);
    GetGroupPair(out + h + 2 * kGroup, payload + layout.start[2], payload + layout.start[3], control >> 4);
    in += layout.length;
  }
  // Whole chunks after the last block, while 16 bytes can be read after the flag.
  for (; h + kBlock > n && h + kGroup <= n && end - in >= 17; h += kGroup) {
    const bool narrow = *in == 1;
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + h), narrow ? _mm_cvtepu8_epi16(bytes) : bytes);
    in += narrow ? 1 + kGroup : 1 + 2 * kGroup;
  }
  return DecodeBlocksAs<ShortCode>(out + h, n - h, in, end);
}

const uint8_t* DecodeShortBlocksToInt(int32_t* out, int32_t n, const uint8_t* in, const uint8_t* end) {
  return DecodeBlocksAs<ShortCode>(out, n, in, end);
}

uint8_t* EncodeIntBlocks(uint8_t* out, const int32_t* values, int32_t n) {
  int32_t h = 0;
  for (; h + kBlock <= n; h += kBlock) {
    uint8_t* control = out++;
    *control = 0;
    for (int32_t g = 0; g < 4; ++g) {
      const int32_t* group = values + h + g * kGroup;
      const int code = IntGroupCode(LargestOf(group, kGroup));
      *control |= static_cast<uint8_t>(code << (2 * g));
      if (code != 0) out = PutFieldsOfWidth(out, group, kGroup, kIntFieldBytes[code]);
    }
  }
  for (; h < n; h += kGroup) {
    const int32_t k = n - h < kGroup ? n - h : kGroup;
    uint8_t flag = 0;
    for (int32_t i = 0; i < k; ++i) flag |= values[h + i] > 65535 ? 2 : values[h + i] > 255 ? 1 : 0;
    *out++ = flag;
    out = PutFieldsOfWidth(out, values + h, k, flag >= 2 ? 4 : flag == 1 ? 2 : 1);
  }
  return out;
}

const uint8_t* DecodeIntBlocks(int32_t* out, int32_t n, const uint8_t* in, const uint8_t* end) {
  return DecodeBlocksAs<IntCode>(out, n, in, end);
}
