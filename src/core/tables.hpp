// The fixed-size tables of a run: the energy grid and the summed values.
#pragma once

#include <array>
#include <cstddef>

#include "core/limits.hpp"

namespace pdos {

using energy_grid = std::array<double, nmax>;
using spin_row = std::array<double, max_spin>;
// One summed value per energy point and spin component.
using sum_table = std::array<spin_row, nmax>;

// Adds rows rows of N values each, one after the other, into sums: each
// row's values loaded before any of its sums is stored, which the compiler
// cannot assume of the two pointers by itself.
template <std::size_t N>
inline void add_rows_of(spin_row* sums, const double* values, int rows) {
  for (int k = 0; k < rows; ++k) {
    const double* row = values + N * static_cast<std::size_t>(k);
    std::array<double, N> v;
    for (std::size_t j = 0; j < N; ++j) v[j] = row[j];
    spin_row& sum = sums[k];
    for (std::size_t j = 0; j < N; ++j) sum[j] += v[j];
  }
}

// Adds rows rows of nspin values each, row k at values[k * stride], into
// sums[0 .. rows): row after row, with one addition for each value.
inline void add_spin_rows(spin_row* sums, const double* values, int rows, std::size_t nspin,
                          std::size_t stride) {
  if (stride == nspin) {
    switch (nspin) {
      case 1: return add_rows_of<1>(sums, values, rows);
      case 2: return add_rows_of<2>(sums, values, rows);
      case 4: return add_rows_of<4>(sums, values, rows);
      default: break;
    }
  }
  for (int k = 0; k < rows; ++k) {
    const double* row = values + static_cast<std::size_t>(k) * stride;
    spin_row& sum = sums[k];
    for (std::size_t j = 0; j < nspin; ++j) sum[j] += row[j];
  }
}

}  // namespace pdos
