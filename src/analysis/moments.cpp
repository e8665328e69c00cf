#include "analysis/moments.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace pdos::analysis {

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// T[(E - c)^k rho] over [first, last).
double centred_integral(const double* energy, const double* values, std::size_t stride,
                        std::size_t first, std::size_t last, double c, int k) {
  auto term = [&](std::size_t i) {
    double d = energy[i] - c;
    double p = d;
    for (int j = 1; j < k; ++j) p *= d;
    return p * values[i * stride];
  };
  double sum = 0;
  for (std::size_t i = first; i + 1 < last; ++i) {
    sum += 0.5 * (term(i) + term(i + 1)) * (energy[i + 1] - energy[i]);
  }
  return sum;
}

}  // namespace

double filled_states(const double* energy, const double* values, std::size_t stride,
                     std::size_t first, std::size_t last) {
  double sum = 0;
  for (std::size_t i = first; i + 1 < last; ++i) {
    const double e0 = energy[i];
    const double e1 = energy[i + 1];
    const double r0 = values[i * stride];
    const double r1 = values[(i + 1) * stride];
    if (e1 <= 0) {
      sum += 0.5 * (r0 + r1) * (e1 - e0);
    } else if (e0 < 0) {
      const double at_zero = r0 + (r1 - r0) * (0 - e0) / (e1 - e0);
      sum += 0.5 * (r0 + at_zero) * (0 - e0);
    } else {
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
  for (std::size_t i = first; i + 1 < last; ++i) {
    const double de = energy[i + 1] - energy[i];
    const double r0 = values[i * stride];
    const double r1 = values[(i + 1) * stride];
    states += 0.5 * (r0 + r1) * de;
    first_moment += 0.5 * (energy[i] * r0 + energy[i + 1] * r1) * de;
  }
  m.states = states;
  m.filled = filled_states(energy, values, stride, first, last);
  if (states == 0) {
    m.filling = m.centre = m.width = m.skewness = m.kurtosis = nan;
    return m;
  }
  m.filling = m.filled / states;
  m.centre = first_moment / states;
  const double m2 = centred_integral(energy, values, stride, first, last, m.centre, 2) / states;
  const double m3 = centred_integral(energy, values, stride, first, last, m.centre, 3) / states;
  const double m4 = centred_integral(energy, values, stride, first, last, m.centre, 4) / states;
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
