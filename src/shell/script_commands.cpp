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

// Copy of standard output as the process started, kept for `stdoutback`. Taken at the
// first redirection (nothing moves standard output before that); -1 when the process
// started without one.
int gOriginalStdout = -1;
bool gOriginalStdoutKept = false;

bool FileExists(const std::string& name) {
  struct stat st;
  return stat(name.c_str(), &st) == 0;
}

void KeepOriginalStdout() {
  // At 3 or above, so the copy can never take the place of a closed standard stream.
  if (gOriginalStdoutKept) return;
  gOriginalStdout = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  gOriginalStdoutKept = true;
}

// Points standard output at an already opened descriptor; false when that fails (standard
// output then stays where it was). The switch happens under the output lock so a solver
// print never lands half in the old and half in the new place.
bool SwitchStdout(int fd) {
  std::lock_guard<std::mutex> guard(OutputMutex());
  fflush(stdout);
  return fd == STDOUT_FILENO || dup2(fd, STDOUT_FILENO) >= 0;
}

// The target is opened before anything is switched: a path that cannot be opened leaves
// standard output in place, so the error line is seen.
void Redirect(const Tokens& tokens, int flags) {
  KeepOriginalStdout();
  int fd = open(tokens[1].c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0666);
  if (fd < 0) ThrowCommandError("freopen failed");
  bool switched = SwitchStdout(fd);
  if (fd != STDOUT_FILENO) close(fd);
  if (!switched) ThrowCommandError("freopen failed");
  ReplyOk(tokens);
}

// Keeps the nesting depth and the open script file balanced whatever a line does.
class ScriptFile {
 public:
  explicit ScriptFile(FILE* file) : file_(file) { ++gScriptDepth; }
  ~ScriptFile() {
    --gScriptDepth;
    fclose(file_);
  }
  ScriptFile(const ScriptFile&) = delete;
  ScriptFile& operator=(const ScriptFile&) = delete;
  FILE* get() const { return file_; }

 private:
  FILE* file_;
};

// A directory opens for reading on Linux but holds no lines; it is not a script.
FILE* OpenScript(const std::string& name) {
  FILE* file = fopen(name.c_str(), "r");
  if (file == nullptr) return nullptr;
  struct stat st;
  if (fstat(fileno(file), &st) != 0 || S_ISDIR(st.st_mode)) {
    fclose(file);
    return nullptr;
  }
  return file;
}

}  // namespace

void CmdIsReady(const Tokens& tokens) { ReplyOk(tokens); }

void CmdLoadScript(const Tokens& tokens) {
  if (gVerbosity > 0) OutputPrintf("[load_script %s]\n", tokens[1].c_str());
  if (gScriptDepth >= kMaxScriptDepth) ThrowCommandError("nesting too deep");
  FILE* opened = OpenScript(tokens[1]);
  if (opened == nullptr) ThrowCommandError("can't open file");
  ScriptFile script(opened);
  std::string line;
  while (ReadLine(script.get(), line)) {
    if (line.empty()) continue;
    ExecuteCommandLine(TokenizeLine(line));
    FlushOutput();
    fflush(stdout);
  }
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
  // Back to where standard output was at start-up; its ok reply goes there.
  if (gOriginalStdout >= 0 && !SwitchStdout(gOriginalStdout)) ThrowCommandError("freopen failed");
  ReplyOk(tokens);
}
