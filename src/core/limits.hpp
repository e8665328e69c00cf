// Fixed capacities of the tool. They are constants, not settings.
#pragma once

#include <cstddef>

namespace pdos {

inline constexpr int nmax = 10000;               // energy points of the grid
inline constexpr int max_spin = 4;               // spin components per energy point
inline constexpr std::size_t line_width = 80;    // columns of a scanned PDOS line
inline constexpr std::size_t name_width = 60;    // characters of a file name answer
inline constexpr std::size_t answer_width = 80;  // characters of the atom answer
inline constexpr std::size_t label_width = 6;    // characters of a species label
inline constexpr int max_selections = 64;        // sums that one scan adds into

}  // namespace pdos
