// The SIMD data-line kernel, built for SSE2 here and for AVX2 by
// data_lines_avx2.cpp (PDOS_DATA_LINES_AVX2_KERNEL): the block reader,
// whole lines from bit masks of their byte classes. Runs of lines of a kept
// shape (data_lines_shapes.hpp) are checked with one compare a line and
// converted several items side by side (data_lines_fixed.hpp,
// data_lines_exponents.hpp); any other line is classified afresh.
//
// The AVX2 build is the same code in the VEX forms, with the shape
// compares 32 bytes wide and the four values of a conversion in one
// register. Built only where the target has SSE2 and it is not switched
// off (PDOS_DATA_LINES_SSE2); data_line_kernels.cpp offers the AVX2 one
// where the CPU has AVX2.
//
// Every header is included before the AVX2 target is switched on, so that
// the inline functions that other files share are built for the target of
// the whole program; the parts of the kernel after it.
#include <emmintrin.h>
#include <immintrin.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "read/data_line_kernel.hpp"
#include "read/data_lines.hpp"
#include "read/numbers.hpp"
#include "read/swar.hpp"
#include "source/source.hpp"

#ifndef PDOS_DATA_LINES_AVX2_KERNEL
#define PDOS_DATA_LINES_AVX2_KERNEL 0
#endif

#if PDOS_DATA_LINES_AVX2_KERNEL
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
#define PDOS_DATA_LINES_KERNEL avx2
#else
#define PDOS_DATA_LINES_KERNEL sse2
#endif

// The parts of the kernel, in the order they build on each other.
#include "read/data_lines_exponents.hpp"
#include "read/data_lines_fixed.hpp"
#include "read/data_lines_mantissas.hpp"
#include "read/data_lines_shapes.hpp"
#include "read/data_lines_simd.hpp"

namespace pdos::data_lines::PDOS_DATA_LINES_KERNEL {

namespace {

// The runs of lines of one kept shape: the line at p is of the shape, and
// up to m lines of step bytes each lie wholly in the buffer with the bytes
// the line path looks at. Each returns the number of lines it took, from
// the first on, stopping before the first line not of the shape.

// Lines only checked: one compare a line.
template <bool Wide>
inline int check_run(const char* p, std::size_t step, int m, const shape_regs<Wide>& shape) {
  int i = 1;
  while (i + 1 < m && shape.matches(p + static_cast<std::size_t>(i) * step) &&
         shape.matches(p + static_cast<std::size_t>(i + 1) * step)) {
    i += 2;
  }
  while (i < m && shape.matches(p + static_cast<std::size_t>(i) * step)) ++i;
  return i;
}

// Lines of Count items laid out as l, converted four windows at a time:
// four lines of one item, two of two, one of three or four; the lines at
// the end of a run that do not fill the four windows one line at a time.
// Stops before a line the conversion does not take (a power of ten that is
// not exact). p - 8 must be readable.
template <int Count, bool Wide, template <int> class Values>
int convert_run(const char* p, std::size_t step, int m, const shape_regs<Wide>& shape,
                const row_layout& l, double* dst) {
  constexpr int lines = Count == 1 ? 4 : Count == 2 ? 2 : 1;
  Values<Count * lines> group(l, Count, lines, step);
  int i = 0;
  for (;;) {
    // Line i is of the shape.
    const char* q = p + static_cast<std::size_t>(i) * step;
    double* out = dst + static_cast<std::ptrdiff_t>(i) * Count;
    int g = 1;
    if constexpr (lines > 1) {
      while (g < lines && i + g < m && shape.matches(q + static_cast<std::size_t>(g) * step)) ++g;
    }
    if (g == lines) {
      if (!group.convert(q, out)) return i;
      i += lines;
      if (i < m && shape.matches(p + static_cast<std::size_t>(i) * step)) continue;
      return i;
    }
    if constexpr (lines > 1) {
      Values<Count> one(l, Count, 1, step);
      for (int j = 0; j < g; ++j) {
        if (!one.convert(q + static_cast<std::size_t>(j) * step, out + j * Count)) return i + j;
      }
    }
    return i + g;
  }
}

template <bool Wide, template <int> class Values>
int run_of(const kept_shape& k, const char* p, int m, double* dst) {
  const auto step = static_cast<std::size_t>(k.len) + 1;
  const shape_regs<Wide> shape(k);
  switch (k.count) {
    case 1: return convert_run<1, Wide, Values>(p, step, m, shape, k.at, dst);
    case 2: return convert_run<2, Wide, Values>(p, step, m, shape, k.at, dst);
    case 3: return convert_run<3, Wide, Values>(p, step, m, shape, k.at, dst);
    default: return convert_run<4, Wide, Values>(p, step, m, shape, k.at, dst);
  }
}

// A run of lines of the kept shape k whose conversion applies.
inline int convert_lines(const kept_shape& k, const char* p, int m, double* dst) {
  if (k.wide) {
    return k.fixed ? run_of<true, fixed_values>(k, p, m, dst)
                   : run_of<true, exponent_values>(k, p, m, dst);
  }
  return k.fixed ? run_of<false, fixed_values>(k, p, m, dst)
                 : run_of<false, exponent_values>(k, p, m, dst);
}

// A line of none of the kept shapes, or of a kept one (hit) that its run
// did not take: classified afresh, its shape kept when it is of the common
// forms and not kept yet.
[[gnu::noinline]] bool new_shape_line(source& s, const line_bytes& b, line_shape& shapes,
                                      kept_shape* hit, double* dst, int count, values v) {
  const char* p = s.buf + s.pos;
  line_classes c;
  if (!classify_line(b, c) || !enough_items(c.starts, count)) return false;
  std::uint64_t minus = eq64(b, '-') & c.line;
  std::uint64_t sign = (eq64(b, '+') & c.line) | minus;
  std::uint64_t letter = letter_mask(b) & c.line;
  std::uint64_t digit_starts = 0;
  // Fixed-point items with or without signs, or the common exponent form.
  bool fixed = letter == 0 && fixed_items(c, sign, digit_starts);
  if (!fixed && !common_exponents(c, sign, letter)) return other_line(s, b, c, dst, count, v);
  std::uint64_t places = minus_places(c, minus, sign);
  kept_shape& l = keep_shape(b, c, places, fixed, count, shapes, hit);
  if (v == values::check) return consume_line(s, c.len);
  if (l.convert == 0) {
    row_layout at;
    bool ok = fixed ? fixed_positions(digit_starts, c.point, c.ends, sign, places, count, at)
                    : exponent_positions(c, letter, sign, places, count, at);
    l.convert = ok ? 1 : -1;
    if (ok) l.at = at;
  }
  if (l.convert > 0 && s.pos >= read_before && convert_lines(l, p, 1, dst) == 1) {
    return consume_line(s, c.len);
  }
  if (fixed && sign == 0) {
    std::uint64_t starts = c.starts;
    std::uint64_t point = c.point;
    std::uint64_t ends = c.ends;
    int i = 0;
    while (i < count && fixed_item(p, starts, point, ends, dst[i])) ++i;
    if (i == count) return consume_line(s, c.len);
  }
  return other_line(s, b, c, dst, count, v);
}

}  // namespace

int read_block(source& s, line_shape& shapes, double* rows, int max_rows, int count, values v) {
  // Line after line from byte-class masks: runs of lines of a kept shape in
  // the loops here, one compare a line, any other line in new_shape_line.
  // The position and the lines read stay local while lines of kept shapes
  // follow each other.
  const std::size_t need = line_window + load_slack;
  const char* const base = s.buf;
  const std::size_t end = s.end;
  std::size_t pos = s.pos;
  std::int64_t lines = 0;  // lines consumed here, not yet counted
  int n = 0;
  while (n < max_rows && end - pos >= need) {
    const char* p = base + pos;
    __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    kept_shape* k = find_shape(p, lo, hi, shapes, count);
    double* dst = rows + static_cast<std::ptrdiff_t>(n) * count;
    if (k != nullptr) {
      // The lines of the shape that may follow: as many as are asked for
      // and lie in the buffer with the bytes looked at, counted as if each
      // took the most a line of its width takes, so without a division; a
      // run that stops short is followed by the next one.
      const auto step = static_cast<std::size_t>(k->len) + 1;
      const std::size_t most = k->wide ? line_window : narrow_window;
      const auto room = static_cast<std::int64_t>((end - pos - most - load_slack) / most + 1);
      const auto m = static_cast<int>(std::min<std::int64_t>(max_rows - n, room));
      int done = 0;
      if (v == values::check) {
        done = k->wide ? check_run(p, step, m, shape_regs<true>(*k))
                       : check_run(p, step, m, shape_regs<false>(*k));
      } else if (k->convert > 0 && pos >= read_before) {
        done = convert_lines(*k, p, m, dst);
      }
      if (done > 0) {
        pos += static_cast<std::size_t>(done) * step;
        lines += done;
        n += done;
        continue;
      }
    }
    s.pos = pos;
    if (!new_shape_line(s, line_bytes(p), shapes, k, dst, count, v)) break;
    pos = s.pos;
    ++n;
  }
  s.pos = pos;
  s.line_no += lines;
  return n;
}

}  // namespace pdos::data_lines::PDOS_DATA_LINES_KERNEL

#if PDOS_DATA_LINES_AVX2_KERNEL
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif
