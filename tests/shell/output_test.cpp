/*
 * Tests the buffered output channel, command error lines, number parsing and Fatal. Flushed
 * captures stdout around one FlushOutput call.
 */
#include "shell/output.h"

#include <gtest/gtest.h>

#include <string>

#include "shell/interpreter.h"

namespace {

std::string Flushed() {
  testing::internal::CaptureStdout();
  FlushOutput();
  // Writes out stdio's buffer before the capture ends.
  fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

TEST(OutputBufferTest, DropsEmptyLinesAndTerminatesTheLast) {
  // Blank lines are dropped, and the last line gets a newline; the second flush is empty because
  // flushing clears the buffer.
  OutputPrintf("a\n\nb");
  EXPECT_EQ(Flushed(), "a\nb\n");
  EXPECT_EQ(Flushed(), "");
}

TEST(OutputBufferTest, HashLinesPassOnlyWithTheFlag) {
  OutputPrintf("#hidden\n");
  OutputText("#hidden too\n");
  OutputPrintf("shown\n");
  EXPECT_EQ(Flushed(), "shown\n");
  // Lets lines starting with # through, for the next flush only.
  SetOutputPassThrough(true);
  OutputPrintf("#%s\n", "info");
  EXPECT_EQ(Flushed(), "#info\n");
  OutputPrintf("#again\n");  // the flush above cleared the flag
  EXPECT_EQ(Flushed(), "");
}

TEST(OutputBufferTest, PiecesEndAtNulBytes) {
  // From a NUL byte to the end of its line is dropped, so "a\0b\nc" gives "a" and "c".
  OutputText(std::string("a\0b\nc", 5));
  EXPECT_EQ(Flushed(), "a\nc\n");
}

TEST(OutputBufferTest, LongTextsAreNeverCut) {
  std::string longText(100000, 'x');
  OutputPrintf("%s\n", longText.c_str());
  EXPECT_EQ(Flushed(), longText + "\n");
}

TEST(ErrorTextTest, CommandErrorsAreCutAt255Bytes) {
  gCurrentCommand = "cmd";
  try {
    // The whole line, including "ERROR: " and the current command name, is cut to 255 bytes.
    ThrowCommandError(std::string(400, 'm'));
    FAIL();
  } catch (const CommandError& e) {
    std::string line = e.what();
    EXPECT_EQ(line.size(), 255u);
    EXPECT_EQ(line.substr(0, 11), "ERROR: cmd ");
  }
  try {
    ThrowArgumentError({"is_ready", "x"});
    FAIL();
  } catch (const CommandError& e) {
    EXPECT_STREQ(e.what(), "ERROR: is_ready incorrect or missing argument\n");
  }
}

TEST(NumberParsingTest, StandardLibraryRules) {
  // Leading blanks are skipped and a leading integer is read; text with no number, or a value too
  // large for an int, throws InvalidValue.
  EXPECT_EQ(ParseInt(" 3x"), 3);
  EXPECT_EQ(ParseInt("-7"), -7);
  EXPECT_THROW(ParseInt("abc"), InvalidValue);
  EXPECT_THROW(ParseInt("99999999999"), InvalidValue);
  EXPECT_DOUBLE_EQ(ParseDouble("10.4abc"), 10.4);
  EXPECT_THROW(ParseDouble("1e999"), InvalidValue);
}

TEST(FatalTest, EndsWithStatusOne) {
  // With or without a message, the exit status is 1; the empty pattern accepts any stderr.
  EXPECT_EXIT(Fatal(), testing::ExitedWithCode(1), "");
  EXPECT_EXIT(Fatal("boom"), testing::ExitedWithCode(1), "");
}

}  // namespace
