// The free-format (list-directed) reader over a source.
//
// Every read starts at the beginning of a line, skips blanks and empty lines
// before its first item, takes items separated by blanks (tabs count as
// blanks), one comma or a line end, and discards the rest of its last line.
// Text items may be quoted with ' or " (a doubled quote stands for one, the
// item may go on over a line end); an unquoted text item ends at a blank, a
// comma, a slash (unless it begins with one) or the line end. A carriage
// return right before a line end belongs to the line end.
//
// The end of the source before all targets are filled, and a conversion
// error of a read that does not recover, end the run as a fatal read error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/text.hpp"
#include "read/data_lines.hpp"
#include "source/source.hpp"

namespace pdos {

enum class read_result { ok, conversion_error };

// What a read does with an item that does not convert: hand the error back
// to the caller (the rest of the line is then discarded), or end the run as
// a fatal read error.
enum class on_error { recover, fatal };

// Reads one text item into width characters (cut or padded with blanks).
// On a conversion error with recovery, as_typed (if given) receives the item
// as it stands in the source.
read_result read_text(source& s, char* dst, std::size_t width, on_error recover,
                      std::string* as_typed = nullptr);

template <std::size_t W>
read_result read_text(source& s, text<W>& dst, on_error recover, std::string* as_typed = nullptr) {
  return read_text(s, dst.data(), W, recover, as_typed);
}

read_result read_int(source& s, std::int32_t& v, on_error recover);
read_result read_real(source& s, double& v, on_error recover);

// Reads count real numbers without recovery, the data block form: values are
// always checked, and stored into dst only with values::store. With count 0
// or less it reads no value but still consumes one line. shape is the
// data-line cache of the source, kept by the caller from line to line.
void read_reals(source& s, line_shape& shape, double* dst, int count, values v);

// Reads up to nt_left (at least 1) rows of nspin real numbers, each as
// read_reals reads it, row k from rows[k * nspin] on (rows has room for
// nt_left rows and is not written with values::check), and returns how
// many it read: at least one, and more as long as the rows that follow are
// whole data lines of the common forms in the buffer. Nothing is read with
// nt_left 0 or less.
int read_block(source& s, line_shape& shape, double* rows, int nt_left, int nspin, values v);

// Reads up to max_rows lines of count (1 to 4) real numbers, one row a line,
// as read_block reads them, but only the lines the chosen data-line kernel
// takes whole from the buffer: stops before the first other line,
// consuming nothing of it, and returns how many lines it read. For a
// caller that reads the lines it leaves by rules of its own.
int read_whole_lines(source& s, line_shape& shape, double* rows, int max_rows, int count, values v);

// Ends the run as a fatal read error of s at its current line (or as a
// fault of its compressed stream, when the rest of the stream has one).
[[noreturn]] void read_failed(source& s, const std::string& what);

// Consumes one line without looking at it; false at the end of the source.
bool skip_line(source& s);

}  // namespace pdos
