// Shared pieces of the storage kernel tests: the instruction sets to run, the row lengths
// that reach every vector width and tail, and rows placed to catch alignment assumptions and
// reads past the end.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "storage/kernel_isa.h"

// Every length from 0 to 40 reaches each vector width and tail; 1081 and 1326 are the largest
// river and flop blocks.
inline std::vector<int32_t> KernelTestLengths() {
  std::vector<int32_t> lengths;
  for (int32_t n = 0; n <= 40; ++n) lengths.push_back(n);
  lengths.push_back(1081);
  lengths.push_back(1326);
  return lengths;
}

// n values in [-2, 2] with each of `specials` (signed zeros, infinities, NaN) drawn as often as
// one value in n + 7.
inline std::vector<float> RandomValuesWith(int32_t n, std::mt19937& rng, const std::vector<float>& specials) {
  std::uniform_real_distribution<float> value(-2.0f, 2.0f);
  std::uniform_int_distribution<int> kind(0, static_cast<int>(specials.size()) + 6);
  std::vector<float> v(n);
  for (float& x : v) {
    const size_t k = static_cast<size_t>(kind(rng));
    x = k < specials.size() ? specials[k] : value(rng);
  }
  return v;
}

// Equal bit patterns, NaN payloads and signed zeros included.
inline bool SameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

// The vector instruction sets this processor runs; a machine without AVX-512 tests only AVX2.
inline std::vector<KernelIsa> VectorIsas() {
  std::vector<KernelIsa> isas;
  for (KernelIsa isa : {KernelIsa::kAvx2, KernelIsa::kAvx512}) {
    if (CpuSupportsIsa(isa)) isas.push_back(isa);
  }
  return isas;
}

inline std::vector<KernelIsa> AllIsas() {
  std::vector<KernelIsa> isas = VectorIsas();
  isas.insert(isas.begin(), KernelIsa::kScalar);
  return isas;
}

inline std::string IsaName(KernelIsa isa) {
  switch (isa) {
    case KernelIsa::kScalar:
      return "scalar";
    case KernelIsa::kAvx2:
      return "avx2";
    case KernelIsa::kAvx512:
      return "avx512";
  }
  return "?";
}

// A row of n values that starts one element past the start of its allocation (so no more than
// element-aligned) and ends exactly at its end, where AddressSanitizer catches a read past it.
template <typename T>
class TestRow {
 public:
  explicit TestRow(int32_t n, T fill = T()) : storage_(n + 1, fill) {}
  TestRow(const std::vector<T>& values) : storage_(values.size() + 1) {
    std::copy(values.begin(), values.end(), storage_.begin() + 1);
  }
  T* data() { return storage_.data() + 1; }
  const T* data() const { return storage_.data() + 1; }
  int32_t size() const { return static_cast<int32_t>(storage_.size()) - 1; }
  T& operator[](int32_t i) { return storage_[i + 1]; }
  const T& operator[](int32_t i) const { return storage_[i + 1]; }
  std::vector<T> values() const { return std::vector<T>(storage_.begin() + 1, storage_.end()); }

 private:
  std::vector<T> storage_;
};
