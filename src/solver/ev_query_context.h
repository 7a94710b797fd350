// The record of one node-EV query, installed in the tree while its passes run.
#pragma once

#include <cstdint>

#include "model/hand_array.h"

struct ActionNode;

struct EvQueryContext {
  ActionNode* node = nullptr;  // the queried node
  int32_t turn = -1;           // canonical turn index of the position, -1 none
  int32_t river = -1;          // canonical river index, -1 none
  HandArray ev;                // per hand of the queried board node, filled by the walk
  HandArray weight;
};
