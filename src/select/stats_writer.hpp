// The forms of the rows of pdos stats: CSV and JSON (numbers in their
// shortest round-trip decimal form) for programs, an aligned table for
// people. The field writers leave out the line endings and the braces, so
// that a table with more columns around the rows can be built from them.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "select/stats_rows.hpp"

namespace pdos {

// The columns of a row, in order.
inline constexpr std::array<const char*, 10> stats_columns = {
    "curve",  "spin",  "states",   "filled",   "filling",
    "centre", "width", "skewness", "kurtosis", "polarization"};

// The shortest decimal text that reads back as v; nan, inf and -inf for
// the values that are not finite.
void append_number(std::string& out, double v);

// A CSV field: as it is, or in double quotes (each quote doubled) when it
// holds a comma, a quote, a line ending, or blanks at either end.
void append_csv_text(std::string& out, std::string_view text);

// A JSON string of valid UTF-8 text, with the quotes around it.
void append_json_text(std::string& out, std::string_view text);

// "curve,spin,...,polarization", without the line ending.
void append_csv_header(std::string& out);

// The fields of one row in the order of the header, without the line
// ending: a value that is not a number is nan.
void append_csv_fields(std::string& out, const stats_row& row);

// The members of one row's JSON object, "curve": ..., "polarization": ...,
// without the braces: a value that is not a finite number is null.
void append_json_members(std::string& out, const stats_row& row);

// The header line and one line per row.
std::string stats_csv(const std::vector<stats_row>& rows);

// A JSON list of one object per row, each object on a line of its own.
std::string stats_json(const std::vector<stats_row>& rows);

// The comment lines of header (each ending in a newline), then a line of
// column names and one line per row, the columns aligned; names escaped,
// numbers with 6 significant digits, "-" for a value that is not a number.
std::string stats_text(const std::vector<stats_row>& rows, const std::string& header);

}  // namespace pdos
