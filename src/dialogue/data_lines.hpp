// The fast path of the data-block read (read_reals), internal to the
// free-format reader. Both functions take only what they can read straight
// from the buffer and leave every other case to the general reader, which
// then goes on exactly as if it had read everything itself.
#pragma once

#include "core/source.hpp"

namespace pdos::data_lines {

// Reads one whole line of count (at least 1) real numbers when the line and
// its line end lie in the buffer and the line is of the common forms: its
// first count items are stored into dst when convert is set (checked only
// otherwise), the rest of the line and its line end are consumed, and true
// is returned. Otherwise nothing is consumed and false is returned.
bool read_line(source& s, double* dst, int count, bool convert);

// Takes items of the common form one at a time from the buffer: blanks, tabs
// and line ends before an item are skipped, and the item is a plain decimal
// followed by a blank, a tab or a line end. Stops at the first item that is
// not of that form or not wholly in the buffer, with s.pos at the start of
// that item. Returns the number of items read; when that is count, s.pos is
// right after the last item and the rest of its line is left to the caller.
int read_items(source& s, double* dst, int count, bool convert);

}  // namespace pdos::data_lines
