#include "read/freeformat.hpp"

#include <array>
#include <cstring>

#include "core/stop.hpp"
#include "read/data_line_kernel.hpp"
#include "read/data_lines.hpp"
#include "read/numbers.hpp"

namespace pdos {

void read_failed(source& s, const std::string& what) {
  // Damaged compressed data can decompress to text that is wrong here long
  // before its checksum: a fault of the stream explains the read better.
  finish_source(s);
  fatal_read(source_name(s), current_line(s), what);
}

namespace {

[[noreturn]] void fail(source& s, const std::string& what) { read_failed(s, what); }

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

// A carriage return at s.pos + off that belongs to a line end: a line feed
// follows it. At the end of a source it is an ordinary character, as at the
// end of a piece of a line (a field between tags or quotes), whose line end
// is not part of it.
bool line_end_cr(source& s, std::size_t off) {
  if (have(s, off + 1)) return s.buf[s.pos + off + 1] == '\n';
  // A buffer full of one item does not show what follows: taken as a line
  // end there.
  return !s.eof;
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
      // The whole run of blanks in the buffer at once (a right-aligned
      // field has many): have() is needed only at the buffer's end.
      ++s.pos;
      while (s.pos < s.end && (s.buf[s.pos] == ' ' || s.buf[s.pos] == '\t')) ++s.pos;
    } else if (c == '\n') {
      ++s.pos;
      count_line(s);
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
      count_line(s);
      return;
    }
    s.pos = s.end;
    if (!have(s, 0)) {
      count_line(s);  // a last line without a line end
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

read_result conversion(source& s, on_error recover, const std::string& what) {
  if (recover == on_error::fatal) fail(s, what);
  discard_rest(s);
  return read_result::conversion_error;
}

// Reads one number item; the caller has skipped the gap before it.
template <typename Convert>
read_result number_item(source& s, on_error recover, const char* kind, Convert convert) {
  token t = number_token(s);
  if (!t.too_long && t.n > 0 && convert(t.b, t.b + t.n)) {
    s.pos += t.n;
    return read_result::ok;
  }
  std::string what = std::string("expected ") + kind + ", found " + found(t);
  if (t.n == 0 && have(s, 0))
    what = std::string("expected ") + kind + ", found \"" + s.buf[s.pos] + "\"";
  if (recover == on_error::fatal) fail(s, what);
  if (t.too_long) {
    s.pos = s.end;  // the item fills the buffer: drop it, then the line
  }
  discard_rest(s);
  return read_result::conversion_error;
}

template <typename Convert>
read_result read_number(source& s, on_error recover, const char* kind, Convert convert) {
  gap g = skip_gap(s, true);
  if (g == gap::end) fail(s, std::string("end of input, expected ") + kind);
  if (g == gap::null)
    return conversion(s, recover, std::string("expected ") + kind + ", found a null value");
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

}  // namespace

read_result read_text(source& s, char* dst, std::size_t width, on_error recover,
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
        count_line(s);  // the item goes on on the next line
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

read_result read_int(source& s, std::int32_t& v, on_error recover) {
  return read_number(s, recover, "an integer",
                     [&v](const char* b, const char* e) { return parse_int(b, e, v); });
}

read_result read_real(source& s, double& v, on_error recover) {
  return read_number(s, recover, "a real number",
                     [&v](const char* b, const char* e) { return parse_real(b, e, v); });
}

namespace {

// What read_reals does with a line the chosen data-line kernel does not
// take: the items one after the other.
[[gnu::noinline]] void read_reals_general(source& s, double* dst, int count, values v) {
  if (count <= 0) {
    if (!have(s, 0)) fail(s, "end of input, expected a line");
    discard_rest(s);
    return;
  }
  int done = data_lines::read_items(s, dst, count, v);
  for (int i = done; i < count; ++i) {
    gap g = skip_gap(s, i == 0);
    if (g == gap::end) {
      fail(s, "end of input, expected " + std::to_string(count - i) + " more real number(s)");
    }
    if (g == gap::null) fail(s, "expected a real number, found a null value");
    if (v == values::store) {
      double* out = dst + i;
      number_item(s, on_error::fatal, "a real number",
                  [out](const char* b, const char* e) { return parse_real(b, e, *out); });
    } else {
      number_item(s, on_error::fatal, "a real number", check_real);
    }
  }
  discard_rest(s);
}

}  // namespace

void read_reals(source& s, line_shape& shape, double* dst, int count, values v) {
  // The line through the chosen kernel first; what it leaves goes on below.
  if (count > 0 && data_lines::read_block(s, shape, dst, 1, count, v) == 1) return;
  read_reals_general(s, dst, count, v);
}

int read_block(source& s, line_shape& shape, double* rows, int nt_left, int nspin, values v) {
  if (nt_left <= 0) return 0;
  // As many rows as the buffer holds through the chosen kernel; a row it
  // does not take is read below, as read_reals reads it.
  if (nspin > 0) {
    int n = data_lines::read_block(s, shape, rows, nt_left, nspin, v);
    if (n > 0) return n;
  }
  read_reals_general(s, rows, nspin, v);
  return 1;
}

int read_whole_lines(source& s, line_shape& shape, double* rows, int max_rows, int count,
                     values v) {
  if (max_rows <= 0 || count <= 0) return 0;
  return data_lines::read_block(s, shape, rows, max_rows, count, v);
}

bool skip_line(source& s) {
  if (!have(s, 0)) return false;
  discard_rest(s);
  return true;
}

}  // namespace pdos
