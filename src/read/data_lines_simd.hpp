// The words of the SIMD data-line kernels: the bytes of a line in
// registers, their byte classes as bit masks over the line, and the bit
// operations on those masks that the checks of the number forms are built
// of.
//
// This and the other data_lines_*.hpp parts of the kernels are included by
// data_lines_sse2.cpp alone, which builds them once for SSE2 and, through
// data_lines_avx2.cpp, once more for AVX2 (PDOS_DATA_LINES_AVX2_KERNEL),
// each time in the namespace of that kernel (PDOS_DATA_LINES_KERNEL).
#pragma once

#include <emmintrin.h>
#include <immintrin.h>

#include <bit>
#include <cstddef>
#include <cstdint>

#include "read/data_lines.hpp"
#include "read/swar.hpp"
#include "source/source.hpp"

#ifndef PDOS_DATA_LINES_KERNEL
#error "a part of the SIMD data-line kernels, included by data_lines_sse2.cpp alone"
#endif

namespace pdos::data_lines::PDOS_DATA_LINES_KERNEL {

namespace {

// One data line at a time, sixty-four bytes per step: when the whole line
// lies within the next 64 bytes, holds only blanks, digits, points, signs
// and exponent letters, and its first count items are numbers, the items
// are taken from bit masks of the byte classes and the line is consumed.
// In any other case nothing is consumed and false is returned, so the
// caller reads the line by the general rules. The caller makes sure that
// line_window + load_slack bytes are in the buffer, so that eight bytes can
// be loaded from any byte of the line, and the conversions side by side
// load from up to read_before bytes before it. A kept shape whose line ends
// within the first narrow_window bytes is checked on those alone.
inline constexpr std::size_t line_window = 64;    // the four 16-byte loads
inline constexpr std::size_t narrow_window = 32;  // the first two of them
inline constexpr std::size_t load_slack = 8;      // one 8-byte load past the window
inline constexpr std::size_t read_before = 8;     // one 8-byte load before the line
static_assert(line_window + load_slack <= min_buffer_size,
              "a buffer must hold the bytes the line path looks at");
static_assert(line_window == kept_shape::window, "a kept shape covers the window");
static_assert(line_window <= 64, "the byte masks of a line are 64 bits");

// The 64 bytes at a line.
struct line_bytes {
  __m128i v[4];
  explicit line_bytes(const char* p) {
    for (std::size_t j = 0; j < 4; ++j) {
      v[j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * j));
    }
  }
};

// The bits of four byte masks, the first in the lowest bits.
inline std::uint64_t mask64(__m128i a, __m128i b, __m128i c, __m128i d) {
  auto m = [](__m128i x) { return static_cast<std::uint64_t>(_mm_movemask_epi8(x)); };
  return m(a) | (m(b) << 16) | (m(c) << 32) | (m(d) << 48);
}

template <class F>
inline std::uint64_t mask_of(const line_bytes& b, F f) {
  return mask64(f(b.v[0]), f(b.v[1]), f(b.v[2]), f(b.v[3]));
}

inline std::uint64_t eq64(const line_bytes& b, char c) {
  const __m128i x = _mm_set1_epi8(c);
  return mask_of(b, [x](__m128i v) { return _mm_cmpeq_epi8(v, x); });
}

// The signs of a line.
inline std::uint64_t sign_mask(const line_bytes& b) { return eq64(b, '+') | eq64(b, '-'); }

// The exponent letters of a line: E and D in either case.
inline std::uint64_t letter_mask(const line_bytes& b) {
  return mask_of(b, [](__m128i v) {
    __m128i f = _mm_or_si128(v, _mm_set1_epi8(0x20));
    return _mm_or_si128(_mm_cmpeq_epi8(f, _mm_set1_epi8('e')),
                        _mm_cmpeq_epi8(f, _mm_set1_epi8('d')));
  });
}

// The lowest set bit of a mask that has one, cleared from it.
inline int pop_low(std::uint64_t& m) {
  int at = std::countr_zero(m);
  m &= m - 1;
  return at;
}

// The value of the n (0 to 8) digits at p.
inline std::uint64_t digits_at(const char* p, std::uint32_t n) {
  return n == 0 ? 0 : digits_value(load8(p), static_cast<int>(n));
}

// Consumes the line of len bytes at s.pos and its line end.
inline bool consume_line(source& s, int len) {
  s.pos += static_cast<std::size_t>(len) + 1;
  count_line(s);
  return true;
}

// Prefix parity: bit i of the result is the parity of bits 0 to i of x.
inline std::uint64_t prefix_xor(std::uint64_t x) {
  x ^= x << 1;
  x ^= x << 2;
  x ^= x << 4;
  x ^= x << 8;
  x ^= x << 16;
  x ^= x << 32;
  return x;
}

// True when the bits of a and b, taken from the lowest, alternate a, b, a,
// b, ... and end with a b.
inline bool alternate(std::uint64_t a, std::uint64_t b) {
  std::uint64_t y = prefix_xor(a | b);
  return (a & b) == 0 && (a & ~y) == 0 && (b & y) == 0 && (y >> 63) == 0;
}

// The byte classes of the line at p, as bit masks over its bytes.
struct line_classes {
  int len;  // bytes before the line end
  std::uint64_t line, blank, point, plain, starts, ends;
};

// False when the line end is not among the 64 bytes at p.
inline bool classify_line(const line_bytes& b, line_classes& c) {
  std::uint64_t newline = eq64(b, '\n');
  if (newline == 0) return false;
  c.len = std::countr_zero(newline);
  c.line = (std::uint64_t{1} << c.len) - 1;
  c.blank = eq64(b, ' ') & c.line;
  c.point = eq64(b, '.') & c.line;
  std::uint64_t digit = mask_of(b, [](__m128i v) {
    __m128i d = _mm_sub_epi8(v, _mm_set1_epi8('0'));
    return _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(9)), d);
  });
  c.plain = (c.blank | c.point | digit) & c.line;
  std::uint64_t item = ~c.blank & c.line;
  c.starts = item & ~(item << 1);
  c.ends = item & ~(item >> 1);
  return true;
}

// At least count items on the line.
inline bool enough_items(std::uint64_t starts, int count) {
  for (int i = 1; i < count; ++i) starts &= starts - 1;
  return starts != 0;
}

// The bytes before the items of a line where a minus may stand in a line of
// its shape: the leading minus of an item, and the blank before an item
// without a sign that has a blank before it or starts the line. A minus
// there gives the same item with a sign, still apart from the one before.
inline std::uint64_t minus_places(const line_classes& c, std::uint64_t minus, std::uint64_t sign) {
  return (c.starts & minus) | (((c.starts & ~sign) >> 1) & c.blank & ((c.blank << 1) | 1));
}

// Where the minus of the item that starts at first may stand (see
// row_layout::sign_at).
inline std::int8_t sign_place(int first, std::uint64_t sign, std::uint64_t places) {
  if (((sign >> first) & 1) != 0) return static_cast<std::int8_t>(first);
  if (first > 0 && ((places >> (first - 1)) & 1) != 0) return static_cast<std::int8_t>(first - 1);
  return static_cast<std::int8_t>(first);
}

}  // namespace

}  // namespace pdos::data_lines::PDOS_DATA_LINES_KERNEL
