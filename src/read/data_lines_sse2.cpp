// The SSE2 variant of the data-line path: whole lines from byte-class
// masks. Built only where SSE2 is there and not switched off; the portable
// path in data_lines.cpp then hands every line to the item reader.
#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "read/data_lines.hpp"
#include "read/swar.hpp"

namespace pdos::data_lines {

namespace {

// One data line at a time, sixteen bytes per step: when the whole line lies
// within the next 32 bytes, holds only blanks, digits, points, signs and
// exponent letters, and its first count items are numbers, the items are
// taken from bit masks of the byte classes and the line is consumed. In any
// other case nothing is consumed and false is returned, so the caller reads
// the line by the general rules. The caller makes sure that line_window +
// load_slack bytes are in the buffer, so that eight bytes can be loaded from
// any byte of the line, and the pair conversions load from up to read_before
// bytes before it.
inline constexpr std::size_t line_window = 32;  // the two 16-byte loads
inline constexpr std::size_t load_slack = 8;    // one 8-byte load past the window
inline constexpr std::size_t read_before = 8;   // one 8-byte load before the line
static_assert(line_window + load_slack <= min_buffer_size,
              "a buffer must hold the bytes the line path looks at");
static_assert(line_window <= sizeof(kept_shape{}.bias), "a kept shape covers the window");

inline std::uint32_t mask32(__m128i lo, __m128i hi) {
  return static_cast<std::uint32_t>(_mm_movemask_epi8(lo)) |
         (static_cast<std::uint32_t>(_mm_movemask_epi8(hi)) << 16);
}

inline std::uint32_t eq32(__m128i lo, __m128i hi, char c) {
  __m128i v = _mm_set1_epi8(c);
  return mask32(_mm_cmpeq_epi8(lo, v), _mm_cmpeq_epi8(hi, v));
}

// The signs of a line.
inline std::uint32_t sign_mask(__m128i lo, __m128i hi) {
  __m128i plus = _mm_set1_epi8('+');
  __m128i minus = _mm_set1_epi8('-');
  return mask32(_mm_or_si128(_mm_cmpeq_epi8(lo, plus), _mm_cmpeq_epi8(lo, minus)),
                _mm_or_si128(_mm_cmpeq_epi8(hi, plus), _mm_cmpeq_epi8(hi, minus)));
}

// The exponent letters of a line: E and D in either case.
inline std::uint32_t letter_mask(__m128i lo, __m128i hi) {
  __m128i fold = _mm_set1_epi8(0x20);
  __m128i lo_f = _mm_or_si128(lo, fold);
  __m128i hi_f = _mm_or_si128(hi, fold);
  __m128i e = _mm_set1_epi8('e');
  __m128i d = _mm_set1_epi8('d');
  return mask32(_mm_or_si128(_mm_cmpeq_epi8(lo_f, e), _mm_cmpeq_epi8(lo_f, d)),
                _mm_or_si128(_mm_cmpeq_epi8(hi_f, e), _mm_cmpeq_epi8(hi_f, d)));
}

// The lowest set bit of a mask that has one, cleared from it.
inline int pop_low(std::uint32_t& m) {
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
[[gnu::noinline]] bool exponent_items(const char* p, __m128i lo, __m128i hi, std::uint32_t line,
                                      std::uint32_t blank, std::uint32_t point, std::uint32_t plain,
                                      double* dst, int count) {
  std::uint32_t sign = sign_mask(lo, hi) & line;
  std::uint32_t letter = letter_mask(lo, hi) & line;
  if ((plain | sign | letter) != line) return false;
  std::uint32_t digit = plain & ~blank & ~point;
  std::uint32_t item = ~blank & line;
  std::uint32_t starts = item & ~(item << 1);
  std::uint32_t ends = item & ~(item >> 1);
  for (int i = 0; i < count; ++i) {
    if (starts == 0) return false;  // the items go on on the next line
    int first = pop_low(starts);
    int last = pop_low(ends);
    std::uint32_t bit = std::uint32_t{1} << first;
    auto all = static_cast<std::uint32_t>((std::uint64_t{2} << last) - bit);
    std::uint32_t sg = sign & all;
    // The exponent marker: the letter, or else a sign after the first byte.
    std::uint32_t marker = letter & all;
    if (marker != 0) {
      if ((marker & (marker - 1)) != 0) return false;
    } else {
      marker = sg & ~bit & (~(sg & ~bit) + 1);
    }
    std::uint32_t mant = marker != 0 ? all & (marker - 1) : all;
    std::uint32_t expo = all & ~mant & ~marker;
    std::uint32_t pt = point & mant;
    if ((sg & mant & ~bit) != 0 || (pt & (pt - 1)) != 0 || (digit & mant) == 0) return false;
    std::uint32_t exp_sign = (letter & marker) != 0 ? (marker << 1) & sg : 0;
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
inline std::uint32_t prefix_xor(std::uint32_t x) {
  x ^= x << 1;
  x ^= x << 2;
  x ^= x << 4;
  x ^= x << 8;
  x ^= x << 16;
  return x;
}

// True when the bits of a and b, taken from the lowest, alternate a, b, a,
// b, ... and end with a b.
inline bool alternate(std::uint32_t a, std::uint32_t b) {
  std::uint32_t y = prefix_xor(a | b);
  return (a & b) == 0 && (a & ~y) == 0 && (b & y) == 0 && (y >> 31) == 0;
}

// The byte classes of the line at p, as bit masks over its bytes.
struct line_classes {
  int len;  // bytes before the line end
  std::uint32_t line, blank, point, plain, starts, ends;
};

// False when the line end is not among the 32 bytes at p.
inline bool classify_line(__m128i lo, __m128i hi, line_classes& c) {
  std::uint32_t newline = eq32(lo, hi, '\n');
  if (newline == 0) return false;
  c.len = std::countr_zero(newline);
  c.line = (std::uint32_t{1} << c.len) - 1;
  __m128i sp = _mm_set1_epi8(' ');
  __m128i dot = _mm_set1_epi8('.');
  __m128i zero = _mm_set1_epi8('0');
  __m128i nine = _mm_set1_epi8(9);
  __m128i bl_lo = _mm_cmpeq_epi8(lo, sp);
  __m128i bl_hi = _mm_cmpeq_epi8(hi, sp);
  __m128i pt_lo = _mm_cmpeq_epi8(lo, dot);
  __m128i pt_hi = _mm_cmpeq_epi8(hi, dot);
  __m128i d_lo = _mm_sub_epi8(lo, zero);
  __m128i d_hi = _mm_sub_epi8(hi, zero);
  d_lo = _mm_cmpeq_epi8(_mm_min_epu8(d_lo, nine), d_lo);
  d_hi = _mm_cmpeq_epi8(_mm_min_epu8(d_hi, nine), d_hi);
  c.blank = mask32(bl_lo, bl_hi) & c.line;
  c.point = mask32(pt_lo, pt_hi) & c.line;
  c.plain = mask32(_mm_or_si128(_mm_or_si128(bl_lo, pt_lo), d_lo),
                   _mm_or_si128(_mm_or_si128(bl_hi, pt_hi), d_hi)) &
            c.line;
  std::uint32_t item = ~c.blank & c.line;
  c.starts = item & ~(item << 1);
  c.ends = item & ~(item >> 1);
  return true;
}

// At least count items on the line.
inline bool enough_items(std::uint32_t starts, int count) {
  for (int i = 1; i < count; ++i) starts &= starts - 1;
  return starts != 0;
}

// The next item of a line of fixed-point items (checked by
// alternate(starts, point)): digits with one point, at most seven digits.
// Takes the lowest bit of each mask; false when the item has more digits.
inline bool fixed_item(const char* p, std::uint32_t& starts, std::uint32_t& point,
                       std::uint32_t& ends, double& v) {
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

// The digits of two windows of a line, up to the fours: a and b each hold
// two windows of up to eight bytes of digits and one point at byte 7 - frac
// (the weights of frac), ending at byte 7, with the bytes before the item
// cleared.
inline __m128i window_fours(__m128i v, const weights_regs& w) {
  // Digits to 0 to 9; cleared bytes and the point to 0.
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

// Where the first two fixed-point items of a line (checked by
// alternate(starts, point)) stand (see pair_layout), for fixed_pair: false unless each has at
// most seven digits and both have the same number of digits after the point.
inline bool fixed_positions(std::uint32_t starts, std::uint32_t point, std::uint32_t ends,
                            pair_layout& l) {
  for (std::size_t k = 0; k < 2; ++k) {
    int first = pop_low(starts);
    int last = pop_low(ends);
    int at = pop_low(point);
    int frac = last - at;  // digits after the point
    if (last - first > 7 || (k == 1 && frac != l.frac)) return false;
    l.frac = static_cast<std::int8_t>(frac);
    l.window_at[k] = static_cast<std::int8_t>(last - 7);
    l.window_mask[k] = ~std::uint64_t{0} << (8 * (7 - (last - first)));
  }
  return true;
}

// The two windows of the pair conversion of lines laid out as l, in
// registers: where they start and the masks that clear the bytes before
// the items.
struct window_regs {
  std::ptrdiff_t first, second;
  __m128i mask;
  weights_regs weights;
  explicit window_regs(const pair_layout& l)
      : first(l.window_at[0]),
        second(l.window_at[1]),
        mask(_mm_set_epi64x(static_cast<long long>(l.window_mask[1]),
                            static_cast<long long>(l.window_mask[0]))),
        weights(l.frac) {}
  // The windows of the line at p, both in one register. p - 8 must be
  // readable.
  __m128i at(const char* p) const {
    __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + first));
    __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + second));
    return _mm_and_si128(_mm_unpacklo_epi64(a, b), mask);
  }
};

// Two fixed-point items laid out as l (by fixed_positions) converted side by
// side: the exact integers are divided by the same exact power of ten. p - 8
// must be readable.
inline void fixed_pair(const char* p, const pair_layout& l, double* dst) {
  window_regs w(l);
  __m128i windows = w.at(p);
  __m128d values = low_doubles(window_integers(windows, windows, w.weights));
  values = _mm_div_pd(values, _mm_set1_pd(exact_powers_of_ten[static_cast<std::size_t>(l.frac)]));
  _mm_storeu_pd(dst, values);
}

// Where the parts of the first two items of a line of the common exponent
// form stand (see pair_layout), for convert_pair: false when the pair
// conversion does not apply to lines of this shape, that is unless both
// mantissas have at most seven digits and the same number after the point
// and both exponents have one or two digits.
inline bool pair_positions(std::uint32_t starts, std::uint32_t point, std::uint32_t letter,
                           std::uint32_t ends, std::uint32_t sign, pair_layout& l) {
  for (std::size_t k = 0; k < 2; ++k) {
    int first = pop_low(starts);
    int at = pop_low(point);
    int x = pop_low(letter);
    int last = pop_low(ends);
    int ms = first + static_cast<int>((sign >> first) & 1);
    int frac = x - at - 1;
    if (x - ms > 8 || (k == 1 && frac != l.frac)) return false;
    int es = x + 1 + static_cast<int>((sign >> (x + 1)) & 1);
    if (last != es && last != es + 1) return false;
    l.frac = static_cast<std::int8_t>(frac);
    // A byte that is no sign (the first digit, the letter) never holds '-'.
    l.sign_at[k] = static_cast<std::int8_t>(first);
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
// value, and so is its negation: the second half is the same with the
// factor negated, for items with a minus. Powers beyond +-22 are not
// exact; their entries are never used.
struct item_scale {
  double divisor, factor;
};

constexpr std::array<item_scale, 512> make_item_scales() {
  std::array<item_scale, 512> t{};
  for (int i = 0; i < 256; ++i) {
    int power = i - 128;
    item_scale x{1, 1};
    if (power < 0 && power >= -22)
      x.divisor = exact_powers_of_ten[static_cast<std::size_t>(-power)];
    if (power >= 0 && power <= 22) x.factor = exact_powers_of_ten[static_cast<std::size_t>(power)];
    t[static_cast<std::size_t>(i)] = x;
    t[static_cast<std::size_t>(i + 256)] = item_scale{x.divisor, -x.factor};
  }
  return t;
}

inline constexpr std::array<item_scale, 512> item_scales = make_item_scales();

// Per byte: -1 for a minus, else 1 (the sign of an exponent); 256 for a
// minus, else 0 (where the negated half of item_scales starts).
constexpr std::array<std::int8_t, 256> make_exponent_signs() {
  std::array<std::int8_t, 256> t{};
  for (auto& x : t) x = 1;
  t['-'] = -1;
  return t;
}
constexpr std::array<std::int16_t, 256> make_minus_offsets() {
  std::array<std::int16_t, 256> t{};
  t['-'] = 256;
  return t;
}
inline constexpr std::array<std::int8_t, 256> exponent_signs = make_exponent_signs();
inline constexpr std::array<std::int16_t, 256> minus_offsets = make_minus_offsets();

// The exponent parts of lines of two items laid out as l (by
// pair_positions), as offsets and weights in registers.
struct exponent_regs {
  std::ptrdiff_t sign0, sign1, tens_at0, tens_at1, ones_at0, ones_at1, exp_sign0, exp_sign1;
  int tens0, tens1, bias0, bias1, frac;
  explicit exponent_regs(const pair_layout& l)
      : sign0(l.sign_at[0]),
        sign1(l.sign_at[1]),
        tens_at0(l.tens_at[0]),
        tens_at1(l.tens_at[1]),
        ones_at0(l.ones_at[0]),
        ones_at1(l.ones_at[1]),
        exp_sign0(l.exp_sign_at[0]),
        exp_sign1(l.exp_sign_at[1]),
        tens0(l.tens[0]),
        tens1(l.tens[1]),
        bias0('0' * l.tens[0] + '0'),
        bias1('0' * l.tens[1] + '0'),
        frac(l.frac) {}

  static std::size_t byte(const char* q, std::ptrdiff_t at) {
    return static_cast<unsigned char>(q[at]);
  }

  // Where the scaling of an item of the line at q is in item_scales; false
  // when its power of ten is not exact. A byte that is no sign (the first
  // digit, the letter) never holds '-'.
  bool item(const char* q, std::ptrdiff_t sign_at, std::ptrdiff_t tens_at, int tens,
            std::ptrdiff_t ones_at, int bias, std::ptrdiff_t exp_sign_at, std::size_t& at) const {
    int e = q[tens_at] * tens + q[ones_at] - bias;
    int power = exponent_signs[byte(q, exp_sign_at)] * e - frac;
    at = static_cast<std::size_t>(power + 128 + minus_offsets[byte(q, sign_at)]);
    return static_cast<unsigned>(power + 22) <= 44;
  }

  // How the exact integers of the line at q become its values: divided by
  // divisor, then multiplied with factor; false when their powers of ten
  // are not both exact.
  bool scaling(const char* q, __m128d& divisor, __m128d& factor) const {
    std::size_t at0;
    std::size_t at1;
    bool ok0 = item(q, sign0, tens_at0, tens0, ones_at0, bias0, exp_sign0, at0);
    bool ok1 = item(q, sign1, tens_at1, tens1, ones_at1, bias1, exp_sign1, at1);
    if (!(ok0 && ok1)) return false;
    const item_scale& x0 = item_scales[at0];
    const item_scale& x1 = item_scales[at1];
    divisor = _mm_set_pd(x1.divisor, x0.divisor);
    factor = _mm_set_pd(x1.factor, x0.factor);
    return true;
  }
};

// The exponents and signs of the four items of two lines laid out as l (by
// pair_positions), side by side in the lanes of a register: item 0 and 1 of
// the first line, then of the second. Every exponent is taken from the four
// bytes at its sign (at the letter when it has none): that byte, then its
// one or two digits, then a byte that is not looked at.
struct run_exponents {
  std::ptrdiff_t sign0, sign1, exp0, exp1;
  __m128i tens, ones, bias;  // the weights of the two digit bytes, and their '0's
  __m128i frac;
  explicit run_exponents(const pair_layout& l)
      : sign0(l.sign_at[0]),
        sign1(l.sign_at[1]),
        exp0(l.exp_sign_at[0]),
        exp1(l.exp_sign_at[1]),
        tens(lanes(weight(l, 0, 0), weight(l, 1, 0))),
        ones(lanes(weight(l, 0, 1), weight(l, 1, 1))),
        bias(lanes('0' * (weight(l, 0, 0) + weight(l, 0, 1)),
                   '0' * (weight(l, 1, 0) + weight(l, 1, 1)))),
        frac(_mm_set1_epi32(l.frac)) {}

  // The weight of digit byte j (0 or 1) of the exponent of item k: a single
  // digit stands in the first byte alone.
  static int weight(const pair_layout& l, std::size_t k, int j) {
    if (l.tens[k] == 0) return j == 0 ? 1 : 0;
    return j == 0 ? 10 : 1;
  }
  static __m128i lanes(int item0, int item1) { return _mm_set_epi32(item1, item0, item1, item0); }

  static __m128i bytes4(const char* q) {
    std::uint32_t x;
    std::memcpy(&x, q, sizeof x);
    return _mm_cvtsi32_si128(static_cast<int>(x));
  }
  static int bytes2(const char* q) {
    std::uint16_t x;
    std::memcpy(&x, q, sizeof x);
    return x;
  }

  // Where the scalings of the items of the lines at q and r are in
  // item_scales, in the low words of the lanes; bad gets the byte mask of
  // the lanes whose powers of ten are not exact, bits 0 to 7 for the line
  // at q. The digits of the shape keep every place within the table. The
  // signs of the items are looked at when Signs, else the items have none.
  template <bool Signs>
  __m128i places(const char* q, const char* r, int& bad) const {
    const __m128i low = _mm_set1_epi32(0xFF);
    __m128i x = _mm_unpacklo_epi64(_mm_unpacklo_epi32(bytes4(q + exp0), bytes4(q + exp1)),
                                   _mm_unpacklo_epi32(bytes4(r + exp0), bytes4(r + exp1)));
    __m128i first = _mm_and_si128(_mm_srli_epi32(x, 8), low);
    __m128i second = _mm_and_si128(_mm_srli_epi32(x, 16), low);
    // The digits and weights are below 256, so the products fit the low words.
    __m128i e = _mm_sub_epi32(
        _mm_add_epi32(_mm_mullo_epi16(first, tens), _mm_mullo_epi16(second, ones)), bias);
    const __m128i minus = _mm_set1_epi32('-');
    __m128i negative = _mm_cmpeq_epi32(_mm_and_si128(x, low), minus);
    __m128i power = _mm_sub_epi32(_mm_sub_epi32(_mm_xor_si128(e, negative), negative), frac);
    bad = _mm_movemask_epi8(_mm_or_si128(_mm_cmpgt_epi32(power, _mm_set1_epi32(22)),
                                         _mm_cmplt_epi32(power, _mm_set1_epi32(-22))));
    if constexpr (!Signs) return _mm_add_epi32(power, _mm_set1_epi32(128));
    // The signs of the items: a byte that is no sign (the first digit) never
    // holds '-'.
    __m128i s = _mm_insert_epi16(_mm_setzero_si128(), bytes2(q + sign0), 0);
    s = _mm_insert_epi16(s, bytes2(q + sign1), 2);
    s = _mm_insert_epi16(s, bytes2(r + sign0), 4);
    s = _mm_insert_epi16(s, bytes2(r + sign1), 6);
    __m128i offset =
        _mm_and_si128(_mm_cmpeq_epi32(_mm_and_si128(s, low), minus), _mm_set1_epi32(256));
    return _mm_add_epi32(power, _mm_add_epi32(offset, _mm_set1_epi32(128)));
  }

  static __m128d entry(int at) {
    return _mm_loadu_pd(&item_scales[static_cast<std::size_t>(at)].divisor);
  }

  // The bytes the exponents of a line at q are read from (the sign or the
  // letter, then one or two digits), both items in one word: lines with the
  // same word have the same powers of ten.
  static std::uint32_t masked4(const char* q, std::uint32_t mask) {
    std::uint32_t x;
    std::memcpy(&x, q, sizeof x);
    return x & mask;
  }
  static std::uint32_t digits_mask(const pair_layout& l, std::size_t k) {
    return l.tens[k] == 0 ? 0xFFFFu : 0xFFFFFFu;
  }

  // The scaling of the two items of a line from their places a, b.
  static void scaling(int a, int b, __m128d& divisor, __m128d& factor) {
    __m128d x0 = entry(a);
    __m128d x1 = entry(b);
    divisor = _mm_unpacklo_pd(x0, x1);
    factor = _mm_unpackhi_pd(x0, x1);
  }
};

// The exact magnitudes scaled (see item_scales).
inline __m128d scaled(__m128d magnitudes, __m128d divisor, __m128d factor) {
  return _mm_mul_pd(_mm_div_pd(magnitudes, divisor), factor);
}

// Two items of the common exponent form laid out as l (by pair_positions)
// converted side by side, when both powers of ten are exact doubles (see
// item_scales). p - 8 must be readable.
inline bool convert_pair(const char* p, const pair_layout& l, double* dst) {
  __m128d divisor, factor;
  if (!exponent_regs(l).scaling(p, divisor, factor)) return false;
  window_regs w(l);
  __m128i windows = w.at(p);
  _mm_storeu_pd(dst,
                scaled(low_doubles(window_integers(windows, windows, w.weights)), divisor, factor));
  return true;
}

// Two items of the common exponent form converted side by side, when the
// pair conversion applies. p - 8 must be readable.
inline bool exponent_pair(const char* p, std::uint32_t starts, std::uint32_t point,
                          std::uint32_t letter, std::uint32_t ends, std::uint32_t sign,
                          double* dst) {
  pair_layout l;
  return pair_positions(starts, point, letter, ends, sign, l) && convert_pair(p, l, dst);
}

// The shape of sixteen bytes of a line: every digit becomes '0' and every
// minus a plus, all other bytes stay as they are.
inline __m128i shape16(__m128i v) {
  __m128i d = _mm_sub_epi8(v, _mm_set1_epi8('0'));
  __m128i digit = _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(9)), d);
  __m128i minus = _mm_and_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('-')), _mm_set1_epi8('-' - '+'));
  return _mm_sub_epi8(_mm_sub_epi8(v, _mm_and_si128(digit, d)), minus);
}

// A kept shape in registers, for a run of lines of it.
struct shape_regs {
  __m128i bias_lo, bias_hi, range_lo, range_hi, alt_lo, alt_hi;
  explicit shape_regs(const kept_shape& l)
      : bias_lo(at(l.bias, 0)),
        bias_hi(at(l.bias, 16)),
        range_lo(at(l.range, 0)),
        range_hi(at(l.range, 16)),
        alt_lo(at(l.alt, 0)),
        alt_hi(at(l.alt, 16)) {}
  static __m128i at(const std::array<std::uint8_t, 32>& a, std::size_t i) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(a.data() + i));
  }
  // The 32 bytes lo, hi at a line are of this shape: the same bytes but for
  // digits and signs, and its line end at the same byte. Then every check
  // of the byte classes comes out as it did on the line the shape was
  // taken from.
  bool matches(__m128i lo, __m128i hi) const {
    __m128i d_lo = _mm_sub_epi8(lo, bias_lo);
    __m128i d_hi = _mm_sub_epi8(hi, bias_hi);
    __m128i ok_lo = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(d_lo, range_lo), d_lo),
                                 _mm_cmpeq_epi8(lo, alt_lo));
    __m128i ok_hi = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(d_hi, range_hi), d_hi),
                                 _mm_cmpeq_epi8(hi, alt_hi));
    return _mm_movemask_epi8(_mm_and_si128(ok_lo, ok_hi)) == 0xFFFF;
  }
  // The same for the line at p, whose 32 bytes are in the buffer.
  bool matches(const char* p) const {
    return matches(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)));
  }
};

inline bool same_shape(__m128i lo, __m128i hi, const kept_shape& l) {
  return shape_regs(l).matches(lo, hi);
}

// Keeps the shape sh_lo, sh_hi of a line (c) that has been checked in
// shapes, in the place of the one kept longest, unless it is there already
// (hit); the positions for the pair conversion are found when a line is
// converted. Returns where it is kept.
inline kept_shape& keep_shape(__m128i sh_lo, __m128i sh_hi, const line_classes& c, bool fixed,
                              int count, line_shape& shapes, kept_shape* hit) {
  if (hit != nullptr) return *hit;
  kept_shape& l = shapes.kept[shapes.next];
  shapes.last = shapes.next;
  shapes.next = static_cast<std::uint8_t>((shapes.next + 1) % line_shape::kept_count);
  alignas(16) std::array<std::uint8_t, 32> shape;
  _mm_store_si128(reinterpret_cast<__m128i*>(shape.data()), sh_lo);
  _mm_store_si128(reinterpret_cast<__m128i*>(shape.data() + 16), sh_hi);
  l.bytes = static_cast<std::uint32_t>((std::uint64_t{2} << c.len) - 1);
  for (std::size_t i = 0; i < shape.size(); ++i) {
    std::uint8_t b = shape[i];
    if (i > static_cast<std::size_t>(c.len)) {
      l.bias[i] = 0;  // after the line end: any byte
      l.range[i] = 0xFF;
      l.alt[i] = 0;
    } else if (b == '0') {
      l.bias[i] = '0';
      l.range[i] = 9;
      l.alt[i] = '0';
    } else if (b == '+') {
      l.bias[i] = '+';
      l.range[i] = 0;
      l.alt[i] = '-';
    } else {
      l.bias[i] = b;
      l.range[i] = 0;
      l.alt[i] = b;
    }
  }
  l.len = static_cast<std::int8_t>(c.len);
  l.count = static_cast<std::int8_t>(count);
  l.fixed = fixed;
  l.pair = 0;
  return l;
}

// Every item of the line is of the common exponent form: an optional sign,
// digits, a point, digits, E or D in either case, an optional sign and
// digits. Every item starts, then has its point, then its letter, before
// the next item starts: starts and letters alternate, so do starts and
// points, and every point stands between a start and its letter.
inline bool common_exponents(const line_classes& c, std::uint32_t sign, std::uint32_t letter) {
  std::uint32_t digit = c.plain & ~c.blank & ~c.point;
  return (sign & ~(c.starts | (letter << 1))) == 0 &&  // signs lead or follow the letter
         (((c.starts & sign) << 1) & ~digit) == 0 &&   // a leading sign, then a digit
         (c.ends & ~digit) == 0 &&                     // every item ends in a digit
         alternate(c.starts, c.point) && alternate(c.starts, letter) &&
         (c.point & ~prefix_xor(c.starts | letter)) == 0;
}

// A line with exponents or signs. The common form, an optional sign,
// digits, a point, digits, E or D in either case, an optional sign and
// digits, is checked for all items at once; other forms go item by item.
template <bool Convert>
[[gnu::noinline]] bool exponent_line(source& s, __m128i lo, __m128i hi, line_classes c, double* dst,
                                     int count) {
  const char* p = s.buf + s.pos;
  std::uint32_t sign = sign_mask(lo, hi) & c.line;
  std::uint32_t letter = letter_mask(lo, hi) & c.line;
  if ((c.plain | sign | letter) != c.line) return false;
  std::uint32_t starts = c.starts;
  std::uint32_t point = c.point;
  std::uint32_t ends = c.ends;
  bool common = common_exponents(c, sign, letter);
  if (!common) {
    return exponent_items<Convert>(p, lo, hi, c.line, c.blank, c.point, c.plain, dst, count) &&
           consume_line(s, c.len);
  }
  if constexpr (Convert) {
    if (count == 2 && s.pos >= read_before &&
        exponent_pair(p, starts, point, letter, ends, sign, dst)) {
      return consume_line(s, c.len);
    }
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

// The lines the common forms do not cover: the other exponent forms item by
// item; false for everything else.
[[gnu::noinline]] bool other_line(source& s, __m128i lo, __m128i hi, const line_classes& c,
                                  double* dst, int count, values v) {
  return v == values::store ? exponent_line<true>(s, lo, hi, c, dst, count)
                            : exponent_line<false>(s, lo, hi, c, dst, count);
}

// A line of none of the kept shapes, or of a kept one (hit) that the pair
// conversion does not take: classified afresh, its shape kept when it is of
// the common forms and not kept yet.
[[gnu::noinline]] bool new_shape_line(source& s, __m128i lo, __m128i hi, __m128i sh_lo,
                                      __m128i sh_hi, line_shape& shapes, kept_shape* hit,
                                      double* dst, int count, values v) {
  const char* p = s.buf + s.pos;
  line_classes c;
  if (!classify_line(lo, hi, c) || !enough_items(c.starts, count)) return false;
  if (c.plain == c.line) {
    // Blanks, digits and points only, and every item holding exactly one
    // point, not at its start: every item is a fixed-point number.
    if (!alternate(c.starts, c.point)) return other_line(s, lo, hi, c, dst, count, v);
    kept_shape& l = keep_shape(sh_lo, sh_hi, c, true, count, shapes, hit);
    if (v == values::check) return consume_line(s, c.len);
    std::uint32_t starts = c.starts;
    std::uint32_t point = c.point;
    std::uint32_t ends = c.ends;
    if (count == 2) {
      // The usual two spin components go out in one store, the width in
      // which they are added.
      pair_layout at;
      l.pair = fixed_positions(starts, point, ends, at) ? 1 : -1;
      if (l.pair > 0) {
        l.at = at;
        if (s.pos >= read_before) {
          fixed_pair(p, at, dst);
          return consume_line(s, c.len);
        }
      }
      double a;
      double b;
      if (fixed_item(p, starts, point, ends, a) && fixed_item(p, starts, point, ends, b)) {
        _mm_storeu_pd(dst, _mm_set_pd(b, a));
        return consume_line(s, c.len);
      }
    } else {
      int i = 0;
      while (i < count && fixed_item(p, starts, point, ends, dst[i])) ++i;
      if (i == count) return consume_line(s, c.len);
    }
    return false;
  }
  // The common exponent form, checked or converted in pairs.
  std::uint32_t sign = sign_mask(lo, hi) & c.line;
  std::uint32_t letter = letter_mask(lo, hi) & c.line;
  if ((c.plain | sign | letter) == c.line && common_exponents(c, sign, letter)) {
    kept_shape& l = keep_shape(sh_lo, sh_hi, c, false, count, shapes, hit);
    if (v == values::check) return consume_line(s, c.len);
    if (count == 2) {
      pair_layout at;
      l.pair = pair_positions(c.starts, c.point, letter, c.ends, sign, at) ? 1 : -1;
      if (l.pair > 0) {
        l.at = at;
        if (s.pos >= read_before && convert_pair(p, at, dst)) return consume_line(s, c.len);
      }
    }
  }
  return other_line(s, lo, hi, c, dst, count, v);
}

// The kept shape of the line of the 32 bytes lo, hi, the one of the
// last line tried first; nullptr when none is.
inline kept_shape* find_shape(__m128i lo, __m128i hi, line_shape& shapes, int count) {
  kept_shape* k = &shapes.kept[shapes.last];
  if (k->bytes != 0 && k->count == count && same_shape(lo, hi, *k)) return k;
  for (std::uint8_t j = 0; j < line_shape::kept_count; ++j) {
    k = &shapes.kept[j];
    if (j != shapes.last && k->bytes != 0 && k->count == count && same_shape(lo, hi, *k)) {
      shapes.last = j;
      return k;
    }
  }
  return nullptr;
}

// The runs of lines of one kept shape: the line at p is of the shape, and
// up to m lines of step bytes each lie wholly in the buffer with the bytes
// the line path looks at. Each returns the number of lines it took, from
// the first on, stopping before the first line not of the shape.

// Lines only checked: one compare a line.
inline int check_run(const char* p, std::size_t step, int m, const shape_regs& shape) {
  int i = 1;
  while (i + 1 < m && shape.matches(p + static_cast<std::size_t>(i) * step) &&
         shape.matches(p + static_cast<std::size_t>(i + 1) * step)) {
    i += 2;
  }
  while (i < m && shape.matches(p + static_cast<std::size_t>(i) * step)) ++i;
  return i;
}

// Lines of two fixed-point items laid out as l (by fixed_positions), two
// lines at a time: four values from one sequence, two divisions in flight.
// p - 8 must be readable.
inline int fixed_run(const char* p, std::size_t step, int m, const shape_regs& shape,
                     const pair_layout& l, double* dst) {
  const window_regs w(l);
  const __m128d scale = _mm_set1_pd(exact_powers_of_ten[static_cast<std::size_t>(l.frac)]);
  int i = 0;
  for (;;) {
    // Line i is of the shape.
    const char* q = p + static_cast<std::size_t>(i) * step;
    double* out = dst + 2 * static_cast<std::ptrdiff_t>(i);
    if (i + 1 < m && shape.matches(q + step)) {
      __m128i x = window_integers(w.at(q), w.at(q + step), w.weights);
      _mm_storeu_pd(out, _mm_div_pd(low_doubles(x), scale));
      _mm_storeu_pd(out + 2, _mm_div_pd(high_doubles(x), scale));
      i += 2;
      if (i < m && shape.matches(q + 2 * step)) continue;
      return i;
    }
    __m128i windows = w.at(q);
    __m128i x = window_integers(windows, windows, w.weights);
    _mm_storeu_pd(out, _mm_div_pd(low_doubles(x), scale));
    return i + 1;
  }
}

// Lines of two items of the common exponent form laid out as l (by
// pair_positions), two lines at a time, while the powers of ten of each
// line are exact doubles (see item_scales). Signs: the items of the shape
// may have signs. p - 8 must be readable.
template <bool Signs>
inline int exponent_run(const char* p, std::size_t step, int m, const shape_regs& shape,
                        const pair_layout& l, double* dst) {
  const window_regs w(l);
  const run_exponents e(l);
  // Most lines have the exponents (and item signs) of the line before: the
  // scaling of the last line converted serves while the bytes it depends
  // on come again, and the lanes are computed only where they change.
  const std::uint32_t mask0 = run_exponents::digits_mask(l, 0);
  const std::uint32_t mask1 = run_exponents::digits_mask(l, 1);
  auto word = [&](const char* q, std::ptrdiff_t exp, std::uint32_t mask, std::ptrdiff_t sign) {
    std::uint32_t x = run_exponents::masked4(q + exp, mask);  // at most three bytes
    if constexpr (Signs) x |= std::uint32_t{static_cast<unsigned char>(q[sign])} << 24;
    return std::uint64_t{x};
  };
  auto key = [&](const char* q) {
    return word(q, e.exp0, mask0, e.sign0) | word(q, e.exp1, mask1, e.sign1) << 32;
  };
  std::uint64_t last = ~std::uint64_t{0};  // no line has these bytes
  __m128d divisor = _mm_setzero_pd();
  __m128d factor = divisor;
  int i = 0;
  for (;;) {
    // Line i is of the shape; the second line is the same one when the
    // line after it is not.
    const char* q = p + static_cast<std::size_t>(i) * step;
    double* out = dst + 2 * static_cast<std::ptrdiff_t>(i);
    bool two = i + 1 < m && shape.matches(q + step);
    const char* r = two ? q + step : q;
    const std::uint64_t kq = key(q);
    const std::uint64_t kr = key(r);
    __m128i x = window_integers(w.at(q), w.at(r), w.weights);
    if (kq == last && kr == last) {
      _mm_storeu_pd(out, scaled(low_doubles(x), divisor, factor));
      if (!two) return i + 1;
      _mm_storeu_pd(out + 2, scaled(high_doubles(x), divisor, factor));
    } else {
      int bad;
      __m128i at = e.template places<Signs>(q, r, bad);
      if ((bad & 0xFF) != 0) return i;
      run_exponents::scaling(_mm_extract_epi16(at, 0), _mm_extract_epi16(at, 2), divisor, factor);
      _mm_storeu_pd(out, scaled(low_doubles(x), divisor, factor));
      last = kq;
      if (!two || bad != 0) return i + 1;
      run_exponents::scaling(_mm_extract_epi16(at, 4), _mm_extract_epi16(at, 6), divisor, factor);
      _mm_storeu_pd(out + 2, scaled(high_doubles(x), divisor, factor));
      last = kr;
    }
    i += 2;
    if (i < m && shape.matches(q + 2 * step)) continue;
    return i;
  }
}

// Whether the items of lines of the kept shape k of the common exponent
// form may have signs: a sign byte where the first item bytes stand.
inline bool item_signs(const kept_shape& k) {
  return k.bias[static_cast<std::size_t>(k.at.sign_at[0])] == '+' ||
         k.bias[static_cast<std::size_t>(k.at.sign_at[1])] == '+';
}

}  // namespace

int read_block_sse2(source& s, line_shape& shapes, double* rows, int max_rows, int count,
                    values v) {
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
    kept_shape* k = find_shape(lo, hi, shapes, count);
    double* dst = rows + static_cast<std::ptrdiff_t>(n) * count;
    if (k != nullptr) {
      // The lines of the shape that may follow: as many as are asked for
      // and lie in the buffer with the bytes looked at, counted as if each
      // took the most a kept line takes, line_window bytes, so without a
      // division; a run that stops short is followed by the next one.
      const auto step = static_cast<std::size_t>(k->len) + 1;
      const auto room = static_cast<std::int64_t>((end - pos - need) / line_window + 1);
      const auto m = static_cast<int>(std::min<std::int64_t>(max_rows - n, room));
      const shape_regs shape(*k);
      int done = 0;
      if (v == values::check) {
        done = check_run(p, step, m, shape);
      } else if (k->pair > 0 && pos >= read_before) {
        done = k->fixed         ? fixed_run(p, step, m, shape, k->at, dst)
               : item_signs(*k) ? exponent_run<true>(p, step, m, shape, k->at, dst)
                                : exponent_run<false>(p, step, m, shape, k->at, dst);
      }
      if (done > 0) {
        pos += static_cast<std::size_t>(done) * step;
        lines += done;
        n += done;
        continue;
      }
    }
    s.pos = pos;
    if (!new_shape_line(s, lo, hi, shape16(lo), shape16(hi), shapes, k, dst, count, v)) break;
    pos = s.pos;
    ++n;
  }
  s.pos = pos;
  s.line_no += lines;
  return n;
}

}  // namespace pdos::data_lines
