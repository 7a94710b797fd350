#include "storage/block_codes.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <type_traits>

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

// One group of 8 values of any 16-bit code from 16 readable bytes, without a branch on the
// code: each code has its byte shuffle (-1 gives a zero byte), and only code 2 takes the
// 12-bit alignment.
inline const uint8_t* GetShortGroupWide(uint16_t* out, const uint8_t* in, int code) {
  alignas(16) static constexpr int8_t kShuffles[4][16] = {
      {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
      {0, -1, 1, -1, 2, -1, 3, -1, 4, -1, 5, -1, 6, -1, 7, -1},
      {0, 1, 1, 2, 3, 4, 4, 5, 6, 7, 7, 8, 9, 10, 10, 11},
      {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}};
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  const __m128i moved =
      _mm_shuffle_epi8(bytes, _mm_load_si128(reinterpret_cast<const __m128i*>(kShuffles[code])));
  // Code 2, even lanes: x * 16 drops the top 4 bits, >> 4 leaves the low 12; odd lanes: x >> 4.
  const __m128i twelve =
      _mm_srli_epi16(_mm_mullo_epi16(moved, _mm_setr_epi16(16, 1, 16, 1, 16, 1, 16, 1)), 4);
  const __m128i value = _mm_blendv_epi8(moved, twelve, _mm_set1_epi8(code == 2 ? -1 : 0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), value);
  return in + kShortPayload[code];
}

// The two block codes differ in a group's payload under its code and in the width a chunk's
// flag names; the walk over blocks, groups and chunks, with its bounds checks, is one.
// GetGroup reads one group whose payload the walk has found readable.
struct ShortCode {
  static constexpr const int32_t* kPayload = kShortPayload;
  static int32_t ChunkBytes(uint8_t flag) { return flag == 1 ? 1 : 2; }
  template <typename T>
  static const uint8_t* GetGroup(T* group, int code, const uint8_t* in, const uint8_t* end) {
    switch (code) {
      case 0:
        std::fill_n(group, kGroup, T{0});
        return in;
      case 1:
        return GetFields<1>(group, kGroup, in);
      case 2:
        if constexpr (std::is_same_v<T, uint16_t>) {
          // The wide load needs 16 readable bytes; near the end the fields go one by one.
          return end - in >= 16 ? GetShortGroupWide(group, in, /*code=*/2) : GetTwelveBit(group, in);
        } else {
          return GetTwelveBit(group, in);
        }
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

// The payload of one group of 8 values under its code (ShortGroupCode of their largest), as
// 16 stored bytes of which the payload's come first and the rest are zero. Code 2 first
// joins each pair a, b into a + 4096 b, the 24 bits of the pair's 12-bit fields.
inline uint8_t* PutShortGroupWide(uint8_t* out, const uint16_t* values, int code) {
  alignas(16) static constexpr int8_t kShuffles[4][16] = {
      {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
      {0, 2, 4, 6, 8, 10, 12, 14, -1, -1, -1, -1, -1, -1, -1, -1},
      {0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1},
      {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}};
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values));
  const __m128i pairs = _mm_madd_epi16(v, _mm_setr_epi16(1, 4096, 1, 4096, 1, 4096, 1, 4096));
  const __m128i chosen = _mm_blendv_epi8(v, pairs, _mm_set1_epi8(code == 2 ? -1 : 0));
  const __m128i payload =
      _mm_shuffle_epi8(chosen, _mm_load_si128(reinterpret_cast<const __m128i*>(kShuffles[code])));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), payload);
  return out + kShortPayload[code];
}

inline int ShortGroupCodeWide(const uint16_t* values) {
  __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values));
  m = _mm_max_epu16(m, _mm_srli_si128(m, 8));
  m = _mm_max_epu16(m, _mm_srli_si128(m, 4));
  m = _mm_max_epu16(m, _mm_srli_si128(m, 2));
  const uint32_t largest = static_cast<uint32_t>(_mm_cvtsi128_si32(m)) & 0xFFFF;
  return (largest != 0) + (largest > 255) + (largest > 4095);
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
  int32_t h = 0;
  for (; h + kBlock <= n; h += kBlock) {
    const int c0 = ShortGroupCodeWide(values + h);
    const int c1 = ShortGroupCodeWide(values + h + kGroup);
    const int c2 = ShortGroupCodeWide(values + h + 2 * kGroup);
    const int c3 = ShortGroupCodeWide(values + h + 3 * kGroup);
    *out++ = static_cast<uint8_t>(c0 | (c1 << 2) | (c2 << 4) | (c3 << 6));
    out = PutShortGroupWide(out, values + h, c0);
    out = PutShortGroupWide(out, values + h + kGroup, c1);
    out = PutShortGroupWide(out, values + h + 2 * kGroup, c2);
    out = PutShortGroupWide(out, values + h + 3 * kGroup, c3);
  }
  // The chunks overwrite the zeros that the last wide store left past the blocks.
  return EncodeShortBlocksScalar(out, values + h, n - h);
}

const uint8_t* DecodeShortBlocks(uint16_t* out, int32_t n, const uint8_t* in, const uint8_t* end) {
  // Whole blocks while 16 bytes can be read at each of their groups (a block takes at most 65
  // bytes, its last group starts at most 49 bytes in), the rest through the general decoder.
  int32_t h = 0;
  for (; h + kBlock <= n && end - in >= 65; h += kBlock) {
    const uint32_t control = *in++;
    in = GetShortGroupWide(out + h, in, control & 3);
    in = GetShortGroupWide(out + h + kGroup, in, (control >> 2) & 3);
    in = GetShortGroupWide(out + h + 2 * kGroup, in, (control >> 4) & 3);
    in = GetShortGroupWide(out + h + 3 * kGroup, in, control >> 6);
  }
  return DecodeBlocksAs<ShortCode>(out + h, n - h, in, end);
}

const uint8_t* DecodeShortBlocksScalar(uint16_t* out, int32_t n, const uint8_t* in, const uint8_t* end) {
  return DecodeBlocksAs<ShortCode>(out, n, in, end);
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
