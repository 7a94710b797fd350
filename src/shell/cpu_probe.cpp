#include "shell/cpu_probe.h"

#include <cpuid.h>

#include <cstdio>
#include <cstring>

#include "shell/output.h"

namespace {

constexpr uint32_t kExtendedBase = 0x80000000u;
// Real processors report a few dozen leaves of each kind. A hypervisor or an old processor
// may answer leaf 0x80000000 with garbage; the collection never walks more than this.
constexpr uint64_t kMaxLeavesCollected = 256;

std::vector<CpuidResult> CollectLeaves(const CpuidSource& cpuid, uint32_t first, uint32_t last) {
  std::vector<CpuidResult> out;
  // 64-bit counter: `last` may be 0xFFFFFFFF.
  for (uint64_t leaf = first; leaf <= last && leaf - first < kMaxLeavesCollected; ++leaf) {
    out.push_back(cpuid(static_cast<uint32_t>(leaf), 0));
  }
  return out;
}

// Appends the four-byte register values as text, in the given register order.
void AppendRegisterBytes(std::string& text, std::initializer_list<uint32_t> registers) {
  for (uint32_t r : registers) {
    char bytes[4];
    memcpy(bytes, &r, 4);
    text.append(bytes, 4);
  }
}

std::string CutAtZero(const std::string& text) { return text.substr(0, text.find('\0')); }

enum class Word { kLeaf1Ecx, kLeaf1Edx, kLeaf7Ebx, kLeaf7Ecx, kExt1Ecx, kExt1Edx };
enum class Vendor { kAny, kIntel, kAmd };

struct Feature {
  const char* name;
  Word word;
  int bit;
  Vendor vendor;
};

// ASCII order of the names; the listing keeps this order.
// clang-format off
constexpr Feature kFeatures[] = {
    {"3DNOW", Word::kExt1Edx, 31, Vendor::kAmd},
    {"3DNOWEXT", Word::kExt1Edx, 30, Vendor::kAmd},
    {"ABM", Word::kExt1Ecx, 5, Vendor::kAmd},
    {"ADX", Word::kLeaf7Ebx, 19, Vendor::kAny},
    {"AES", Word::kLeaf1Ecx, 25, Vendor::kAny},
    {"AVX", Word::kLeaf1Ecx, 28, Vendor::kAny},
    {"AVX2", Word::kLeaf7Ebx, 5, Vendor::kAny},
    {"AVX512CD", Word::kLeaf7Ebx, 28, Vendor::kAny},
    {"AVX512ER", Word::kLeaf7Ebx, 27, Vendor::kAny},
    {"AVX512F", Word::kLeaf7Ebx, 16, Vendor::kAny},
    {"AVX512PF", Word::kLeaf7Ebx, 26, Vendor::kAny},
    {"BMI1", Word::kLeaf7Ebx, 3, Vendor::kAny},
    {"BMI2", Word::kLeaf7Ebx, 8, Vendor::kAny},
    {"CLFSH", Word::kLeaf1Edx, 19, Vendor::kAny},
    {"CMPXCHG16B", Word::kLeaf1Ecx, 13, Vendor::kAny},
    {"CX8", Word::kLeaf1Edx, 8, Vendor::kAny},
    {"ERMS", Word::kLeaf7Ebx, 9, Vendor::kAny},
    {"F16C", Word::kLeaf1Ecx, 29, Vendor::kAny},
    {"FMA", Word::kLeaf1Ecx, 12, Vendor::kAny},
    {"FSGSBASE", Word::kLeaf7Ebx, 0, Vendor::kAny},
    {"FXSR", Word::kLeaf1Edx, 24, Vendor::kAny},
    {"HLE", Word::kLeaf7Ebx, 4, Vendor::kIntel},
    {"INVPCID", Word::kLeaf7Ebx, 10, Vendor::kAny},
    {"LAHF", Word::kExt1Ecx, 0, Vendor::kAny},
    {"LZCNT", Word::kExt1Ecx, 5, Vendor::kIntel},
    {"MMX", Word::kLeaf1Edx, 23, Vendor::kAny},
    {"MMXEXT", Word::kExt1Edx, 22, Vendor::kAmd},
    {"MONITOR", Word::kLeaf1Ecx, 3, Vendor::kAny},
    {"MOVBE", Word::kLeaf1Ecx, 22, Vendor::kAny},
    {"MSR", Word::kLeaf1Edx, 5, Vendor::kAny},
    {"OSXSAVE", Word::kLeaf1Ecx, 27, Vendor::kAny},
    {"PCLMULQDQ", Word::kLeaf1Ecx, 1, Vendor::kAny},
    {"POPCNT", Word::kLeaf1Ecx, 23, Vendor::kAny},
    {"PREFETCHWT1", Word::kLeaf7Ecx, 0, Vendor::kAny},
    {"RDRAND", Word::kLeaf1Ecx, 30, Vendor::kAny},
    {"RDSEED", Word::kLeaf7Ebx, 18, Vendor::kAny},
    {"RDTSCP", Word::kExt1Edx, 27, Vendor::kIntel},
    {"RTM", Word::kLeaf7Ebx, 11, Vendor::kIntel},
    {"SEP", Word::kLeaf1Edx, 11, Vendor::kAny},
    {"SHA", Word::kLeaf7Ebx, 29, Vendor::kAny},
    {"SSE", Word::kLeaf1Edx, 25, Vendor::kAny},
    {"SSE2", Word::kLeaf1Edx, 26, Vendor::kAny},
    {"SSE3", Word::kLeaf1Ecx, 0, Vendor::kAny},
    {"SSE4.1", Word::kLeaf1Ecx, 19, Vendor::kAny},
    {"SSE4.2", Word::kLeaf1Ecx, 20, Vendor::kAny},
    {"SSE4a", Word::kExt1Ecx, 6, Vendor::kAmd},
    {"SSSE3", Word::kLeaf1Ecx, 9, Vendor::kAny},
    {"SYSCALL", Word::kExt1Edx, 11, Vendor::kIntel},
    {"TBM", Word::kExt1Ecx, 21, Vendor::kAmd},
    {"XOP", Word::kExt1Ecx, 11, Vendor::kAmd},
    {"XSAVE", Word::kLeaf1Ecx, 26, Vendor::kAny},
};
// clang-format on
static_assert(sizeof kFeatures / sizeof kFeatures[0] == 51, "the listing has 51 features");

// Entry counts of the seven listing lines.
constexpr int kLineEnds[] = {8, 16, 24, 32, 40, 47, 51};

uint32_t WordOf(const CpuInfo& info, Word word) {
  switch (word) {
    case Word::kLeaf1Ecx:
      return info.leaf1_ecx;
    case Word::kLeaf1Edx:
      return info.leaf1_edx;
    case Word::kLeaf7Ebx:
      return info.leaf7_ebx;
    case Word::kLeaf7Ecx:
      return info.leaf7_ecx;
    case Word::kExt1Ecx:
      return info.ext1_ecx;
    case Word::kExt1Edx:
      return info.ext1_edx;
  }
  return 0;
}

bool FeaturePresent(const CpuInfo& info, const Feature& f) {
  if (f.vendor == Vendor::kIntel && !info.is_intel) return false;
  if (f.vendor == Vendor::kAmd && !info.is_amd) return false;
  return (WordOf(info, f.word) >> f.bit) & 1;
}

void PrintCpuFeatureFlag(std::string& out, const char* name, bool flag) {
  char entry[32];
  snprintf(entry, sizeof entry, "%s%-13s", flag ? "[x] " : "[ ] ", name);
  out += entry;
}

uint64_t ReadXcr0() {
  uint32_t lo = 0, hi = 0;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return (static_cast<uint64_t>(hi) << 32) | lo;
}

// Built among the static initialisers, before main.
const bool kCpuInfoBuilt = (ProcessCpuInfo(), true);

}  // namespace

CpuidResult ExecuteCpuid(uint32_t leaf, uint32_t subleaf) {
  uint32_t a = 0, b = 0, c = 0, d = 0;
  __cpuid_count(leaf, subleaf, a, b, c, d);
  return {a, b, c, d};
}

CpuInfo InitCpuInfo(const CpuidSource& cpuid) {
  CpuInfo info;
  // 1. The standard leaves, up to the highest one leaf 0 reports.
  CpuidResult leaf0 = cpuid(0, 0);
  info.highest_leaf = static_cast<int32_t>(leaf0[0]);
  if (info.highest_leaf >= 0) info.leaves = CollectLeaves(cpuid, 0, static_cast<uint32_t>(info.highest_leaf));
  // 2. Vendor: EBX, EDX, ECX of leaf 0.
  std::string vendor;
  AppendRegisterBytes(vendor, {leaf0[1], leaf0[3], leaf0[2]});
  info.vendor = CutAtZero(vendor);
  info.is_intel = info.vendor == "GenuineIntel";
  if (!info.is_intel) info.is_amd = info.vendor == "AuthenticAMD";
  // 3. Feature words of leaves 1 and 7 (collected only up to the highest leaf).
  if (info.leaves.size() > 1) {
    info.leaf1_ecx = info.leaves[1][2];
    info.leaf1_edx = info.leaves[1][3];
  }
  if (info.leaves.size() > 7) {
    info.leaf7_ebx = info.leaves[7][1];
    info.leaf7_ecx = info.leaves[7][2];
  }
  // 4. Extended leaves; a processor without them reports a highest leaf below the base,
  // and then only leaf 0x80000000 itself is collected.
  uint32_t highestExtended = cpuid(kExtendedBase, 0)[0];
  info.highest_extended_leaf = static_cast<int32_t>(highestExtended);
  uint32_t lastExtended = highestExtended < kExtendedBase ? kExtendedBase : highestExtended;
  info.extended_leaves = CollectLeaves(cpuid, kExtendedBase, lastExtended);
  // 5. Extended feature words and the brand.
  const std::vector<CpuidResult>& ext = info.extended_leaves;
  if (ext.size() > 1) {
    info.ext1_ecx = ext[1][2];
    info.ext1_edx = ext[1][3];
  }
  if (ext.size() > 4) {
    std::string brand;
    for (int i = 2; i <= 4; ++i) AppendRegisterBytes(brand, {ext[i][0], ext[i][1], ext[i][2], ext[i][3]});
    info.brand = CutAtZero(brand);
  }
  return info;
}

const CpuInfo& ProcessCpuInfo() {
  static const CpuInfo info = InitCpuInfo();
  return info;
}

bool CpuHasAvx() { return (ProcessCpuInfo().leaf1_ecx >> 28) & 1; }
bool CpuHasAvx2() { return (ProcessCpuInfo().leaf7_ebx >> 5) & 1; }

bool Avx512KernelsUsable(const CpuInfo& info, uint64_t xcr0) {
  constexpr uint32_t kF = 1u << 16, kDq = 1u << 17, kBw = 1u << 30, kVl = 1u << 31;
  constexpr uint32_t kAll = kF | kDq | kBw | kVl;
  if ((info.leaf7_ebx & kAll) != kAll) return false;
  if (!((info.leaf1_ecx >> 27) & 1)) return false;              // no OSXSAVE: register state unknown
  constexpr uint64_t kStates = 0x2 | 0x4 | 0x20 | 0x40 | 0x80;  // SSE, AVX, opmask, ZMM
  return (xcr0 & kStates) == kStates;
}

bool CpuCanRunAvx512Kernels() {
  const CpuInfo& info = ProcessCpuInfo();
  // xgetbv faults without OSXSAVE, so it is executed only behind that bit.
  uint64_t xcr0 = (info.leaf1_ecx >> 27) & 1 ? ReadXcr0() : 0;
  return Avx512KernelsUsable(info, xcr0);
}

std::string FormatCpuFeatures(const CpuInfo& info) {
  std::string out = TrimSpaces(info.vendor) + "\n" + TrimSpaces(info.brand) + "\n";
  const int* lineEnd = kLineEnds;
  int index = 0;
  for (const Feature& f : kFeatures) {
    PrintCpuFeatureFlag(out, f.name, FeaturePresent(info, f));
    if (++index == *lineEnd) {
      out += '\n';
      ++lineEnd;
    }
  }
  return out;
}

void PrintCpuFeatures() {
  // One write, so a concurrent solver line cannot land inside the listing.
  std::string text = FormatCpuFeatures(ProcessCpuInfo());
  fwrite(text.data(), 1, text.size(), stdout);
  fflush(stdout);
}
