#include "core/source.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ostream>

#include "core/fd.hpp"
#include "core/pipe_size.hpp"
#include "core/stop.hpp"

namespace pdos {

namespace {

// Room enough in a pipe for the writer to run well ahead; the system's
// limit is usually below it.
constexpr std::size_t largest_pipe = std::size_t{8} << 20;

}  // namespace

void open_fd_source(source& s, int fd, std::string name, std::size_t cap) {
  s.fd = fd;
  if (!s.storage || s.storage_cap != cap) {
    s.storage = make_page_buffer(cap);
    s.storage_cap = cap;
  }
  s.buf = s.storage.get();
  s.cap = cap;
  s.pos = s.end = 0;
  s.eof = false;
  s.error = 0;
  s.line_no = 0;
  s.fixed_line = -1;
  s.name = std::move(name);
  s.whole = nullptr;
  s.inflate.reset();
  s.ahead.reset();
  s.retired.reset();
  s.parsed = nullptr;
  s.since_check = 0;
}

void open_file_source(source& s, int fd, std::string name, std::size_t cap,
                      std::size_t first_read) {
  open_fd_source(s, fd, std::move(name), cap);
  // A pipe or a FIFO as large as the system allows: the writer then runs
  // ahead while this side parses, and each read takes up to that much.
  enlarge_pipe(fd, largest_pipe);
  // Enough bytes for the longest magic number, or what there is.
  constexpr std::size_t head = 6;
  if (first_read >= head && first_read < cap) s.cap = first_read;
  while (s.end < head && fill(s)) {
  }
  s.cap = cap;
  compression c = sniff(std::string_view(s.buf, s.end));
  if (c == compression::none) return;
  s.inflate = start_inflater(fd, c, std::string_view(s.buf, s.end), s.name);
  s.pos = s.end = 0;
  s.eof = false;
}

void finish_source(source& s) {
  stop_read_ahead(s);
  if (!s.inflate) return;
  std::string err = inflater_finish(*s.inflate);
  if (!err.empty()) fatal(s.name + ": " + err);
}

void open_memory_source(source& s, std::string_view bytes, std::string name,
                        std::int64_t fixed_line) {
  s.fd = -1;
  s.storage.reset();
  s.storage_cap = 0;
  s.buf = const_cast<char*>(bytes.data());
  s.cap = s.end = bytes.size();
  s.pos = 0;
  s.eof = true;
  s.error = 0;
  s.line_no = 0;
  s.fixed_line = fixed_line;
  s.name = std::move(name);
  s.whole = nullptr;
  s.inflate.reset();
  s.ahead.reset();
  s.retired.reset();
  s.parsed = nullptr;
}

void open_piece_source(source& s, std::string_view bytes, const source& whole) {
  open_memory_source(s, bytes, std::string(), whole.line_no);
  s.whole = &whole;
}

namespace {

bool fill_once(source& s) {
  if (s.ahead) return read_ahead_fill(s);
  if (s.pos > 0) {
    std::size_t kept = s.end - s.pos;
    if (kept > 0) std::memmove(s.buf, s.buf + s.pos, kept);
    s.pos = 0;
    s.end = kept;
  }
  if (s.end == s.cap) return false;
  if (s.flush_before_read != nullptr) s.flush_before_read->flush();
  if (s.inflate) {
    for (;;) {
      int patience = s.check != nullptr ? check_wait_ms : 0;
      inflate_status got = inflater_read(*s.inflate, s.buf + s.end, s.cap - s.end, patience);
      if (got.bytes > 0) {
        s.end += got.bytes;
        return true;
      }
      if (got.end) {
        s.eof = true;
        return false;
      }
      // Every good byte has been read; the line that needed more is not.
      if (!got.error.empty()) fatal_read(s.name, current_line(s), got.error);
      s.check(s.check_ctx);  // nothing came for a while
    }
  }
  for (;;) {
    ssize_t got = ::read(s.fd, s.buf + s.end, s.cap - s.end);
    if (got > 0) {
      s.end += static_cast<std::size_t>(got);
      return true;
    }
    if (got == 0) {
      s.eof = true;
      return false;
    }
    if (errno == EINTR) {
      if (s.check != nullptr) s.check(s.check_ctx);
      continue;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // A descriptor left in non-blocking mode (by whoever passed it on):
      // nothing to read yet, which is not an error.
      wait_ready(s.fd, false);
      continue;
    }
    s.error = errno;
    return false;
  }
}

}  // namespace

bool fill(source& s) {
  if (s.eof || s.error != 0 || s.fd < 0) return false;
  if (s.check == nullptr) return fill_once(s);
  std::size_t before = s.end - s.pos;
  bool got = fill_once(s);
  std::size_t now = s.end - s.pos;
  s.since_check += now > before ? now - before : 0;
  if (s.since_check >= check_every_bytes) {
    s.since_check = 0;
    s.check(s.check_ctx);
  }
  return got;
}

std::int64_t current_line(const source& s) {
  return s.fixed_line >= 0 ? s.fixed_line : s.line_no + 1;
}

}  // namespace pdos
