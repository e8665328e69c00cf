// The broadening kernels and convolutions on the layouts the sums have
// (several interleaved curves), with the cases the module's tests do not
// reach: the edges of the uniformity check, the exact reach of the
// gaussian, and the transform against the direct sum on tiny and odd grids.
#include "analysis/broadening.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

namespace pdos::analysis {
namespace {

TEST(UniformStep, EveryStepWithinTheToleranceOfTheFirst) {
  std::vector<double> e = {0, 0.1, 0.2, 0.3, 0.4};
  grid_step g = uniform_step(e.data(), e.size());
  EXPECT_TRUE(g.uniform);
  EXPECT_DOUBLE_EQ(g.step, 0.1);
  e[3] += 0.9e-5;  // two steps off by 0.9e-5: still uniform
  EXPECT_TRUE(uniform_step(e.data(), e.size()).uniform);
  e[3] += 0.2e-5;
  g = uniform_step(e.data(), e.size());
  EXPECT_FALSE(g.uniform);
  EXPECT_EQ(g.irregular, 3u);  // the first point whose step is off
  e = {0, 0.1, std::numeric_limits<double>::quiet_NaN(), 0.3};
  g = uniform_step(e.data(), e.size());
  EXPECT_FALSE(g.uniform);
  EXPECT_EQ(g.irregular, 2u);
  // A descending grid is uniform with a negative step.
  e = {1, 0.5, 0, -0.5};
  EXPECT_DOUBLE_EQ(uniform_step(e.data(), e.size()).step, -0.5);
}

TEST(GaussianWeights, ReachFourSigmaExactlyAndAddUpToOne) {
  // 4 sigma = 0.5 is exactly 4 steps of 0.125: offset 4 is in, 5 is out.
  std::vector<double> w = gaussian_weights(0.125, 0.125);
  ASSERT_EQ(w.size(), 5u);
  double total = w[0];
  for (std::size_t k = 1; k < w.size(); ++k) total += 2 * w[k];
  EXPECT_NEAR(total, 1.0, 1e-15);
  EXPECT_NEAR(w[4] / w[0], std::exp(-8.0), 1e-15);
  EXPECT_EQ(gaussian_weights(-0.125, 0.125), w);  // the step's sign does not matter
  EXPECT_EQ(gaussian_weights(1.0, 0.1), std::vector<double>{1.0});
  EXPECT_TRUE(gaussian_weights(1e-9, 1e3).empty());  // beyond max_gaussian_taps
}

TEST(GaussianWeights, WiderThanTheGridStoredOnlyAsFarAsTheGridReaches) {
  // sigma = 25 on a step of 0.01: 10000 offsets each side within 4 sigma.
  const std::vector<double> full = gaussian_weights(0.01, 25.0);
  ASSERT_EQ(full.size(), 10001u);
  // A grid of 7 points reaches offsets 0..6: only those are kept, with the
  // normalisation of the whole kernel (not renormalised to the kept ones).
  const std::vector<double> kept = gaussian_weights(0.01, 25.0, 7);
  ASSERT_EQ(kept.size(), 7u);
  for (std::size_t k = 0; k < kept.size(); ++k) EXPECT_EQ(kept[k], full[k]) << k;
  EXPECT_EQ(gaussian_weights(0.125, 0.125, 100), gaussian_weights(0.125, 0.125));
  EXPECT_EQ(gaussian_weights(1.0, 10.0, 1).size(), 1u);
}

TEST(LorentzianWeights, AreTheLorentzianTimesTheStep) {
  std::vector<double> w = lorentzian_weights(0.01, 0.2, 300);
  ASSERT_EQ(w.size(), 300u);
  EXPECT_DOUBLE_EQ(w[0], 0.01 / std::numbers::pi / 0.1);
  EXPECT_DOUBLE_EQ(w[10] / w[0], 0.5);  // half maximum at gamma / 2
}

// The direct sum written out: out_i = sum_j w[|i - j|] x_j.
std::vector<double> direct(const std::vector<double>& x, const std::vector<double>& w) {
  std::vector<double> out(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) {
    for (std::size_t j = 0; j < x.size(); ++j) {
      std::size_t k = i > j ? i - j : j - i;
      if (k < w.size()) out[i] += w[k] * x[j];
    }
  }
  return out;
}

TEST(Convolve, DirectAndTransformAgreeOnInterleavedCurves) {
  std::mt19937 gen(5);
  std::uniform_real_distribution<double> u(0, 1);
  constexpr std::size_t stride = 4;
  constexpr std::size_t count = 3;  // the fourth slot of each row is left alone
  // One table (three curves: the transforms take the last one alone) or two
  // in one call.
  for (std::size_t ntab : {1u, 2u}) {
    for (std::size_t nt : {1u, 2u, 3u, 7u, 64u, 601u}) {
      for (std::size_t taps : {std::size_t{1}, std::size_t{3}, nt, nt + 5}) {
        std::vector<double> w(taps);
        for (double& v : w) v = u(gen);
        std::vector<double> values(ntab * nt * stride);
        for (double& v : values) v = u(gen);
        std::vector<double> a = values, b = values, c = values;
        auto tables = [nt, ntab](std::vector<double>& v) {
          std::vector<double*> out;
          for (std::size_t t = 0; t < ntab; ++t) out.push_back(v.data() + t * nt * stride);
          return out;
        };
        convolve_symmetric(tables(a), nt, stride, count, w);
        convolve_symmetric_fft(tables(b), nt, stride, count, w);
        convolve(tables(c), nt, stride, count, w);
        for (std::size_t t = 0; t < ntab; ++t) {
          for (std::size_t k = 0; k < stride; ++k) {
            const std::size_t at = t * nt * stride + k;
            std::vector<double> x(nt);
            for (std::size_t i = 0; i < nt; ++i) x[i] = values[at + i * stride];
            std::vector<double> want = k < count ? direct(x, w) : x;
            for (std::size_t i = 0; i < nt; ++i) {
              const std::size_t j = at + i * stride;
              EXPECT_NEAR(a[j], want[i], 1e-11) << nt << " " << taps << " " << t << " " << k;
              EXPECT_NEAR(b[j], want[i], 1e-11) << nt << " " << taps << " " << t << " " << k;
              EXPECT_NEAR(c[j], want[i], 1e-11) << nt << " " << taps << " " << t << " " << k;
            }
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace pdos::analysis
