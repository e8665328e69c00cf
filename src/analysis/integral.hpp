// Integrals of a curve over its grid by the trapezoid rule. A curve is
// values[i * stride] at energy[i]; both run over the grid points
// [first, last), in the order of the grid.
#pragma once

#include <cstddef>

namespace pdos::analysis {

// The trapezoid integral over [first, last): the sum over j of
// (values_j + values_j+1) / 2 * (energy_j+1 - energy_j); 0 for fewer than
// two points.
double trapezoid(const double* energy, const double* values, std::size_t stride, std::size_t first,
                 std::size_t last);

// The running integral from the first point: out[k * out_stride] is the
// trapezoid integral over [first, first + k], for k in [0, last - first)
// (0 at k = 0). out may not overlap values.
void running_trapezoid(const double* energy, const double* values, std::size_t stride,
                       std::size_t first, std::size_t last, double* out, std::size_t out_stride);

}  // namespace pdos::analysis
