// Micro-benchmarks of the hot path: the number parser and the data-block
// reader, on values shaped like those of real PDOS files; and the
// broadening of the summed curves after the scan.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "analysis/broadening.hpp"
#include "random.hpp"
#include "read/data_line_kernel.hpp"
#include "read/freeformat.hpp"
#include "read/numbers.hpp"
#include "read/swar.hpp"
#include "source/source.hpp"

namespace {

using bench::next;
using bench::uniform;

enum style { fixed_style, e_style };

std::string format(double v, style st) {
  char out[32];
  if (st == fixed_style) {
    std::snprintf(out, sizeof out, "%.5f", v);
  } else {
    char t[32];
    std::snprintf(t, sizeof t, "%.4E", v);
    int exp = std::atoi(t + 7) + 1;
    std::snprintf(out, sizeof out, "0.%c%.4sE%c%02d", t[0], t + 2, exp < 0 ? '-' : '+',
                  exp < 0 ? -exp : exp);
  }
  return out;
}

std::vector<std::string> tokens(style st) {
  std::uint64_t state = 7;
  std::vector<std::string> out;
  for (int i = 0; i < 4096; ++i) out.push_back(format(0.001 + 5.0 * uniform(state), st));
  return out;
}

// One data block of points lines with nspin values in 13 columns each, or
// with ragged set in 12 to 14 columns picked at random, so that the lines
// change their shape all the time.
std::string block(int points, int nspin, style st, bool ragged = false) {
  std::uint64_t state = 11;
  std::string out;
  for (int i = 0; i < points; ++i) {
    for (int j = 0; j < nspin; ++j) {
      std::string v = format(0.001 + 5.0 * uniform(state), st);
      std::size_t width = ragged ? 12 + next(state) % 3 : 13;
      out.append(width - v.size(), ' ');
      out += v;
    }
    out += '\n';
  }
  return out;
}

void BM_parse_real(benchmark::State& state, style st) {
  std::vector<std::string> t = tokens(st);
  std::size_t i = 0;
  for (auto _ : state) {
    const std::string& s = t[i++ & 4095];
    double v;
    benchmark::DoNotOptimize(pdos::parse_real(s.data(), s.data() + s.size(), v));
    benchmark::DoNotOptimize(v);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK_CAPTURE(BM_parse_real, fixed, fixed_style);
BENCHMARK_CAPTURE(BM_parse_real, e_format, e_style);

void BM_check_real(benchmark::State& state, style st) {
  std::vector<std::string> t = tokens(st);
  std::size_t i = 0;
  for (auto _ : state) {
    const std::string& s = t[i++ & 4095];
    benchmark::DoNotOptimize(pdos::check_real(s.data(), s.data() + s.size()));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK_CAPTURE(BM_check_real, fixed, fixed_style);
BENCHMARK_CAPTURE(BM_check_real, e_format, e_style);

// The library conversion alone, for comparison.
void BM_from_chars(benchmark::State& state) {
  std::vector<std::string> t = tokens(fixed_style);
  std::size_t i = 0;
  for (auto _ : state) {
    const std::string& s = t[i++ & 4095];
    double v;
    benchmark::DoNotOptimize(std::from_chars(s.data(), s.data() + s.size(), v));
    benchmark::DoNotOptimize(v);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_from_chars);

// read_reals over a whole block of 4800 points, as the data block reads it.
void BM_read_block(benchmark::State& state, style st, bool convert, bool ragged = false) {
  const int points = 4800;
  const int nspin = 2;
  std::string bytes = block(points, nspin, st, ragged);
  double row[4] = {};
  for (auto _ : state) {
    pdos::source s;
    pdos::line_shape shape;
    pdos::open_memory_source(s, bytes, "block");
    double sum = 0;
    for (int i = 0; i < points; ++i) {
      pdos::read_reals(s, shape, row, nspin, convert ? pdos::values::store : pdos::values::check);
      sum += row[0] + row[1];
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(bytes.size()));
}
// read_block over the same block, as data_block reads it: up to 256 rows a
// call when they are converted, all of them when they are only checked.
void BM_read_block_rows(benchmark::State& state, style st, bool convert, bool ragged = false) {
  const int points = 4800;
  const int nspin = 2;
  std::string bytes = block(points, nspin, st, ragged);
  std::vector<double> rows(256 * nspin);
  for (auto _ : state) {
    pdos::source s;
    pdos::line_shape shape;
    pdos::open_memory_source(s, bytes, "block");
    double sum = 0;
    for (int i = 0; i < points;) {
      int want = convert ? std::min(256, points - i) : points - i;
      int got = pdos::read_block(s, shape, rows.data(), want, nspin,
                                 convert ? pdos::values::store : pdos::values::check);
      for (int k = 0; k < (convert ? got : 0); ++k) sum += rows[2 * k] + rows[2 * k + 1];
      i += got;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK_CAPTURE(BM_read_block_rows, fixed_convert, fixed_style, true);
BENCHMARK_CAPTURE(BM_read_block_rows, fixed_check, fixed_style, false);
BENCHMARK_CAPTURE(BM_read_block_rows, e_convert, e_style, true);
BENCHMARK_CAPTURE(BM_read_block_rows, e_check, e_style, false);
BENCHMARK_CAPTURE(BM_read_block_rows, fixed_ragged_convert, fixed_style, true, true);
BENCHMARK_CAPTURE(BM_read_block_rows, e_ragged_check, e_style, false, true);

// The block reader of each kernel alone, on the same block, the rows all
// taken by it (the tail the SIMD ones leave to the general reader is not
// counted).
void BM_kernel_rows(benchmark::State& state, const char* name, style st, bool convert,
                    int nspin = 2) {
  const pdos::data_lines::kernel* k = pdos::data_lines::kernel_named(name);
  if (k == nullptr) {
    state.SkipWithError("no such kernel here");
    return;
  }
  const int points = 4800;
  std::string bytes = block(points, nspin, st);
  std::vector<double> rows(static_cast<std::size_t>(points) * static_cast<std::size_t>(nspin));
  std::int64_t lines = 0;
  for (auto _ : state) {
    pdos::source s;
    pdos::line_shape shape;
    pdos::open_memory_source(s, bytes, "block");
    int got = k->read_block(s, shape, rows.data(), points, nspin,
                            convert ? pdos::values::store : pdos::values::check);
    benchmark::DoNotOptimize(rows.data());
    lines += got;
  }
  state.SetItemsProcessed(lines);
}
BENCHMARK_CAPTURE(BM_kernel_rows, portable_fixed_convert, "portable", fixed_style, true);
BENCHMARK_CAPTURE(BM_kernel_rows, sse2_fixed_convert, "sse2", fixed_style, true);
BENCHMARK_CAPTURE(BM_kernel_rows, avx2_fixed_convert, "avx2", fixed_style, true);
BENCHMARK_CAPTURE(BM_kernel_rows, portable_e_convert, "portable", e_style, true);
BENCHMARK_CAPTURE(BM_kernel_rows, sse2_e_convert, "sse2", e_style, true);
BENCHMARK_CAPTURE(BM_kernel_rows, avx2_e_convert, "avx2", e_style, true);
// Lines of four values (non-collinear files): one wide line a conversion.
BENCHMARK_CAPTURE(BM_kernel_rows, avx2_fixed_convert_nspin4, "avx2", fixed_style, true, 4);
BENCHMARK_CAPTURE(BM_kernel_rows, avx2_e_convert_nspin4, "avx2", e_style, true, 4);
BENCHMARK_CAPTURE(BM_kernel_rows, sse2_fixed_convert_nspin4, "sse2", fixed_style, true, 4);
BENCHMARK_CAPTURE(BM_kernel_rows, portable_e_check, "portable", e_style, false);
BENCHMARK_CAPTURE(BM_kernel_rows, sse2_e_check, "sse2", e_style, false);
BENCHMARK_CAPTURE(BM_kernel_rows, avx2_e_check, "avx2", e_style, false);

BENCHMARK_CAPTURE(BM_read_block, fixed_convert, fixed_style, true);
BENCHMARK_CAPTURE(BM_read_block, fixed_check, fixed_style, false);
BENCHMARK_CAPTURE(BM_read_block, e_convert, e_style, true);
BENCHMARK_CAPTURE(BM_read_block, e_check, e_style, false);
// Every line of another shape than the one before, most of the time.
BENCHMARK_CAPTURE(BM_read_block, fixed_ragged_convert, fixed_style, true, true);
BENCHMARK_CAPTURE(BM_read_block, e_ragged_convert, e_style, true, true);
BENCHMARK_CAPTURE(BM_read_block, e_ragged_check, e_style, false, true);

}  // namespace

// Broadening 64 curves of two spin components on a grid of 10000 points
// (30 eV), laid out as the sums are: four slots a row, two used; by the
// direct sum, by the transforms, and by the one convolve() picks.
enum class way { direct, transform, chosen };
void BM_broaden_64_curves(benchmark::State& state, bool lorentz, way how) {
  constexpr std::size_t nt = 10000;
  constexpr std::size_t curves = 64;
  const double step = 30.0 / nt;
  std::uint64_t seed = 11;
  std::vector<double> values(curves * nt * 4);
  for (double& v : values) v = uniform(seed);
  std::vector<double*> tables;
  for (std::size_t c = 0; c < curves; ++c) tables.push_back(values.data() + c * nt * 4);
  const std::vector<double> w = lorentz ? pdos::analysis::lorentzian_weights(step, 0.1, nt)
                                        : pdos::analysis::gaussian_weights(step, 0.1);
  for (auto _ : state) {
    if (how == way::direct) pdos::analysis::convolve_symmetric(tables, nt, 4, 2, w);
    if (how == way::transform) pdos::analysis::convolve_symmetric_fft(tables, nt, 4, 2, w);
    if (how == way::chosen) pdos::analysis::convolve(tables, nt, 4, 2, w);
    benchmark::DoNotOptimize(values.data());
  }
}
BENCHMARK_CAPTURE(BM_broaden_64_curves, gauss_0_1_direct, false, way::direct)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_broaden_64_curves, gauss_0_1_transform, false, way::transform)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_broaden_64_curves, gauss_0_1_chosen, false, way::chosen)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_broaden_64_curves, lorentz_0_1_transform, true, way::transform)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
