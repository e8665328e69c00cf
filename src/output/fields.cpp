#include "output/fields.hpp"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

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

// "00" to "99", for the digits of a number two at a time.
constexpr char digit_pairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

constexpr std::array<std::uint64_t, 10> powers_of_ten = {
    1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};

// v (finite, not negative) times 10^decimals (0 to 9), rounded to an
// integer as to_chars rounds (the exact binary value, ties to even), from
// the exact integer arithmetic of v = m * 2^e: v * 10^decimals is
// m * 10^decimals shifted right by -e. False for a value it leaves to
// to_chars (2^52 or more, or a scaled value of 19 digits or more).
bool scaled_integer(double v, int decimals, std::uint64_t& q) {
  const auto bits = std::bit_cast<std::uint64_t>(v);
  const auto biased = static_cast<int>(bits >> 52) & 0x7ff;
  const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
  const std::uint64_t m = biased == 0 ? fraction : fraction | (std::uint64_t{1} << 52);
  const int e = biased == 0 ? -1074 : biased - 1075;
  if (e >= 0 || decimals < 0 || decimals > 9) return false;
  const auto shift = static_cast<unsigned>(-e);
  const uint128 scaled =
      static_cast<uint128>(m) * powers_of_ten[static_cast<std::size_t>(decimals)];
  q = 0;
  // scaled is below 2^83: shifted by more than that it is below one half.
  if (shift < 84) {
    const uint128 whole = scaled >> shift;
    const uint128 rest = scaled - (whole << shift);
    const uint128 half = static_cast<uint128>(1) << (shift - 1);
    if (whole >= 1000000000000000000ULL) return false;
    q = static_cast<std::uint64_t>(whole);
    if (rest > half || (rest == half && (q & 1) != 0)) ++q;
  }
  return true;
}

// Writes the digits of q before p, two at a time from the last, with a
// point before the last `decimals` of them and at least one digit before
// the point; returns where they start. At most 21 bytes.
char* fixed_digits_before(char* p, std::uint64_t q, int decimals) {
  int d = decimals;
  for (; d >= 2; d -= 2) {
    p -= 2;
    std::memcpy(p, digit_pairs + 2 * (q % 100), 2);
    q /= 100;
  }
  if (d == 1) {
    *--p = static_cast<char>('0' + q % 10);
    q /= 10;
  }
  if (decimals > 0) *--p = '.';
  while (q >= 100) {
    p -= 2;
    std::memcpy(p, digit_pairs + 2 * (q % 100), 2);
    q /= 100;
  }
  if (q >= 10) {
    p -= 2;
    std::memcpy(p, digit_pairs + 2 * q, 2);
  } else {
    *--p = static_cast<char>('0' + q);
  }
  return p;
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
  // The field is built right-aligned at the end of a buffer of blanks and,
  // when it fits the buffer, appended at once.
  char buf[80];
  std::memset(buf, ' ', sizeof buf);
  char* const end = buf + sizeof buf;
  const double magnitude = std::fabs(v);
  char* p = end;
  if (std::uint64_t q = 0; scaled_integer(magnitude, decimals, q)) {
    p = fixed_digits_before(end, q, decimals);
  } else {
    // Written after room for the sign, moved to the end, blanks before.
    auto r = std::to_chars(buf + 1, end, magnitude, std::chars_format::fixed, decimals);
    const auto n = static_cast<std::size_t>(r.ptr - (buf + 1));
    p = end - n;
    std::memmove(p, buf + 1, n);
    std::memset(buf, ' ', static_cast<std::size_t>(p - buf));
  }
  if (std::signbit(v)) *--p = '-';
  const auto n = static_cast<std::size_t>(end - p);
  const auto w = static_cast<std::size_t>(width);
  if (n <= w && w <= sizeof buf) {
    out.append(end - w, w);
    return;
  }
  append_right(out, p, n, width);
}

}  // namespace pdos
