#include "analysis/broadening.hpp"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <numbers>
#include <span>
#include <type_traits>

namespace pdos::analysis {

grid_step uniform_step(const double* energy, std::size_t nt, double tolerance) {
  grid_step out;
  if (nt < 2) return out;
  const double first = energy[1] - energy[0];
  for (std::size_t i = 2; i < nt; ++i) {
    if (!(std::fabs((energy[i] - energy[i - 1]) - first) <= tolerance)) {
      out.uniform = false;
      out.irregular = i;
      return out;
    }
  }
  out.step = (energy[nt - 1] - energy[0]) / static_cast<double>(nt - 1);
  return out;
}

std::vector<double> gaussian_weights(double step, double sigma, std::size_t stored) {
  const double d = std::fabs(step);
  const double reach = 4 * sigma;
  const double taps = std::floor(reach / d);
  if (!(taps <= static_cast<double>(max_gaussian_taps))) return {};
  auto k_max = static_cast<std::size_t>(taps);
  // The offsets are those with |k step| <= 4 sigma as computed, whatever
  // the rounding of the quotient.
  while (static_cast<double>(k_max + 1) * d <= reach) ++k_max;
  while (k_max > 0 && static_cast<double>(k_max) * d > reach) --k_max;
  std::vector<double> w(std::min(k_max + 1, std::max<std::size_t>(stored, 1)));
  double total = 0;
  for (std::size_t k = 0; k <= k_max; ++k) {
    const double x = static_cast<double>(k) * d;
    const double v = std::exp(-x * x / (2 * sigma * sigma));
    if (k < w.size()) w[k] = v;
    total += k == 0 ? v : 2 * v;
  }
  for (double& v : w) v /= total;
  return w;
}

std::vector<double> lorentzian_weights(double step, double gamma, std::size_t n) {
  const double d = std::fabs(step);
  const double half = gamma / 2;
  std::vector<double> w(n);
  for (std::size_t k = 0; k < n; ++k) {
    const double x = static_cast<double>(k) * d;
    w[k] = d / std::numbers::pi * half / (x * x + half * half);
  }
  return w;
}

void convolve_symmetric(std::span<double* const> tables, std::size_t nt, std::size_t stride,
                        std::size_t count, const std::vector<double>& w) {
  if (nt == 0 || w.empty()) return;
  const std::size_t reach = std::min(w.size() - 1, nt - 1);
  // Each curve is copied between `reach` zeros on either side, so that
  // every offset reads inside the copy; the sum then runs offset by offset
  // over the whole curve, adding the two sides of an offset together.
  std::vector<double> padded(nt + 2 * reach, 0.0);
  std::vector<double> out(nt);
  double* x = padded.data() + reach;
  for (double* values : tables) {
    for (std::size_t c = 0; c < count; ++c) {
      for (std::size_t i = 0; i < nt; ++i) x[i] = values[i * stride + c];
      for (std::size_t i = 0; i < nt; ++i) out[i] = w[0] * x[i];
      for (std::size_t k = 1; k <= reach; ++k) {
        const double wk = w[k];
        const double* before = x - k;
        const double* after = x + k;
        double* o = out.data();
        for (std::size_t i = 0; i < nt; ++i) o[i] += wk * (before[i] + after[i]);
      }
      for (std::size_t i = 0; i < nt; ++i) values[i * stride + c] = out[i];
    }
  }
}

namespace {

// The smallest length at least n whose prime factors are 2, 3, 5 and 7,
// the lengths the transforms are fastest at.
std::size_t fast_length(std::size_t n) {
  for (std::size_t m = std::max<std::size_t>(n, 1);; ++m) {
    std::size_t r = m;
    for (std::size_t p : {std::size_t{2}, std::size_t{3}, std::size_t{5}, std::size_t{7}}) {
      while (r % p == 0) r /= p;
    }
    if (r == 1) return m;
  }
}

// The length of the transforms for weights of reach offsets on nt points:
// a circular convolution of at least nt + reach points holds the linear one
// without wrapping round onto the points of the grid.
std::size_t transform_length(std::size_t nt, std::size_t reach) { return fast_length(nt + reach); }

struct fftw_free_deleter {
  void operator()(void* p) const { fftw_free(p); }
};
struct fftw_plan_deleter {
  void operator()(fftw_plan p) const { fftw_destroy_plan(p); }
};
using fftw_plan_ptr = std::unique_ptr<std::remove_pointer_t<fftw_plan>, fftw_plan_deleter>;

}  // namespace

void convolve_symmetric_fft(std::span<double* const> tables, std::size_t nt, std::size_t stride,
                            std::size_t count, const std::vector<double>& w) {
  if (nt == 0 || count == 0 || w.empty() || tables.empty()) return;
  const std::size_t reach = std::min(w.size() - 1, nt - 1);
  const std::size_t n = transform_length(nt, reach);
  // One complex transform, forward, serves for everything: its plan is
  // made in a fraction of the time that real ones take. Two real curves go
  // through it at once, as the real and the imaginary part; the inverse is
  // the forward transform between two conjugations.
  std::unique_ptr<fftw_complex, fftw_free_deleter> buf(fftw_alloc_complex(n));
  if (!buf) throw std::bad_alloc();
  fftw_complex* z = buf.get();
  fftw_plan_ptr plan(fftw_plan_dft_1d(static_cast<int>(n), z, z, FFTW_FORWARD, FFTW_ESTIMATE));
  if (!plan) throw std::bad_alloc();

  // The weights' transform. Symmetric weights have a real transform; its
  // imaginary parts are rounding and left out.
  std::memset(z, 0, n * sizeof(fftw_complex));
  for (std::size_t k = 0; k <= reach; ++k) {
    z[k][0] = w[k];
    if (k > 0) z[n - k][0] = w[k];
  }
  fftw_execute(plan.get());
  const double scale = 1.0 / static_cast<double>(n);
  std::vector<double> kernel(n);
  for (std::size_t f = 0; f < n; ++f) kernel[f] = z[f][0] * scale;

  std::vector<double*> curves;
  for (double* values : tables) {
    for (std::size_t c = 0; c < count; ++c) curves.push_back(values + c);
  }
  for (std::size_t at = 0; at < curves.size(); at += 2) {
    double* u = curves[at];
    double* v = at + 1 < curves.size() ? curves[at + 1] : nullptr;
    std::memset(z, 0, n * sizeof(fftw_complex));
    for (std::size_t i = 0; i < nt; ++i) {
      z[i][0] = u[i * stride];
      z[i][1] = v != nullptr ? v[i * stride] : 0.0;
    }
    fftw_execute(plan.get());
    for (std::size_t f = 0; f < n; ++f) {
      z[f][0] *= kernel[f];
      z[f][1] *= -kernel[f];  // and conjugated for the inverse
    }
    fftw_execute(plan.get());
    for (std::size_t i = 0; i < nt; ++i) {
      u[i * stride] = z[i][0];
      if (v != nullptr) v[i * stride] = -z[i][1];
    }
  }
}

void convolve(std::span<double* const> tables, std::size_t nt, std::size_t stride,
              std::size_t count, const std::vector<double>& w) {
  if (nt == 0 || w.empty()) return;
  const std::size_t reach = std::min(w.size() - 1, nt - 1);
  // The direct sum takes about nt (reach + 1) steps per curve; the
  // transforms take a few times n log2 n for their length n, once their
  // plans are made.
  const auto curves = static_cast<double>(tables.size() * count);
  const auto n = static_cast<double>(transform_length(nt, reach));
  const double direct = curves * static_cast<double>(nt) * static_cast<double>(reach + 1);
  const double fft = transform_plan_steps + curves * direct_per_transform * n * std::log2(n);
  if (direct <= fft) {
    convolve_symmetric(tables, nt, stride, count, w);
  } else {
    convolve_symmetric_fft(tables, nt, stride, count, w);
  }
}

}  // namespace pdos::analysis
