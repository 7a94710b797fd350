// Process-wide settings stored by the settings commands and read by every subsystem.
// Values read by other threads (the solver thread, the OpenMP team) are relaxed atomics:
// reads are always defined, and no lock sits on a hot path.
#pragma once

#include <atomic>
#include <cstdint>

template <typename T>
class Relaxed {
 public:
  constexpr Relaxed(T value = T()) : value_(value) {}
  Relaxed(const Relaxed&) = delete;
  Relaxed& operator=(const Relaxed&) = delete;
  operator T() const { return value_.load(std::memory_order_relaxed); }
  T Get() const { return value_.load(std::memory_order_relaxed); }
  Relaxed& operator=(T value) {
    value_.store(value, std::memory_order_relaxed);
    return *this;
  }

 private:
  std::atomic<T> value_;
};

struct SolverSettings {
  Relaxed<int32_t> info_frequency{25};
  Relaxed<int32_t> averaging_delay{60};
  Relaxed<int32_t> simd_level{8};
  Relaxed<int32_t> prefetch_mode{2};
  Relaxed<int32_t> scheduler{1};
  Relaxed<uint8_t> river_strategy{1};
  Relaxed<uint8_t> adaptive_precision{1};
  Relaxed<int32_t> thread_count{0};  // set from the OpenMP maximum at start-up
  Relaxed<double> accuracy{0.0};
  Relaxed<double> accuracy_fraction{0.0};
  Relaxed<double> recalc_accuracy[4] = {0.0, 0.0, 0.0, 0.0};  // by street 1..3
  Relaxed<double> rake[2] = {0.0, 0.0};                       // fraction, cap
  Relaxed<double> precision_exponent{0.0};
  Relaxed<int32_t> numa_mode{0};  // 0 off, 1 on, 2 fake
};

extern SolverSettings gSolverSettings;

extern Relaxed<uint8_t> gAvx512Enabled;
extern Relaxed<uint8_t> gUiNotifications;
extern Relaxed<int32_t> gMustUseHoleCards;        // 0..2
extern Relaxed<int32_t> gLowCard;                 // lowest rank in play minus two, 0..4
extern Relaxed<double> gPot[3];                   // the third value is the pot
extern Relaxed<uint8_t> gIsomorphismSettings[4];  // by root street 1..3
extern Relaxed<double> gAccuracySetting;
extern Relaxed<uint8_t> gAccuracyIsFraction;

// The one place that reads the settings a tree is built with; a built tree keeps copies.
inline int CurrentLowCard() { return gLowCard; }
inline int CurrentMustUseHoleCards() { return gMustUseHoleCards; }
inline double CurrentPot() { return gPot[2]; }

void SetThreadCount(int n);
int GetThreadCount();
// The team size the solver installs: the thread count, capped, since the OpenMP runtime
// crashes when it cannot create the threads of a huge team ("set_threads 100000").
int SolverTeamSize();
// The OpenMP runtime's maximum thread count as it was when the process started (later team
// sizes set by the solver do not change it).
int MaxThreadCount();
void SetInfoFrequency(int n);
void SetAccuracy(double absolute, double fraction);
void SetRecalcAccuracy(double flop, double turn, double river);
void SetRake(double fraction, double cap);
void ApplyAccuracy();
