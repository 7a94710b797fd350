// Entry points of the solver engine used by the shell.
#pragma once

// Creates the OpenMP team once, before the first command.
void corvane_init(int value);
// True while a solver thread exists.
bool IsSolverRunning();
// The refusals of a command that changes the tree's storages, in order: "missing/incorrect
// tree" without a tree, "Can't do that when solver is running" while a solver runs.
void CheckTreeIdle();
// A tree whose storages were re-made starts afresh: no progress records, no pending tasks.
void ResetSolverState();
