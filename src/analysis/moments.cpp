#include "analysis/moments.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace pdos::analysis {

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// The centred integrals T[(E - c)^k rho] over [first, last) for k = 2, 3, 4
// in one pass. Each power is the product d * d * ... * d taken from the left
// and each sum adds its segments in grid order, so the three are the same
// numbers as three passes of one power each would give; a point's terms are
// taken once and kept for the segment after it.
struct centred_sums {
  double k2 = 0;
  double k3 = 0;
  double k4 = 0;
};

centred_sums centred_integrals(const double* energy, const double* values, std::size_t stride,
                               std::size_t first, std::size_t last, double c) {
  centred_sums s;
  if (first + 1 >= last) return s;
  auto terms = [&](std::size_t i, double& t2, double& t3, double& t4) {
    const double d = energy[i] - c;
    const double rho = values[i * stride];
    const double d2 = d * d;
    const double d3 = d2 * d;
    t2 = d2 * rho;
    t3 = d3 * rho;
    t4 = d3 * d * rho;
  };
  double a2, a3, a4;
  terms(first, a2, a3, a4);
  for (std::size_t i = first; i + 1 < last; ++i) {
    double b2, b3, b4;
    terms(i + 1, b2, b3, b4);
    const double de = energy[i + 1] - energy[i];
    s.k2 += 0.5 * (a2 + b2) * de;
    s.k3 += 0.5 * (a3 + b3) * de;
    s.k4 += 0.5 * (a4 + b4) * de;
    a2 = b2;
    a3 = b3;
    a4 = b4;
  }
  return s;
}

// Adds into sum the filled part of the segment from (e0, r0) to (e1, r1):
// all of it below 0, the part up to 0 of a segment across it. False once
// the segment starts at 0 or above: no later segment is counted.
bool add_filled(double& sum, double e0, double e1, double r0, double r1) {
  if (e1 <= 0) {
    sum += 0.5 * (r0 + r1) * (e1 - e0);
  } else if (e0 < 0) {
    const double at_zero = r0 + (r1 - r0) * (0 - e0) / (e1 - e0);
    sum += 0.5 * (r0 + at_zero) * (0 - e0);
  } else {
    return false;
  }
  return true;
}

}  // namespace

double filled_states(const double* energy, const double* values, std::size_t stride,
                     std::size_t first, std::size_t last) {
  double sum = 0;
  for (std::size_t i = first; i + 1 < last; ++i) {
    if (!add_filled(sum, energy[i], energy[i + 1], values[i * stride], values[(i + 1) * stride])) {
      break;
    }
  }
  return sum;
}

band_moments moments(const double* energy, const double* values, std::size_t stride,
                     std::size_t first, std::size_t last) {
  band_moments m;
  double states = 0;
  double first_moment = 0;
  double filled = 0;
  bool below = true;  // no segment from 0 on yet: filled_states in the same pass
  for (std::size_t i = first; i + 1 < last; ++i) {
    const double e0 = energy[i];
    const double e1 = energy[i + 1];
    const double de = e1 - e0;
    const double r0 = values[i * stride];
    const double r1 = values[(i + 1) * stride];
    states += 0.5 * (r0 + r1) * de;
    first_moment += 0.5 * (e0 * r0 + e1 * r1) * de;
    if (below) below = add_filled(filled, e0, e1, r0, r1);
  }
  m.states = states;
  m.filled = filled;
  if (states == 0) {
    m.filling = m.centre = m.width = m.skewness = m.kurtosis = nan;
    return m;
  }
  m.filling = m.filled / states;
  m.centre = first_moment / states;
  const centred_sums c = centred_integrals(energy, values, stride, first, last, m.centre);
  const double m2 = c.k2 / states;
  const double m3 = c.k3 / states;
  const double m4 = c.k4 / states;
  m.width = m2 >= 0 ? std::sqrt(m2) : nan;
  m.skewness = m2 > 0 ? m3 / std::pow(m2, 1.5) : nan;
  m.kurtosis = m2 > 0 ? m4 / (m2 * m2) : nan;
  return m;
}

std::optional<double> value_at(const double* energy, const double* values, std::size_t stride,
                               std::size_t nt, double e) {
  const double* end = energy + nt;
  const double* at = std::lower_bound(energy, end, e);
  if (at == end) return std::nullopt;
  const auto i = static_cast<std::size_t>(at - energy);
  if (*at == e) return values[i * stride];
  if (i == 0) return std::nullopt;
  const double e0 = energy[i - 1];
  const double r0 = values[(i - 1) * stride];
  const double r1 = values[i * stride];
  return r0 + (r1 - r0) * (e - e0) / (energy[i] - e0);
}

double polarization(double up, double down) {
  const double total = up + down;
  if (total == 0) return nan;
  return std::fabs(up - down) / total;
}

}  // namespace pdos::analysis
