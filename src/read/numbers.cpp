#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <system_error>

#include "read/swar.hpp"

namespace pdos {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool equals_nocase(const char* b, const char* e, const char* word) {
  for (; b != e; ++b, ++word) {
    if (*word == '\0' || lower(*b) != *word) return false;
  }
  return *word == '\0';
}

enum class special { none, inf, nan };

struct real_form {
  bool neg = false;
  special word = special::none;
  const char* mant = nullptr;  // first byte after the sign
  const char* mant_end = nullptr;
  const char* exp = nullptr;  // exponent sign or first digit
  char exp_kind = 0;          // 0 none, 'e' E/e, 'd' D/d, 's' sign only
};

bool scan_real(const char* b, const char* e, real_form& f) {
  const char* p = b;
  if (p != e && (*p == '+' || *p == '-')) {
    f.neg = *p == '-';
    ++p;
  }
  if (p == e) return false;
  if (!is_digit(*p) && *p != '.') {
    if (equals_nocase(p, e, "inf") || equals_nocase(p, e, "infinity")) {
      f.word = special::inf;
      return true;
    }
    if (equals_nocase(p, e, "nan")) {
      f.word = special::nan;
      return true;
    }
    return false;
  }
  f.mant = p;
  bool digits = false;
  while (p != e && is_digit(*p)) ++p, digits = true;
  if (p != e && *p == '.') {
    ++p;
    while (p != e && is_digit(*p)) ++p, digits = true;
  }
  if (!digits) return false;
  f.mant_end = p;
  if (p == e) return true;
  if (*p == 'e' || *p == 'E') {
    f.exp_kind = 'e';
    ++p;
  } else if (*p == 'd' || *p == 'D') {
    f.exp_kind = 'd';
    ++p;
  } else if (*p == '+' || *p == '-') {
    f.exp_kind = 's';
  } else {
    return false;
  }
  f.exp = p;
  if (p != e && (*p == '+' || *p == '-')) ++p;
  if (p == e) return false;
  while (p != e && is_digit(*p)) ++p;
  return p == e && is_digit(p[-1]);
}

// Converts [b, e), already in the form from_chars takes. A value out of the
// double range becomes what strtod makes of it: +-Infinity, 0 or a subnormal.
bool convert_plain(const char* b, const char* e, double& v) {
  auto r = std::from_chars(b, e, v);
  if (r.ec == std::errc() && r.ptr == e) return true;
  if (r.ec != std::errc::result_out_of_range) return false;
  std::string copy(b, e);  // rare: only for values beyond the double range
  v = std::strtod(copy.c_str(), nullptr);
  return true;
}

}  // namespace

bool parse_int(const char* b, const char* e, std::int32_t& v) {
  // One sign at most: from_chars takes a minus but no plus, so a plus is
  // dropped here and must not be followed by a minus.
  const char* p = b;
  const char* digits = p;
  if (p != e && *p == '+') {
    p = digits = b + 1;
  } else if (p != e && *p == '-') {
    digits = b + 1;
  }
  if (digits == e) return false;
  for (const char* q = digits; q != e; ++q) {
    if (!is_digit(*q)) return false;
  }
  auto r = std::from_chars(p, e, v);
  return r.ec == std::errc() && r.ptr == e;
}

bool check_real(const char* b, const char* e) {
  double unused = 0;
  if (scan_decimal<false>(b, e, unused) == e) return true;
  real_form f;
  return scan_real(b, e, f);
}

bool parse_real(const char* b, const char* e, double& v) {
  double fast = 0;
  if (scan_decimal<true>(b, e, fast) == e) {
    v = fast;
    return true;
  }
  return parse_real_library(b, e, v);
}

bool parse_real_library(const char* b, const char* e, double& v) {
  real_form f;
  if (!scan_real(b, e, f)) return false;
  if (f.word == special::inf) {
    v = f.neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    return true;
  }
  if (f.word == special::nan) {
    v = std::copysign(std::numeric_limits<double>::quiet_NaN(), f.neg ? -1.0 : 1.0);
    return true;
  }
  if (f.exp_kind == 0 || f.exp_kind == 'e') {
    // from_chars takes a minus sign itself but no plus sign.
    return convert_plain(*b == '+' ? b + 1 : b, e, v);
  }
  // D exponent or sign-only exponent: rewrite with an E, on the stack when
  // the item is of a usual length.
  std::size_t n = static_cast<std::size_t>(e - b) + 2;
  char small[96];
  std::string large;
  char* out = small;
  if (n > sizeof small) {
    large.resize(n);
    out = large.data();
  }
  char* q = out;
  if (f.neg) *q++ = '-';
  for (const char* p = f.mant; p != f.mant_end; ++p) *q++ = *p;
  *q++ = 'e';
  for (const char* p = f.exp; p != e; ++p) *q++ = *p;
  return convert_plain(out, q, v);
}

}  // namespace pdos
