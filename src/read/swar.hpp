// The byte-parallel (SWAR) internals of number conversion, shared by the
// number items and the data-line path: eight bytes of digits at a time,
// and the exact decimal conversion. Not an API of the reader.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "read/numbers.hpp"

namespace pdos {

// The exactly representable powers of ten.
inline constexpr std::array<double, 23> exact_powers_of_ten{
    1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// digits * 10^power in one correctly rounded operation, when both operands
// are exact doubles (digits at most 2^53, power within +-22); then the result
// is the correctly rounded value, the same bits as std::from_chars gives.
// False when the operands are not exact.
inline bool exact_decimal(std::uint64_t digits, int power, bool neg, double& v) {
  if (digits > (std::uint64_t{1} << 53) || power < -22 || power > 22) return false;
  // Within 2^53 the signed conversion is exact and is one instruction.
  double d = static_cast<double>(static_cast<std::int64_t>(digits));
  d = power < 0 ? d / exact_powers_of_ten[static_cast<std::size_t>(-power)]
                : d * exact_powers_of_ten[static_cast<std::size_t>(power)];
  v = neg ? -d : d;
  return true;
}

// Eight bytes from p, the first in the lowest byte.
inline std::uint64_t load8(const char* p) {
  std::uint64_t x;
  std::memcpy(&x, p, 8);
  if constexpr (std::endian::native == std::endian::big) x = __builtin_bswap64(x);
  return x;
}

// How many of the eight bytes of x, from the lowest, are decimal digits
// before the first byte that is not. A carry out of a non-digit byte only
// spoils the bytes above it, which do not count.
inline int digit_prefix(std::uint64_t x) {
  constexpr std::uint64_t high = 0xF0F0F0F0F0F0F0F0;
  std::uint64_t m = ((x & high) | (((x + 0x0606060606060606) & high) >> 4)) ^ 0x3333333333333333;
  return m == 0 ? 8 : std::countr_zero(m) >> 3;
}

// The value of the n (1 to 8) digits in the lowest bytes of x.
inline std::uint64_t digits_value(std::uint64_t x, int n) {
  // Move the digits to the top; the bytes below become leading zeros.
  std::uint64_t v = (x - 0x3030303030303030) << (64 - 8 * n);
  v = v * 10 + (v >> 8);
  v = (((v & 0x000000FF000000FF) * 0x000F424000000064) +
       (((v >> 16) & 0x000000FF000000FF) * 0x0000271000000001)) >>
      32;
  return v;
}

// The eight bytes of x with the byte at n (a point after n digits) taken
// out: the bytes above it move down by one.
inline std::uint64_t drop_point(std::uint64_t x, int n) {
  std::uint64_t below = (std::uint64_t{1} << (8 * n)) - 1;
  return (x & below) | ((x >> 8) & ~below);
}

inline constexpr std::array<std::uint64_t, 9> small_powers_of_ten{
    1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

// Scans the run of digits at p (not past e), eight at a time where eight
// bytes are there. count grows by the number of digits; with Convert, while
// count stays within 19, digits takes them in as decimal digits.
template <bool Convert>
inline const char* digit_run(const char* p, const char* e, std::uint64_t& digits, int& count) {
  while (e - p >= 8) {
    std::uint64_t x = load8(p);
    int n = digit_prefix(x);
    if (n == 0) return p;
    if constexpr (Convert) {
      if (count + n <= 19) {
        digits = digits * small_powers_of_ten[static_cast<std::size_t>(n)] + digits_value(x, n);
      }
    }
    count += n;
    p += n;
    if (n < 8) return p;
  }
  while (p != e && static_cast<unsigned char>(*p - '0') < 10) {
    if constexpr (Convert) {
      if (count < 19) digits = digits * 10 + static_cast<unsigned char>(*p - '0');
    }
    ++count;
    ++p;
  }
  return p;
}

// Scans the plain decimal form at b, reading no byte at or after e: an
// optional sign, digits with an optional point (at least one digit), an
// optional exponent introduced by E or D in either case or by its sign
// alone, with at least one digit. Returns the first byte after the form, or
// nullptr when the bytes at b do not begin with it (the words Inf and NaN are
// not this form). What follows the form is left to the caller. With Convert
// set, v receives the value of [b, result): exactly, from the digits, when
// there are at most 19 of them and exact_decimal applies, otherwise through
// parse_real_library.
template <bool Convert>
inline const char* scan_decimal(const char* b, const char* e, double& v) {
  const char* p = b;
  bool neg = false;
  if (p != e && (*p == '+' || *p == '-')) {
    neg = *p == '-';
    ++p;
  }
  std::uint64_t digits = 0;
  int count = 0;  // mantissa digits seen
  p = digit_run<Convert>(p, e, digits, count);
  int frac = 0;  // of them after the point
  if (p != e && *p == '.') {
    int before = count;
    p = digit_run<Convert>(p + 1, e, digits, count);
    frac = count - before;
  }
  if (count == 0) return nullptr;
  int exp = 0;
  if (p != e) {
    char c = *p;
    bool letter = c == 'E' || c == 'e' || c == 'D' || c == 'd';
    if (letter || c == '+' || c == '-') {
      if (letter) ++p;
      bool exp_neg = false;
      if (p != e && (*p == '+' || *p == '-')) {
        exp_neg = *p == '-';
        ++p;
      }
      const char* first = p;
      while (p != e && static_cast<unsigned char>(*p - '0') < 10) {
        if (exp < 100000) exp = exp * 10 + (*p - '0');
        ++p;
      }
      if (p == first) return nullptr;
      if (exp_neg) exp = -exp;
    }
  }
  if constexpr (Convert) {
    if (count > 19 || !exact_decimal(digits, exp - frac, neg, v)) {
      if (!parse_real_library(b, p, v)) return nullptr;
    }
  }
  return p;
}

}  // namespace pdos
