/*
 * Builds the headers, notes and table rows as strings and passes them to the sink. Text other than
 * table rows is on lines starting with #. Rows from write_table may still be pending when it
 * returns, so the sink has to be flushed or closed afterwards.
 */
#include "output/result_writer.hpp"

#include <string>

#include "output/fields.hpp"

namespace pdos {

void write_atom_header(sink& out, std::int32_t atom_number) {
  std::string s = "#\n#   partial DOS for atom index ";
  append_int_field(s, atom_number, 5);
  s += "\n#\n";
  sink_write(out, s);
  sink_line_done(out);
}

void write_species_header(sink& out, std::string_view label) {
  std::string s = "#\n#   partial DOS for atom species: ";
  while (!label.empty() && label.back() == ' ') label.remove_suffix(1);
  s += label;
  s += "\n#\n";
  sink_write(out, s);
  sink_line_done(out);
}

void write_orbital_note(sink& out, std::int32_t atom_index, std::int32_t n, std::int32_t l,
                        std::int32_t m, std::int32_t z) {
  std::string s = "#   Add data for atom_index =";
  append_int_field(s, atom_index, 4);
  s += ",  n,l,m,z=";
  append_int_field(s, n, 3);
  append_int_field(s, l, 3);
  append_int_field(s, m, 3);
  append_int_field(s, z, 3);
  s += '\n';
  sink_write(out, s);
  sink_line_done(out);
}

void write_table(sink& out, const energy_grid& energy, const sum_table& pdos_sum, std::int64_t nt,
                 std::int32_t nspin) {
  sink_write(
      out, "#\n#    Energy" + std::string(10, ' ') + "spin 1" + std::string(8, ' ') + "spin2\n#\n");
  std::string row;
  // A count above nmax or max_spin is cut to that limit without a message, and nt of 0 leaves the
  // table header alone.
  for (std::int64_t i = 0; i < nt && i < nmax; ++i) {
    row.clear();
    auto r = static_cast<std::size_t>(i);
    // Thirteen places with 7 decimals hold -9999.5, but -10000 needs 14 and prints as asterisks.
    append_real_field(row, energy[r], 13, 7);
    for (std::int32_t j = 0; j < nspin && j < max_spin; ++j) {
      append_real_field(row, pdos_sum[r][static_cast<std::size_t>(j)], 15, 8);
    }
    row += '\n';
    sink_write(out, row);
  }
}

}  // namespace pdos
