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

// Adds rows rows of nspin values each, row k at values[k * stride], into
// sums[0 .. rows): row after row, with one addition for each value.
inline void add_spin_rows(spin_row* sums, const double* values, int rows, std::size_t nspin,
                          std::size_t stride) {
  // The common widths with the values of a row loaded before any sum is
  // stored, which the compiler cannot assume of two pointers by itself.
  if (nspin == 2 && stride == 2) {
    for (int k = 0; k < rows; ++k) {
      const double* row = values + 2 * static_cast<std::size_t>(k);
      const double a = row[0], b = row[1];
      spin_row& sum = sums[k];
      sum[0] += a;
      sum[1] += b;
    }
    return;
  }
  if (nspin == 4 && stride == 4) {
    for (int k = 0; k < rows; ++k) {
      const double* row = values + 4 * static_cast<std::size_t>(k);
      const double a = row[0], b = row[1], c = row[2], d = row[3];
      spin_row& sum = sums[k];
      sum[0] += a;
      sum[1] += b;
      sum[2] += c;
      sum[3] += d;
    }
    return;
  }
  if (nspin == 1 && stride == 1) {
    for (int k = 0; k < rows; ++k) sums[k][0] += values[k];
    return;
  }
  for (int k = 0; k < rows; ++k) {
    const double* row = values + static_cast<std::size_t>(k) * stride;
    spin_row& sum = sums[k];
    for (std::size_t j = 0; j < nspin; ++j) sum[j] += row[j];
  }
}

}  // namespace pdos
