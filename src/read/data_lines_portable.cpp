// The portable data-line kernel: whole lines an item at a time through the
// byte-parallel number scan, on any target. It keeps no data-line cache.
#include <cstddef>
#include <cstring>

#include "read/data_line_kernel.hpp"
#include "read/swar.hpp"

namespace pdos::data_lines::portable {

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

// Reads the first count items of the line [p, nl), nl its line feed: blanks
// and tabs before each item, each a plain decimal followed by a blank, a
// tab or the line end (a carriage return right before nl belongs to it).
// The rest of the line is not looked at, as the general reader discards it.
// False when the line has fewer items or one not of that form.
template <bool Convert>
bool line_items(const char* p, const char* nl, double* dst, int count) {
  double unused = 0;
  for (int i = 0; i < count; ++i) {
    while (p != nl && blank(*p)) ++p;
    if (p == nl) return false;  // the row goes on on the next line
    const char* q = scan_decimal<Convert>(p, nl, Convert ? dst[i] : unused);
    if (q == nullptr) return false;
    if (q != nl && !blank(*q) && !(*q == '\r' && q + 1 == nl)) return false;
    p = q;
  }
  return true;
}

template <bool Convert>
int read_lines(source& s, double* rows, int max_rows, int count) {
  const char* const base = s.buf;
  const char* const e = base + s.end;
  const char* p = base + s.pos;
  int n = 0;
  while (n < max_rows && p != e) {
    const auto* nl =
        static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(e - p)));
    if (nl == nullptr) break;  // the line end is not in the buffer yet
    double* dst = rows + static_cast<std::ptrdiff_t>(n) * count;
    if (!line_items<Convert>(p, nl, dst, count)) break;
    p = nl + 1;
    ++n;
  }
  s.pos = static_cast<std::size_t>(p - base);
  s.line_no += n;
  return n;
}

}  // namespace

int read_block(source& s, line_shape&, double* rows, int max_rows, int count, values v) {
  return v == values::store ? read_lines<true>(s, rows, max_rows, count)
                            : read_lines<false>(s, rows, max_rows, count);
}

}  // namespace pdos::data_lines::portable
