// Handlers of the hand commands: the combo order, the category order, hand descriptions and
// the classifier's categories.
#include <string>

#include "model/cards.h"
#include "model/hand_categories.h"
#include "model/hand_classifier.h"
#include "shell/command_handlers.h"
#include "shell/output.h"
#include "shell/settings.h"

void CmdShowHandOrder(const Tokens&) {
  const std::string_view order = ComboOrderText();
  OutputPrintf("%.*s\n", static_cast<int>(order.size()), order.data());
}

void CmdSetHandTypeOrder(const Tokens& tokens) {
  if (!SetHandCategoryOrder(tokens)) ThrowArgumentError(tokens);
  ReplyOk(tokens);
}

void CmdEvalHand(const Tokens& tokens) {
  // Cards below the lowest card are accepted: the command describes any hand.
  const CardMask cards = ParseCardList(tokens[1]);
  if (CardCount(cards) < 5 || CardCount(cards) > 7) ThrowArgumentError(tokens);
  OutputText(DescribeHand(tokens[1], cards));
}

void CmdShowCategoryNames(const Tokens&) { PrintCategoryNames(); }

void CmdShowCategories(const Tokens& tokens) {
  std::string text;
  for (size_t i = 1; i < tokens.size(); ++i) {
    if (i > 1) text += ' ';
    text += tokens[i];
  }
  // Board cards below the lowest rank are accepted; combos holding such cards are not.
  const CardMask cards = ParseCardList(text);
  if (CardCount(cards) < 3 || CardCount(cards) > 5) ThrowCommandError("invalid board");
  PrintCategories(MakeClassifierBoard(cards, CurrentLowCard()));
}
