// Latency of the per-combo queries a front end sends while browsing a solved spot: calc_ev
// and calc_eq at the root and at a river node. Reads a spot script (default: the single-raised
// flop spot of the shared benchmark spots), builds it, runs a few iterations so strategies
// are not uniform, then prints the median time of each query in milliseconds. The first
// calc_ev after the iterations also refreshes the results (two evaluation passes); it is
// printed on its own.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "model/startup_tables.h"
#include "shell/interpreter.h"
#include "shell/output.h"
#include "solver/engine_services.h"

namespace {

double Run(const std::string& line) {
  const auto start = std::chrono::steady_clock::now();
  ExecuteCommandLine(TokenizeLine(line));
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  TakeOutput();
  return ms;
}

double Median(const std::string& line, int repeats) {
  std::vector<double> times;
  for (int i = 0; i < repeats; ++i) times.push_back(Run(line));
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::string path = argc > 1 ? argv[1] : "../shared/bench/spots/flop-srp-qsjh2h.txt";
  int iterations = argc > 2 ? std::stoi(argv[2]) : 20;
  std::ifstream script(path);
  if (!script) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return 1;
  }
  InitHandEvaluatorTables();
  corvane_init(0);
  BuildComboOrderTables();
  for (std::string line; std::getline(script, line);) {
    if (!line.empty() && line[0] != '#') Run(line);
  }
  Run("set_info_freq 1000000");
  std::printf("build_tree: %.1f ms\n", Run("build_tree"));
  std::printf("go %d steps: %.1f ms\n", iterations,
              Run("go " + std::to_string(iterations) + " steps") + Run("wait_for_solver"));
  const std::string river = "r:0:c:c:3c:c:c:4d";
  std::printf("calc_ev OOP r (first, with the results refresh): %.2f ms\n", Run("calc_ev OOP r"));
  std::printf("calc_ev OOP r: %.2f ms\n", Median("calc_ev OOP r", 5));
  std::printf("calc_ev OOP %s: %.2f ms\n", river.c_str(), Median("calc_ev OOP " + river, 5));
  std::printf("calc_eq OOP (flop): %.2f ms\n", Median("calc_eq OOP", 5));
  Run("set_board Qs Jh 2h 3c 4d");
  std::printf("calc_eq OOP (river board): %.2f ms\n", Median("calc_eq OOP", 5));
  std::printf("calc_eq_node OOP %s: %.2f ms\n", river.c_str(), Median("calc_eq_node OOP " + river, 5));
  return 0;
}
