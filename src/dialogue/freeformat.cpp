#include "dialogue/freeformat.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "dialogue/numbers.hpp"
#include "dialogue/termination.hpp"

namespace pdos {

namespace {

// Item classes of a byte: what ends an unquoted number item. A slash is not
// among them: 5/3 is one malformed item, not the number 5.
enum : unsigned char { ordinary = 0, ends_item = 1, carriage_return = 2 };

constexpr std::array<unsigned char, 256> make_number_ends() {
  std::array<unsigned char, 256> t{};
  t[' '] = ends_item;
  t['\t'] = ends_item;
  t[','] = ends_item;
  t['\n'] = ends_item;
  t['\r'] = carriage_return;
  return t;
}
constexpr std::array<unsigned char, 256> number_ends = make_number_ends();

std::string printable(const char* b, std::size_t n) {
  constexpr std::size_t shown = 60;
  std::string out;
  for (std::size_t i = 0; i < n && i < shown; ++i) {
    auto c = static_cast<unsigned char>(b[i]);
    if (c >= 32 && c < 127) {
      out += static_cast<char>(c);
    } else {
      static const char hex[] = "0123456789abcdef";
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  if (n > shown) out += "...";
  return out;
}

[[noreturn]] void fail(const source& s, const std::string& what) {
  fatal("pdos-sum: fatal read error: " + s.name + ", line " + std::to_string(current_line(s)) +
        ": " + what);
}

// Makes byte s.pos + off available. False at the end of the source, or when
// one item fills the whole buffer; a read error is fatal.
bool have(source& s, std::size_t off) {
  while (s.pos + off >= s.end) {
    if (!fill(s)) {
      if (s.error != 0) fail(s, std::string("read failed: ") + std::strerror(s.error));
      return false;
    }
  }
  return true;
}

// A carriage return at s.pos + off that belongs to a line end.
bool line_end_cr(source& s, std::size_t off) {
  return !have(s, off + 1) || s.buf[s.pos + off + 1] == '\n';
}

enum class gap { item, end, null };

// Skips blanks, line ends and the one comma allowed between items; stops on
// the first byte of an item.
gap skip_gap(source& s, bool first) {
  int commas = 0;
  for (;;) {
    if (!have(s, 0)) return gap::end;
    char c = s.buf[s.pos];
    if (c == ' ' || c == '\t') {
      ++s.pos;
    } else if (c == '\n') {
      ++s.pos;
      ++s.line_no;
    } else if (c == '\r' && line_end_cr(s, 0)) {
      ++s.pos;
    } else if (c == ',') {
      ++commas;
      if (first || commas > 1) return gap::null;
      ++s.pos;
    } else {
      return gap::item;
    }
  }
}

// Consumes the rest of the current line, its line end included.
void discard_rest(source& s) {
  for (;;) {
    const void* nl = s.pos < s.end ? std::memchr(s.buf + s.pos, '\n', s.end - s.pos) : nullptr;
    if (nl != nullptr) {
      s.pos = static_cast<std::size_t>(static_cast<const char*>(nl) - s.buf) + 1;
      ++s.line_no;
      return;
    }
    s.pos = s.end;
    if (!have(s, 0)) {
      ++s.line_no;  // a last line without a line end
      return;
    }
  }
}

struct token {
  const char* b;
  std::size_t n;
  bool too_long;
};

// The unquoted number item at s.pos, left unconsumed in the buffer.
token number_token(source& s) {
  std::size_t off = 0;
  for (;;) {
    const char* p = s.buf + s.pos;
    std::size_t avail = s.end - s.pos;
    while (off < avail && number_ends[static_cast<unsigned char>(p[off])] == ordinary) ++off;
    if (off < avail) {
      if (p[off] != '\r' || line_end_cr(s, off)) return {s.buf + s.pos, off, false};
      ++off;  // a carriage return inside an item is part of it
      continue;
    }
    if (!have(s, off)) {
      bool full = !s.eof;
      return {s.buf + s.pos, off, full};
    }
  }
}

std::string found(const token& t) {
  if (t.too_long) return "an item longer than the input buffer";
  if (t.n == 0) return "nothing";
  std::string out = "\"";
  out += printable(t.b, t.n);
  out += '"';
  return out;
}

read_result conversion(source& s, bool recover, const std::string& what) {
  if (!recover) fail(s, what);
  discard_rest(s);
  return read_result::conversion_error;
}

// Reads one number item; the caller has skipped the gap before it.
template <typename Convert>
read_result number_item(source& s, bool recover, const char* kind, Convert convert) {
  token t = number_token(s);
  if (!t.too_long && t.n > 0 && convert(t.b, t.b + t.n)) {
    s.pos += t.n;
    return read_result::ok;
  }
  std::string what = std::string("expected ") + kind + ", found " + found(t);
  if (t.n == 0 && have(s, 0)) what = std::string("expected ") + kind + ", found \"" + s.buf[s.pos] + "\"";
  if (!recover) fail(s, what);
  if (t.too_long) {
    s.pos = s.end;  // the item fills the buffer: drop it, then the line
  }
  discard_rest(s);
  return read_result::conversion_error;
}

template <typename Convert>
read_result read_number(source& s, bool recover, const char* kind, Convert convert) {
  gap g = skip_gap(s, true);
  if (g == gap::end) fail(s, std::string("end of input, expected ") + kind);
  if (g == gap::null) return conversion(s, recover, std::string("expected ") + kind + ", found a null value");
  read_result r = number_item(s, recover, kind, convert);
  if (r == read_result::ok) discard_rest(s);
  return r;
}

constexpr std::size_t as_typed_limit = 1024;

void keep_typed(std::string* as_typed, char c) {
  if (as_typed != nullptr && as_typed->size() < as_typed_limit) *as_typed += c;
}

bool ends_text(source& s, char c, bool slash_ends) {
  return c == ' ' || c == '\t' || c == ',' || c == '\n' || (c == '/' && slash_ends) ||
         (c == '\r' && line_end_cr(s, 0));
}

#if defined(__SSE2__)
// One data line at a time, sixteen bytes per step: when the whole line lies
// within the next 32 bytes, holds only blanks, digits, points, signs and
// exponent letters, and its first count items are numbers, the items are
// taken from bit masks of the byte classes and the line is consumed. In any
// other case nothing is consumed and false is returned, so the caller reads
// the line by the general rules. The caller makes sure that 40 bytes are in
// the buffer, so that eight bytes can be loaded from any byte of the line.
inline std::uint32_t mask32(__m128i lo, __m128i hi) {
  return static_cast<std::uint32_t>(_mm_movemask_epi8(lo)) |
         (static_cast<std::uint32_t>(_mm_movemask_epi8(hi)) << 16);
}

inline std::uint32_t eq32(__m128i lo, __m128i hi, char c) {
  __m128i v = _mm_set1_epi8(c);
  return mask32(_mm_cmpeq_epi8(lo, v), _mm_cmpeq_epi8(hi, v));
}

// The value of the n (0 to 8) digits at p.
inline std::uint64_t digits_at(const char* p, std::uint32_t n) {
  return n == 0 ? 0 : digits_value(load8(p), static_cast<int>(n));
}

// The items of a line that holds exponents or signs.
template <bool Convert>
bool exponent_items(const char* p, __m128i lo, __m128i hi, std::uint32_t line, std::uint32_t blank,
                    std::uint32_t point, std::uint32_t plain, double* dst, int count) {
  __m128i plus = _mm_set1_epi8('+');
  __m128i minus = _mm_set1_epi8('-');
  std::uint32_t sign = mask32(_mm_or_si128(_mm_cmpeq_epi8(lo, plus), _mm_cmpeq_epi8(lo, minus)),
                              _mm_or_si128(_mm_cmpeq_epi8(hi, plus), _mm_cmpeq_epi8(hi, minus))) &
                       line;
  // E and D in either case, folded to lower case.
  __m128i fold = _mm_set1_epi8(0x20);
  __m128i lo_f = _mm_or_si128(lo, fold);
  __m128i hi_f = _mm_or_si128(hi, fold);
  __m128i e = _mm_set1_epi8('e');
  __m128i d = _mm_set1_epi8('d');
  std::uint32_t letter = mask32(_mm_or_si128(_mm_cmpeq_epi8(lo_f, e), _mm_cmpeq_epi8(lo_f, d)),
                                _mm_or_si128(_mm_cmpeq_epi8(hi_f, e), _mm_cmpeq_epi8(hi_f, d))) &
                         line;
  if ((plain | sign | letter) != line) return false;
  std::uint32_t digit = plain & ~blank & ~point;
  std::uint32_t item = ~blank & line;
  std::uint32_t starts = item & ~(item << 1);
  std::uint32_t ends = item & ~(item >> 1);
  for (int i = 0; i < count; ++i) {
    if (starts == 0) return false;  // the items go on on the next line
    int first = std::countr_zero(starts);
    int last = std::countr_zero(ends);
    starts &= starts - 1;
    ends &= ends - 1;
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
      const char* b = p + first;
      auto ms = static_cast<std::uint32_t>(first) + ((sg & bit) != 0 ? 1u : 0u);
      auto me = marker != 0 ? static_cast<std::uint32_t>(std::countr_zero(marker))
                            : static_cast<std::uint32_t>(last) + 1;
      std::uint32_t dp = pt != 0 ? static_cast<std::uint32_t>(std::countr_zero(pt)) : me;
      std::uint32_t n_int = dp - ms;
      std::uint32_t n_frac = pt != 0 ? me - dp - 1 : 0;
      std::uint32_t es = me + 1 + (exp_sign != 0 ? 1u : 0u);
      std::uint32_t n_exp = marker != 0 ? static_cast<std::uint32_t>(last) + 1 - es : 0;
      bool exact = false;
      if (n_int <= 8 && n_frac <= 8 && n_exp <= 4) {
        std::uint64_t digits;
        if (n_frac > 0 && me - ms <= 8) {
          // The whole mantissa in one load: drop the point, then convert.
          std::uint64_t x = load8(p + ms);
          std::uint64_t below = (std::uint64_t{1} << (8 * n_int)) - 1;
          x = (x & below) | ((x >> 8) & ~below);
          digits = digits_value(x, static_cast<int>(n_int + n_frac));
        } else {
          digits = digits_at(p + ms, n_int) * small_powers_of_ten[n_frac] +
                   digits_at(p + dp + 1, n_frac);
        }
        int exp = 0;
        for (std::uint32_t k = 0; k < n_exp; ++k) exp = exp * 10 + (p[es + k] - '0');
        if (marker != 0 && p[es - 1] == '-') exp = -exp;
        exact = exact_decimal(digits, exp - static_cast<int>(n_frac), *b == '-', dst[i]);
      }
      if (!exact && !parse_real_library(b, p + last + 1, dst[i])) return false;
    }
  }
  return true;
}

template <bool Convert>
bool simd_line(source& s, double* dst, int count) {
  const char* p = s.buf + s.pos;
  __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
  std::uint32_t newline = eq32(lo, hi, '\n');
  if (newline == 0) return false;
  int len = std::countr_zero(newline);
  std::uint32_t line = (std::uint32_t{1} << len) - 1;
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
  std::uint32_t blank = mask32(bl_lo, bl_hi) & line;
  std::uint32_t point = mask32(pt_lo, pt_hi) & line;
  std::uint32_t plain = mask32(_mm_or_si128(_mm_or_si128(bl_lo, pt_lo), d_lo),
                               _mm_or_si128(_mm_or_si128(bl_hi, pt_hi), d_hi)) &
                        line;
  if (plain != line) {
    if (!exponent_items<Convert>(p, lo, hi, line, blank, point, plain, dst, count)) return false;
  } else {
    // Blanks, digits and points only: every item must be digits with one
    // point, the form of fixed-point values.
    std::uint32_t item = ~blank & line;
    std::uint32_t starts = item & ~(item << 1);
    std::uint32_t ends = item & ~(item >> 1);
    for (int i = 0; i < count; ++i) {
      if (starts == 0) return false;  // the items go on on the next line
      int first = std::countr_zero(starts);
      int last = std::countr_zero(ends);
      starts &= starts - 1;
      ends &= ends - 1;
      auto all =
          static_cast<std::uint32_t>((std::uint64_t{2} << last) - (std::uint64_t{1} << first));
      std::uint32_t pt = point & all;
      if (pt == 0 || (pt & (pt - 1)) != 0 || last == first) return false;
      if constexpr (Convert) {
        int n = last - first;  // digits
        if (n < 8) {
          int dp = std::countr_zero(pt) - first;
          std::uint64_t x = load8(p + first);
          std::uint64_t below = (std::uint64_t{1} << (8 * dp)) - 1;
          x = (x & below) | ((x >> 8) & ~below);
          auto digits = static_cast<std::int64_t>(digits_value(x, n));
          dst[i] =
              static_cast<double>(digits) / exact_powers_of_ten[static_cast<std::size_t>(n - dp)];
        } else if (!parse_real_library(p + first, p + last + 1, dst[i])) {
          return false;
        }
      }
    }
  }
  s.pos += static_cast<std::size_t>(len) + 1;
  ++s.line_no;
  return true;
}
#endif

// The data-block fast path. It takes items of the common form straight from
// the buffer: blanks, tabs and line ends before an item are skipped, and the
// item is a plain decimal (scan_decimal) followed by a blank, a tab or a line
// end. It stops at the first item that is not of that form or not wholly in
// the buffer, with s.pos at the start of that item, so the general reader
// goes on from there exactly as if it had read the items before it itself.
// Returns the number of items read; when that is count, the rest of the line
// has been consumed too.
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
        ++s.line_no;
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
  if (i < count) return i;
  if (*p == '\n') {
    ++s.pos;
    ++s.line_no;
  } else {
    discard_rest(s);
  }
  return count;
}

}  // namespace

read_result read_text(source& s, char* dst, std::size_t width, bool recover,
                      std::string* as_typed) {
  std::string typed;
  std::size_t n = 0;
  gap g = skip_gap(s, true);
  if (g == gap::end) fail(s, "end of input, expected a text item");
  if (g == gap::null) {
    if (as_typed != nullptr) as_typed->clear();
    return conversion(s, recover, "expected a text item, found a null value");
  }
  char q = s.buf[s.pos];
  if (q == '\'' || q == '"') {
    keep_typed(&typed, q);
    ++s.pos;
    for (;;) {
      if (!have(s, 0)) fail(s, "end of input inside a quoted text item");
      char c = s.buf[s.pos];
      if (c == q) {
        if (have(s, 1) && s.buf[s.pos + 1] == q) {
          if (n < width) dst[n++] = q;
          keep_typed(&typed, q);
          keep_typed(&typed, q);
          s.pos += 2;
          continue;
        }
        keep_typed(&typed, q);
        ++s.pos;
        break;
      }
      if (c == '\n') {
        ++s.line_no;  // the item goes on on the next line
      } else if (!(c == '\r' && line_end_cr(s, 0))) {
        if (n < width) dst[n++] = c;
        keep_typed(&typed, c);
      }
      ++s.pos;
    }
    if (have(s, 0) && !ends_text(s, s.buf[s.pos], false)) {
      // Something stands right after the closing quote: take it into the
      // item as typed, up to the next separator.
      while (have(s, 0) && !ends_text(s, s.buf[s.pos], false)) {
        keep_typed(&typed, s.buf[s.pos]);
        ++s.pos;
      }
      if (as_typed != nullptr) *as_typed = typed;
      return conversion(s, recover,
                        "expected a separator after the closing quote of \"" +
                            printable(typed.data(), typed.size()) + "\"");
    }
  } else {
    bool slash_ends = q != '/';
    while (have(s, 0) && !ends_text(s, s.buf[s.pos], slash_ends)) {
      if (n < width) dst[n++] = s.buf[s.pos];
      ++s.pos;
    }
  }
  for (std::size_t i = n; i < width; ++i) dst[i] = ' ';
  discard_rest(s);
  return read_result::ok;
}

read_result read_int(source& s, std::int32_t& v, bool recover) {
  return read_number(s, recover, "an integer",
                     [&v](const char* b, const char* e) { return parse_int(b, e, v); });
}

read_result read_real(source& s, double& v, bool recover) {
  return read_number(s, recover, "a real number",
                     [&v](const char* b, const char* e) { return parse_real(b, e, v); });
}

namespace {

// read_reals past the line fast path.
[[gnu::noinline]] void read_reals_general(source& s, double* dst, int count, bool convert) {
  if (count <= 0) {
    if (!have(s, 0)) fail(s, "end of input, expected a line");
    discard_rest(s);
    return;
  }
  int done = convert ? fast_reals<true>(s, dst, count) : fast_reals<false>(s, dst, count);
  if (done == count) return;
  for (int i = done; i < count; ++i) {
    gap g = skip_gap(s, i == 0);
    if (g == gap::end) {
      fail(s, "end of input, expected " + std::to_string(count - i) + " more real number(s)");
    }
    if (g == gap::null) fail(s, "expected a real number, found a null value");
    if (convert) {
      double* out = dst + i;
      number_item(s, false, "a real number",
                  [out](const char* b, const char* e) { return parse_real(b, e, *out); });
    } else {
      number_item(s, false, "a real number", check_real);
    }
  }
  discard_rest(s);
}

}  // namespace

void read_reals(source& s, double* dst, int count, bool convert) {
#if defined(__SSE2__)
  if (count > 0 && s.end - s.pos >= 40 &&
      (convert ? simd_line<true>(s, dst, count) : simd_line<false>(s, dst, count))) {
    return;
  }
#endif
  read_reals_general(s, dst, count, convert);
}

bool skip_line(source& s) {
  if (!have(s, 0)) return false;
  discard_rest(s);
  return true;
}

}  // namespace pdos
