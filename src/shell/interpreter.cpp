#include "shell/interpreter.h"

#include <climits>
#include <cstdio>
#include <new>
#include <stdexcept>

#include "shell/command_table.h"
#include "shell/options.h"
#include "shell/variables.h"

std::string gCurrentCommand;
std::string gSkipLabel;

namespace {
// Whether c ends a line: LF, CR, or CR LF (whose LF is read here).
bool EndsLine(FILE* stream, int c) {
  if (c == '\n') return true;
  if (c != '\r') return false;
  int next = getc_unlocked(stream);
  if (next != '\n' && next != EOF) ungetc(next, stream);
  return true;
}

// Reads past the rest of a line that ReadLine gave up on.
void SkipRestOfLine(FILE* stream) {
  for (int c = getc_unlocked(stream); c != EOF && !EndsLine(stream, c);) c = getc_unlocked(stream);
}
}  // namespace

bool ReadLine(FILE* stream, std::string& line) {
  line.clear();
  bool readAny = false;
  for (;;) {
    int c = getc_unlocked(stream);
    if (c == EOF) return readAny;
    readAny = true;
    if (EndsLine(stream, c)) return true;
    line.push_back(static_cast<char>(c));
  }
}

namespace {

// The first token of a line as TokenizeLine reads it, cut to `size` - 1 bytes, without the heap.
void FirstToken(const std::string& line, char* out, size_t size) {
  size_t n = 0;
  bool quoted = false;
  for (char c : line) {
    if (quoted && c == '"') {
      if (n > 0) break;
      quoted = false;
    } else if (!quoted && c == ' ') {
      if (n > 0) break;
    } else if (!quoted && c == '"') {
      quoted = true;
    } else {
      out[n++] = c;
      if (n + 1 == size) break;
    }
  }
  out[n] = '\0';
}
}  // namespace

Tokens TokenizeLine(const std::string& line) {
  Tokens tokens;
  std::string current;
  bool quoted = false;
  auto endToken = [&] {
    if (!current.empty()) tokens.push_back(std::move(current));
    current.clear();
  };
  for (char c : line) {
    if (quoted) {
      if (c == '"') {
        endToken();
        quoted = false;
      } else {
        current.push_back(c);
      }
    } else if (c == ' ') {
      endToken();
    } else if (c == '"') {
      quoted = true;
    } else {
      current.push_back(c);
    }
  }
  endToken();
  return tokens;
}

std::string LookupVariable(const std::string& name) { return FindVariable(name).value_or(std::string()); }

Tokens ExpandVariables(const Tokens& tokens) {
  if (tokens.empty() || tokens[0][0] == '#') return tokens;
  Tokens out = tokens;
  for (std::string& t : out) {
    if (t.size() >= 2 && t[0] == '$') {
      if (auto value = FindVariable(t.substr(1))) t = *value;
    }
  }
  return out;
}

void CheckArgumentCount(const Tokens& tokens, int count) {
  if (static_cast<long>(tokens.size()) != count) ThrowArgumentError(tokens);
}

void SetTextColor(int n) {
  if (gShellOptions.color) printf("\033[0;%dm", 30 + n);
}

void ResetTextColor() {
  if (gShellOptions.color) printf("\033[0m");
}

namespace {

// Under terminateonerror: the pending output is written, then the process ends. Only
// red error lines get a colour reset.
[[noreturn]] void EndAfterError(bool resetColor) {
  FlushOutput();
  fflush(stdout);
  if (resetColor) ResetTextColor();
  ExitWithStatus(1);
}

void EchoLine(const Tokens& tokens) {
  std::string line;
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (i > 0) line.push_back(' ');
    line += tokens[i];
  }
  if (gShellOptions.color) printf("\033[0;%dm", line[0] == '#' ? 35 : 36);
  puts(line.c_str());
  if (gShellOptions.color) printf("\033[0m");
}

void ReportCommandError(const CommandError& e) {
  SetTextColor(1);
  const std::string_view line = e.what();
  OutputErrorLine(line);
  if (line.empty() || line.back() != '\n') OutputErrorLine("\n");
  if (gShellOptions.terminateonerror) EndAfterError(/*resetColor=*/true);
}

// The out-of-memory line of a command or a line, formatted without the heap.
void ReportOutOfMemory(const char* name) {
  char line[256];
  if (name[0] == '\0') {
    snprintf(line, sizeof line, "ERROR: out of memory\n");
  } else {
    snprintf(line, sizeof line, "ERROR: %.200s out of memory\n", name);
  }
  SetTextColor(1);
  OutputErrorLine(line);
  if (gShellOptions.terminateonerror) EndAfterError(/*resetColor=*/true);
}

int ExitStatusOf(const Tokens& tokens) {
  if (tokens.size() < 2) return 0;
  try {
    return ParseInt(tokens[1]);
  } catch (const InvalidValue&) {
    return 0;
  }
}

}  // namespace

void ExecuteCommandLine(const Tokens& input) {
  if (input.empty()) return;
  // The command an out-of-memory line names: the line's first word until the command runs.
  const std::string* name = &input[0];
  try {
    Tokens tokens = ExpandVariables(input);
    if (gShellOptions.echo) EchoLine(tokens);
    if (tokens.size() >= 2 && tokens[0] == "LABEL:") {
      if (tokens[1] == gSkipLabel) gSkipLabel.clear();
      return;
    }
    if (!gSkipLabel.empty()) return;
    if (tokens[0][0] == '#') return;
    if (tokens[0] == "exit") ExitWithStatus(ExitStatusOf(tokens));

    tokens = ExpandVariables(tokens);
    const CommandEntry* entry = FindCommand(tokens[0]);
    if (entry == nullptr) {
      SetTextColor(1);
      OutputPrintf("ERROR: Command %s not recognized\n", tokens[0].c_str());
      if (gShellOptions.terminateonerror) EndAfterError(/*resetColor=*/true);
      return;
    }
    if (entry->argumentCount > 0) CheckArgumentCount(tokens, entry->argumentCount);
    gCurrentCommand = tokens[0];
    name = &gCurrentCommand;
    entry->handler(tokens);
  } catch (const InvalidValue&) {
    OutputErrorLine("ERROR: Invalid value\n");
    if (gShellOptions.terminateonerror) EndAfterError(/*resetColor=*/false);
  } catch (const CommandError& e) {
    ReportCommandError(e);
  } catch (const std::bad_alloc&) {
    // Memory the command needed could not be had: the command's own error line, and the
    // process goes on (what the command had changed before stays).
    ReportOutOfMemory(name->c_str());
  } catch (const InternalFailure& e) {
    // The pending buffer is dropped on purpose: an internal fault leaves no trustworthy output.
    fflush(stdout);
    ExitWithStatus(1);
  }
}

void ExecuteInputLines(FILE* stream) {
  std::string line;
  for (;;) {
    Tokens tokens;
    bool whole = false;
    try {
      if (!ReadLine(stream, line)) return;
      whole = true;
      if (line.empty()) continue;
      tokens = TokenizeLine(line);
    } catch (const std::bad_alloc&) {
      // A line too long for the memory: named by its first word, as the interpreter names a
      // command until it runs, or by none when the part read holds no word. (A script's lines
      // are read by load_script, which answers for them.)
      char name[201];
      FirstToken(line, name, sizeof name);
      std::string().swap(line);
      if (!whole) SkipRestOfLine(stream);
      ReportOutOfMemory(name);
    }
    if (!tokens.empty()) ExecuteCommandLine(tokens);
    FlushOutput();
    fflush(stdout);
    if (gShellOptions.color) printf("\033[0m");
  }
}
