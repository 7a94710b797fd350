// show_node, show_children and show_all_lines: the built betting tree.
#include "analysis/node_listings.h"
#include "model/game_tree.h"
#include "model/node_paths.h"
#include "shell/command_handlers.h"
#include "shell/output.h"

// Prints the node that the path resolves to, labelled with the path token as it was typed, then an
// END line that closes the reply, as calc_eq and the other query commands do.
void CmdShowNode(const Tokens& tokens) {
  NodePosition position = ResolveNodePath(tokens[1]);
  PrintNodeInfo(tokens[1], position);
  OutputPrintf("END\n");
}

void CmdShowChildren(const Tokens& tokens) { ShowChildren(tokens[1]); }

void CmdShowAllLines(const Tokens&) {
  CheckTreePresent();
  ShowAllLines();
}
