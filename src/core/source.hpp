// A sequential byte source: a file descriptor read in large chunks into one
// fixed buffer, or a block of memory read in place. Every reader of the tool
// (console answers, the PDOS file, a piece of a text field) works on this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "core/inflate.hpp"
#include "core/read_ahead.hpp"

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

struct source {
  int fd = -1;          // -1: memory source
  page_buffer storage;  // the buffer of a descriptor source
  // The bytes of storage. A descriptor source opened on a source whose
  // storage has the bytes it asks for takes that storage again (one
  // reading many files in turn: see open_fd_source).
  std::size_t storage_cap = 0;
  char* buf = nullptr;  // bytes [pos, end) are not yet consumed
  std::size_t cap = 0;
  std::size_t pos = 0;
  std::size_t end = 0;
  bool eof = false;                           // nothing more will come after end
  int error = 0;                              // errno of a failed read, 0 if none
  std::int64_t line_no = 0;                   // lines consumed so far (count_line)
  std::int64_t fixed_line = -1;               // line to quote for a piece of a line
  std::string name;                           // what the source is, for diagnostics
  const source* whole = nullptr;              // a piece of a line: the source it is cut from
  std::ostream* flush_before_read = nullptr;  // console to flush first
  inflater_ptr inflate;                       // a compressed file: its decoder, which reads fd
  read_ahead_ptr ahead;                       // a large file read ahead by workers
  read_ahead_ptr retired;  // a read-ahead stopped early, its workers ending: joined when it goes
  parsed_runs* parsed = nullptr;  // the parsed runs of the chunk in the buffer, if any
  std::size_t runs_base = 0;      // where that chunk starts in the buffer
  std::size_t next_run = 0;       // the first of its runs not yet passed
  // The owner's look at whether to go on, called now and then while the
  // source is read: after every check_every_bytes bytes, after a read that
  // a signal interrupted, and every check_wait_ms while a decoder has
  // nothing yet. It may throw, which stops the reading (the decoder and the
  // workers reading ahead are stopped as the source goes). Set before the
  // source is opened; open_fd_source keeps it.
  void (*check)(void* ctx) = nullptr;
  void* check_ctx = nullptr;
  std::size_t since_check = 0;
};

inline constexpr std::size_t check_every_bytes = std::size_t{1} << 20;
inline constexpr int check_wait_ms = 50;

inline constexpr std::size_t file_buffer_size = std::size_t{1} << 20;
inline constexpr std::size_t console_buffer_size = std::size_t{1} << 16;
// The whole-line data path looks at up to this many bytes from the byte it
// is on, and runs only when they are in the buffer; the tool's buffers hold
// that many.
inline constexpr std::size_t min_buffer_size = 128;
static_assert(console_buffer_size >= min_buffer_size && file_buffer_size >= min_buffer_size);

// A source reading from a descriptor it does not own, into a buffer of cap
// bytes: s's storage when it has that size, else a new one.
void open_fd_source(source& s, int fd, std::string name, std::size_t cap);
// A source reading a file from a descriptor it does not own, compressed or
// not: the first bytes tell (gzip, zstd, xz, bzip2), and they are kept, so
// that a pipe works as well as a file. A compressed stream is decompressed
// on a thread of its own; a fault in it is a fatal read error at the line
// where the last good byte stands. The first read takes at most first_read
// bytes (0: as many as fit).
void open_file_source(source& s, int fd, std::string name, std::size_t cap,
                      std::size_t first_read = 0);

// At the end of a scan of a compressed file: decompresses and verifies the
// rest of the stream; a fault found there ends the run as a fatal error.
// Nothing happens for a plain source.
void finish_source(source& s);

// A source over bytes that outlive it; a piece of a text field is one line.
void open_memory_source(source& s, std::string_view bytes, std::string name,
                        std::int64_t fixed_line = -1);

// A piece of the line that `whole` has just read, columns given as bytes:
// a memory source named as whole, on whole's line.
void open_piece_source(source& s, std::string_view bytes, const source& whole);

// What a source is, for diagnostics.
inline const std::string& source_name(const source& s) {
  return s.whole != nullptr ? s.whole->name : s.name;
}

// Moves the unconsumed bytes [pos, end) to the front of the buffer, then
// reads more. False when nothing more can be read: end of input, a read
// error (s.error set) or a buffer full of unconsumed bytes.
bool fill(source& s);

// Every line consumed from a source, by any reader, is counted here.
inline void count_line(source& s) { ++s.line_no; }

// Line number to quote for the line being read now.
std::int64_t current_line(const source& s);

}  // namespace pdos
