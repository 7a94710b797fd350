// Sizes of OpenMP teams that can be had. The runtime ends the process when it cannot create
// a member thread, so a team larger than the last one a thread led is tried first with plain
// threads, and a team that cannot be had in full runs with the threads that could be made.
// One thread at a time tries and makes its team, so that what one thread's trial found is
// still there for its team.
#pragma once

// The team size to ask for in place of `wanted` (at least 1): `wanted` when that many threads
// can exist, else as many as a trial could create. A larger team than the calling thread's
// last is made at once (so later allocations cannot take its room); no larger ones cost
// nothing. The runtime's allocations for the thread's first region and for a team of another
// size than its last are made here too, from held-back room: the runtime ends the process
// when they fail. (A team of one is allocated by every region that runs it.) Inside a
// parallel region: 1 (nested regions run alone).
int UsableTeamSize(int wanted);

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
