#include "output/fields.hpp"

#include <charconv>
#include <cmath>
#include <cstddef>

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
  auto r = std::to_chars(p, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  append_right(out, buf, static_cast<std::size_t>(r.ptr - buf), width);
}

}  // namespace pdos
