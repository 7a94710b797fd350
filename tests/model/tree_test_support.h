// Helpers for tests that build game trees through the model's own entry points.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "model/cards.h"
#include "model/line_trie.h"
#include "model/ranges.h"
#include "model/tree_building.h"
#include "shell/interpreter.h"
#include "shell/output.h"
#include "shell/settings.h"
#include "support/command_errors.h"
#include "support/process_state.h"

namespace tree_test {

inline Tokens Split(const std::string& text) {
  std::istringstream in(text);
  Tokens tokens;
  for (std::string t; in >> t;) tokens.push_back(t);
  return tokens;
}

using ::ErrorOf;

// Both ranges set to `weight` for every combo.
inline void SetUniformRanges(double weight = 1.0) {
  gRange[0].assign(kComboCount, weight);
  gRange[1].assign(kComboCount, weight);
}

// "Ah Kd 7c [turn [river]]".
inline void SetBoard(const std::string& cards) {
  Tokens t = Split(cards);
  gFlopMask = ParseCardList(t[0]) | ParseCardList(t[1]) | ParseCardList(t[2]);
  gTurnMask = t.size() > 3 ? ParseCardList(t[3]) : 0;
  gRiverMask = t.size() > 4 ? ParseCardList(t[4]) : 0;
}

// Replaces the trie by the given lines ("0 0 0", "50 150 150", ...).
inline void SetLines(const std::vector<std::string>& lines) {
  ClearLines();
  for (const std::string& line : lines) InsertLine(Split("add_line " + line), /*force=*/false);
}

// A fresh model: no tree, no board, default model settings and pot, empty trie, uniform
// ranges. Solver settings stay as the test set them (the listener in
// tests/support/process_state.cpp resets those before each test).
inline void ResetModel() {
  ResetModelState();
  SetUniformRanges();
}

}  // namespace tree_test
