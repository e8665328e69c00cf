// Integrals and band moments of one curve on its energy grid, by the
// trapezoid rule. A curve is values[i * stride] at energy[i] for the grid
// points i in [first, last); the grid ascends and the energies are relative
// to the Fermi level, so that E <= 0 are the filled states.
#pragma once

#include <cstddef>
#include <optional>

namespace pdos::analysis {

// With rho at the grid points and T[f] = sum_i (f_i + f_i+1)(E_i+1 - E_i)/2,
// the trapezoid rule on the product f at the grid points:
//   states   = T[rho]
//   filled   = T[rho] over E <= 0, the segment across 0 cut there with rho
//              linearly interpolated at 0
//   filling  = filled / states
//   centre   = T[E rho] / states
//   m_k      = T[(E - centre)^k rho] / states       (k = 2, 3, 4)
//   width    = sqrt(m_2)
//   skewness = m_3 / m_2^1.5
//   kurtosis = m_4 / m_2^2                          (not the excess)
// The ratios are NaN where states is 0; skewness and kurtosis also where m_2
// is not above 0, and width where m_2 is negative. Fewer than two points
// hold no segment: states and filled are 0.
struct band_moments {
  double states = 0;
  double filled = 0;
  double filling = 0;
  double centre = 0;
  double width = 0;
  double skewness = 0;
  double kurtosis = 0;
};

band_moments moments(const double* energy, const double* values, std::size_t stride,
                     std::size_t first, std::size_t last);

// T[rho] over the points [first, last) cut at E = 0 as for filled.
double filled_states(const double* energy, const double* values, std::size_t stride,
                     std::size_t first, std::size_t last);

// The curve at energy e, linearly interpolated between the two grid points
// around it (a grid point's own value at that point); nothing where e lies
// outside [energy[0], energy[nt - 1]].
std::optional<double> value_at(const double* energy, const double* values, std::size_t stride,
                               std::size_t nt, double e);

// The spin polarization |up - down| / (up + down); NaN where up + down is 0.
double polarization(double up, double down);

}  // namespace pdos::analysis
