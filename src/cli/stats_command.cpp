/*
 * Computes the band statistics of several selections in one scan of the file and prints them as
 * one table. run_stats checks the selections, --fermi and --window before it opens the input, so a
 * mistyped option costs no scan; then the scan fills the sums, stats_of derives the rows from them
 * and the chosen writer turns the rows into text. The checks rely on usage not returning.
 * stats_command runs all this under guarded and turns the ending into an exit status.
 */
#include "cli/stats_command.hpp"

#include <cstdio>
#include <cstring>
#include <memory>
#include <ostream>

#include "analysis/window.hpp"
#include "core/process.hpp"
#include "run.hpp"
#include "select/input.hpp"
#include "select/multi_sum.hpp"
#include "select/stats_rows.hpp"
#include "select/stats_writer.hpp"

namespace pdos::cli {

namespace {

// Eight significant digits fit easily: the longest form, such as -1.2345678e-308, has 15
// characters.
std::string energy_text(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.8g", v);
  return b;
}

// What the text table was made of: the file, the Fermi level and the window.
std::string text_header(const stats_options& opt, const std::string& file,
                        const std::vector<double>& energy, analysis::index_range kept) {
  const std::size_t nt = energy.size();
  std::string h = "# pdos stats: " + escaped(file) + "\n";
  if (opt.fermi) {
    h += "#   energies relative to E_F = " + escaped(*opt.fermi) + " eV\n";
  } else {
    h += "#   energies as in the file (E_F = 0 eV: no --fermi given)\n";
  }
  // kept is half-open: first = 10 and last = 15 are 5 points, 10 to 14. It must hold at least one
  // point, since the last energy is read at kept.last - 1.
  const std::size_t points = kept.last - kept.first;
  h += "#   window: ";
  h += opt.window ? escaped(*opt.window) + " eV: " + std::to_string(points) + " of " +
                        std::to_string(nt) + " grid points"
                  : "the whole grid: " + std::to_string(nt) + " grid points";
  h += ", " + energy_text(energy[kept.first]) + " to " + energy_text(energy[kept.last - 1]) + " eV";
  h += "\n";
  return h;
}

void run_stats(const stats_options& opt, std::ostream& out, std::ostream& err) {
  if (opt.selections.empty()) usage("stats needs at least one selection");
  check_selection_count(opt.selections.size());
  std::vector<selection_expr> exprs;
  for (const std::string& arg : opt.selections) {
    exprs.push_back(parse_or_stop(arg));
    if (exprs.back().output) {
      usage("stats writes one table: selections take no =OUTPUT (" + escaped(arg) + ")");
    }
  }
  name_curves(exprs, opt.labels);
  double fermi = 0;
  if (opt.fermi && !analysis::parse_energy(*opt.fermi, fermi)) {
    usage("--fermi takes a finite energy in eV, not \"" + escaped(*opt.fermi) + "\"");
  }
  analysis::energy_window window;
  std::string why;
  if (opt.window && !analysis::parse_window(*opt.window, window, why)) {
    usage("--window \"" + escaped(*opt.window) + "\": " + why);
  }

  input_file in;
  open_input(in, opt.file, opt.plan);
  auto s = std::make_unique<multi_sum>();
  // The null sink stands for a curve without a result file of its own. The expressions are moved
  // from and must not be used after this loop.
  for (selection_expr& expr : exprs) add_selection(*s, std::move(expr), nullptr);
  // in is declared before s and so destroyed after it, which keeps this pointer valid for as long
  // as s lives.
  s->words = {&in, &err};
  start_progress(s->prog, in, opt.quiet);
  scan_sums(*s, in);
  check_matched(*s, in.shown);

  const stats_table t = stats_of(*s, fermi, window, "--window " + opt.window.value_or(":"));
  // The table is built whole before any of it is written, so a fault up to here leaves standard
  // output empty.
  std::string table;
  switch (opt.format) {
    case stats_format::text:
      table = stats_text(t.rows, text_header(opt, in.shown, t.energy, t.kept));
      break;
    case stats_format::csv: table = stats_csv(t.rows); break;
    case stats_format::json: table = stats_json(t.rows); break;
  }
  // The flush forces out what is still buffered; without it a full disk could go unnoticed and the
  // command would return 0.
  out << table << std::flush;
  if (!out) {
    fatal(std::string("cannot write to standard output: ") + std::strerror(console_error(out)));
  }
}

}  // namespace

// run_stats returns nothing: its failures arrive as the run_stop that guarded hands back, and a
// status of 0 prints no diagnostic.
int stats_command(const stats_options& opt, std::ostream& out, std::ostream& err) {
  run_stop ending = guarded([&] { run_stats(opt, out, err); });
  if (ending.status != 0) err << diagnostic(ending) << '\n' << std::flush;
  return ending.status;
}

}  // namespace pdos::cli

namespace pdos::cli {

// A worked case of the cut at E_F: with rho = 2 at E = -1 and 4 at E = 1, rho at 0 is 3, so filled
// = (2 + 3) * 1 / 2 = 2.5, states = (2 + 4) * 2 / 2 = 6 and filling is about 0.417.
const char* const stats_footer =
    "\nEach SELECTION (the grammar of pdos sum, without =OUTPUT) is one curve; its\n"
    "name is its --label, else the selection as typed. Energies E are relative to\n"
    "E_F (--fermi; 0 when not given). With rho the curve at the grid points E_i of\n"
    "the window and T[f] = sum_i (f_i + f_i+1)(E_i+1 - E_i)/2, the trapezoid rule\n"
    "on the product f at the grid points:\n"
    "  states       = T[rho]                      (states)\n"
    "  filled       = T[rho] over E <= 0, the step across 0 cut there with rho\n"
    "                 linearly interpolated at 0  (states)\n"
    "  filling      = filled / states\n"
    "  centre       = T[E rho] / states = c       (eV)\n"
    "  m_k          = T[(E - c)^k rho] / states   (the centred moments, k = 2, 3, 4)\n"
    "  width        = sqrt(m_2): centred and square-rooted, not the raw second\n"
    "                 moment T[E^2 rho] / states  (eV)\n"
    "  skewness     = m_3 / m_2^1.5\n"
    "  kurtosis     = m_4 / m_2^2 (not the excess: a gaussian has 3)\n"
    "  polarization = |n_up - n_down| / (n_up + n_down), n the curve at E_F\n"
    "                 linearly interpolated on the whole grid, not only the window\n"
    "A ratio is empty (- in text, nan in CSV, null in JSON) where states is 0;\n"
    "skewness and kurtosis also where m_2 <= 0; the polarization where n_up +\n"
    "n_down is 0, where E_F lies outside the grid, and on every row but up+down.\n"
    "\nRows, per curve: up, down and up+down (their sum) for two spin components;\n"
    "total for one; total, mx, my and mz (no sum) for four; 1, 2 and 3 (no sum)\n"
    "for three. --format csv and json give one row per curve and spin with the\n"
    "columns curve, spin, states, filled, filling, centre, width, skewness,\n"
    "kurtosis, polarization (JSON: a list of objects), numbers in their shortest\n"
    "round-trip form; text is an aligned table after # lines that name the file,\n"
    "E_F and the window used.\n"
    "\nExamples:\n"
    "  pdos stats Fe.PDOS Fe:3d O:2p --fermi -4.25\n"
    "  pdos stats Fe.PDOS Fe:3d --window -8:2 --label 'Fe d' --format csv > fe.csv\n"
    "\nExit status: 0 the table written, 1 usage error, a selection that matched\n"
    "nothing or a window that keeps no point, 2 a file that cannot be read or a\n"
    "faulty PDOS file.\n";

}  // namespace pdos::cli
