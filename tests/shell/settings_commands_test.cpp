/*
 * Checks the shell's settings commands by feeding whole lines through the interpreter's own path:
 * tokenize, look up the command entry, check the argument count when the entry declares one, then
 * run its handler inside ErrorOf, whose returned text is empty on success. RunLine reduces that to
 * "ok", "Invalid value" or the raw error line, and each test pairs that reply with the global
 * setting read back afterwards. Case tables run in order, so a row's expected value builds on the
 * rows before it, and a refused row must leave the earlier value in place.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "shell/command_table.h"
#include "shell/cpu_probe.h"
#include "shell/interpreter.h"
#include "shell/options.h"
#include "shell/settings.h"
#include "support/command_errors.h"

namespace {

const char kOk[] = "ok";
const char kInvalid[] = "Invalid value";

// Runs one line through its handler: "ok", "Invalid value", or the error line.
std::string RunLine(const std::string& line) {
  Tokens tokens = TokenizeLine(line);
  // at(0) throws std::out_of_range for a line with no tokens, so every line passed here must hold
  // at least the command word.
  const CommandEntry* entry = FindCommand(tokens.at(0));
  if (entry == nullptr) return "unknown";
  std::string error = ErrorOf(tokens[0], [&] {
    // An entry whose argumentCount is zero skips the shared count check and leaves any argument
    // checks to its handler.
    if (entry->argumentCount > 0) CheckArgumentCount(tokens, entry->argumentCount);
    entry->handler(tokens);
  });
  if (error.empty()) return kOk;
  // Parse failures are folded into kInvalid so tables can name them briefly; every other error
  // text is returned whole for comparison with ArgError.
  return error == "ERROR: Invalid value\n" ? kInvalid : error;
}

std::string ArgError(const std::string& name) {
  return "ERROR: " + name + " incorrect or missing argument\n";
}

// Every test starts from a fresh process's settings (the listener in
// tests/support/process_state.cpp puts them back before each test).
class SettingsCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gShellOptions.suppressok = 1;  // replies are checked by the transcripts
  }
};

TEST_F(SettingsCommandsTest, IntegerRangesParseFirstThenTest) {
  struct Case {
    const char* line;
    std::string result;
    const Relaxed<int32_t>* setting;
    // Rows show the stored value is not always the argument: "set_low_card 6" stores 4, and "3x"
    // is read as 3 and stores 1.
    int32_t stored;  // value after the line (unchanged on refusal)
  } cases[] = {
      {"set_low_card 2", kOk, &gLowCard, 0},
      {"set_low_card 6", kOk, &gLowCard, 4},
      {"set_low_card 7", ArgError("set_low_card"), &gLowCard, 4},
      {"set_low_card 1", ArgError("set_low_card"), &gLowCard, 4},
      {"set_low_card x", kInvalid, &gLowCard, 4},
      {"set_low_card 3x", kOk, &gLowCard, 1},
      {"set_low_card 99999999999", kInvalid, &gLowCard, 1},
      {"set_simd_level 1", kOk, &gSolverSettings.simd_level, 1},
      {"set_simd_level 9", ArgError("set_simd_level"), &gSolverSettings.simd_level, 1},
      {"set_simd_level 0", ArgError("set_simd_level"), &gSolverSettings.simd_level, 1},
      {"set_simd_level 8", kOk, &gSolverSettings.simd_level, 8},
      {"set_prefetch_mode 0", kOk, &gSolverSettings.prefetch_mode, 0},
      {"set_prefetch_mode 3", ArgError("set_prefetch_mode"), &gSolverSettings.prefetch_mode, 0},
      {"set_prefetch_mode 2", kOk, &gSolverSettings.prefetch_mode, 2},
      {"set_scheduler 0", kOk, &gSolverSettings.scheduler, 0},
      {"set_scheduler -1", ArgError("set_scheduler"), &gSolverSettings.scheduler, 0},
      {"set_scheduler 1", kOk, &gSolverSettings.scheduler, 1},
      {"set_must_use_hole_cards 2", kOk, &gMustUseHoleCards, 2},
      {"set_must_use_hole_cards 3", ArgError("set_must_use_hole_cards"), &gMustUseHoleCards, 2},
      {"set_must_use_hole_cards 0", kOk, &gMustUseHoleCards, 0},
      {"set_info_freq 0", ArgError("set_info_freq"), &gSolverSettings.info_frequency, 25},
      {"set_info_freq 2147483647", kOk, &gSolverSettings.info_frequency, 2147483647},
      {"set_info_freq 25", kOk, &gSolverSettings.info_frequency, 25},
      {"set_threads 1000", kOk, &gSolverSettings.thread_count, 1000},
      {"set_threads 0", kOk, &gSolverSettings.thread_count, MaxThreadCount()},
      {"rk7_set_threads 3", kOk, &gSolverSettings.thread_count, 3},
      {"set_threads -5", kOk, &gSolverSettings.thread_count, MaxThreadCount()},
      {"set_threads abc", kInvalid, &gSolverSettings.thread_count, MaxThreadCount()},
  };
  // Order matters: 99999999999 overflows int32_t, so it fails parsing as Invalid value before any
  // range test and keeps the 1 stored by the row above.
  for (const Case& c : cases) {
    EXPECT_EQ(RunLine(c.line), c.result) << c.line;
    EXPECT_EQ(*c.setting, c.stored) << c.line;
  }
  // Agrees with the 1 stored by "set_low_card 3x", the last accepted low-card row.
  EXPECT_EQ(CurrentLowCard(), 1);
  EXPECT_GE(MaxThreadCount(), 1);
}

TEST_F(SettingsCommandsTest, SwitchesAcceptExactWordsOnly) {
  struct Case {
    const char* line;
    std::string result;
    const Relaxed<uint8_t>* setting;
    uint8_t stored;
  } cases[] = {
      {"enable_river_strategy 0", kOk, &gSolverSettings.river_strategy, 0},
      {"enable_river_strategy on", ArgError("enable_river_strategy"), &gSolverSettings.river_strategy, 0},
      {"enable_river_strategy 1", kOk, &gSolverSettings.river_strategy, 1},
      {"enable_adaptive_precision 0", kOk, &gSolverSettings.adaptive_precision, 0},
      {"enable_adaptive_precision 01", ArgError("enable_adaptive_precision"),
       &gSolverSettings.adaptive_precision, 0},
      {"enable_adaptive_precision 1", kOk, &gSolverSettings.adaptive_precision, 1},
      {"enable_ui_notifications 1", kOk, &gUiNotifications, 1},
      {"enable_ui_notifications 2", ArgError("enable_ui_notifications"), &gUiNotifications, 1},
      {"enable_ui_notifications 0", kOk, &gUiNotifications, 0},
      {"enable_avx512 0", kOk, &gAvx512Enabled, 0},
      {"enable_avx512 01", ArgError("enable_avx512"), &gAvx512Enabled, 0},
      {"set_isomorphism 0 x", kOk, &gIsomorphismSettings[1], 0},
      {"set_isomorphism 1 0", kOk, &gIsomorphismSettings[1], 1},
  };
  // "01" and "on" are refused where "0" and "1" pass, so switch arguments are matched as whole
  // words, not parsed as numbers.
  for (const Case& c : cases) {
    EXPECT_EQ(RunLine(c.line), c.result) << c.line;
    EXPECT_EQ(*c.setting, c.stored) << c.line;
  }
  EXPECT_EQ(gIsomorphismSettings[2], 0);
  // Of the second words tried, only "yes" sets index 2; "x" and "0" left it 0, while the first
  // word sets index 1.
  EXPECT_EQ(RunLine("set_isomorphism 0 yes"), kOk);
  EXPECT_EQ(gIsomorphismSettings[1], 0);
  EXPECT_EQ(gIsomorphismSettings[2], 1);
  EXPECT_EQ(gIsomorphismSettings[3], 0);  // river-rooted trees never use isomorphism

  struct Numa {
    const char* line;
    std::string result;
    int32_t stored;
  } numa[] = {{"enable_numa fake", kOk, 2},
              {"enable_numa 2", ArgError("enable_numa"), 2},
              {"enable_numa 1", kOk, 1},
              {"enable_numa Fake", ArgError("enable_numa"), 1},
              {"enable_numa 0", kOk, 0}};
  // "fake" stores 2, but "Fake" and "2" are refused, so the word is matched case-sensitively and 2
  // cannot be given as a number.
  for (const Numa& c : numa) {
    EXPECT_EQ(RunLine(c.line), c.result) << c.line;
    EXPECT_EQ(gSolverSettings.numa_mode, c.stored) << c.line;
  }
  for (const char* line : {"ignore_mem_check on", "ignore_mem_check off", "set_eff_stack anything"}) {
    EXPECT_EQ(RunLine(line), kOk) << line;
  }
  // Case matters here too: "on" and "off" pass, "ON" does not.
  EXPECT_EQ(RunLine("ignore_mem_check ON"), ArgError("ignore_mem_check"));
}

TEST_F(SettingsCommandsTest, Avx512FollowsWhatTheMachineCanRun) {
  bool usable = CpuCanRunAvx512Kernels();
  // Enabling is refused on a machine that cannot run the kernels, and the refusal leaves the
  // switch at 0.
  EXPECT_EQ(RunLine("enable_avx512 1"), usable ? std::string(kOk) : ArgError("enable_avx512"));
  EXPECT_EQ(gAvx512Enabled, usable ? 1 : 0);
  EXPECT_EQ(RunLine("enable_avx512 0"), kOk);
  EXPECT_EQ(gAvx512Enabled, 0);
}

TEST_F(SettingsCommandsTest, AccuracyFollowsThePotInFractionMode) {
  EXPECT_EQ(RunLine("set_accuracy 0.5 fraction"), kOk);
  // In fraction mode the accuracy is the fraction times the pot: 0.5 × 100 = 50, then 0.5 × 200 =
  // 100 once the pot changes.
  EXPECT_DOUBLE_EQ(gSolverSettings.accuracy, 50);
  EXPECT_DOUBLE_EQ(gSolverSettings.accuracy_fraction, 0.5);
  EXPECT_EQ(RunLine("set_pot 0 0 200"), kOk);
  EXPECT_DOUBLE_EQ(gSolverSettings.accuracy, 100);
  EXPECT_DOUBLE_EQ(gSolverSettings.accuracy_fraction, 0.5);

  // Only the exact word "fraction" selects fraction mode, and extra tokens are ignored; absolute 3
  // on pot 200 gives a fraction of 0.015.
  EXPECT_EQ(RunLine("set_accuracy 3 Fraction extra"), kOk);  // any other word: absolute
  EXPECT_DOUBLE_EQ(gSolverSettings.accuracy, 3);
  EXPECT_DOUBLE_EQ(gSolverSettings.accuracy_fraction, 3.0 / 200);

  // Refusals store nothing.
  for (const char* line :
       {"set_accuracy", "set_accuracy -1", "set_accuracy nan", "set_accuracy -nan fraction"}) {
    EXPECT_EQ(RunLine(line), ArgError("set_accuracy")) << line;
  }
  EXPECT_EQ(RunLine("set_accuracy x"), kInvalid);
  // The refused and unparsable lines above left the last accepted absolute 3 untouched.
  EXPECT_DOUBLE_EQ(gAccuracySetting, 3);
  EXPECT_EQ(gAccuracyIsFraction, 0);

  // Pot 0 in absolute mode: the IEEE quotient, no failure.
  EXPECT_EQ(RunLine("set_pot 0 0 0"), kOk);
  // Absolute accuracy 3 over pot 0 gives +inf.
  EXPECT_TRUE(std::isinf(gSolverSettings.accuracy_fraction));
  EXPECT_EQ(RunLine("set_accuracy 0"), kOk);
  // 0 over pot 0 gives NaN, which is stored rather than refused.
  EXPECT_TRUE(std::isnan(gSolverSettings.accuracy_fraction));
}

TEST_F(SettingsCommandsTest, PotParsesAllThreeBeforeStoring) {
  // A bad third value fails before anything is stored, so the first two values keep 0 even though
  // they parsed.
  EXPECT_EQ(RunLine("set_pot 10 20 x"), kInvalid);
  EXPECT_EQ(RunLine("set_pot 10 20 99999999999"), kInvalid);
  EXPECT_DOUBLE_EQ(gPot[0], 0);
  EXPECT_DOUBLE_EQ(gPot[2], 100);
  // "30x" is read as 30, and CurrentPot reports that third value.
  EXPECT_EQ(RunLine("set_pot -5 2147483647 30x"), kOk);
  EXPECT_DOUBLE_EQ(gPot[0], -5);
  EXPECT_DOUBLE_EQ(gPot[1], 2147483647.0);
  EXPECT_DOUBLE_EQ(CurrentPot(), 30);
}

TEST_F(SettingsCommandsTest, RakeTestsTheFractionBeforeParsingTheCap) {
  struct Case {
    const char* line;
    std::string result;
  } cases[] = {
      {"set_rake 0.05 3", kOk},
      {"set_rake 2 x", ArgError("set_rake")},
      {"set_rake 0.5 x", kInvalid},
      {"set_rake nan 0", ArgError("set_rake")},
      {"set_rake 0.5 nan", ArgError("set_rake")},
      {"set_rake 0.5 -1", ArgError("set_rake")},
      {"set_rake -0.1 1", ArgError("set_rake")},
  };
  // "2 x" gives an argument error rather than Invalid value, so the fraction is range-checked
  // before the cap is parsed; "0.5 x" passes that check and then fails parsing.
  for (const Case& c : cases) EXPECT_EQ(RunLine(c.line), c.result) << c.line;
  // Every refused row kept the 0.05 and 3 from the first row.
  EXPECT_DOUBLE_EQ(gSolverSettings.rake[0], 0.05);
  EXPECT_DOUBLE_EQ(gSolverSettings.rake[1], 3);
  // An infinite cap is accepted, while NaN and negative caps are refused.
  EXPECT_EQ(RunLine("set_rake 1 inf"), kOk);
  EXPECT_TRUE(std::isinf(gSolverSettings.rake[1]));
}

TEST_F(SettingsCommandsTest, PrecisionRefusesNanAndOutOfRange) {
  EXPECT_EQ(RunLine("set_precision -2"), kOk);
  EXPECT_DOUBLE_EQ(gSolverSettings.precision_exponent, -2);
  for (const char* line : {"set_precision nan", "set_precision 2.0001", "set_precision -inf"}) {
    EXPECT_EQ(RunLine(line), ArgError("set_precision")) << line;
  }
  // 1e999 fails parsing rather than the range test, so it reports Invalid value.
  EXPECT_EQ(RunLine("set_precision 1e999"), kInvalid);  // out of the double range
  EXPECT_DOUBLE_EQ(gSolverSettings.precision_exponent, -2);
}

TEST_F(SettingsCommandsTest, RecalcAccuracyScalesByThePotOnce) {
  EXPECT_EQ(RunLine("set_recalc_accuracy 0.01 0.02 0.03"), kOk);
  // Each value is multiplied by the pot at the time of the call: 0.01 × 100 = 1.
  EXPECT_DOUBLE_EQ(gSolverSettings.recalc_accuracy[1], 1);
  EXPECT_DOUBLE_EQ(gSolverSettings.recalc_accuracy[2], 2);
  EXPECT_DOUBLE_EQ(gSolverSettings.recalc_accuracy[3], 3);
  EXPECT_EQ(RunLine("set_pot 0 0 1000"), kOk);
  // Changing the pot later does not rescale values already stored.
  EXPECT_DOUBLE_EQ(gSolverSettings.recalc_accuracy[3], 3);
  EXPECT_EQ(RunLine("set_recalc_accuracy 1 2 nan"), ArgError("set_recalc_accuracy"));
  EXPECT_EQ(RunLine("set_recalc_accuracy 1 x 3"), kInvalid);
  // Both the NaN refusal and the parse failure left the earlier values in place.
  EXPECT_DOUBLE_EQ(gSolverSettings.recalc_accuracy[1], 1);
}

}  // namespace
