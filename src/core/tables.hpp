// The fixed-size tables of a run: the energy grid and the summed values.
#pragma once

#include <array>

#include "core/limits.hpp"

namespace pdos {

using energy_grid = std::array<double, nmax>;
using spin_row = std::array<double, max_spin>;
// One summed value per energy point and spin component.
using sum_table = std::array<spin_row, nmax>;

}  // namespace pdos
