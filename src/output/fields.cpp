#include "output/fields.hpp"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace pdos {

namespace {

void append_right(std::string& out, const char* b, std::size_t n, int width) {
  auto w = static_cast<std::size_t>(width);
  if (n > w) {
    out.append(w, '*');
    return;
  }
  out.append(w - n, ' ');
  out.append(b, n);
}

__extension__ typedef unsigned __int128 uint128;

constexpr std::array<std::uint64_t, 10> powers_of_ten = {
    1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};

// v (finite, not negative) with `decimals` (0 to 9) digits after the
// point, rounded as to_chars rounds (the exact binary value, ties to
// even), from the exact integer arithmetic of v = m * 2^e: v * 10^decimals
// is m * 10^decimals shifted right by -e. Writes at most 21 bytes to out
// and returns their count, or 0 for a value it leaves to to_chars (2^52
// or more, or a scaled value of 19 digits or more).
std::size_t fixed_digits(double v, int decimals, char* out) {
  const auto bits = std::bit_cast<std::uint64_t>(v);
  const auto biased = static_cast<int>(bits >> 52) & 0x7ff;
  const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
  const std::uint64_t m = biased == 0 ? fraction : fraction | (std::uint64_t{1} << 52);
  const int e = biased == 0 ? -1074 : biased - 1075;
  if (e >= 0 || decimals < 0 || decimals > 9) return 0;
  const auto shift = static_cast<unsigned>(-e);
  const uint128 scaled =
      static_cast<uint128>(m) * powers_of_ten[static_cast<std::size_t>(decimals)];
  std::uint64_t q = 0;
  // scaled is below 2^83: shifted by more than that it is below one half.
  if (shift < 84) {
    const uint128 whole = scaled >> shift;
    const uint128 rest = scaled - (whole << shift);
    const uint128 half = static_cast<uint128>(1) << (shift - 1);
    if (whole >= 1000000000000000000ULL) return 0;
    q = static_cast<std::uint64_t>(whole);
    if (rest > half || (rest == half && (q & 1) != 0)) ++q;
  }
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + q % 10);
    q /= 10;
  } while (q != 0 || n <= decimals);
  std::size_t k = 0;
  while (n > decimals) out[k++] = digits[--n];
  if (decimals > 0) {
    out[k++] = '.';
    while (n > 0) out[k++] = digits[--n];
  }
  return k;
}

}  // namespace

void append_int_field(std::string& out, std::int64_t v, int width) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  append_right(out, buf, static_cast<std::size_t>(r.ptr - buf), width);
}

void append_real_field(std::string& out, double v, int width, int decimals) {
  if (std::isnan(v)) return append_right(out, "NaN", 3, width);
  if (std::isinf(v)) {
    if (v > 0) return append_right(out, "Infinity", 8, width);
    return append_right(out, "-Infinity", 9, width);
  }
  // Anything of 1e40 or more cannot fit a field of this tool; this bounds
  // the digits to format.
  if (std::fabs(v) >= 1e40) {
    out.append(static_cast<std::size_t>(width), '*');
    return;
  }
  char buf[80];
  char* p = buf;
  if (std::signbit(v)) {
    *p++ = '-';
    v = -v;
  }
  std::size_t n = fixed_digits(v, decimals, p);
  if (n > 0) return append_right(out, buf, static_cast<std::size_t>(p - buf) + n, width);
  auto r = std::to_chars(p, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  append_right(out, buf, static_cast<std::size_t>(r.ptr - buf), width);
}

}  // namespace pdos
