// The process state of a fresh start, for tests that share one process.
#pragma once

// Stops a running solve and puts back every setting and every piece of process-wide state
// that commands and tests change, as the program has them at start-up: no tree, empty trie,
// unset ranges and board, default settings, empty output buffer and variable store, the clock
// of solver_time started again, test hooks off. A listener
// runs it before every test, so no test sees what an earlier one left.
void ResetProcessState();

// The model part of ResetProcessState, settings of the solver and the shell left alone: the
// solve stopped, no tree, the build rules (lowest card, hole-card rule, pot, isomorphism) as
// at start-up, unset ranges and board, empty trie.
void ResetModelState();
