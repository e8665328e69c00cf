// Broadening of curves on a uniform energy grid: a convolution with a
// gaussian or a lorentzian, the values outside the grid counted as zero.
// A set of curves is values[i * stride + c] for the grid points i in
// [0, nt) and the curves c in [0, count); each is broadened in place.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace pdos::analysis {

// Whether the grid energy[0 .. nt) is uniform: every step within tolerance
// of the first. For a uniform grid of at least two points, step is the mean
// step (energy[nt-1] - energy[0]) / (nt - 1); otherwise irregular is the
// first point i whose step from point i - 1 is off.
struct grid_step {
  bool uniform = true;
  std::size_t irregular = 0;
  double step = 0;
};
inline constexpr double step_tolerance = 1e-5;  // eV
grid_step uniform_step(const double* energy, std::size_t nt, double tolerance = step_tolerance);

// The gaussian of standard deviation sigma on a grid of the given step:
// w[k] for the offsets +k and -k, for every k with |k step| <= 4 sigma,
// normalised so that the weights of all offsets add up to 1. Empty when
// that takes more than max_gaussian_taps offsets on either side. Only the
// offsets below stored are kept (those a grid of stored points can reach):
// the normalisation still counts every offset within 4 sigma, so a
// gaussian wider than the grid takes no more memory than the grid.
inline constexpr std::size_t max_gaussian_taps = 10'000'000;
std::vector<double> gaussian_weights(double step, double sigma,
                                     std::size_t stored = max_gaussian_taps + 1);

// The lorentzian of full width at half maximum gamma: w[k] =
// (step / pi) (gamma / 2) / ((k step)^2 + (gamma / 2)^2) for k in [0, n),
// neither cut nor normalised.
std::vector<double> lorentzian_weights(double step, double gamma, std::size_t n);

// Convolves each curve of each table (values[i * stride + c], for the
// points i in [0, nt) and the curves c in [0, count)) with the symmetric
// weights w (w[k] for the offsets +k and -k): out_i = sum over k of
// w[|k|] values_(i-k), over the points inside the grid. The direct sum.
void convolve_symmetric(std::span<double* const> tables, std::size_t nt, std::size_t stride,
                        std::size_t count, const std::vector<double>& w);

// The same through fast Fourier transforms, O(n log n) per curve for a
// length n of nt plus the reach of the weights. The transforms' plans are
// made for each call; they are not to be made from two threads at once.
void convolve_symmetric_fft(std::span<double* const> tables, std::size_t nt, std::size_t stride,
                            std::size_t count, const std::vector<double>& w);

// The same by whichever of the two takes fewer steps for the length of the
// weights and the number of curves: the direct sum for short weights and
// few curves, the transforms for long weights. As measured: a step of a
// transform costs about two of the direct sum, and making its plan about
// 3 10^6 (a millisecond).
inline constexpr double direct_per_transform = 2;
inline constexpr double transform_plan_steps = 3e6;
void convolve(std::span<double* const> tables, std::size_t nt, std::size_t stride,
              std::size_t count, const std::vector<double>& w);

}  // namespace pdos::analysis
