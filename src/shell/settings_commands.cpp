// Settings commands: each parses its arguments, tests their ranges, stores, then replies.
// A refusal stores nothing.
#include <chrono>
#include <climits>
#include <cmath>

#include "shell/command_handlers.h"
#include "shell/cpu_probe.h"
#include "shell/options.h"
#include "shell/settings.h"

namespace {

// Parse first (a bad number is "Invalid value"), then test the range (the argument error).
int IntInRange(const Tokens& tokens, size_t index, int low, int high) {
  int value = ParseInt(tokens[index]);
  if (value < low || value > high) ThrowArgumentError(tokens);
  return value;
}

// NaN fails both comparisons, so it is refused as out of range.
double RealInRange(const Tokens& tokens, size_t index, double low, double high) {
  double value = ParseDouble(tokens[index]);
  if (!(value >= low && value <= high)) ThrowArgumentError(tokens);
  return value;
}

// Exactly "0" or "1".
uint8_t ParseSwitch(const Tokens& tokens) {
  if (tokens[1] == "0") return 0;
  if (tokens[1] == "1") return 1;
  ThrowArgumentError(tokens);
}

}  // namespace

void CmdSolverTime(const Tokens& tokens) {
  auto elapsed = std::chrono::system_clock::now() - gStartTime;
  double nanoseconds =
      static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count());
  OutputPrintf("%f\n", nanoseconds / 1e9);
}

void CmdSetSimdLevel(const Tokens& tokens) {
  gSolverSettings.simd_level = IntInRange(tokens, 1, 1, 8);
  ReplyOk(tokens);
}

void CmdSetPrefetchMode(const Tokens& tokens) {
  gSolverSettings.prefetch_mode = IntInRange(tokens, 1, 0, 2);
  ReplyOk(tokens);
}

void CmdSetScheduler(const Tokens& tokens) {
  gSolverSettings.scheduler = IntInRange(tokens, 1, 0, 1);
  ReplyOk(tokens);
}

void CmdSetMustUseHoleCards(const Tokens& tokens) {
  gMustUseHoleCards = IntInRange(tokens, 1, 0, 2);
  ReplyOk(tokens);
}

void CmdSetLowCard(const Tokens& tokens) {
  gLowCard = IntInRange(tokens, 1, 2, 6) - 2;
  ReplyOk(tokens);
}

void CmdSetInfoFreq(const Tokens& tokens) {
  SetInfoFrequency(IntInRange(tokens, 1, 1, INT_MAX));
  ReplyOk(tokens);
}

void CmdSetThreads(const Tokens& tokens) {
  int count = ParseInt(tokens[1]);
  SetThreadCount(count <= 0 ? MaxThreadCount() : count);
  ReplyOk(tokens);
}

void CmdSetPrecision(const Tokens& tokens) {
  gSolverSettings.precision_exponent = RealInRange(tokens, 1, -2.0, 2.0);
  ReplyOk(tokens);
}

void CmdEnableAdaptivePrecision(const Tokens& tokens) {
  gSolverSettings.adaptive_precision = ParseSwitch(tokens);
  ReplyOk(tokens);
}

void CmdEnableRiverStrategy(const Tokens& tokens) {
  gSolverSettings.river_strategy = ParseSwitch(tokens);
  ReplyOk(tokens);
}

void CmdEnableUiNotifications(const Tokens& tokens) {
  gUiNotifications = ParseSwitch(tokens);
  ReplyOk(tokens);
}

void CmdEnableAvx512(const Tokens& tokens) {
  uint8_t on = ParseSwitch(tokens);
  // The AVX-512 kernels must never run where the processor or the system cannot.
  if (on && !CpuCanRunAvx512Kernels()) ThrowArgumentError(tokens);
  gAvx512Enabled = on;
  ReplyOk(tokens);
}

void CmdEnableNuma(const Tokens& tokens) {
  const std::string& word = tokens[1];
  if (word == "0") {
    gSolverSettings.numa_mode = 0;
  } else if (word == "1") {
    gSolverSettings.numa_mode = 1;
  } else if (word == "fake") {
    gSolverSettings.numa_mode = 2;
  } else {
    ThrowArgumentError(tokens);
  }
  ReplyOk(tokens);
}

void CmdSetPot(const Tokens& tokens) {
  // All three are parsed before any is stored.
  int a = ParseInt(tokens[1]);
  int b = ParseInt(tokens[2]);
  int c = ParseInt(tokens[3]);
  gPot[0] = a;
  gPot[1] = b;
  gPot[2] = c;
  ApplyAccuracy();  // a fraction target follows the pot
  ReplyOk(tokens);
}

void CmdSetEffStack(const Tokens& tokens) { ReplyOk(tokens); }

void CmdSetRake(const Tokens& tokens) {
  // The fraction's range is tested before the cap is parsed.
  double fraction = RealInRange(tokens, 1, 0.0, 1.0);
  double cap = RealInRange(tokens, 2, 0.0, INFINITY);
  SetRake(fraction, cap);
  ReplyOk(tokens);
}

void CmdIgnoreMemCheck(const Tokens& tokens) {
  if (tokens[1] != "on" && tokens[1] != "off") ThrowArgumentError(tokens);
  ReplyOk(tokens);
}

void CmdSetRecalcAccuracy(const Tokens& tokens) {
  // Scaled by the pot once, now; a later pot change leaves the targets alone.
  double pot = CurrentPot();
  double target[3];
  for (int street = 0; street < 3; ++street) {
    target[street] = ParseDouble(tokens[street + 1]) * pot;
  }
  // A NaN target would never be reached: every re-solve would run to its round cap.
  for (double t : target) {
    if (std::isnan(t)) ThrowArgumentError(tokens);
  }
  SetRecalcAccuracy(target[0], target[1], target[2]);
  ReplyOk(tokens);
}

void CmdSetAccuracy(const Tokens& tokens) {
  if (tokens.size() < 2) ThrowArgumentError(tokens);
  double value = RealInRange(tokens, 1, 0.0, INFINITY);
  gAccuracySetting = value;
  gAccuracyIsFraction = tokens.size() >= 3 && tokens[2] == "fraction";
  ApplyAccuracy();
  ReplyOk(tokens);
}

void CmdSetIsomorphism(const Tokens& tokens) {
  gIsomorphismSettings[1] = tokens[1] != "0";
  gIsomorphismSettings[2] = tokens[2] != "0";
  ReplyOk(tokens);
}

void CmdShowSettings(const Tokens& tokens) { OutputPrintf("END\n"); }
