// A sequential byte source: a cursor over a buffer of bytes (the hot part,
// which every reader of the tool works on: console answers, the PDOS file,
// a piece of a text field) and, behind it, a provider that refills the
// buffer when the readers have consumed it: a descriptor read in large
// chunks, a compressed stream decoded on a thread of its own, or a large
// file read ahead by workers. A block of memory read in place has no
// provider: its bytes are all there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "core/fd.hpp"

namespace pdos {

// A buffer that starts on a page boundary: the kernel copies file data
// into it several times faster than into one that starts elsewhere in a
// page, as the general allocator leaves large blocks.
inline constexpr std::size_t page_align = 4096;
struct page_buffer_free {
  void operator()(char* p) const { ::operator delete[](p, std::align_val_t{page_align}); }
};
using page_buffer = std::unique_ptr<char[], page_buffer_free>;
// Throws std::bad_alloc.
inline page_buffer make_page_buffer(std::size_t n) {
  return page_buffer(static_cast<char*>(::operator new[](n, std::align_val_t{page_align})));
}

struct source;
struct read_ahead_source;

// What refills a source's buffer. One call per refill (a buffer of up to a
// mebibyte), never per line.
class byte_provider {
 public:
  virtual ~byte_provider() = default;
  // Keeps the unconsumed bytes [s.pos, s.end), moved to the front of the
  // buffer (which may be another one: s.buf is set), and adds more after
  // them. False when nothing more can be read: the end of the input
  // (s.eof set), a read error (s.error set) or a buffer full of unconsumed
  // bytes.
  virtual bool refill(source& s) = 0;
  // At the end of a scan: reads and verifies the rest of the input;
  // empty, or the fault found there.
  virtual std::string finish(source& s) = 0;
  // The file offset right after the bytes read so far, -1 when unknown.
  virtual std::int64_t offset() const = 0;
  // The input is a compressed stream, decoded as it is read.
  virtual bool decodes() const { return false; }
  // The read-ahead behind the buffer, if this provider is one.
  virtual read_ahead_source* reading_ahead() { return nullptr; }
};

struct source {
  // The cursor: bytes [pos, end) of buf are not yet consumed.
  char* buf = nullptr;
  std::size_t pos = 0;
  std::size_t end = 0;
  bool eof = false;                  // nothing more will come after end
  int error = 0;                     // errno of a failed read, 0 if none
  std::int64_t line_no = 0;          // lines consumed so far (count_line, or in bulk)
  std::int64_t fixed_line = -1;      // line to quote for a piece of a line
  std::string name;                  // what the source is, for diagnostics
  const source* cut_from = nullptr;  // a piece of a line: the source whose line it is

  // Behind the refills. The descriptor a source owns (if it owns one) is
  // closed only after its provider has gone, and with it every thread that
  // reads it.
  unique_fd owned;
  std::unique_ptr<byte_provider> provider;  // nullptr: memory, nothing to refill
  // The buffer of the last plain descriptor reader s stopped, of spare_cap
  // bytes: the next one opened on s with as many takes it (one source
  // reading many files in turn allocates its buffer once).
  page_buffer spare;
  std::size_t spare_cap = 0;
  std::ostream* flush_before_read = nullptr;  // console to flush first
  // The owner's look at whether to go on, called now and then while the
  // source is read: after every check_every_bytes bytes, after a read that
  // a signal interrupted, and every check_wait_ms while a decoder has
  // nothing yet. It may throw, which stops the reading (the decoder and the
  // workers reading ahead are stopped as the source goes). Set before the
  // source is opened; the open functions keep it.
  void (*check)(void* ctx) = nullptr;
  void* check_ctx = nullptr;
  std::size_t since_check = 0;

  source() = default;
  source(const source&) = delete;
  source& operator=(const source&) = delete;
  ~source();
};

// The provider of a source over a descriptor: read(2) into a buffer of its
// own, cap bytes, from wherever the descriptor stands.
struct descriptor_reader final : byte_provider {
  int fd = -1;
  page_buffer storage;
  std::size_t cap = 0;
  // Where the next read starts in the stream, for where it stands within a
  // page: the descriptor's offset when the first read is made (0 for a
  // stream without one, a pipe), then counted on; whoever moves the offset
  // sets it. -1 before the first read.
  std::int64_t next_offset = -1;

  bool refill(source& s) override;
  std::string finish(source&) override { return {}; }
  std::int64_t offset() const override;
};

// For the providers: moves the unconsumed bytes of s to the front of its
// buffer, where the room after them is then all there is to fill.
inline void keep_unconsumed(source& s) {
  if (s.pos == 0) return;
  std::size_t kept = s.end - s.pos;
  if (kept > 0) std::memmove(s.buf, s.buf + s.pos, kept);
  s.pos = 0;
  s.end = kept;
}

inline constexpr std::size_t check_every_bytes = std::size_t{1} << 20;
inline constexpr int check_wait_ms = 50;

inline constexpr std::size_t file_buffer_size = std::size_t{1} << 20;
inline constexpr std::size_t console_buffer_size = std::size_t{1} << 16;
// The whole-line data path looks at up to this many bytes from the byte it
// is on, and runs only when they are in the buffer; the tool's buffers hold
// that many.
inline constexpr std::size_t min_buffer_size = 128;
static_assert(console_buffer_size >= min_buffer_size && file_buffer_size >= min_buffer_size);

// Every open function first closes what s had open (close_source).

// A source reading from a descriptor it does not own.
void open_fd_source(source& s, int fd, std::string name, std::size_t cap);
// A source reading a file, compressed or not: the first bytes tell (gzip,
// zstd, xz, bzip2), and they are kept, so that a pipe works as well as a
// file. A compressed stream is decompressed on a thread of its own; a
// fault in it is a fatal read error at the line where the last good byte
// stands. The first read takes at most first_read bytes (0: as many as
// fit). The descriptor is not owned, or owned (and closed by
// close_source, or when s goes).
void open_file_source(source& s, int fd, std::string name, std::size_t cap,
                      std::size_t first_read = 0);
void open_file_source(source& s, unique_fd fd, std::string name, std::size_t cap,
                      std::size_t first_read = 0);

// Stops whatever reads for s (a decoder thread, workers reading ahead),
// then closes the descriptor s owns: 0, or the errno of a failed close.
// Afterwards s is empty, at its end.
int close_source(source& s);

// Stops whatever reads for s, as close_source, and hands over the
// descriptor s owns (none: not open) instead of closing it.
unique_fd release_descriptor(source& s);

// The input of s is a compressed stream, decoded as it is read.
inline bool decodes(const source& s) { return s.provider && s.provider->decodes(); }

// The file offset right after the bytes a source has read so far, as
// lseek(2) tells it without reading ahead (for a compressed stream, of
// the compressed bytes); -1 when unknown.
std::int64_t read_offset(const source& s);

// At the end of a scan of a compressed file: decompresses and verifies the
// rest of the stream; a fault found there ends the run as a fatal error.
// Nothing happens for a plain source.
void finish_source(source& s);

// A source over bytes that outlive it; a piece of a text field is one line.
void open_memory_source(source& s, std::string_view bytes, std::string name,
                        std::int64_t fixed_line = -1);

// A piece of the line that `from` has just read, columns given as bytes:
// a memory source named as from, on from's line.
void open_piece_source(source& s, std::string_view bytes, const source& from);

// What a source is, for diagnostics.
inline const std::string& source_name(const source& s) {
  return s.cut_from != nullptr ? s.cut_from->name : s.name;
}

// Keeps the unconsumed bytes [pos, end), moved towards the front of the
// buffer, then reads more after them (one call of the provider). False
// when nothing more can be read: end of input, a read error (s.error set)
// or a buffer full of unconsumed bytes.
bool fill(source& s);

// A line consumed from a source. The readers that consume many lines at
// once (a run of data lines) add them to line_no in one step.
inline void count_line(source& s) { ++s.line_no; }

// Line number to quote for the line being read now.
std::int64_t current_line(const source& s);

}  // namespace pdos
