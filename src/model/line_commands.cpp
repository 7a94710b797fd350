// Handlers of the line commands: the betting lines of the next build and their node counts.
#include "model/line_trie.h"
#include "model/node_paths.h"
#include "model/ranges.h"
#include "shell/command_handlers.h"
#include "shell/output.h"

// Errors thrown by InsertLine skip the reply, and the steps before a refused token stay in the
// trie.
void CmdAddLine(const Tokens& tokens) {
  InsertLine(tokens, /*force=*/false);
  ReplyOk(tokens);
}

// Force drops every sibling of each step, so only this line's branch remains below the root.
void CmdForceLine(const Tokens& tokens) {
  InsertLine(tokens, /*force=*/true);
  ReplyOk(tokens);
}

// A line that does not exist is no error, and the reply still goes out.
void CmdRemoveLine(const Tokens& tokens) {
  RemoveLine(tokens);
  ReplyOk(tokens);
}

void CmdClearLines(const Tokens& tokens) {
  ClearLines();
  ReplyOk(tokens);
}

void CmdFreeSchematicTree(const Tokens& tokens) { CmdClearLines(tokens); }

void CmdNodeCount(const Tokens&) {
  CheckTreePresent();
  // Needs a built tree, because node streets are counted from the built root street.
  const LineNodeCounts c = CountLineNodes(gLineTrie.get(), BuiltRootStreet());
  // The blank counts after the street names are part of the output format.
  const auto printStreets = [](const int64_t* byStreet) {
    OutputPrintf("FLOP  %lld\nTURN  %lld\nRIVER  %lld\n", static_cast<long long>(byStreet[1]),
                 static_cast<long long>(byStreet[2]), static_cast<long long>(byStreet[3]));
  };
  // H_DEC prints player 1's (IP) decisions and V_DEC player 0's (OOP).
  OutputPrintf("H_DEC: %lld\n", static_cast<long long>(c.decisionTotal[1]));
  printStreets(c.decisions[1]);
  OutputPrintf("V_DEC: %lld\n", static_cast<long long>(c.decisionTotal[0]));
  printStreets(c.decisions[0]);
  OutputPrintf("SPLIT: %lld\n", static_cast<long long>(c.splitTotal));
  printStreets(c.splits);
  OutputPrintf("END: %lld\n", static_cast<long long>(c.endTotal));
  printStreets(c.ends);
  const int root = BuiltRootStreet();
  OutputPrintf("ROOT: 1\nFLOP  %d\nTURN  %d\nRIVER %d\n", root == 1, root == 2, root == 3);
  // The root position is not counted in total, so 1 is added for it here.
  OutputPrintf("TOTAL: %lld\n", static_cast<long long>(c.total + 1));
  OutputPrintf("END\n");
}
