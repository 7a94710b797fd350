// The players' ranges and the board that the next tree build uses, their snapshots in the
// built tree, and the checks made before they are used. Only the command thread touches
// these values (no lock).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "model/cards.h"
#include "shell/output.h"

// A player's range: 1326 weights by ComboIndex, normally 0..1; either empty (never set) or
// exactly 1326 entries. Weights in (0, 1e-5) and combos holding a card below the lowest card
// are stored as 0. Index 0 = OOP, 1 = IP.
extern std::vector<double> gRange[2];
// The board of the next build: 3 flop cards, then 0 or 1 turn and 0 or 1 river card; the turn
// is set whenever the river is. All 0 until the first set_board.
extern CardMask gFlopMask;
extern CardMask gTurnMask;
extern CardMask gRiverMask;

// Snapshots taken by the last successful tree build (or tree load): the tree is described by
// these, so a later set_board or set_range does not change it. Empty and 0 until then.
extern std::vector<double> gBuiltRange[2];
extern CardMask gBuiltFlopMask;
extern CardMask gBuiltTurnMask;
extern CardMask gBuiltRiverMask;

// 1 flop, 2 turn, 3 river: 1 plus one for each of the built turn and river.
int BuiltRootStreet();

// "OOP" or "hero" -> 0, "IP" or "villain" -> 1, compared exactly; anything else throws the
// command error "incorrect player name".
int ParsePlayerName(const std::string& name);

// Every token from `first` to the end read as a double (the shell's number rule: nan and inf
// accepted); a token that is no number throws, which the shell reports as
// "ERROR: Invalid value\n". The values keep the tokens' order (ComboOrder for 1326 values).
std::vector<double> ParseRangeWeights(const Tokens& tokens, size_t first);

// Throws the command error "ranges not set" unless both ranges are set; returns the IP
// range's entry count.
size_t CheckRangesSet();
// Throws the command error "board not set" unless the flop holds exactly three cards.
void CheckFlopSet();
// Throws the command error "invalid card" when a card of the board ranks below lowCard.
void CheckBoardAboveLowCard(CardMask board, int lowCard);
