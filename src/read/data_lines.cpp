// The items of a data line one at a time, for the general reader and the
// read-ahead's analyser.
#include "read/data_lines.hpp"

#include <bit>
#include <cstdint>

#include "read/swar.hpp"

namespace pdos::data_lines {

namespace {

// read_items: the items one at a time through scan_decimal.
template <bool Convert>
int fast_reals(source& s, double* dst, int count) {
  const char* const base = s.buf;
  const char* const e = base + s.end;
  const char* p = base + s.pos;
  double unused = 0;
  int i = 0;
  for (; i < count; ++i) {
    for (;;) {
      if (e - p >= 8) {
        // Runs of blanks eight at a time: the first byte that is not one.
        std::uint64_t other = load8(p) ^ 0x2020202020202020;
        if (other == 0) {
          p += 8;
          continue;
        }
        p += std::countr_zero(other) >> 3;
      } else if (p == e) {
        s.pos = static_cast<std::size_t>(p - base);
        return i;
      }
      char c = *p;
      if (c == ' ' || c == '\t') {
        ++p;
      } else if (c == '\n') {
        ++p;
        count_line(s);
      } else if (c == '\r' && p + 1 != e && p[1] == '\n') {
        ++p;
      } else {
        break;
      }
    }
    const char* q = scan_decimal<Convert>(p, e, Convert ? dst[i] : unused);
    if (q == nullptr || q == e) break;
    char c = *q;
    if (!(c == ' ' || c == '\t' || c == '\n' || (c == '\r' && q + 1 != e && q[1] == '\n'))) {
      break;
    }
    p = q;
  }
  s.pos = static_cast<std::size_t>(p - base);
  return i;
}

}  // namespace

int read_items(source& s, double* dst, int count, values v) {
  return v == values::store ? fast_reals<true>(s, dst, count) : fast_reals<false>(s, dst, count);
}

}  // namespace pdos::data_lines
