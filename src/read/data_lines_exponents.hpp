// Lines of items with exponents: the check of the common exponent form
// over a whole line, the positions of its items and its runs converted
// side by side, the scaling by exact powers of ten those take; and the
// other number forms an item at a time.
#pragma once

#include <emmintrin.h>
#include <immintrin.h>

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "read/data_lines.hpp"
#include "read/data_lines_mantissas.hpp"
#include "read/data_lines_simd.hpp"
#include "read/numbers.hpp"
#include "read/swar.hpp"
#include "source/source.hpp"

#ifndef PDOS_DATA_LINES_KERNEL
#error "a part of the SIMD data-line kernels, included by data_lines_sse2.cpp alone"
#endif

namespace pdos::data_lines::PDOS_DATA_LINES_KERNEL {

namespace {

// Where the parts of one item stand: first byte (its sign, if any), first
// mantissa digit, the point (me when there is none), the exponent marker
// (last + 1 when there is none), the first exponent digit and the last byte.
struct item_parts {
  int first, ms, dp, me, es, last;
  bool exponent;
};

// The value of an item: exactly from its digits where they and the power
// of ten are exact doubles, else through the library.
inline bool convert_item(const char* p, const item_parts& t, double& v) {
  int n_int = t.dp - t.ms;
  int n_frac = t.dp < t.me ? t.me - t.dp - 1 : 0;
  int n_exp = t.exponent ? t.last + 1 - t.es : 0;
  if (n_int <= 8 && n_frac <= 8 && n_exp <= 4) {
    std::uint64_t digits;
    if (n_frac > 0 && t.me - t.ms <= 8) {
      // The whole mantissa in one load: drop the point, then convert.
      digits = digits_value(drop_point(load8(p + t.ms), n_int), n_int + n_frac);
    } else {
      digits = digits_at(p + t.ms, static_cast<std::uint32_t>(n_int)) *
                   small_powers_of_ten[static_cast<std::size_t>(n_frac)] +
               digits_at(p + t.dp + 1, static_cast<std::uint32_t>(n_frac));
    }
    int exp = 0;
    for (int k = 0; k < n_exp; ++k) exp = exp * 10 + (p[t.es + k] - '0');
    if (t.exponent && p[t.es - 1] == '-') exp = -exp;
    if (exact_decimal(digits, exp - n_frac, p[t.first] == '-', v)) return true;
  }
  return parse_real_library(p + t.first, p + t.last + 1, v);
}

// The items of a line, one by one: any mix of the number forms.
template <bool Convert>
[[gnu::noinline]] bool exponent_items(const char* p, const line_bytes& b, std::uint64_t line,
                                      std::uint64_t blank, std::uint64_t point, std::uint64_t plain,
                                      double* dst, int count) {
  std::uint64_t sign = sign_mask(b) & line;
  std::uint64_t letter = letter_mask(b) & line;
  if ((plain | sign | letter) != line) return false;
  std::uint64_t digit = plain & ~blank & ~point;
  std::uint64_t item = ~blank & line;
  std::uint64_t starts = item & ~(item << 1);
  std::uint64_t ends = item & ~(item >> 1);
  for (int i = 0; i < count; ++i) {
    if (starts == 0) return false;  // the items go on on the next line
    int first = pop_low(starts);
    int last = pop_low(ends);
    std::uint64_t bit = std::uint64_t{1} << first;
    // All bits from first to last (last is at most 62).
    std::uint64_t all = (std::uint64_t{2} << last) - bit;
    std::uint64_t sg = sign & all;
    // The exponent marker: the letter, or else a sign after the first byte.
    std::uint64_t marker = letter & all;
    if (marker != 0) {
      if ((marker & (marker - 1)) != 0) return false;
    } else {
      marker = sg & ~bit & (~(sg & ~bit) + 1);
    }
    std::uint64_t mant = marker != 0 ? all & (marker - 1) : all;
    std::uint64_t expo = all & ~mant & ~marker;
    std::uint64_t pt = point & mant;
    if ((sg & mant & ~bit) != 0 || (pt & (pt - 1)) != 0 || (digit & mant) == 0) return false;
    std::uint64_t exp_sign = (letter & marker) != 0 ? (marker << 1) & sg : 0;
    if (marker != 0 &&
        ((sg & expo & ~exp_sign) != 0 || (point & expo) != 0 || (digit & expo) == 0)) {
      return false;
    }
    if constexpr (Convert) {
      item_parts t{};
      t.first = first;
      t.ms = first + ((sg & bit) != 0 ? 1 : 0);
      t.me = marker != 0 ? std::countr_zero(marker) : last + 1;
      t.dp = pt != 0 ? std::countr_zero(pt) : t.me;
      t.es = t.me + 1 + (exp_sign != 0 ? 1 : 0);
      t.last = last;
      t.exponent = marker != 0;
      if (!convert_item(p, t, dst[i])) return false;
    }
  }
  return true;
}

// Every item of the line is of the common exponent form: an optional sign,
// digits, a point, digits, E or D in either case, an optional sign and
// digits. Every item starts, then has its point, then its letter, before
// the next one starts; every sign stands at a start or right after a
// letter; and every point stands between a start and its letter.
inline bool common_exponents(const line_classes& c, std::uint64_t sign, std::uint64_t letter) {
  std::uint64_t digit = c.plain & ~c.blank & ~c.point;
  return (c.plain | sign | letter) == c.line &&
         (sign & ~(c.starts | (letter << 1))) == 0 &&  // signs lead or follow the letter
         (((c.starts & sign) << 1) & ~digit) == 0 &&   // a leading sign, then a digit
         (c.ends & ~digit) == 0 &&                     // every item ends in a digit
         alternate(c.starts, c.point) && alternate(c.starts, letter) &&
         (c.point & ~prefix_xor(c.starts | letter)) == 0;
}

// Where the first count items of a line of the common exponent form stand
// (see row_layout): false when the conversion side by side does not apply
// to lines of this shape, that is unless every mantissa has at most seven
// digits and all the same number after the point, and every exponent has
// one or two digits.
inline bool exponent_positions(const line_classes& c, std::uint64_t letter, std::uint64_t sign,
                               std::uint64_t places, int count, row_layout& l) {
  std::uint64_t starts = c.starts;
  std::uint64_t point = c.point;
  std::uint64_t ends = c.ends;
  for (std::size_t k = 0; k < static_cast<std::size_t>(count); ++k) {
    int first = pop_low(starts);
    int at = pop_low(point);
    int x = pop_low(letter);
    int last = pop_low(ends);
    int ms = first + static_cast<int>((sign >> first) & 1);
    int frac = x - at - 1;
    if (x - ms > 8 || (k > 0 && frac != l.frac)) return false;
    int es = x + 1 + static_cast<int>((sign >> (x + 1)) & 1);
    if (last != es && last != es + 1) return false;
    l.frac = static_cast<std::int8_t>(frac);
    l.sign_at[k] = sign_place(first, sign, places);
    l.exp_sign_at[k] = static_cast<std::int8_t>(es - 1);
    l.window_at[k] = static_cast<std::int8_t>(x - 8);
    l.window_mask[k] = ~std::uint64_t{0} << (8 * (8 - (x - ms)));
    l.tens_at[k] = static_cast<std::int8_t>(es);
    l.ones_at[k] = static_cast<std::int8_t>(last);
    l.tens[k] = static_cast<std::int8_t>(last == es ? 0 : 10);
  }
  return true;
}

// The scaling of an exact digits integer by the power of ten power (index
// power + 128): a division by 10^-power when it is negative, else a
// multiplication with 10^power, and the other operation by one. Both
// operations by one are exact, so the result is the one correctly rounded
// value, and so is its negation. Powers beyond +-22 are not exact; their
// entries are never used.
struct item_scale {
  double divisor, factor;
};

constexpr std::array<item_scale, 256> make_item_scales() {
  std::array<item_scale, 256> t{};
  for (int i = 0; i < 256; ++i) {
    int power = i - 128;
    item_scale x{1, 1};
    if (power < 0 && power >= -22)
      x.divisor = exact_powers_of_ten[static_cast<std::size_t>(-power)];
    if (power >= 0 && power <= 22) x.factor = exact_powers_of_ten[static_cast<std::size_t>(power)];
    t[static_cast<std::size_t>(i)] = x;
  }
  return t;
}

inline constexpr std::array<item_scale, 256> item_scales = make_item_scales();

// Lines of items of the common exponent form laid out as l, N values at a
// time, while the powers of ten are exact doubles (see item_scales). Most
// lines have the exponents of the line before: the scalings of the last
// windows converted serve while the bytes they depend on come again, and
// the lanes are computed only where they change.
template <int N>
struct exponent_values {
  mantissas m;
  __m128i tens, ones, bias, frac, key_mask;
  __m128i last_key = _mm_set1_epi32(-1);  // no exponent has these bytes
  four_doubles divisor = four(1), factor = divisor;

  // The weight of digit byte j (0 or 1) of the exponent of item k: a single
  // digit stands in the first byte alone.
  static int weight(const row_layout& l, std::size_t k, int j) {
    if (l.tens[k] == 0) return j == 0 ? 1 : 0;
    return j == 0 ? 10 : 1;
  }
  template <class F>
  static __m128i lanes(const windows_at& at, F f) {
    return _mm_set_epi32(f(at.item[3]), f(at.item[2]), f(at.item[1]), f(at.item[0]));
  }

  exponent_values(const row_layout& l, int count, int lines, std::size_t step)
      : m(l, count, lines, step),
        tens(lanes(m.at, [&](std::size_t k) { return weight(l, k, 0); })),
        ones(lanes(m.at, [&](std::size_t k) { return weight(l, k, 1); })),
        bias(lanes(m.at, [&](std::size_t k) { return '0' * (weight(l, k, 0) + weight(l, k, 1)); })),
        frac(_mm_set1_epi32(l.frac)),
        // The sign or letter and the digits: one or two bytes of them.
        key_mask(lanes(m.at, [&](std::size_t k) { return l.tens[k] == 0 ? 0xFFFF : 0xFFFFFF; })) {}

  static int bytes4(const char* q) {
    std::int32_t x;
    std::memcpy(&x, q, sizeof x);
    return x;
  }
  static __m128d entry(int at) {
    return _mm_loadu_pd(&item_scales[static_cast<std::size_t>(at)].divisor);
  }

  bool convert(const char* q, double* out) {
    const windows_at& at = m.at;
    __m128i x = _mm_set_epi32(bytes4(q + at.exp[3]), bytes4(q + at.exp[2]), bytes4(q + at.exp[1]),
                              bytes4(q + at.exp[0]));
    __m128i key = _mm_and_si128(x, key_mask);
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(key, last_key)) != 0xFFFF) {
      const __m128i low = _mm_set1_epi32(0xFF);
      __m128i first = _mm_and_si128(_mm_srli_epi32(x, 8), low);
      __m128i second = _mm_and_si128(_mm_srli_epi32(x, 16), low);
      // The digits and weights are below 256, so the products fit the low
      // words.
      __m128i e = _mm_sub_epi32(
          _mm_add_epi32(_mm_mullo_epi16(first, tens), _mm_mullo_epi16(second, ones)), bias);
      __m128i negative = _mm_cmpeq_epi32(_mm_and_si128(x, low), _mm_set1_epi32('-'));
      __m128i power = _mm_sub_epi32(_mm_sub_epi32(_mm_xor_si128(e, negative), negative), frac);
      __m128i bad = _mm_or_si128(_mm_cmpgt_epi32(power, _mm_set1_epi32(22)),
                                 _mm_cmplt_epi32(power, _mm_set1_epi32(-22)));
      if (_mm_movemask_epi8(bad) != 0) return false;
      __m128i place = _mm_add_epi32(power, _mm_set1_epi32(128));
      __m128d x0 = entry(_mm_extract_epi16(place, 0));
      __m128d x1 = entry(_mm_extract_epi16(place, 2));
      __m128d x2 = entry(_mm_extract_epi16(place, 4));
      __m128d x3 = entry(_mm_extract_epi16(place, 6));
      divisor = four(_mm_unpacklo_pd(x0, x1), _mm_unpacklo_pd(x2, x3));
      factor = four(_mm_unpackhi_pd(x0, x1), _mm_unpackhi_pd(x2, x3));
      last_key = key;
    }
    four_doubles magnitudes, signs;
    m.of(q, magnitudes, signs);
    store_values<N>(out, ((magnitudes / divisor) * factor) ^ signs);
    return true;
  }
};

// A line with exponents or signs. The common form, an optional sign,
// digits, a point, digits, E or D in either case, an optional sign and
// digits, is checked for all items at once; other forms go item by item.
template <bool Convert>
[[gnu::noinline]] bool exponent_line(source& s, const line_bytes& b, const line_classes& c,
                                     double* dst, int count) {
  const char* p = s.buf + s.pos;
  std::uint64_t sign = sign_mask(b) & c.line;
  std::uint64_t letter = letter_mask(b) & c.line;
  if ((c.plain | sign | letter) != c.line) return false;
  if (!common_exponents(c, sign, letter)) {
    return exponent_items<Convert>(p, b, c.line, c.blank, c.point, c.plain, dst, count) &&
           consume_line(s, c.len);
  }
  if constexpr (Convert) {
    std::uint64_t starts = c.starts;
    std::uint64_t point = c.point;
    std::uint64_t ends = c.ends;
    for (int i = 0; i < count; ++i) {
      item_parts t{};
      t.first = pop_low(starts);
      t.dp = pop_low(point);
      t.me = pop_low(letter);
      t.last = pop_low(ends);
      t.ms = t.first + static_cast<int>((sign >> t.first) & 1);
      t.es = t.me + 1 + static_cast<int>((sign >> (t.me + 1)) & 1);
      t.exponent = true;
      if (!convert_item(p, t, dst[i])) return false;
    }
  }
  return consume_line(s, c.len);
}

// The lines the kept shapes do not cover: the other number forms item by
// item; false for everything else.
[[gnu::noinline]] bool other_line(source& s, const line_bytes& b, const line_classes& c,
                                  double* dst, int count, values v) {
  return v == values::store ? exponent_line<true>(s, b, c, dst, count)
                            : exponent_line<false>(s, b, c, dst, count);
}

}  // namespace

}  // namespace pdos::data_lines::PDOS_DATA_LINES_KERNEL
