// The line-by-line scan of the PDOS file.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/run_state.hpp"

namespace pdos {

enum class line_status { ok, end_of_file, read_error };

// The next line of s as an 80-column field (cut or blank-padded; a carriage
// return before the line end is dropped). A line of any length is read in
// bounded memory. Does not count the line: the scan loop does.
line_status read_line80(source& s, text<line_width>& line);

// The row of the classification table that the line matches (1 to 21).
int classify(const text<line_width>& line);

// The integer between the tags of a header line, found by character-set
// searches from either end of the line.
std::int32_t tagged_int(run_state& st, std::string_view open_tag, std::string_view close_tag);

// A source over columns first to last (1-based) of the current line.
void open_line_piece(run_state& st, source& piece, std::size_t first, std::size_t last);

// Runs the scan to its end; never returns.
[[noreturn]] void scan(run_state& st);

}  // namespace pdos
