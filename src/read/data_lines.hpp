// The fast path of the data-block read (read_reals), internal to the
// free-format reader: the items of a line one at a time (read_items, here)
// and whole lines at a time (the kernels' block readers,
// data_line_kernel.hpp), with the data-line cache those keep. Both take
// only what they can read straight from the buffer and leave every other
// case to the general reader, which then goes on exactly as if it had read
// everything itself.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "source/source.hpp"

namespace pdos {

// What a data-block read does with the values: store them, or only check
// them (a block that nothing is added from).
enum class values { store, check };

// Where the parts of the first items (up to four) of a data line stand, for
// the SIMD kernels' conversion of several items side by side. Per
// item: the byte that may hold its minus (its sign, or the blank before it
// where a minus may stand; else its first digit, which never holds one),
// the start of the eight bytes ending with its last mantissa digit, the
// bytes of its exponent digits (tens weight 10, or 0 for a one-digit
// exponent) and the byte that holds the exponent sign if any.
struct row_layout {
  std::int8_t frac = 0;  // digits after the point, the same in every item
  std::array<std::int8_t, 4> sign_at{}, window_at{}, tens_at{}, ones_at{}, tens{}, exp_sign_at{};
  std::array<std::uint64_t, 4> window_mask{};  // the mantissa bytes of the eight
};

// The shape of a data line of the common forms, kept by the SIMD kernels:
// a line of the same shape is checked with one compare and
// converted from the positions found when the first line of that shape was
// converted.
struct kept_shape {
  static constexpr std::size_t window = 64;  // the most bytes of a kept line, its end included
  // Byte i of a line of this shape, less bias[i], is at most range[i], or
  // equals alt[i]: a digit where the line had a digit, a sign where it had
  // one, a blank or a minus where a minus may stand before an item, the
  // same byte elsewhere up to its line end, and any byte after it.
  alignas(16) std::array<std::uint8_t, window> bias{};
  alignas(16) std::array<std::uint8_t, window> range{};
  alignas(16) std::array<std::uint8_t, window> alt{};
  std::uint64_t bytes = 0;  // bits of the bytes of the line and its end; 0: nothing kept
  std::int8_t len = 0;      // bytes before the line end
  std::int8_t count = 0;    // items asked for
  bool fixed = false;       // fixed-point items, else the exponent form
  bool wide = false;        // the line end beyond the first 32 bytes
  std::int8_t convert = 0;  // the conversion side by side: 1 applies (at), -1 not, 0 unknown
  row_layout at;
};

// The shapes of the last few data lines of the common forms, kept by the
// SIMD kernels between the lines of a scan, so that lines that go
// back and forth between a few shapes are each checked with one compare.
// The shape of the last line is tried first; a new shape takes the place
// of the one kept longest. Only a cache: every read gives the same results
// as without it. One per source, held by its reader (the portable kernel
// keeps nothing in it).
struct line_shape {
  static constexpr std::size_t kept_count = 4;
  std::array<kept_shape, kept_count> kept{};
  std::uint8_t last = 0;  // the shape of the last line read through the cache
  std::uint8_t next = 0;  // the place the next new shape goes to
};

namespace data_lines {

// Takes items of the common form one at a time from the buffer: blanks, tabs
// and line ends before an item are skipped, and the item is a plain decimal
// followed by a blank, a tab or a line end. Stops at the first item that is
// not of that form or not wholly in the buffer, with s.pos at the start of
// that item. Returns the number of items read; when that is count, s.pos is
// right after the last item and the rest of its line is left to the caller.
int read_items(source& s, double* dst, int count, values v);

}  // namespace data_lines
}  // namespace pdos
