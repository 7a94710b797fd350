// The record of one node-EV query, installed in the tree while its passes run.
#pragma once

#include <cstdint>

#include "model/hand_array.h"

struct ActionNode;

struct EvQueryContext {
  ActionNode* node = nullptr;  // the queried node
  int32_t turn = -1;           // canonical turn index of the position, -1 none
  int32_t river = -1;          // canonical river index, -1 none
  int32_t turnMap = 0;         // map of the turn board node that reaches the real turn card
  int32_t riverMap = 0;        // likewise for the real river card
  HandArray ev;                // per hand of the queried board node, filled by the walk
  HandArray weight;
};
