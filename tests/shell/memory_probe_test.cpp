/*
 * Tests the meminfo reader. ScanMemInfo parses text into gMemInfoBuffers and gMemInfoCached.
 * ReadMemInfoFrom reads a descriptor from its start and scans at most 2047 bytes.
 * AvailablePhysicalMemory uses the live /proc/meminfo. ResetFigures plants 11 and 22 so that
 * figures left unwritten are easy to spot.
 */
#include "shell/memory_probe.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

// The head of a real /proc/meminfo, with the figures changed.
const char kMemInfo[] =
    "MemTotal:       16318480 kB\n"
    "MemFree:         9012344 kB\n"
    "MemAvailable:   12345678 kB\n"
    "Buffers:          123456 kB\n"
    "Cached:          2345678 kB\n"
    "SwapCached:            7 kB\n"
    "Active:          3456789 kB\n";

void ResetFigures() {
  gMemInfoBuffers = 11;
  gMemInfoCached = 22;
}

TEST(ScanMemInfoTest, ReadsBuffersAndCachedOnly) {
  ResetFigures();
  ScanMemInfo(kMemInfo);
  EXPECT_EQ(gMemInfoBuffers, 123456u);
  EXPECT_EQ(gMemInfoCached, 2345678u);  // SwapCached is another name
}

TEST(ScanMemInfoTest, OddTexts) {
  struct Case {
    const char* text;
    uint64_t buffers, cached;
  } cases[] = {
      {"", 11, 22},
      {"Cached: 5 kB", 11, 5},                            // last line without a newline
      {"Buffers:7\nCached:\t 8 kB\n", 7, 8},              // no blank, a tab
      {"buffers: 1\nCACHED: 2\n", 11, 22},                // names are case-sensitive
      {"Cached 9 kB\nBuffers: 3 kB\n", 11, 22},           // the name runs across the line: too long
      {"Some line without colon\nBuffers: 3\n", 11, 22},  // same
      {"no colon at all\n", 11, 22},
      {"Buffers: kB\n", 0, 22},  // no digits
      {"Buffers: 99999999999999999999999 kB\n", UINT64_MAX, 22},
      {"Buffers:    1 kB\nBuffers: 2 kB\n", 2, 22},  // the last one wins
  };
  // The figures are digits up to the first non-digit, with a unit or none; no digits give 0, and
  // overflow saturates at UINT64_MAX.
  for (const Case& c : cases) {
    ResetFigures();
    ScanMemInfo(c.text);
    EXPECT_EQ(gMemInfoBuffers, c.buffers) << c.text;
    EXPECT_EQ(gMemInfoCached, c.cached) << c.text;
  }
}

class MemInfoFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A real temporary file gives a descriptor that can be rewritten in place between reads.
    file_ = tmpfile();
    ASSERT_NE(file_, nullptr);
  }
  void TearDown() override { fclose(file_); }
  void Write(const std::string& text) {
    // Truncating first keeps a shorter second text from leaving the tail of the first behind.
    ASSERT_EQ(ftruncate(fileno(file_), 0), 0);
    // pwrite leaves the file offset where it was, so a correct second read depends on the reader
    // starting from byte 0 itself.
    ASSERT_EQ(pwrite(fileno(file_), text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
  }
  FILE* file_ = nullptr;
};

TEST_F(MemInfoFileTest, RewindsTheSameDescriptorOnEveryRead) {
  ResetFigures();
  Write(kMemInfo);
  ASSERT_TRUE(ReadMemInfoFrom(fileno(file_)));
  EXPECT_EQ(gMemInfoBuffers, 123456u);
  Write("Buffers: 1 kB\nCached: 2 kB\n");
  ASSERT_TRUE(ReadMemInfoFrom(fileno(file_)));
  EXPECT_EQ(gMemInfoBuffers, 1u);
  EXPECT_EQ(gMemInfoCached, 2u);
}

TEST_F(MemInfoFileTest, OnlyTheFirst2047BytesAreScanned) {
  std::string padding;
  while (padding.size() < 2047) padding += "Filler:               1 kB\n";
  ResetFigures();
  Write(padding + "Cached: 5 kB\nBuffers: 6 kB\n");  // both beyond byte 2047
  ASSERT_TRUE(ReadMemInfoFrom(fileno(file_)));
  EXPECT_EQ(gMemInfoCached, 22u);
  EXPECT_EQ(gMemInfoBuffers, 11u);

  std::string prefix = "Y: " + std::string(2033, 'x') + "\n";
  ASSERT_EQ(prefix.size(), 2037u);
  // The prefix is 3 + 2033 + 1 = 2037 bytes, so "Buffers: 42" starts at byte 2037, and only
  // "Buffers: 4" fits within 2047 bytes.
  Write(prefix + "Buffers: 42\n");  // "Buffers: 4" ends at byte 2047
  ASSERT_TRUE(ReadMemInfoFrom(fileno(file_)));
  EXPECT_EQ(gMemInfoBuffers, 4u);
}

// A bad descriptor makes the read fail and return false.
TEST_F(MemInfoFileTest, ReadErrorIsReported) { EXPECT_FALSE(ReadMemInfoFrom(-1)); }

TEST(MemInfoTest, AvailableMemoryOfThisMachine) {
  ResetFigures();
  uint64_t available = AvailablePhysicalMemory();
  // meminfo figures are in kB, hence the factor of 1024 to get bytes.
  EXPECT_GT(available, (gMemInfoBuffers + gMemInfoCached) * 1024);
  EXPECT_NE(gMemInfoCached, 22u);  // /proc/meminfo was read
}

}  // namespace
