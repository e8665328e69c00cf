/*
 * Writes the curves of a selection run as aligned text or CSV, with the comment lines that say how
 * they were made. rows_of gathers pointers to the energies, sums and integrals into one
 * curve_rows; the table writers send a head to the sink and then one line for each energy kept.
 * Every row goes through each_value, whose order, the spin components of a curve and then their
 * integrals, has to match the names from curve_column_names.
 */
#include "cli/curve_tables.hpp"

#include <algorithm>
#include <charconv>

#include "output/fields.hpp"
#include "select/stats_writer.hpp"

namespace pdos::cli {

namespace {

// to_chars gives the shortest digits that read back as the same double, 24 characters at most, so
// the buffer cannot run out and no error is tested.
void append_shortest(std::string& out, double v) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// Calls field(value) for each value of row i after the energy, in the order
// of the columns.
template <class Field>
void each_value(const curve_rows& rows, std::size_t i, Field field) {
  // The values are indexed on the whole grid, the integrals from the first energy kept: with
  // kept.first 100 and nspin 2, row 103 has k 3 and the integral of its second component is at 3 *
  // 2 + 1 = 7.
  const std::size_t k = i - rows.kept.first;
  for (std::size_t c = 0; c < rows.values.size(); ++c) {
    for (std::size_t j = 0; j < rows.nspin; ++j) field((*rows.values[c])[i][j]);
    if (c < rows.integrals.size()) {
      for (std::size_t j = 0; j < rows.nspin; ++j) field(rows.integrals[c][k * rows.nspin + j]);
    }
  }
}

}  // namespace

// Blanks and commas separate columns in the outputs, so Fe 3d,up becomes Fe_3d_up and stays one
// column.
std::string column_name(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c == ' ' || c == '\t' || c == ',') c = '_';
  }
  return out;
}

std::vector<std::string> curve_column_names(std::string_view name, std::int32_t nspin,
                                            bool integrate) {
  const std::string base = column_name(name);
  std::vector<std::string> out;
  for (const std::string& sp : spin_suffixes(nspin)) {
    out.push_back(sp.empty() ? base : base + "_" + sp);
  }
  if (integrate) {
    // The count is taken before the loop, which appends to the vector it reads.
    const std::size_t n = out.size();
    for (std::size_t j = 0; j < n; ++j) out.push_back(out[j] + "_N");
  }
  return out;
}

std::vector<std::string> column_names(const multi_sum& s, bool integrate) {
  std::vector<std::string> out = {"energy"};
  for (const selection_expr& e : s.exprs) {
    std::vector<std::string> own = curve_column_names(e.name, s.st.g.nspin, integrate);
    out.insert(out.end(), own.begin(), own.end());
  }
  return out;
}

// Copies no curve: the result points into s, energy and c, which must outlive it unchanged.
curve_rows rows_of(const multi_sum& s, const energy_grid& energy, const curve_result& c) {
  curve_rows rows;
  rows.energy = &energy;
  rows.kept = c.kept;
  // A negative nspin cast straight to size_t would become a huge count.
  rows.nspin = static_cast<std::size_t>(std::clamp(s.st.g.nspin, 0, max_spin));
  for (const auto& t : s.sums) rows.values.push_back(t.get());
  for (const auto& n : c.integrals) rows.integrals.push_back(n.data());
  return rows;
}

void write_text_rows(sink& out, const curve_rows& rows) {
  std::string row;
  for (std::size_t i = rows.kept.first; i < rows.kept.last; ++i) {
    row.clear();
    append_real_field(row, (*rows.energy)[i], 13, 7);
    each_value(rows, i, [&](double v) { append_real_field(row, v, 15, 8); });
    row += '\n';
    sink_write(out, row);
  }
}

void write_csv_rows(sink& out, const curve_rows& rows) {
  std::string row;
  for (std::size_t i = rows.kept.first; i < rows.kept.last; ++i) {
    row.clear();
    append_shortest(row, (*rows.energy)[i]);
    each_value(rows, i, [&](double v) {
      row += ',';
      append_shortest(row, v);
    });
    row += '\n';
    sink_write(out, row);
  }
}

void write_csv(sink& out, const std::vector<std::string>& names, const curve_rows& rows) {
  std::string head;
  for (const std::string& n : names) {
    if (!head.empty()) head += ',';
    append_csv_text(head, n);  // a name holding a quote is quoted
  }
  head += '\n';
  sink_write(out, head);
  write_csv_rows(out, rows);
}

// Without a shift the line is empty, whether or not r.fermi is set.
std::string energy_line(const curve_request& r) {
  if (!r.shift) return {};
  if (r.fermi) return "#   energies relative to E_F = " + r.shift_text + " eV\n";
  return "#   energies shifted by " + r.shift_text + "\n";
}

// A negative atoms stands for a table of several curves, where one count would not do.
std::string value_lines(const curve_request& r, std::int64_t atoms) {
  std::string out;
  if (r.window) out += "#   energy window " + r.window_text + " eV\n";
  if (r.broaden == broadening::gauss) {
    out += "#   gaussian broadening sigma = " + r.width_text + " eV\n";
  } else if (r.broaden == broadening::lorentz) {
    out +=
        "#   lorentzian broadening gamma = " + r.width_text + " eV (full width at half maximum)\n";
  }
  if (r.per_atom) {
    out += atoms >= 0 ? "#   divided by the number of its atoms: " + std::to_string(atoms) + "\n"
                      : std::string("#   each curve divided by the number of its atoms\n");
  }
  if (r.normalize == normalization::max) {
    out += "#   each spin component divided by its largest value\n";
  } else if (r.normalize == normalization::area) {
    out += "#   each spin component divided by its integral over the energies kept\n";
  }
  if (r.integrate) {
    out +=
        "#   N: the running integral of each spin component from the first energy, in "
        "states\n";
  }
  return out;
}

void write_curve_table(sink& out, const curve_rows& rows) {
  std::string head =
      "#\n#    Energy" + std::string(10, ' ') + "spin 1" + std::string(8, ' ') + "spin2";
  if (!rows.integrals.empty()) {
    for (std::size_t j = 1; j <= rows.nspin; ++j) {
      std::string name = "N(spin " + std::to_string(j) + ")";
      // Sets the name right in 15 characters, the width of the value fields: N(spin 1) has 9 and
      // gets 6 blanks before it.
      head += std::string(name.size() < 15 ? 15 - name.size() : 1, ' ') + name;
    }
  }
  head += "\n#\n";
  sink_write(out, head);
  write_text_rows(out, rows);
}

void write_columns_text(sink& out, const multi_sum& s, const curve_request& r,
                        const curve_rows& rows) {
  std::string head = "#";
  // The names follow the integrals present in rows, not r.integrate, so that head and rows have
  // the same columns.
  for (const std::string& n : column_names(s, !rows.integrals.empty())) head += "  " + n;
  head += '\n';
  for (std::size_t i = 0; i < s.exprs.size(); ++i) {
    const selection_expr& e = s.exprs[i];
    head += "#   " + e.name + (e.name != e.text ? " (" + e.text + ")" : "") + ": " +
            std::to_string(s.matched[i]) + (s.matched[i] == 1 ? " orbital" : " orbitals");
    if (r.per_atom) {
      const std::size_t atoms = s.atoms[i].size();
      head += ", " + std::to_string(atoms) + (atoms == 1 ? " atom" : " atoms");
    }
    head += '\n';
  }
  head += energy_line(r);
  head += value_lines(r, -1);
  sink_write(out, head);
  write_text_rows(out, rows);
}

}  // namespace pdos::cli
