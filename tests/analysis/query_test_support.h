// Small games for the query tests, driven through the command lines a front end would send.
#pragma once

#include <gtest/gtest.h>

#include <map>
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
#include "solver/solver_thread.h"
#include "support/process_state.h"

namespace query_test {

// Runs one command line as the interpreter does and returns what it printed.
inline std::string Command(const std::string& line) {
  ExecuteCommandLine(TokenizeLine(line));
  return TakeOutput();
}

// The ComboIndex of a four-character combo ("AsAh", either card first).
inline int ComboOf(const std::string& name) { return ComboIndexOfMask(ParseCardList(name)); }

// 1326 values in ComboOrder, one blank between them: `values` by ComboIndex.
inline std::string ComboOrderText(const std::vector<double>& values) {
  std::ostringstream out;
  out.precision(17);
  for (int p = 0; p < kComboCount; ++p) out << (p ? " " : "") << values[gPositionToComboIndex[p]];
  return out.str();
}

// `weights` by combo name, 0 elsewhere, as 1326 values by ComboIndex.
inline std::vector<double> ByCombo(const std::map<std::string, double>& weights) {
  std::vector<double> values(kComboCount, 0.0);
  for (const auto& [name, w] : weights) values[ComboOf(name)] = w;
  return values;
}

// Every combo of the given pair ranks ("A", "K", ...) that holds no card of `dead`.
inline std::vector<double> Pairs(const std::string& ranks, double weight = 1.0) {
  std::vector<double> values(kComboCount, 0.0);
  for (char r : ranks) {
    for (int s = 0; s < 4; ++s) {
      for (int t = s + 1; t < 4; ++t) {
        std::string name = {r, kSuitChars[s], r, kSuitChars[t]};
        values[ComboOf(name)] = weight;
      }
    }
  }
  return values;
}

// A printed line of 1326 values (ComboOrder) as values by ComboIndex.
inline std::vector<double> ParseComboLine(const std::string& line) {
  std::istringstream in(line);
  std::vector<double> byPosition;
  for (std::string token; in >> token;) byPosition.push_back(std::stod(token));
  EXPECT_EQ(byPosition.size(), static_cast<size_t>(kComboCount)) << line.substr(0, 80);
  std::vector<double> values(kComboCount, 0.0);
  for (int p = 0; p < kComboCount && p < static_cast<int>(byPosition.size()); ++p) {
    values[gPositionToComboIndex[p]] = byPosition[p];
  }
  return values;
}

// The lines of an answer without its closing "END".
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line != "END") lines.push_back(line);
  }
  return lines;
}

// Per child, the strategy show_strategy prints at the path, by ComboIndex.
inline std::vector<std::vector<double>> ShowStrategy(const std::string& path) {
  std::vector<std::vector<double>> rows;
  for (const std::string& line : Lines(Command("show_strategy " + path)))
    rows.push_back(ParseComboLine(line));
  return rows;
}

// A fresh model for one game (no tree, default build rules, unset ranges and board, empty
// trie); solver settings stay as the test set them, but for a quiet progress report.
inline void ResetGame() {
  ResetModelState();
  gSolverSettings.info_frequency = 1000000;
  TakeOutput();
}

// The pair game on the flop Ah Kh 7d (clubs and spades interchangeable): OOP AA KK QQ 77,
// IP AA KK QQ JJ; check-downs, a turn bet of 50 and a river bet of 100.
inline void BuildFlopGame(bool isomorphism) {
  ResetGame();
  Command(std::string("set_isomorphism ") + (isomorphism ? "1" : "0") + " 0");
  Command("set_board Ah Kh 7d");
  Command("set_pot 0 0 100");
  Command("set_range OOP " + ComboOrderText(Pairs("AKQ7")));
  Command("set_range IP " + ComboOrderText(Pairs("AKQJ")));
  Command("add_line 0 0 0 0 0 0");
  Command("add_line 0 0 50 50 50 50");
  Command("add_line 0 0 0 0 100 100");
  EXPECT_EQ(Command("build_tree"), "build_tree ok!\n");
}

// The river game of the issue: board Ks Kd 7h 4c 2s, pot 100, OOP AdAc QdQc 6c5c, IP AsAh
// QsQh 8d8c, a check-down and a half-pot bet.
inline void BuildRiverGame() {
  ResetGame();
  Command("set_board Ks Kd 7h 4c 2s");
  Command("set_pot 0 0 100");
  Command("set_range OOP " + ComboOrderText(ByCombo({{"AdAc", 1}, {"QdQc", 1}, {"6c5c", 1}})));
  Command("set_range IP " + ComboOrderText(ByCombo({{"AsAh", 1}, {"QsQh", 1}, {"8d8c", 1}})));
  Command("add_line 0 0");
  Command("add_line 50");
  EXPECT_EQ(Command("build_tree"), "build_tree ok!\n");
}

}  // namespace query_test
