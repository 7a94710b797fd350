/*
 * Defines the settings globals and the setters that write them; accuracy is kept both as an
 * absolute amount and as a fraction of the pot, derived together by ApplyAccuracy from the stored
 * setting and gPot[2].
 */
#include "shell/settings.h"

#include <omp.h>

#include <algorithm>

#include "shell/options.h"
#include "shell/output.h"

SolverSettings gSolverSettings;
Relaxed<uint8_t> gAvx512Enabled{0};
Relaxed<uint8_t> gUiNotifications{0};
Relaxed<int32_t> gMustUseHoleCards{0};
Relaxed<int32_t> gLowCard{0};
Relaxed<double> gPot[3] = {0.0, 0.0, 100.0};
Relaxed<uint8_t> gIsomorphismSettings[4] = {0, 1, 0, 0};
Relaxed<double> gAccuracySetting{0.0};
Relaxed<uint8_t> gAccuracyIsFraction{0};

namespace {
// The thread count defaults to the OpenMP maximum, taken once before main runs.
const bool kThreadCountInit = [] {
  // gSolverSettings is defined above in this file, so it is initialized before this initializer
  // runs.
  gSolverSettings.thread_count = MaxThreadCount();
  return true;
}();
}  // namespace

int MaxThreadCount() {
  static const int maximum = omp_get_max_threads();
  return maximum;
}

void SetThreadCount(int n) { gSolverSettings.thread_count = n; }
int GetThreadCount() { return gSolverSettings.thread_count; }
int SolverTeamSize() {
  constexpr int kMaxTeamSize = 1024;
  // Capped at 1024: a thread count of 5000 installs a team of 1024.
  return std::min<int>(gSolverSettings.thread_count, kMaxTeamSize);
}
void SetInfoFrequency(int n) { gSolverSettings.info_frequency = n; }

void SetAccuracy(double absolute, double fraction) {
  gSolverSettings.accuracy = absolute;
  gSolverSettings.accuracy_fraction = fraction;
}

void SetRecalcAccuracy(double flop, double turn, double river) {
  gSolverSettings.recalc_accuracy[1] = flop;
  gSolverSettings.recalc_accuracy[2] = turn;
  gSolverSettings.recalc_accuracy[3] = river;
}

void SetRake(double fraction, double cap) {
  gSolverSettings.rake[0] = fraction;
  gSolverSettings.rake[1] = cap;
}

void ApplyAccuracy() {
  double pot = gPot[2];
  double setting = gAccuracySetting;
  // With the fraction flag, setting 0.02 and pot 100 give absolute 2 and fraction 0.02; without
  // it, setting 2 gives the same pair.
  double absolute = gAccuracyIsFraction ? setting * pot : setting;
  double fraction = gAccuracyIsFraction ? setting : setting / pot;
  SetAccuracy(absolute, fraction);
  if (gVerbosity > 0) OutputPrintf("[accuracy %.6g (%.6g fraction)]\n", absolute, fraction);
}
