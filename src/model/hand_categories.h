// Names of the hand categories, the user's order of them, and hand descriptions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "model/cards.h"
#include "model/hand_evaluator.h"
#include "shell/output.h"

// By natural category; also the keywords of set_hand_type_order.
extern const char* const kHandCategoryNames[kHandCategoryCount];

// Tokens 1..9 name the categories weakest first (exact, case-sensitive). False, with
// nothing changed, unless the nine names are the nine categories each once.
bool SetHandCategoryOrder(const Tokens& tokens);

// Installs the nine order bytes of a saved tree, or the natural order when bytes is null.
// False, with nothing changed, when the bytes are not an order of 0..8.
[[nodiscard]] bool RestoreHandCategoryOrder(const uint8_t* bytes);

// The saved-tree loader's entry: reads the nine order bytes through reader->Read(buffer,
// length) (its failures propagate), or restores the natural order without a reader.
// False when the bytes are not an order of 0..8: the order is unchanged and the loader
// must not trust the file.
template <typename Reader>
[[nodiscard]] bool ReadHandCategoryOrder(Reader* reader) {
  if (reader == nullptr) return RestoreHandCategoryOrder(nullptr);
  uint8_t bytes[kHandCategoryCount];
  reader->Read(bytes, sizeof bytes);
  return RestoreHandCategoryOrder(bytes);
}
[[nodiscard]] inline bool ReadHandCategoryOrder(std::nullptr_t) { return RestoreHandCategoryOrder(nullptr); }

// The eval_hand line: "<card text> | <n> cards | <value> | <category> | <description>\n",
// cut to 255 characters (the line ending kept).
std::string DescribeHand(const std::string& cardText, CardMask cards);
