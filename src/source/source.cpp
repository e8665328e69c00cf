#include "source/source.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ostream>

#include "core/stop.hpp"
#include "source/decoding_reader.hpp"
#include "source/inflate.hpp"
#include "source/pipe_size.hpp"

namespace pdos {

namespace {

// Room enough in a pipe for the writer to run well ahead; the system's
// limit is usually below it.
constexpr std::size_t largest_pipe = std::size_t{8} << 20;

void reset_cursor(source& s, std::string name) {
  s.buf = nullptr;
  s.pos = s.end = 0;
  s.eof = false;
  s.error = 0;
  s.line_no = 0;
  s.fixed_line = -1;
  s.name = std::move(name);
  s.cut_from = nullptr;
  s.since_check = 0;
}

}  // namespace

source::~source() {
  if (provider || owned.open()) close_source(*this);
}

namespace {

// The kernel copies file data several times faster into memory at the same
// place within a page as the data's own (a page of the file, or of a pipe
// that whole pages are written into) than elsewhere. So the unconsumed
// bytes are moved to where the room after them starts as the stream's next
// byte does within its page, and a read stops at a page boundary of the
// stream, so that the next one starts on one. Only the speed depends on
// this; a buffer too small for it, or mostly unconsumed bytes, are read as
// they come. Returns the number of bytes to read.
std::size_t place_for_read(source& s, std::size_t cap, std::uint64_t next) {
  constexpr std::size_t smallest_aligned = 16 * page_align;
  const std::size_t kept = s.end - s.pos;
  if (cap < smallest_aligned || kept >= cap / 2) {
    keep_unconsumed(s);
    return cap - s.end;
  }
  const std::size_t in_page = static_cast<std::size_t>(next % page_align);
  if (s.pos > 0 || kept == 0) {
    const std::size_t at = (in_page + page_align - kept % page_align) % page_align;
    if (kept > 0 && at != s.pos) std::memmove(s.buf + at, s.buf + s.pos, kept);
    s.pos = at;
    s.end = at + kept;
  }
  std::size_t want = cap - s.end;
  if (want > page_align) want -= (in_page + want) % page_align;
  return want;
}

}  // namespace

bool descriptor_reader::refill(source& s) {
  if (s.pos == 0 && s.end == cap) return false;
  if (next_offset < 0) {
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    next_offset = at >= 0 ? static_cast<std::int64_t>(at) : 0;
  }
  const std::size_t want = place_for_read(s, cap, static_cast<std::uint64_t>(next_offset));
  if (want == 0) return false;
  if (s.flush_before_read != nullptr) s.flush_before_read->flush();
  for (;;) {
    ssize_t got = ::read(fd, s.buf + s.end, want);
    if (got > 0) {
      s.end += static_cast<std::size_t>(got);
      next_offset += static_cast<std::int64_t>(got);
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
      wait_ready(fd, false);
      continue;
    }
    s.error = errno;
    return false;
  }
}

std::int64_t descriptor_reader::offset() const {
  off_t at = ::lseek(fd, 0, SEEK_CUR);
  return at < 0 ? -1 : static_cast<std::int64_t>(at);
}

namespace {

// Stops the provider (its threads end here) and leaves s empty, at its end.
void stop_provider(source& s) {
  if (auto* plain = dynamic_cast<descriptor_reader*>(s.provider.get()); plain && plain->storage) {
    s.spare = std::move(plain->storage);
    s.spare_cap = plain->cap;
  }
  s.provider.reset();
  s.buf = nullptr;
  s.pos = s.end = 0;
  s.eof = true;
}

// A buffer of cap bytes for a descriptor reader of s: its spare one when
// that has the size.
page_buffer buffer_for(source& s, std::size_t cap) {
  if (s.spare && s.spare_cap == cap) {
    s.spare_cap = 0;
    return std::move(s.spare);
  }
  return make_page_buffer(cap);
}

}  // namespace

int close_source(source& s) {
  stop_provider(s);
  return close_fd(s.owned);
}

unique_fd release_descriptor(source& s) {
  stop_provider(s);
  return std::move(s.owned);
}

namespace {

// Puts s at the start of a descriptor reader of fd with a buffer of cap
// bytes, and returns that reader.
descriptor_reader& start_reader(source& s, int fd, std::string name, std::size_t cap) {
  auto r = std::make_unique<descriptor_reader>();
  r->fd = fd;
  r->storage = buffer_for(s, cap);
  r->cap = cap;
  reset_cursor(s, std::move(name));
  s.buf = r->storage.get();
  descriptor_reader& plain = *r;
  s.provider = std::move(r);
  return plain;
}

}  // namespace

void open_fd_source(source& s, int fd, std::string name, std::size_t cap) {
  close_source(s);
  start_reader(s, fd, std::move(name), cap);
}

namespace {

// Opens s on the descriptor at, which s may own already.
void open_file(source& s, int at, std::string name, std::size_t cap, std::size_t first_read) {
  descriptor_reader& plain = start_reader(s, at, std::move(name), cap);
  // A pipe or a FIFO as large as the system allows: the writer then runs
  // ahead while this side parses, and each read takes up to that much.
  enlarge_pipe(at, largest_pipe);
  // Enough bytes for the longest magic number, or what there is.
  constexpr std::size_t head = 6;
  if (first_read >= head && first_read < cap) plain.cap = first_read;
  while (s.end < head && fill(s)) {
  }
  plain.cap = cap;
  compression c = sniff(std::string_view(s.buf, s.end));
  if (c == compression::none) return;
  auto d =
      start_decoding_reader(at, c, std::string_view(s.buf, s.end), std::move(plain.storage), cap);
  s.pos = s.end = 0;
  s.eof = false;
  s.provider = std::move(d);
}

}  // namespace

void open_file_source(source& s, unique_fd fd, std::string name, std::size_t cap,
                      std::size_t first_read) {
  close_source(s);
  s.owned = std::move(fd);
  open_file(s, s.owned.fd, std::move(name), cap, first_read);
}

void open_file_source(source& s, int fd, std::string name, std::size_t cap,
                      std::size_t first_read) {
  close_source(s);
  open_file(s, fd, std::move(name), cap, first_read);
}

void finish_source(source& s) {
  if (!s.provider) return;
  std::string err = s.provider->finish(s);
  if (!err.empty()) fatal(s.name + ": " + err);
}

std::int64_t read_offset(const source& s) { return s.provider ? s.provider->offset() : -1; }

void open_memory_source(source& s, std::string_view bytes, std::string name,
                        std::int64_t fixed_line) {
  if (s.provider || s.owned.open()) close_source(s);
  reset_cursor(s, std::move(name));
  s.buf = const_cast<char*>(bytes.data());
  s.end = bytes.size();
  s.eof = true;
  s.fixed_line = fixed_line;
}

void open_piece_source(source& s, std::string_view bytes, const source& from) {
  // One for many lines of a file: named by the source it is cut from, so
  // that no name is copied.
  if (s.provider || s.owned.open()) close_source(s);
  s.buf = const_cast<char*>(bytes.data());
  s.pos = 0;
  s.end = bytes.size();
  s.eof = true;
  s.error = 0;
  s.line_no = 0;
  s.fixed_line = from.line_no;
  s.name.clear();
  s.cut_from = &from;
  s.since_check = 0;
}

bool fill(source& s) {
  if (s.eof || s.error != 0 || !s.provider) return false;
  if (s.check == nullptr) return s.provider->refill(s);
  std::size_t before = s.end - s.pos;
  bool got = s.provider->refill(s);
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
