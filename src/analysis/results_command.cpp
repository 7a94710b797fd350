// calc_results: brings the tree's results up to date, stores them as variables and prints
// the report form.
#include <cstdio>
#include <string>

#include "model/game_tree.h"
#include "model/node_paths.h"
#include "shell/command_handlers.h"
#include "shell/output.h"
#include "shell/variables.h"
#include "solver/progress.h"

namespace {
ProgressRecord gResultRecord;

void SetFixed(const char* name, double value) {
  char text[512];
  std::snprintf(text, sizeof text, "%f", value);
  SetVariable(name, text);
}
}  // namespace

void CmdCalcResults(const Tokens&) {
  CheckTreePresent();
  if (!ComputeResults(gResultRecord)) ThrowCommandError("out of memory");
  const ProgressRecord& r = gResultRecord;
  double h = HalfPot(gGameTree);
  SetFixed("solver_ev_oop", r.evOop + h);
  SetFixed("solver_ev_ip", r.evIp + h);
  SetFixed("solver_mes_oop", r.mesOop + h);
  SetFixed("solver_mes_ip", r.mesIp + h);
  SetFixed("solver_exploitability", r.exploitability);
  SetVariable("solver_iterations", std::to_string(r.iteration));
  PrintResults(r, /*solverForm=*/false);
}
