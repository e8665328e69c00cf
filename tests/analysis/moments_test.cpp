#include "analysis/moments.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <random>
#include <vector>

namespace pdos::analysis {
namespace {

// The trapezoid sums of the definition, one quantity per pass, in grid
// order. The outputs of pdos stats and pdos batch are compared byte for
// byte from one version to the next, so the moments must be these very
// numbers, not only close to them.
double trapezoid(const std::vector<double>& e, const std::vector<double>& f, std::size_t first,
                 std::size_t last) {
  double sum = 0;
  for (std::size_t i = first; i + 1 < last; ++i) sum += 0.5 * (f[i] + f[i + 1]) * (e[i + 1] - e[i]);
  return sum;
}

double filled_by_definition(const std::vector<double>& e, const std::vector<double>& rho,
                            std::size_t first, std::size_t last) {
  double sum = 0;
  for (std::size_t i = first; i + 1 < last; ++i) {
    if (e[i + 1] <= 0) {
      sum += 0.5 * (rho[i] + rho[i + 1]) * (e[i + 1] - e[i]);
    } else if (e[i] < 0) {
      const double at_zero = rho[i] + (rho[i + 1] - rho[i]) * (0 - e[i]) / (e[i + 1] - e[i]);
      sum += 0.5 * (rho[i] + at_zero) * (0 - e[i]);
    } else {
      break;  // the first segment from 0 on ends the filled states
    }
  }
  return sum;
}

band_moments by_definition(const std::vector<double>& e, const std::vector<double>& rho,
                           std::size_t first, std::size_t last) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  band_moments m;
  std::vector<double> er(e.size());
  for (std::size_t i = 0; i < e.size(); ++i) er[i] = e[i] * rho[i];
  m.states = trapezoid(e, rho, first, last);
  m.filled = filled_by_definition(e, rho, first, last);
  if (m.states == 0) {
    m.filling = m.centre = m.width = m.skewness = m.kurtosis = nan;
    return m;
  }
  m.filling = m.filled / m.states;
  m.centre = trapezoid(e, er, first, last) / m.states;
  double mk[5] = {};
  for (int k = 2; k <= 4; ++k) {
    std::vector<double> f(e.size());
    for (std::size_t i = 0; i < e.size(); ++i) {
      const double d = e[i] - m.centre;
      double p = d;
      for (int j = 1; j < k; ++j) p *= d;
      f[i] = p * rho[i];
    }
    mk[k] = trapezoid(e, f, first, last) / m.states;
  }
  m.width = mk[2] >= 0 ? std::sqrt(mk[2]) : nan;
  m.skewness = mk[2] > 0 ? mk[3] / std::pow(mk[2], 1.5) : nan;
  m.kurtosis = mk[2] > 0 ? mk[4] / (mk[2] * mk[2]) : nan;
  return m;
}

void expect_same(double got, double want, const char* what) {
  if (std::isnan(want)) {
    EXPECT_TRUE(std::isnan(got)) << what;
  } else {
    EXPECT_EQ(got, want) << what;  // the same double, not a close one
  }
}

void expect_moments(const std::vector<double>& e, const std::vector<double>& rho, std::size_t first,
                    std::size_t last) {
  // The curve also as every second value of an array of two components.
  std::vector<double> strided(2 * rho.size(), -1.0);
  for (std::size_t i = 0; i < rho.size(); ++i) strided[2 * i] = rho[i];
  const band_moments want = by_definition(e, rho, first, last);
  for (std::size_t stride : {std::size_t{1}, std::size_t{2}}) {
    SCOPED_TRACE("points " + std::to_string(first) + " to " + std::to_string(last) + ", stride " +
                 std::to_string(stride));
    const band_moments m =
        moments(e.data(), stride == 1 ? rho.data() : strided.data(), stride, first, last);
    expect_same(m.states, want.states, "states");
    expect_same(m.filled, want.filled, "filled");
    expect_same(m.filling, want.filling, "filling");
    expect_same(m.centre, want.centre, "centre");
    expect_same(m.width, want.width, "width");
    expect_same(m.skewness, want.skewness, "skewness");
    expect_same(m.kurtosis, want.kurtosis, "kurtosis");
    expect_same(
        filled_states(e.data(), stride == 1 ? rho.data() : strided.data(), stride, first, last),
        want.filled, "filled_states");
  }
}

TEST(BandMoments, OnePassGivesTheNumbersOfTheDefinitionBitForBit) {
  std::mt19937_64 random(25);
  std::uniform_real_distribution<double> step(0.001, 0.4), value(0.0, 3.0);
  for (int curve = 0; curve < 40; ++curve) {
    const std::size_t nt = 2 + static_cast<std::size_t>(curve) * 7;
    std::vector<double> e(nt), rho(nt);
    double at = -0.1 * static_cast<double>(nt) + step(random);
    for (std::size_t i = 0; i < nt; ++i) {
      e[i] = at;
      at += step(random);
      rho[i] = value(random);
    }
    expect_moments(e, rho, 0, nt);
    expect_moments(e, rho, nt / 3, nt - nt / 4);  // a window
  }
}

TEST(BandMoments, EdgeCasesOfTheGridAndTheCurve) {
  struct grid_case {
    const char* what;
    std::vector<double> e, rho;
  };
  const grid_case cases[] = {
      {"a grid point at 0", {-2, -1, 0, 1, 2}, {1, 2, 3, 2, 1}},
      {"0 inside a segment", {-1.5, -0.25, 0.75, 2}, {0.5, 4, 1, 0}},
      {"all above 0", {0.5, 1, 2}, {1, 2, 1}},
      {"all below 0", {-3, -2, -1}, {1, 5, 2}},
      {"no states", {-1, 0, 1}, {0, 0, 0}},
      {"a single point", {-1}, {2}},
      // A grid that goes back below 0: the filled states stop at the first
      // segment from 0 on, whatever follows.
      {"back below 0", {-1, 0.5, 1, -2, -1}, {1, 1, 1, 1, 1}},
      {"a negative curve", {-1, 0, 1}, {-1, 2, -1}},
  };
  for (const grid_case& c : cases) {
    SCOPED_TRACE(c.what);
    expect_moments(c.e, c.rho, 0, c.e.size());
  }
}

}  // namespace
}  // namespace pdos::analysis
