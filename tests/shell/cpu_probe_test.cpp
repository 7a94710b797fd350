/*
 * Tests the cpuid probe by injecting a fake processor. InitCpuInfo queries leaves through a
 * CpuidSource callback and records the leaf answers, feature words, vendor flags and brand.
 * FormatCpuFeatures renders a vendor line, a brand line and a grid of marked feature cells, and
 * Marks parses that grid back. The tests check vendor gating, the highest-leaf limits, the bound
 * on the number of queries for absurd limits, brand trimming, the AVX-512 usability rule, and
 * finally the real processor.
 */
#include "shell/cpu_probe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <sstream>

namespace {

// A processor made of fixed cpuid answers; absent leaves answer zeros.
struct FakeCpu {
  // Keyed by leaf number; the subleaf argument is ignored.
  std::map<uint32_t, CpuidResult> leaves;
  // Counts every query, so a test can bound how many leaves were asked for.
  int calls = 0;

  CpuidSource Source() {
    // Captures this, so the FakeCpu must stay alive and in place while the source is in use.
    return [this](uint32_t leaf, uint32_t) {
      ++calls;
      auto it = leaves.find(leaf);
      return it == leaves.end() ? CpuidResult{0, 0, 0, 0} : it->second;
    };
  }
};

uint32_t Chars(const char* four) {
  uint32_t v;
  // Copies four characters into a word in native byte order, the way cpuid packs text into
  // registers.
  memcpy(&v, four, 4);
  return v;
}

// Leaf 0 with the given highest leaf and a 12-character vendor (EBX, EDX, ECX order).
CpuidResult VendorLeaf(uint32_t highest, const char* vendor) {
  // Fields follow EAX, EBX, ECX, EDX order, so characters 4 to 7 go last and characters 8 to 11 go
  // third.
  return {highest, Chars(vendor), Chars(vendor + 8), Chars(vendor + 4)};
}

void SetBrand(FakeCpu& cpu, const std::string& brand48) {
  std::string b = brand48;
  // Pads with NULs to 48 bytes, or cuts a longer brand; each of the three leaves from 0x80000002
  // then takes 16 bytes, four per register.
  b.resize(48, '\0');
  for (uint32_t i = 0; i < 3; ++i) {
    const char* p = b.data() + 16 * i;
    cpu.leaves[0x80000002 + i] = {Chars(p), Chars(p + 4), Chars(p + 8), Chars(p + 12)};
  }
}

// Every feature word all ones, so only the vendor and leaf gates decide.
FakeCpu AllBitsCpu(const char* vendor, uint32_t highest = 7, uint32_t highestExtended = 0x80000004) {
  FakeCpu cpu;
  cpu.leaves[0] = VendorLeaf(highest, vendor);
  // EAX stays zero, while EBX, ECX and EDX have every bit set.
  for (uint32_t leaf : {1u, 7u}) cpu.leaves[leaf] = {0, ~0u, ~0u, ~0u};
  cpu.leaves[0x80000000] = {highestExtended, 0, 0, 0};
  cpu.leaves[0x80000001] = {0, 0, ~0u, ~0u};
  SetBrand(cpu, "Test CPU");
  return cpu;
}

// Name -> marked, read back from the listing's feature lines.
std::map<std::string, bool> Marks(const std::string& listing) {
  std::map<std::string, bool> marks;
  std::istringstream in(listing);
  std::string line;
  // The first two lines are the vendor and the brand. Each cell that follows is 17 characters: a
  // bracketed mark, a blank, and a name padded to 13.
  for (int n = 0; std::getline(in, line); ++n) {
    if (n < 2) continue;
    for (size_t i = 0; i + 17 <= line.size(); i += 17) {
      std::string name = line.substr(i + 4, 13);
      name.erase(name.find_last_not_of(' ') + 1);
      marks[name] = line[i + 1] == 'x';
    }
  }
  return marks;
}

TEST(CpuInfoTest, ListingIsExactForAnInjectedIntelProcessor) {
  FakeCpu cpu;
  cpu.leaves[0] = VendorLeaf(7, "GenuineIntel");
  // Leaves 0 to 7 give eight leaf entries, and 0x80000000 to 0x80000004 give five extended ones.
  cpu.leaves[1] = {0, 0, (1u << 28) | (1u << 0), (1u << 26)};  // AVX, SSE3; SSE2
  cpu.leaves[7] = {0, (1u << 5) | (1u << 4), (1u << 0), 0};    // AVX2, HLE; PREFETCHWT1
  cpu.leaves[0x80000000] = {0x80000004, 0, 0, 0};
  // On an Intel vendor this shared bit shows up as LZCNT only, because ABM is among the AMD-only
  // names.
  cpu.leaves[0x80000001] = {0, 0, (1u << 5), (1u << 11)};  // LZCNT/ABM bit; SYSCALL
  // The brand appears in the listing with its surrounding blanks removed.
  SetBrand(cpu, "  Fake(R) CPU @ 1.00GHz  ");
  CpuInfo info = InitCpuInfo(cpu.Source());

  EXPECT_TRUE(info.is_intel);
  EXPECT_FALSE(info.is_amd);
  EXPECT_EQ(info.leaves.size(), 8u);
  EXPECT_EQ(info.extended_leaves.size(), 5u);
  const std::string expected =
      "GenuineIntel\n"
      "Fake(R) CPU @ 1.00GHz\n"
      "[ ] 3DNOW        [ ] 3DNOWEXT     [ ] ABM          [ ] ADX          [ ] AES          "
      "[x] AVX          [x] AVX2         [ ] AVX512CD     \n"
      "[ ] AVX512ER     [ ] AVX512F      [ ] AVX512PF     [ ] BMI1         [ ] BMI2         "
      "[ ] CLFSH        [ ] CMPXCHG16B   [ ] CX8          \n"
      "[ ] ERMS         [ ] F16C         [ ] FMA          [ ] FSGSBASE     [ ] FXSR         "
      "[x] HLE          [ ] INVPCID      [ ] LAHF         \n"
      "[x] LZCNT        [ ] MMX          [ ] MMXEXT       [ ] MONITOR      [ ] MOVBE        "
      "[ ] MSR          [ ] OSXSAVE      [ ] PCLMULQDQ    \n"
      "[ ] POPCNT       [x] PREFETCHWT1  [ ] RDRAND       [ ] RDSEED       [ ] RDTSCP       "
      "[ ] RTM          [ ] SEP          [ ] SHA          \n"
      "[ ] SSE          [x] SSE2         [x] SSE3         [ ] SSE4.1       [ ] SSE4.2       "
      "[ ] SSE4a        [ ] SSSE3        \n"
      "[x] SYSCALL      [ ] TBM          [ ] XOP          [ ] XSAVE        \n";
  EXPECT_EQ(FormatCpuFeatures(info), expected);
}

// With every feature bit set, only the vendor decides the 12 gated names; the other 39 are always
// marked.
TEST(CpuInfoTest, VendorGating) {
  const char* intelOnly[] = {"HLE", "LZCNT", "RDTSCP", "RTM", "SYSCALL"};
  const char* amdOnly[] = {"3DNOW", "3DNOWEXT", "ABM", "MMXEXT", "SSE4a", "TBM", "XOP"};
  struct Case {
    const char* vendor;
    bool intel, amd;
  } cases[] = {{"GenuineIntel", true, false}, {"AuthenticAMD", false, true}, {"CentaurHauls", false, false}};
  for (const Case& c : cases) {
    FakeCpu cpu = AllBitsCpu(c.vendor);
    auto marks = Marks(FormatCpuFeatures(InitCpuInfo(cpu.Source())));
    ASSERT_EQ(marks.size(), 51u) << c.vendor;
    for (const char* name : intelOnly) EXPECT_EQ(marks[name], c.intel) << c.vendor << " " << name;
    for (const char* name : amdOnly) EXPECT_EQ(marks[name], c.amd) << c.vendor << " " << name;
    size_t markedCount = 0;
    for (auto& [name, marked] : marks) markedCount += marked;
    // For example: Intel 39 + 5 = 44, AMD 39 + 7 = 46, and the third vendor 39.
    EXPECT_EQ(markedCount, 51u - 12u + (c.intel ? 5 : 0) + (c.amd ? 7 : 0)) << c.vendor;
  }
}

TEST(CpuInfoTest, LowHighestLeafLeavesLeafSevenFeaturesOff) {
  // A highest leaf of 6 means leaf 7 is never read, so every leaf-7 feature stays off while leaf-1
  // features such as AVX stay on.
  FakeCpu cpu = AllBitsCpu("GenuineIntel", /*highest=*/6);
  CpuInfo info = InitCpuInfo(cpu.Source());
  EXPECT_EQ(info.leaf7_ebx, 0u);
  auto marks = Marks(FormatCpuFeatures(info));
  for (const char* name : {"ADX", "AVX2", "AVX512CD", "AVX512ER", "AVX512F", "AVX512PF", "BMI1", "BMI2",
                           "ERMS", "FSGSBASE", "HLE", "INVPCID", "PREFETCHWT1", "RDSEED", "RTM", "SHA"}) {
    EXPECT_FALSE(marks[name]) << name;
  }
  EXPECT_TRUE(marks["AVX"]);
}

TEST(CpuInfoTest, MissingExtendedLeavesAndAbsurdHighestLeaves) {
  // No extended leaves: only 0x80000000 itself is collected; words and brand stay empty.
  FakeCpu cpu = AllBitsCpu("GenuineIntel", 7, /*highestExtended=*/0x0000000d);
  CpuInfo info = InitCpuInfo(cpu.Source());
  EXPECT_EQ(info.extended_leaves.size(), 1u);
  EXPECT_EQ(info.ext1_ecx | info.ext1_edx, 0u);
  EXPECT_EQ(info.brand, "");
  EXPECT_EQ(FormatCpuFeatures(info).substr(0, 14), "GenuineIntel\n\n");

  // Garbage answers must neither hang nor exhaust memory; the words still come through.
  FakeCpu wild = AllBitsCpu("GenuineIntel", 0x7fffffff, 0xffffffff);
  info = InitCpuInfo(wild.Source());
  // The leaves actually read are still answered: leaf 7 lies below the huge limit, and the brand
  // and extended words come through.
  EXPECT_LT(wild.calls, 1000);
  EXPECT_EQ(info.leaf7_ebx, ~0u);
  EXPECT_EQ(info.ext1_edx, ~0u);
  EXPECT_EQ(info.brand, "Test CPU");

  FakeCpu negative = AllBitsCpu("GenuineIntel", 0x80000000u);  // highest leaf < 0 as int32
  info = InitCpuInfo(negative.Source());
  // No basic leaf is collected, so even leaf 1's words stay zero.
  EXPECT_TRUE(info.leaves.empty());
  EXPECT_EQ(info.leaf1_ecx, 0u);
}

TEST(CpuInfoTest, TrimSpacesOnlyTrimsBlanks) {
  struct Case {
    std::string in, out;
  } cases[] = {{"  a b  ", "a b"}, {"   ", "   "}, {"", ""}, {"\tx \t", "\tx \t"}, {"x", "x"}};
  for (const Case& c : cases) EXPECT_EQ(TrimSpaces(c.in), c.out) << "[" << c.in << "]";
}

TEST(CpuInfoTest, Avx512NeedsAllFourSubsetsAndTheOsState) {
  // Leaf 7 EBX bits for the F, DQ, BW and VL subsets, and leaf 1 ECX's OSXSAVE bit.
  constexpr uint32_t kF = 1u << 16, kDq = 1u << 17, kBw = 1u << 30, kVl = 1u << 31, kOsxsave = 1u << 27;
  struct Case {
    uint32_t ebx7, ecx1;
    uint64_t xcr0;
    // Only the first case passes; each other case drops one piece.
    bool usable;
  } cases[] = {
      {kF | kDq | kBw | kVl, kOsxsave, 0xe7, true},
      {kF | kDq | kBw | kVl, kOsxsave, 0x07, false},  // the system does not save ZMM state
      {kF | kDq | kBw | kVl, kOsxsave, 0x67, false},  // high ZMM state missing
      {kF | kDq | kBw | kVl, 0, 0xe7, false},         // no OSXSAVE: state unknown
      {kF | kDq | kVl, kOsxsave, 0xe7, false},        // no BW
      {kF | kBw | kVl, kOsxsave, 0xe7, false},        // no DQ
      {kF | kDq | kBw, kOsxsave, 0xe7, false},        // no VL
      {kDq | kBw | kVl, kOsxsave, 0xe7, false},       // no F
  };
  for (const Case& c : cases) {
    // Only the two words the rule reads are set.
    CpuInfo info;
    info.leaf7_ebx = c.ebx7;
    info.leaf1_ecx = c.ecx1;
    EXPECT_EQ(Avx512KernelsUsable(info, c.xcr0), c.usable) << std::hex << c.ebx7 << " " << c.xcr0;
  }
}

// Runs on the real processor, so it fails on a machine without AVX2. The listing has a vendor
// line, a brand line and seven feature lines, nine newlines in all.
TEST(CpuInfoTest, ThisProcessorHasWhatStartUpRequires) {
  EXPECT_TRUE(CpuHasAvx());
  EXPECT_TRUE(CpuHasAvx2());
  const CpuInfo& info = ProcessCpuInfo();
  EXPECT_EQ(info.leaves.size(), static_cast<size_t>(info.highest_leaf) + 1);
  std::string listing = FormatCpuFeatures(info);
  EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), 9);
}

}  // namespace
