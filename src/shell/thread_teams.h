// Sizes of OpenMP teams that can be had. The runtime ends the process when it cannot create
// a member thread, so a team larger than the last one a thread led is tried first with plain
// threads, and a team that cannot be had in full runs with the threads that could be made.
// One thread at a time tries and makes its team, so that what one thread's trial found is
// still there for its team.
#pragma once

#include <cstdint>

// The team size to ask for in place of `wanted` (at least 1): `wanted` when that many threads
// can exist, else as many as a trial could create. A larger team than the calling thread's
// last is made at once (so later allocations cannot take its room); no larger ones cost
// nothing. The runtime's allocations for the thread's first region and for a team of another
// size than its last are made here too, from held-back room: the runtime ends the process
// when they fail. Inside a parallel region: 1 (nested regions run alone).
int UsableTeamSize(int wanted);

// The runtime keeps no team of one: it allocates one for every region of one thread, and ends
// the process when that fails. So a region of one runs on the calling thread, outside the
// runtime, as the loop of a team of one would (in order, as thread 0).
enum class LoopSchedule { kDynamic, kGuided };

// body(i) for every i in [0, n) on a team of `team` threads, handed out one at a time.
template <LoopSchedule kSchedule = LoopSchedule::kDynamic, class Body>
void ForEachOnTeam(int team, int64_t n, Body&& body) {
  if (team <= 1) {
    for (int64_t i = 0; i < n; ++i) body(i);
  } else if constexpr (kSchedule == LoopSchedule::kGuided) {
#pragma omp parallel for num_threads(team) schedule(guided, 1)
    for (int64_t i = 0; i < n; ++i) body(i);
  } else {
#pragma omp parallel for num_threads(team) schedule(dynamic, 1)
    for (int64_t i = 0; i < n; ++i) body(i);
  }
}

// body() on every thread of a team of `team`.
template <class Body>
void OnTeam(int team, Body&& body) {
  if (team <= 1) {
    body();
  } else {
#pragma omp parallel num_threads(team)
    body();
  }
}

// Holds back address space for the runtime's allocations when teams are made (see
// UsableTeamSize). Called at start-up; teams take it again after each use.
void TakeTeamReserve();

// The C library loads the unwinder that pthread_exit needs at the process's first call, and
// ends the process when it cannot (under a memory limit); the runtime's team threads end
// through pthread_exit when the thread that led them ends. Called at start-up, this makes
// that first call while memory is plenty; the unwinder stays loaded.
void LoadThreadEndUnwinder();

// Test-only: a trial creates at most this many threads (0: no limit), as if the system
// refused the rest.
void LimitTrialThreadsForTests(int threads);
