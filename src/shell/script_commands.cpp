// Script, text and redirection commands.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "shell/command_handlers.h"
#include "shell/command_table.h"
#include "shell/interpreter.h"
#include "shell/options.h"

namespace {

// Deep enough for any real script, shallow enough that a script loading itself ends cleanly.
constexpr int kMaxScriptDepth = 100;
int gScriptDepth = 0;

// Descriptor of standard output as the process started, kept for `stdoutback`.
int gOriginalStdout = -1;

bool FileExists(const std::string& name) {
  struct stat st;
  return stat(name.c_str(), &st) == 0;
}

// Points standard output at an already opened descriptor. The switch happens under the
// output lock so a solver print never lands half in the old and half in the new place.
void SwitchStdout(int fd) {
  std::lock_guard<std::mutex> guard(OutputMutex());
  fflush(stdout);
  if (gOriginalStdout < 0) gOriginalStdout = dup(1);
  dup2(fd, 1);
}

void Redirect(const Tokens& tokens, int flags) {
  int fd = open(tokens[1].c_str(), O_WRONLY | O_CREAT | flags, 0666);
  if (fd < 0) ThrowCommandError("freopen failed");
  SwitchStdout(fd);
  close(fd);
  ReplyOk(tokens);
}

}  // namespace

void CmdIsReady(const Tokens& tokens) { ReplyOk(tokens); }

void CmdLoadScript(const Tokens& tokens) {
  if (gVerbosity > 0) OutputPrintf("[load_script %s]\n", tokens[1].c_str());
  if (gScriptDepth >= kMaxScriptDepth) ThrowCommandError("nesting too deep");
  FILE* file = fopen(tokens[1].c_str(), "r");
  if (file == nullptr) ThrowCommandError("can't open file");
  ++gScriptDepth;
  std::string line;
  while (ReadLine(file, line)) {
    if (line.empty()) continue;
    ExecuteCommandLine(TokenizeLine(line));
    FlushOutput();
    fflush(stdout);
  }
  --gScriptDepth;
  fclose(file);
}

void CmdSkipIfDone(const Tokens& tokens) {
  if (FileExists(tokens[1])) gSkipLabel = tokens[2];
  ReplyOk(tokens);
}

void CmdEcho(const Tokens& tokens) {
  if (tokens.size() < 2) ThrowArgumentError(tokens);
  OutputText(tokens[1]);
}

void CmdRepeat(const Tokens& tokens) {
  if (tokens.size() < 3) ThrowArgumentError(tokens);
  int count = ParseInt(tokens[1]);
  if (count < 1 || count > 99999) ThrowArgumentError(tokens);
  std::string text = tokens[2];
  for (size_t i = 3; i < tokens.size(); ++i) text += " " + tokens[i];
  text.push_back('\n');
  for (int i = 0; i < count; ++i) OutputText(text);
  OutputPrintf("END\n");
}

void CmdSleep(const Tokens& tokens) {
  int milliseconds = ParseInt(tokens[1]);
  if (milliseconds < 0) ThrowArgumentError(tokens);
  std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int64_t>(milliseconds)));
}

void CmdHelp(const Tokens& tokens) {
  std::vector<std::string> names;
  for (const CommandEntry& e : CommandTable()) {
    std::string name = e.name;
    if (name.compare(0, 4, "rk7_") != 0) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) OutputPrintf("%s\n", name.c_str());
  OutputPrintf("END\n");
}

void CmdStdoutredi(const Tokens& tokens) { Redirect(tokens, O_TRUNC); }

void CmdStdoutrediAppend(const Tokens& tokens) { Redirect(tokens, O_APPEND); }

void CmdStdoutback(const Tokens& tokens) {
  if (gOriginalStdout >= 0) SwitchStdout(gOriginalStdout);
  ReplyOk(tokens);
}
