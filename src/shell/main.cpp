// Start-up: processor check, options, banner and the four input phases.
#include <omp.h>
#include <sys/stat.h>
#include <tclap/CmdLine.h>
#include <xmmintrin.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "model/startup_tables.h"
#include "shell/cpu_probe.h"
#include "shell/interpreter.h"
#include "shell/options.h"
#include "shell/output.h"
#include "shell/thread_teams.h"
#include "shell/variables.h"
#include "solver/engine_services.h"

namespace {

struct CommandLine {
  std::string filename;
  std::vector<std::string> cmds;
  std::vector<std::string> pscmds;
  std::vector<std::string> vars;
};

CommandLine ParseCommandLine(int argc, char** argv) {
  TCLAP::CmdLine parser("", ' ', kBuildNumber, true);
  TCLAP::SwitchArg server("s", "server", "run as a server", parser, false);
  TCLAP::ValueArg<int> port("p", "port", "server port (default 5251)", false, 5251, "port", parser);
  TCLAP::SwitchArg exitArg("e", "exit", "exit after client disconnects", parser, false);
  TCLAP::SwitchArg verbose("v", "verbose", "show debug information", parser, false);
  TCLAP::SwitchArg echo("o", "echo", "echo commands", parser, false);
  TCLAP::SwitchArg color("r", "color", "color text", parser, false);
  TCLAP::SwitchArg terminate("t", "terminateonerror", "terminate process on error", parser, false);
  TCLAP::SwitchArg suppressok("k", "suppressok", "suppress ok-messages", parser, false);
  TCLAP::SwitchArg compactmsg("m", "compactmsg", "show only single line solver messages", parser, false);
  TCLAP::MultiArg<std::string> cmd("c", "cmd", "execute command", false, "command", parser);
  TCLAP::MultiArg<std::string> pscmd("d", "pscmd", "execute command after script is loaded", false, "command",
                                     parser);
  TCLAP::MultiArg<std::string> var("a", "var",
                                   "set value of a variable (set_value/get_value/$name in script)", false,
                                   "name=value", parser);
  TCLAP::UnlabeledValueArg<std::string> filename("filename", "script to load", false, "", "script.txt",
                                                 parser);
  parser.parse(argc, argv);  // prints and exits on its own for help, version and errors

  if (verbose.getValue()) gVerbosity = 1;
  gShellOptions.echo = echo.getValue();
  gShellOptions.color = color.getValue();
  gShellOptions.terminateonerror = terminate.getValue();
  gShellOptions.suppressok = suppressok.getValue();
  gShellOptions.compactmsg = compactmsg.getValue();
  return CommandLine{filename.getValue(), cmd.getValue(), pscmd.getValue(), var.getValue()};
}

void PrintBanner() {
  if (gShellOptions.color) printf("\033[0;%dm", 32);
  printf("%s (linux) build %s (%s, %s) \n", kProductName, kBuildNumber, __DATE__, __TIME__);
  fflush(stdout);
  if (gShellOptions.color) printf("\033[0m");
  if (gVerbosity > 0) printf("[verbosity %d]\n", gVerbosity);
}

// The program ends through _exit; after the command line is read, exit() comes only from a
// library's fatal error (the OpenMP runtime's, when it cannot allocate or make a thread),
// perhaps while the solver runs. Ending here keeps the objects of static storage from being
// destroyed under it.
void EndWithoutDestructors() { ExitWithStatus(EXIT_FAILURE); }

void RunPhase(const std::vector<std::string>& lines) {
  if (lines.empty()) return;
  for (const std::string& line : lines) ExecuteCommandLine(TokenizeLine(line));
  FlushOutput();
  fflush(stdout);
}

struct Arguments {
  int argc;
  char** argv;
};

// All of the start after the process-wide settings of main; the program ends here.
[[noreturn]] void RunProgram(void* given) {
  const auto [argc, argv] = *static_cast<Arguments*>(given);
  // The processor guard has already refused processors without AVX or AVX2.
  if (!CpuHasAvx()) {
    puts("Error: AVX-compatible CPU is required.");
    ExitWithStatus(1);
  }
  if (!CpuHasAvx2()) {
    puts("Error: AVX2-compatible CPU is required.");
    ExitWithStatus(1);
  }
  // Variables that scripts can read.
  SetVariable("build", kBuildNumber);
  SetVariable("build_date", __DATE__);
  SetVariable("build_time", __TIME__);
  // The command-line options.
  CommandLine commandLine = ParseCommandLine(argc, argv);
  std::atexit(EndWithoutDestructors);
  // Process-wide tables and reserves, then the banner.
  LoadThreadEndUnwinder();
  TakeTeamReserve();
  InitHandEvaluatorTables();
  corvane_init(0);
  gStartTime = std::chrono::system_clock::now();
  PrintBanner();
  BuildComboOrderTables();
  // The -a options; a refused one ends the program.
  try {
    ApplyVarOptions(commandLine.vars);
  } catch (const CommandError& e) {
    std::string line = e.what();
    if (line.empty() || line.back() != '\n') line.push_back('\n');
    OutputText(line);
    SetTextColor(1);
    FlushOutput();
    fflush(stdout);
    ResetTextColor();
    ExitWithStatus(1);
  }
  // Then the -c commands, the script, the -d commands and standard input, in that order.
  RunPhase(commandLine.cmds);
  if (!commandLine.filename.empty()) {
    struct stat st;
    if (stat(commandLine.filename.c_str(), &st) != 0) {
      printf("ERROR: can't find file '%s'\n", commandLine.filename.c_str());
      ExitWithStatus(1);
    }
    ExecuteCommandLine(TokenizeLine("load_script \"" + commandLine.filename + "\""));
    // The script's lines flush themselves; this writes an error of load_script itself
    // (an unreadable file), which would otherwise wait for a later line or be lost.
    FlushOutput();
    fflush(stdout);
  }
  RunPhase(commandLine.pscmds);
  ExecuteInputLines(stdin);
  ExitWithStatus(0);
}

}  // namespace

int main(int argc, char** argv) {
  // Denormals are flushed on the main thread before any other thread exists; the threads
  // it makes take its setting.
  _mm_setcsr(_mm_getcsr() | 0x8040);
  omp_get_max_threads();
  if (AddressSpaceIsBounded()) UseOneMallocArena();
  GiveThreadsDeepStacks();
  Arguments arguments{argc, argv};
  // Under a stack limit too small for the deepest lines the program runs on a thread with a
  // stack that holds them (the command thread walks the tree too: builds, queries, loads) and
  // ends there. Only when that thread cannot be made does it run here.
  if (!MainStackIsDeep()) RunOnDeepStack(RunProgram, &arguments);
  RunProgram(&arguments);
}
