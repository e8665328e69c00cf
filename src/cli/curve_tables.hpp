// The tables of summed curves that pdos sum writes beyond pdos-sum's own
// result file: a table of named columns (text, or CSV), and the comment
// lines that say what was done to the curves.
//
// Columns: energy, then for each curve its spin components
// (<name>_up, <name>_down; <name>_total, _mx, _my, _mz; <name> alone for
// one component), then, when integrating, the same names with _N after
// them. A blank or a comma of a name becomes _.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/sink.hpp"
#include "core/tables.hpp"
#include "select/curves.hpp"
#include "select/multi_sum.hpp"

namespace pdos::cli {

// A curve's name as part of a column name.
std::string column_name(std::string_view name);

// The column names of one curve: its spin components, then their integrals.
std::vector<std::string> curve_column_names(std::string_view name, std::int32_t nspin,
                                            bool integrate);
// The column names of the curves of s, energy first.
std::vector<std::string> column_names(const multi_sum& s, bool integrate);

// The rows of a table: the kept energies, then for each curve its values
// and its running integrals when given.
struct curve_rows {
  const energy_grid* energy = nullptr;
  analysis::index_range kept;
  std::size_t nspin = 0;
  std::vector<const sum_table*> values;  // per curve
  std::vector<const double*> integrals;  // per curve, or none: as curve_result has them
};
curve_rows rows_of(const multi_sum& s, const energy_grid& energy, const curve_result& c);

// Energies in 13 columns with 7 decimals, values in 15 with 8, as in
// pdos-sum's result file.
void write_text_rows(sink& out, const curve_rows& rows);
// Comma-separated, each value in its shortest round-trip decimal form.
void write_csv_rows(sink& out, const curve_rows& rows);
// A CSV table: the line of names, then the rows.
void write_csv(sink& out, const std::vector<std::string>& names, const curve_rows& rows);

// The comment line of the energies (shifted, or relative to E_F), or
// nothing.
std::string energy_line(const curve_request& r);
// The comment lines of what was done to the values, for a result file of
// one curve with its number of atoms, or (atoms < 0) for a table of several.
std::string value_lines(const curve_request& r, std::int64_t atoms);

// A result file's table of one curve after a request that changed its
// values or its points: the table header of pdos-sum's, with the integral
// columns named when there are some, then the rows.
void write_curve_table(sink& out, const curve_rows& rows);

// The --columns table in text: the line of column names, the lines of the
// selections and of the request, then the rows.
void write_columns_text(sink& out, const multi_sum& s, const curve_request& r,
                        const curve_rows& rows);

}  // namespace pdos::cli
