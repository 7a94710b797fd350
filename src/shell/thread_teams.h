// Sizes of OpenMP teams that can be had. The runtime ends the process when it cannot create
// a member thread, so a team larger than the last one a thread led is tried first with plain
// threads, and a team that cannot be had in full runs with the threads that could be made.
#pragma once

// The team size to ask for in place of `wanted` (at least 1): `wanted` when that many threads
// can exist, else as many as a trial could create. A larger team than the calling thread's
// last is made at once (so later allocations cannot take its room); no larger ones cost
// nothing. Inside a parallel region: 1 (nested regions run alone).
int UsableTeamSize(int wanted);

// Test-only: a trial creates at most this many threads (0: no limit), as if the system
// refused the rest.
void LimitTrialThreadsForTests(int threads);
