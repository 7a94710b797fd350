// Copying a per-hand array into another one.
#pragma once

#include "model/hand_array.h"

// dst takes src's count and values. A lazy zero source leaves dst lazy zero (its buffer
// released) with src's count. A new buffer comes from the current scratch pool only when
// usePool is set (split records and cached results outlive every task: never pooled).
void CopyHandArray(HandArray& dst, const HandArray& src, bool usePool);
