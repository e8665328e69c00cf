// Lines of fixed-point items: the check of the form over a whole line,
// the positions of the items for the conversion side by side, and that
// conversion, with an item at a time for the lines it does not take.
#pragma once

#include <emmintrin.h>
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "read/data_lines.hpp"
#include "read/data_lines_mantissas.hpp"
#include "read/data_lines_simd.hpp"
#include "read/swar.hpp"

#ifndef PDOS_DATA_LINES_KERNEL
#error "a part of the SIMD data-line kernels, included by data_lines_sse2.cpp alone"
#endif

namespace pdos::data_lines::PDOS_DATA_LINES_KERNEL {

namespace {

// The next item of a line of unsigned fixed-point items (checked by
// alternate(starts, point)): digits with one point, at most seven digits.
// Takes the lowest bit of each mask; false when the item has more digits.
inline bool fixed_item(const char* p, std::uint64_t& starts, std::uint64_t& point,
                       std::uint64_t& ends, double& v) {
  int first = pop_low(starts);
  int at = pop_low(point);
  int last = pop_low(ends);
  int n = last - first;  // digits
  if (n >= 8) return false;
  int dp = at - first;
  auto digits = static_cast<std::int64_t>(digits_value(drop_point(load8(p + first), dp), n));
  v = static_cast<double>(digits) / exact_powers_of_ten[static_cast<std::size_t>(n - dp)];
  return true;
}

// Every item of the line is a fixed-point number: an optional sign, then
// digits with exactly one point, not before the first digit. starts gets
// the first digit of every item.
inline bool fixed_items(const line_classes& c, std::uint64_t sign, std::uint64_t& starts) {
  std::uint64_t digit = c.plain & ~c.blank & ~c.point;
  std::uint64_t lead = c.starts & sign;
  starts = (c.starts & ~sign) | (lead << 1);
  return ((c.plain | sign) & c.line) == c.line &&  // the bytes of the forms only
         (sign & ~c.starts) == 0 &&                // signs lead their items
         ((lead << 1) & ~digit) == 0 &&            // and a digit follows
         alternate(starts, c.point);
}

// Where the first count items of a fixed-point line stand (see
// row_layout), from their first digits (starts): false unless each has at
// most seven digits and all have the same number of digits after the point.
inline bool fixed_positions(std::uint64_t starts, std::uint64_t point, std::uint64_t ends,
                            std::uint64_t sign, std::uint64_t places, int count, row_layout& l) {
  for (std::size_t k = 0; k < static_cast<std::size_t>(count); ++k) {
    int first = pop_low(starts);
    int last = pop_low(ends);
    int at = pop_low(point);
    int frac = last - at;  // digits after the point
    if (last - first > 7 || (k > 0 && frac != l.frac)) return false;
    l.frac = static_cast<std::int8_t>(frac);
    l.window_at[k] = static_cast<std::int8_t>(last - 7);
    l.window_mask[k] = ~std::uint64_t{0} << (8 * (7 - (last - first)));
    // The sign byte, if any, stands just before the first digit.
    int item = first - static_cast<int>((sign >> (first - (first > 0 ? 1 : 0))) & 1);
    l.sign_at[k] = sign_place(item, sign, places);
  }
  return true;
}

// Lines of fixed-point items laid out as l, N values at a time: the exact
// integers divided by the same exact power of ten, then their minus signs.
template <int N>
struct fixed_values {
  mantissas m;
  four_doubles scale;
  fixed_values(const row_layout& l, int count, int lines, std::size_t step)
      : m(l, count, lines, step),
        scale(four(exact_powers_of_ten[static_cast<std::size_t>(l.frac)])) {}
  bool convert(const char* q, double* out) {
    four_doubles magnitudes, signs;
    m.of(q, magnitudes, signs);
    store_values<N>(out, (magnitudes / scale) ^ signs);
    return true;
  }
};

}  // namespace

}  // namespace pdos::data_lines::PDOS_DATA_LINES_KERNEL
