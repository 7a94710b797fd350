// Sizes of OpenMP teams that can be had. The runtime ends the process when it cannot create
// a member thread, so a team larger than the last one a thread led is tried first with plain
// threads, and a team that cannot be had in full runs with the threads that could be made.
// One thread at a time tries and makes its team, so that what one thread's trial found is
// still there for its team.
#pragma once

#include <cstddef>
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

// body(i) for every i in [0, n) on a team of `team` threads. Dynamic hands out one index at a
// time to whichever thread is free; guided hands out runs that shrink with the work left, down
// to one index, so long tails of small items cost fewer hand-outs.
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

// The C library gives each further thread an arena of its own at its first allocation, with
// 64 MiB of address space held for it; a leader that had no room for one when it came takes
// that room as soon as a trial's threads free it, and its team then cannot be made. With one
// arena for every thread nothing is taken behind the trials' backs. Called at start-up before
// any other thread exists.
void UseOneMallocArena();
// Whether the process runs under a finite address-space limit: only there is the arenas' held
// room short, and without a limit one arena slows the threads that grow the compressed streams.
bool AddressSpaceIsBounded();

// The stack every thread needs for the deepest line the trie takes (kMaxLineDepth): the walks
// recurse once per action, at up to about 2 KiB a level (under AddressSanitizer), and twice
// that is kept for the frames above them.
inline constexpr size_t kDeepStackBytes = size_t{4} << 20;

// Gives every thread made from here on through the C library's defaults (std::thread, the
// OpenMP runtime's team threads, the trials) a stack of at least kDeepStackBytes: the default
// follows the shell's stack limit, which may be far smaller. Called at start-up before any
// thread exists; the trials and the runtime's teams then have the same stacks.
void GiveThreadsDeepStacks();

// Whether the main thread's stack can grow to kDeepStackBytes, raising its soft limit up to
// the hard one where that helps.
bool MainStackIsDeep();

// Runs body(argument) on a new thread of a kDeepStackBytes stack and waits for it; false when
// the thread cannot be made.
bool RunOnDeepStack(void (*body)(void*), void* argument);

// Test-only: a trial creates at most this many threads (0: no limit), as if the system
// refused the rest.
void LimitTrialThreadsForTests(int threads);
