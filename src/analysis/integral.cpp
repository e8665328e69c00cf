/*
 * Adds up trapezoids between neighbouring grid points in one pass, either for the total alone or
 * storing each partial sum.
 */
#include "analysis/integral.hpp"

namespace pdos::analysis {

double trapezoid(const double* energy, const double* values, std::size_t stride, std::size_t first,
                 std::size_t last) {
  double sum = 0;
  // Written as j + 1 < last because last - 1 would wrap round at last = 0.
  for (std::size_t j = first; j + 1 < last; ++j) {
    sum += 0.5 * (values[j * stride] + values[(j + 1) * stride]) * (energy[j + 1] - energy[j]);
  }
  return sum;
}

void running_trapezoid(const double* energy, const double* values, std::size_t stride,
                       std::size_t first, std::size_t last, double* out, std::size_t out_stride) {
  // An empty range has no out[0] to write.
  if (first >= last) return;
  double sum = 0;
  out[0] = 0;
  for (std::size_t j = first; j + 1 < last; ++j) {
    sum += 0.5 * (values[j * stride] + values[(j + 1) * stride]) * (energy[j + 1] - energy[j]);
    out[(j + 1 - first) * out_stride] = sum;
  }
}

}  // namespace pdos::analysis
