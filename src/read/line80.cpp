#include "read/line80.hpp"

#include <cstring>
#include <string_view>

namespace pdos {

namespace {

// The line of n bytes at b; a carriage return right before its line feed
// belongs to the line end. A last line without a line feed keeps a
// carriage return it ends with.
void copy_line(text<line_width>& line, const char* b, std::size_t n, bool before_lf) {
  if (before_lf && n > 0 && b[n - 1] == '\r') --n;
  assign(line, std::string_view(b, n));
}

}  // namespace

line_status read_line80(source& s, text<line_width>& line) {
  count_line(s);
  std::size_t scanned = 0;  // bytes after pos known to hold no line end
  for (;;) {
    const char* from = s.buf + s.pos + scanned;
    std::size_t left = s.end - s.pos - scanned;
    const void* nl = left > 0 ? std::memchr(from, '\n', left) : nullptr;
    if (nl != nullptr) {
      auto stop_at = static_cast<std::size_t>(static_cast<const char*>(nl) - s.buf);
      copy_line(line, s.buf + s.pos, stop_at - s.pos, true);
      s.pos = stop_at + 1;
      return line_status::ok;
    }
    scanned = s.end - s.pos;
    if (fill(s)) continue;
    if (s.error != 0) return line_status::read_error;
    if (s.eof) {
      if (s.pos == s.end) return line_status::end_of_file;
      copy_line(line, s.buf + s.pos, s.end - s.pos, false);  // last line, no line end
      s.pos = s.end;
      return line_status::ok;
    }
    // The buffer holds part of one very long line: keep its first columns
    // and pass over the rest.
    assign(line, std::string_view(s.buf + s.pos, line_width));
    for (;;) {
      s.pos = s.end;
      if (!fill(s)) return s.error != 0 ? line_status::read_error : line_status::ok;
      const void* end_nl = std::memchr(s.buf + s.pos, '\n', s.end - s.pos);
      if (end_nl != nullptr) {
        s.pos = static_cast<std::size_t>(static_cast<const char*>(end_nl) - s.buf) + 1;
        return line_status::ok;
      }
    }
  }
}

}  // namespace pdos
