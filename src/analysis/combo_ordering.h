// The order of the readable per-combo listings: strongest combos first at a position.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// ComboOrder positions of every combo with an equity at the position of `path`, by equity
// against a uniform range of the tree's hands on that board, highest first; equal equities
// keep ComboOrder. The root position stands for the root decision. Path errors pass through.
std::vector<int32_t> SortCombosByEquity(const std::string& path);

// The positions 0..1325 stably sorted by value, highest first, cut before the first NaN
// (NaNs sort last).
std::vector<int32_t> OrderByValueDescending(const std::vector<double>& values);
