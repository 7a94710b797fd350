// Tables of the poker model built once at start-up.
#pragma once

// Rank-pattern tables of the hand evaluator.
void InitHandEvaluatorTables();
// Translation tables between the external combo order and combo indices.
void BuildComboOrderTables();
