// A sequential byte source: a file descriptor read in large chunks into one
// fixed buffer, or a block of memory read in place. Every reader of the tool
// (console answers, the PDOS file, a piece of a text field) works on this.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

namespace pdos {

// Where the parts of the first two items of a data line stand, for the
// data-line reader's conversion of both items side by side. Per item: the
// byte that holds its sign if any, the start of the eight bytes ending with
// its last mantissa digit, the bytes of its exponent digits (tens weight 10,
// or 0 for a one-digit exponent) and the byte that holds the exponent sign
// if any.
struct pair_layout {
  std::int8_t frac = 0;  // digits after the point, the same in both items
  std::array<std::int8_t, 2> sign_at{}, window_at{}, tens_at{}, ones_at{}, tens{}, exp_sign_at{};
  std::array<std::uint64_t, 2> window_mask{};  // the mantissa bytes of the eight
};

// The shape of the last data line of the common forms, kept by the
// data-line reader: a line of the same shape is checked with one compare and
// converted from the positions found when the first line of that shape was
// converted. Only a cache: every read gives the same results as without it.
struct line_layout {
  std::array<char, 32> shape{};  // the line and its end, digits as '0', minus signs as '+'
  std::uint32_t bytes = 0;       // bits of the bytes of shape that count; 0: nothing kept
  std::int8_t len = 0;           // bytes before the line end
  std::int8_t count = 0;         // items asked for
  bool fixed = false;            // fixed-point items, else the exponent form
  std::int8_t pair = 0;          // the pair conversion: 1 applies (at), -1 not, 0 unknown
  pair_layout at;
};

struct source {
  int fd = -1;                      // -1: memory source
  std::unique_ptr<char[]> storage;  // the buffer of a descriptor source
  char* buf = nullptr;              // bytes [pos, end) are not yet consumed
  std::size_t cap = 0;
  std::size_t pos = 0;
  std::size_t end = 0;
  bool eof = false;                           // nothing more will come after end
  int error = 0;                              // errno of a failed read, 0 if none
  std::int64_t line_no = 0;                   // lines consumed so far
  std::int64_t fixed_line = -1;               // line to quote for a piece of a line
  std::string name;                           // what the source is, for diagnostics
  std::ostream* flush_before_read = nullptr;  // console to flush first
  line_layout layout;                         // see line_layout
};

inline constexpr std::size_t file_buffer_size = std::size_t{1} << 20;
inline constexpr std::size_t console_buffer_size = std::size_t{1} << 16;

// A source reading from a descriptor it does not own.
void open_fd_source(source& s, int fd, std::string name, std::size_t cap);
// A source over bytes that outlive it; a piece of a text field is one line.
void open_memory_source(source& s, std::string_view bytes, std::string name,
                        std::int64_t fixed_line = -1);

// Moves the unconsumed bytes [pos, end) to the front of the buffer, then
// reads more. False when nothing more can be read: end of input, a read
// error (s.error set) or a buffer full of unconsumed bytes.
bool fill(source& s);

// Line number to quote for the line being read now.
std::int64_t current_line(const source& s);

}  // namespace pdos
