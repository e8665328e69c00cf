// A selection written back in the grammar it was parsed from: the text
// that parses to the same selection_expr (its text aside).
#pragma once

#include <string>

#include "cli/selection_expr.hpp"

namespace pdos::cli {

// who, then ":" and the orbital keys as n=, l=, m=, z= items, then
// "=OUTPUT" when the selection names one.
std::string printed(const selection_expr& s);

// Two selections that select the same way and name the same output (their
// texts aside).
bool same_selection(const selection_expr& a, const selection_expr& b);

}  // namespace pdos::cli
