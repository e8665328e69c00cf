// The line reader of the PDOS scan: one line as an 80-column field.
#pragma once

#include "core/limits.hpp"
#include "core/text.hpp"
#include "source/source.hpp"

namespace pdos {

enum class line_status { ok, end_of_file, read_error };

// Counts one more line of s and reads it as an 80-column field (cut or
// blank-padded; a carriage return right before the line feed is dropped). A line
// of any length is read in bounded memory. The end of the file and a read
// error count as a line too: messages quote the line that was looked for.
line_status read_line80(source& s, text<line_width>& line);

}  // namespace pdos
