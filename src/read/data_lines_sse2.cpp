// The SSE2 variant of the data-line path: whole lines from byte-class
// masks. Built only where SSE2 is there and not switched off; the portable
// path in data_lines.cpp then hands every line to the item reader.
//
// data_lines_avx2.cpp builds this file a second time for AVX2
// (PDOS_DATA_LINES_AVX2_KERNEL): the same code in the VEX forms, with the
// shape compares 32 bytes wide. read_block_sse2, defined in the SSE2 build,
// runs that kernel where the CPU has AVX2.
#include <emmintrin.h>
#include <immintrin.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "read/data_lines.hpp"
#include "read/swar.hpp"

#ifndef PDOS_DATA_LINES_AVX2_KERNEL
#define PDOS_DATA_LINES_AVX2_KERNEL 0
#endif

// Everything below, headers aside, is compiled for AVX2 in that build.
#if PDOS_DATA_LINES_AVX2_KERNEL
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
#define PDOS_DATA_LINES_KERNEL avx2_kernel
#else
#define PDOS_DATA_LINES_KERNEL sse2_kernel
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

// The weights that turn the digits of an eight-byte window into its integer
// when the point stands at byte 7 - frac and counts as a zero: the point is
// never squeezed out, the combining steps give the word or the four bytes
// that hold it one digit less instead. Words of two bytes (the leading digit
// in the low byte) become lo * pairs + hi; two words, first * fours +
// second; two fours, first * eights + second. The same for both windows of
// a register.
struct digit_weights {
  alignas(16) std::array<std::int16_t, 8> pairs{};
  alignas(16) std::array<std::int16_t, 8> fours{};
  alignas(16) std::array<std::int16_t, 8> eights{};
};

constexpr digit_weights weights_for(int frac) {
  digit_weights w;
  int point = 7 - frac;
  std::array<int, 4> word_digits{};
  for (int k = 0; k < 4; ++k) {
    word_digits[static_cast<std::size_t>(k)] = point / 2 == k ? 1 : 2;
    // A point in the high byte: the low byte alone is the word's digit.
    std::int16_t m = point == 2 * k + 1 ? 1 : 10;
    w.pairs[static_cast<std::size_t>(k)] = m;
    w.pairs[static_cast<std::size_t>(k + 4)] = m;
  }
  for (std::size_t k = 0; k < 8; k += 2) {
    std::size_t second = (k % 4) + 1;
    w.fours[k] = word_digits[second] == 2 ? 100 : 10;
    w.fours[k + 1] = 1;
    w.eights[k] = word_digits[2] + word_digits[3] == 4 ? 10000 : 1000;
    w.eights[k + 1] = 1;
  }
  return w;
}

inline constexpr std::array<digit_weights, 8> digit_weights_of{
    weights_for(0), weights_for(1), weights_for(2), weights_for(3),
    weights_for(4), weights_for(5), weights_for(6), weights_for(7)};

// The digit weights in registers.
struct weights_regs {
  __m128i pairs, fours, eights;
  explicit weights_regs(int frac) {
    const digit_weights& w = digit_weights_of[static_cast<std::size_t>(frac)];
    pairs = _mm_load_si128(reinterpret_cast<const __m128i*>(w.pairs.data()));
    fours = _mm_load_si128(reinterpret_cast<const __m128i*>(w.fours.data()));
    eights = _mm_load_si128(reinterpret_cast<const __m128i*>(w.eights.data()));
  }
};

// The digits of two windows of a line, up to the fours: v holds two
// windows of up to eight bytes of digits and one point at byte 7 - frac
// (the weights of frac), ending at byte 7, with the bytes before the item
// cleared (a sign or a blank left there counts as a zero).
inline __m128i window_fours(__m128i v, const weights_regs& w) {
  // Digits to 0 to 9; cleared bytes, signs, blanks and the point to 0.
  v = _mm_subs_epu8(v, _mm_set1_epi8('0'));
  __m128i pairs = _mm_add_epi16(_mm_mullo_epi16(_mm_and_si128(v, _mm_set1_epi16(0xFF)), w.pairs),
                                _mm_srli_epi16(v, 8));
  return _mm_madd_epi16(pairs, w.fours);
}

// The integers of the four windows of a and b (see window_fours), each below
// 10^7: those of a in the two low lanes, those of b in the two high ones.
inline __m128i window_integers(__m128i a, __m128i b, const weights_regs& w) {
  // The fours are at most 9999, so they pack into words unchanged.
  return _mm_madd_epi16(_mm_packs_epi32(window_fours(a, w), window_fours(b, w)), w.eights);
}

// The two low and the two high lanes of exact integers as doubles.
inline __m128d low_doubles(__m128i x) { return _mm_cvtepi32_pd(x); }
inline __m128d high_doubles(__m128i x) { return _mm_cvtepi32_pd(_mm_shuffle_epi32(x, 0xEE)); }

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

// The four eight-byte windows one conversion takes, as offsets from the
// (first) line it converts: window w holds item w % count of line
// w / count of the lines; with three items the fourth repeats the third.
// Per window the offsets of its mantissa window, of the byte that may hold
// its minus and of the four bytes of its exponent (the sign or letter, one
// or two digits, a byte not looked at), and its item.
struct windows_at {
  std::array<std::ptrdiff_t, 4> window{}, sign{}, exp{};
  std::array<std::size_t, 4> item{};
  windows_at(const row_layout& l, int count, int lines, std::size_t step) {
    for (std::size_t w = 0; w < 4; ++w) {
      const auto n = static_cast<std::size_t>(count);
      std::size_t k = count == 3 ? std::min<std::size_t>(w, 2) : w % n;
      std::size_t line = count == 3 ? 0 : (w / n) % static_cast<std::size_t>(lines);
      auto from = static_cast<std::ptrdiff_t>(line * step);
      item[w] = k;
      window[w] = from + l.window_at[k];
      sign[w] = from + l.sign_at[k];
      exp[w] = from + l.exp_sign_at[k];
    }
  }
};

// Four doubles side by side: one register in the AVX2 build, two in the
// SSE2 one, and the few operations the conversions take on them.
#if PDOS_DATA_LINES_AVX2_KERNEL
struct four_doubles {
  __m256d v;
};
inline four_doubles four(double x) { return {_mm256_set1_pd(x)}; }
inline four_doubles four(__m128d lo, __m128d hi) { return {_mm256_set_m128d(hi, lo)}; }
inline four_doubles operator/(four_doubles a, four_doubles b) { return {_mm256_div_pd(a.v, b.v)}; }
inline four_doubles operator*(four_doubles a, four_doubles b) { return {_mm256_mul_pd(a.v, b.v)}; }
inline four_doubles operator^(four_doubles a, four_doubles b) { return {_mm256_xor_pd(a.v, b.v)}; }
// Stores the first N (1 to 4) of the values.
template <int N>
inline void store_values(double* out, four_doubles x) {
  if constexpr (N == 4) {
    _mm256_storeu_pd(out, x.v);
  } else {
    __m128d lo = _mm256_castpd256_pd128(x.v);
    if constexpr (N == 1) _mm_store_sd(out, lo);
    if constexpr (N >= 2) _mm_storeu_pd(out, lo);
    if constexpr (N == 3) _mm_store_sd(out + 2, _mm256_extractf128_pd(x.v, 1));
  }
}
#else
struct four_doubles {
  __m128d lo, hi;
};
inline four_doubles four(double x) { return {_mm_set1_pd(x), _mm_set1_pd(x)}; }
inline four_doubles four(__m128d lo, __m128d hi) { return {lo, hi}; }
inline four_doubles operator/(four_doubles a, four_doubles b) {
  return {_mm_div_pd(a.lo, b.lo), _mm_div_pd(a.hi, b.hi)};
}
inline four_doubles operator*(four_doubles a, four_doubles b) {
  return {_mm_mul_pd(a.lo, b.lo), _mm_mul_pd(a.hi, b.hi)};
}
inline four_doubles operator^(four_doubles a, four_doubles b) {
  return {_mm_xor_pd(a.lo, b.lo), _mm_xor_pd(a.hi, b.hi)};
}
// Stores the first N (1 to 4) of the values.
template <int N>
inline void store_values(double* out, four_doubles x) {
  if constexpr (N == 1) {
    _mm_store_sd(out, x.lo);
  } else {
    _mm_storeu_pd(out, x.lo);
    if constexpr (N == 3) _mm_store_sd(out + 2, x.hi);
    if constexpr (N == 4) _mm_storeu_pd(out + 2, x.hi);
  }
}
#endif

// The values of the four windows (the first count * lines of them) of
// lines laid out as l, side by side: the mantissas as exact integers, in
// two registers of two doubles, and the sign bits of their items. Every
// minus is applied at the end, by its bit, so that a minus zero comes out
// as one. Where the byte that may hold an item's minus lies in its window
// (an item of at most six digits), the minus is found there; else the
// bytes are gathered one by one.
struct mantissas {
  __m128i mask_a, mask_b;    // the mantissa bytes of the windows
  __m128i minus_a, minus_b;  // the byte of each window that may hold its minus
  bool signs_in_windows;
  weights_regs weights;
  windows_at at;
#if PDOS_DATA_LINES_AVX2_KERNEL
  // The same for all four windows in one register, and the weights twice.
  __m256i mask_ab, minus_ab, pairs_ab, fours_ab, eights_ab;
#endif
  static __m128i lanes(std::uint64_t lo, std::uint64_t hi) {
    return _mm_set_epi64x(static_cast<long long>(hi), static_cast<long long>(lo));
  }
  mantissas(const row_layout& l, int count, int lines, std::size_t step)
      : mask_a(_mm_setzero_si128()),
        mask_b(mask_a),
        minus_a(mask_a),
        minus_b(mask_a),
        signs_in_windows(true),
        weights(l.frac),
        at(l, count, lines, step) {
    std::array<std::uint64_t, 4> minus_byte{};
    for (std::size_t w = 0; w < 4; ++w) {
      const std::size_t k = at.item[w];
      int in = l.sign_at[k] - l.window_at[k];
      if (in < 0 || in > 7) signs_in_windows = false;
      minus_byte[w] = in < 0 || in > 7 ? 0 : std::uint64_t{0xFF} << (8 * in);
    }
    mask_a = lanes(l.window_mask[at.item[0]], l.window_mask[at.item[1]]);
    mask_b = lanes(l.window_mask[at.item[2]], l.window_mask[at.item[3]]);
    minus_a = lanes(minus_byte[0], minus_byte[1]);
    minus_b = lanes(minus_byte[2], minus_byte[3]);
#if PDOS_DATA_LINES_AVX2_KERNEL
    mask_ab = _mm256_set_m128i(mask_b, mask_a);
    minus_ab = _mm256_set_m128i(minus_b, minus_a);
    pairs_ab = _mm256_broadcastsi128_si256(weights.pairs);
    fours_ab = _mm256_broadcastsi128_si256(weights.fours);
    eights_ab = _mm256_broadcastsi128_si256(weights.eights);
#endif
  }
  static __m128i load(const char* q) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(q));
  }
  // The sign bits of two windows v whose minus bytes are minus.
  static __m128d window_signs(__m128i v, __m128i minus) {
    __m128i m = _mm_and_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('-')), minus);
    // 255 in a lane with a minus, else 0: its top bit to the sign bit.
    __m128i sum = _mm_sad_epu8(m, _mm_setzero_si128());
    return _mm_castsi128_pd(_mm_slli_epi64(_mm_srli_epi64(sum, 7), 63));
  }
  // The exact integers of the windows at q and their sign bits: q - 8 must
  // be readable.
  void of(const char* q, four_doubles& magnitudes, four_doubles& signs) const {
    __m128i a = _mm_unpacklo_epi64(load(q + at.window[0]), load(q + at.window[1]));
    __m128i b = _mm_unpacklo_epi64(load(q + at.window[2]), load(q + at.window[3]));
#if PDOS_DATA_LINES_AVX2_KERNEL
    // The four windows in one register: the two of a low, of b high.
    const __m256i ab = _mm256_set_m128i(b, a);
    if (signs_in_windows) {
      __m256i m = _mm256_and_si256(_mm256_cmpeq_epi8(ab, _mm256_set1_epi8('-')), minus_ab);
      __m256i sum = _mm256_sad_epu8(m, _mm256_setzero_si256());
      signs = {_mm256_castsi256_pd(_mm256_slli_epi64(_mm256_srli_epi64(sum, 7), 63))};
    } else {
      __m128d lo, hi;
      gathered_signs(q, lo, hi);
      signs = four(lo, hi);
    }
    __m256i v = _mm256_subs_epu8(_mm256_and_si256(ab, mask_ab), _mm256_set1_epi8('0'));
    __m256i pairs =
        _mm256_add_epi16(_mm256_mullo_epi16(_mm256_and_si256(v, _mm256_set1_epi16(0xFF)), pairs_ab),
                         _mm256_srli_epi16(v, 8));
    __m256i fours = _mm256_madd_epi16(pairs, fours_ab);
    // Packed within each half: the integers of a twice in the low half,
    // of b twice in the high one; quadwords 0 and 2 hold them in order.
    __m256i x = _mm256_madd_epi16(_mm256_packs_epi32(fours, fours), eights_ab);
    magnitudes = {_mm256_cvtepi32_pd(_mm256_castsi256_si128(_mm256_permute4x64_epi64(x, 0x08)))};
#else
    if (signs_in_windows) {
      signs = {window_signs(a, minus_a), window_signs(b, minus_b)};
    } else {
      gathered_signs(q, signs.lo, signs.hi);
    }
    __m128i x = window_integers(_mm_and_si128(a, mask_a), _mm_and_si128(b, mask_b), weights);
    magnitudes = {low_doubles(x), high_doubles(x)};
#endif
  }
  // The sign bits of the windows at q, a byte at a time.
  void gathered_signs(const char* q, __m128d& lo, __m128d& hi) const {
    auto byte = [q](std::ptrdiff_t i) {
      return static_cast<int>(static_cast<unsigned char>(q[i]));
    };
    __m128i s =
        _mm_set_epi32(byte(at.sign[3]), byte(at.sign[2]), byte(at.sign[1]), byte(at.sign[0]));
    __m128i neg = _mm_cmpeq_epi32(s, _mm_set1_epi32('-'));
    lo = _mm_castsi128_pd(_mm_slli_epi64(_mm_unpacklo_epi32(neg, neg), 63));
    hi = _mm_castsi128_pd(_mm_slli_epi64(_mm_unpackhi_epi32(neg, neg), 63));
  }
};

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

// The shape of sixteen bytes of a line: every digit becomes '0' and every
// minus a plus, all other bytes stay as they are.
inline __m128i shape16(__m128i v) {
  __m128i d = _mm_sub_epi8(v, _mm_set1_epi8('0'));
  __m128i digit = _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(9)), d);
  __m128i minus = _mm_and_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('-')), _mm_set1_epi8('-' - '+'));
  return _mm_sub_epi8(_mm_sub_epi8(v, _mm_and_si128(digit, d)), minus);
}

// A kept shape in registers, for a run of lines of it: the first 32 bytes
// of a narrow one, all 64 of a wide one. A line of the shape has the same
// bytes but for digits and signs, and its line end at the same byte. Then
// every check of the byte classes comes out as it did on the line the
// shape was taken from, but for the minus that may stand before an item.
#if PDOS_DATA_LINES_AVX2_KERNEL
template <bool Wide>
struct shape_regs {
  static constexpr std::size_t regs = Wide ? 2 : 1;
  __m256i bias[regs], range[regs], alt[regs];
  explicit shape_regs(const kept_shape& l) {
    for (std::size_t j = 0; j < regs; ++j) {
      bias[j] = at(l.bias, j);
      range[j] = at(l.range, j);
      alt[j] = at(l.alt, j);
    }
  }
  static __m256i at(const std::array<std::uint8_t, kept_shape::window>& a, std::size_t j) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a.data() + 32 * j));
  }
  // The line at p, whose bytes are in the buffer, is of this shape.
  bool matches(const char* p) const {
    __m256i ok = _mm256_set1_epi8(-1);
    for (std::size_t j = 0; j < regs; ++j) {
      __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * j));
      __m256i d = _mm256_sub_epi8(v, bias[j]);
      ok = _mm256_and_si256(ok, _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_min_epu8(d, range[j]), d),
                                                _mm256_cmpeq_epi8(v, alt[j])));
    }
    return _mm256_movemask_epi8(ok) == -1;
  }
};

inline bool same_shape(const char* p, __m128i, __m128i, const kept_shape& k) {
  return k.wide ? shape_regs<true>(k).matches(p) : shape_regs<false>(k).matches(p);
}
#else
template <bool Wide>
struct shape_regs {
  static constexpr std::size_t regs = Wide ? 4 : 2;
  __m128i bias[regs], range[regs], alt[regs];
  explicit shape_regs(const kept_shape& l) {
    for (std::size_t j = 0; j < regs; ++j) {
      bias[j] = at(l.bias, j);
      range[j] = at(l.range, j);
      alt[j] = at(l.alt, j);
    }
  }
  static __m128i at(const std::array<std::uint8_t, kept_shape::window>& a, std::size_t j) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(a.data() + 16 * j));
  }
  // The bytes v at a line are of this shape.
  bool matches(const __m128i* v) const {
    __m128i ok = _mm_set1_epi8(-1);
    for (std::size_t j = 0; j < regs; ++j) {
      __m128i d = _mm_sub_epi8(v[j], bias[j]);
      ok = _mm_and_si128(ok, _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(d, range[j]), d),
                                          _mm_cmpeq_epi8(v[j], alt[j])));
    }
    return _mm_movemask_epi8(ok) == 0xFFFF;
  }
  // The same for the line at p, whose bytes are in the buffer.
  bool matches(const char* p) const {
    __m128i v[regs];
    for (std::size_t j = 0; j < regs; ++j) {
      v[j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * j));
    }
    return matches(v);
  }
};

// The line at p, whose first 32 bytes are lo, hi, is of the kept shape k.
inline bool same_shape(const char* p, __m128i lo, __m128i hi, const kept_shape& k) {
  if (k.wide) return shape_regs<true>(k).matches(p);
  const __m128i v[2] = {lo, hi};
  return shape_regs<false>(k).matches(v);
}
#endif

// Keeps the shape of a line b (c) of the common forms, in the place of the
// one kept longest, unless it is there already (hit); places are the bytes
// where a minus may stand before an item (minus_places). The positions for
// the conversion are found when a line is converted. Returns where it is
// kept.
inline kept_shape& keep_shape(const line_bytes& b, const line_classes& c, std::uint64_t places,
                              bool fixed, int count, line_shape& shapes, kept_shape* hit) {
  if (hit != nullptr) return *hit;
  kept_shape& l = shapes.kept[shapes.next];
  shapes.last = shapes.next;
  shapes.next = static_cast<std::uint8_t>((shapes.next + 1) % line_shape::kept_count);
  alignas(16) std::array<std::uint8_t, kept_shape::window> shape;
  for (std::size_t j = 0; j < 4; ++j) {
    _mm_store_si128(reinterpret_cast<__m128i*>(shape.data() + 16 * j), shape16(b.v[j]));
  }
  l.bytes = (std::uint64_t{2} << c.len) - 1;  // len is at most 63
  for (std::size_t i = 0; i < shape.size(); ++i) {
    std::uint8_t x = shape[i];
    if (i > static_cast<std::size_t>(c.len)) {
      l.bias[i] = 0;  // after the line end: any byte
      l.range[i] = 0xFF;
      l.alt[i] = 0;
    } else if (((places >> i) & 1) != 0) {
      l.bias[i] = ' ';  // a blank or a minus before an item
      l.range[i] = 0;
      l.alt[i] = '-';
    } else if (x == '0') {
      l.bias[i] = '0';
      l.range[i] = 9;
      l.alt[i] = '0';
    } else if (x == '+') {
      l.bias[i] = '+';
      l.range[i] = 0;
      l.alt[i] = '-';
    } else {
      l.bias[i] = x;
      l.range[i] = 0;
      l.alt[i] = x;
    }
  }
  l.len = static_cast<std::int8_t>(c.len);
  l.count = static_cast<std::int8_t>(count);
  l.fixed = fixed;
  l.wide = static_cast<std::size_t>(c.len) >= narrow_window;
  l.convert = 0;
  return l;
}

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

// The kept shape of the line at p (its first 32 bytes lo, hi), the one of
// the last line tried first; nullptr when none is.
inline kept_shape* find_shape(const char* p, __m128i lo, __m128i hi, line_shape& shapes,
                              int count) {
  kept_shape* k = &shapes.kept[shapes.last];
  if (k->bytes != 0 && k->count == count && same_shape(p, lo, hi, *k)) return k;
  for (std::uint8_t j = 0; j < line_shape::kept_count; ++j) {
    k = &shapes.kept[j];
    if (j != shapes.last && k->bytes != 0 && k->count == count && same_shape(p, lo, hi, *k)) {
      shapes.last = j;
      return k;
    }
  }
  return nullptr;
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
#else
namespace pdos::data_lines {

namespace {

// The kernel the next reads take (set by the tests; read by every thread).
std::atomic<kernel> chosen{kernel::automatic};

bool avx2_runs() {
#if PDOS_DATA_LINES_AVX2
  static const bool has = __builtin_cpu_supports("avx2") != 0;
  return has;
#else
  return false;
#endif
}

}  // namespace

bool choose_kernel(kernel k) {
  if (k == kernel::avx2 && !avx2_runs()) return false;
  chosen.store(k, std::memory_order_relaxed);
  return true;
}

int read_block_sse2(source& s, line_shape& shape, double* rows, int max_rows, int count, values v) {
#if PDOS_DATA_LINES_AVX2
  if (chosen.load(std::memory_order_relaxed) != kernel::sse2 && avx2_runs()) {
    return avx2_kernel::read_block(s, shape, rows, max_rows, count, v);
  }
#endif
  return sse2_kernel::read_block(s, shape, rows, max_rows, count, v);
}

}  // namespace pdos::data_lines
#endif
