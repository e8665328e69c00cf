// The rows of pdos stats: for every curve, the integrals and band moments
// of each spin component and, with two components, of their sum, over the
// kept grid points of the energies relative to the Fermi level. pdos stats
// and the Python module build them here.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/moments.hpp"
#include "analysis/window.hpp"
#include "select/multi_sum.hpp"
#include "select/selection_expr.hpp"

namespace pdos {

struct stats_row {
  std::string curve;  // the curve's name, as valid UTF-8
  std::string spin;   // up, down, up+down; total; total, mx, my, mz; or 1, 2, 3
  analysis::band_moments m;
  double polarization = 0;  // the up+down row of two components; NaN elsewhere
};

// The names of the rows of nspin components, in order: the components',
// then for two components their sum. Three components (no convention
// names them) are "1", "2" and "3", without a sum.
std::vector<std::string> spin_rows(int nspin);

// Gives each curve its --label, one per selection in order; no labels
// leave each curve named as typed. Another count, or an empty label, stops
// the run (usage status).
void name_curves(std::vector<selection_expr>& exprs, const std::vector<std::string>& labels);

// A curve's name goes into header lines, table rows and column names: one
// line of printable text. An empty label, or one with a control character,
// stops the run (usage status).
void check_label(const std::string& label);

// The grid points of energy[0 .. nt) (relative to the Fermi level) that the
// window keeps; a window that keeps none stops the run (usage status),
// naming it by its text as typed (such as "--window -9:-8").
analysis::index_range kept_points(const double* energy, std::size_t nt,
                                  const analysis::energy_window& w, std::string_view typed);

// The rows of every curve of s, in the order of its selections, with
// energy the grid relative to the Fermi level (nt points) and kept the
// points of the window. The polarization is taken at 0 on the whole grid.
std::vector<stats_row> stats_rows(const multi_sum& s, const double* energy, std::size_t nt,
                                  analysis::index_range kept);

// The rows of a scanned file: the grid relative to the Fermi level, the
// points that the window keeps (a window that keeps none stops the run, as
// in kept_points) and the rows over them.
struct stats_table {
  std::vector<double> energy;
  analysis::index_range kept;
  std::vector<stats_row> rows;
};
stats_table stats_of(const multi_sum& s, double fermi, const analysis::energy_window& w,
                     std::string_view typed);

// Bytes of a name as valid UTF-8: each byte that is not part of a
// well-formed sequence becomes U+FFFD.
std::string utf8_text(std::string_view bytes);

}  // namespace pdos
