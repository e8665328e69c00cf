/*
 * Turns option texts into a checked request and applies that request to the summed tables in
 * place. curve_request_of does the parsing, and finish_curves then runs the steps once the scan
 * has filled the sums, the grid and the atom lists. The steps share the half-open range out.kept:
 * broadening works on all grid rows, while the divisions and the running integral touch only the
 * kept ones. Bad values and grids that do not fit go to usage, whereas a zero divisor only leaves
 * a notice.
 */
#include "select/curves.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "analysis/broadening.hpp"
#include "analysis/integral.hpp"

namespace pdos {

namespace {

double energy_of(const std::string& option, const std::string& text) {
  double v = 0;
  if (!analysis::parse_energy(text, v)) {
    usage(option + " takes a finite energy in eV, not \"" + escaped(text) + "\"");
  }
  return v;
}

// Written as !(v > 0), the test turns away zero and negative widths along with text that does not
// parse.
double width_of(const std::string& option, const std::string& text) {
  double v = 0;
  if (!analysis::parse_energy(text, v) || !(v > 0)) {
    usage(option + " takes a positive width in eV, not \"" + escaped(text) + "\"");
  }
  return v;
}

// The shortest text that reads back as v.
std::string shortest(double v) {
  // The shortest form of a double takes at most 24 characters, as in -2.2250738585072014e-308, so
  // the conversion cannot run out of room and its error code needs no test.
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// An option with its value as the caller named it: "--gauss 0.1", or as a
// keyword argument "gauss=0.1".
std::string said(const curve_request& r, const char* option, const std::string& value) {
  if (r.keywords) return std::string(option) + "=" + escaped(value);
  return std::string("--") + option + " " + escaped(value);
}

// Meant for requests that do broaden: anything other than gauss is named lorentz.
std::string option_of(const curve_request& r) {
  return said(r, r.broaden == broadening::gauss ? "gauss" : "lorentz", r.width_text);
}

void broaden(multi_sum& s, std::size_t nt, std::size_t nspin, const curve_request& r,
             const std::string& file) {
  if (nt < 2) {
    usage(option_of(r) + " needs a grid of two energies or more; " + file + " has " +
          std::to_string(nt));
  }
  // The grid of the file: a shift moves every energy alike.
  const analysis::grid_step g = analysis::uniform_step(s.st.g.energy.data(), nt);
  if (!g.uniform) {
    // Messages count points from 1 while i counts from 0: an irregular index of 3 is reported as
    // point 4, compared with point 3.
    const std::size_t i = g.irregular;
    const double* e = s.st.g.energy.data();
    usage(option_of(r) + " needs a uniform energy grid, and that of " + file + " is not: point " +
          std::to_string(i + 1) + " (" + shortest(e[i]) + " eV) is " + shortest(e[i] - e[i - 1]) +
          " eV after point " + std::to_string(i) + " (" + shortest(e[i - 1]) +
          " eV), the first step is " + shortest(e[1] - e[0]) + " eV");
  }
  if (g.step == 0) usage(option_of(r) + ": the energies of " + file + " are all the same");
  std::vector<double> w;
  if (r.broaden == broadening::gauss) {
    w = analysis::gaussian_weights(g.step, r.width, nt);
    // Empty weights are how gaussian_weights reports a kernel with too many taps for this grid.
    if (w.empty()) {
      usage(option_of(r) + ": the gaussian spans more than " +
            std::to_string(analysis::max_gaussian_taps) + " steps of the grid of " + file);
    }
  } else {
    w = analysis::lorentzian_weights(g.step, r.width, nt);
  }
  // One pointer per table, to its first value, lets a single convolve call handle every curve with
  // the same weights; max_spin is the distance between rows, nspin the columns in use.
  std::vector<double*> tables;
  for (auto& table : s.sums) tables.push_back(&(*table)[0][0]);
  analysis::convolve(tables, nt, max_spin, nspin, w);
}

void normalize(multi_sum& s, const energy_grid& energy, std::size_t nspin, const curve_request& r,
               curve_result& out) {
  const std::vector<std::string> spins = spin_suffixes(static_cast<std::int32_t>(nspin));
  const auto [first, last] = out.kept;
  for (std::size_t c = 0; c < s.sums.size(); ++c) {
    sum_table& t = *s.sums[c];
    for (std::size_t j = 0; j < nspin; ++j) {
      double d = 0;
      if (r.normalize == normalization::max) {
        // Starts from the first kept value, not from 0, so a component that is negative throughout
        // yields its own largest value: -4 and -2 give -2.
        d = t[first][j];
        for (std::size_t i = first; i < last; ++i) d = std::max(d, t[i][j]);
      } else {
        d = analysis::trapezoid(energy.data(), &t[0][j], max_spin, first, last);
      }
      // Each spin component has its own divisor, so one that is skipped here does not stop the
      // others of the same curve from being scaled.
      if (d == 0) {
        std::string name = escaped(s.exprs[c].name);
        if (!spins[j].empty()) name += " " + spins[j];
        out.notices.push_back(
            name + " has " +
            (r.normalize == normalization::max ? "a largest value" : "an integral") +
            " of 0 on the kept energies: left as it is, not normalised");
        continue;
      }
      for (std::size_t i = first; i < last; ++i) t[i][j] /= d;
    }
  }
}

}  // namespace

// The typed texts are stored beside the parsed numbers because later messages quote them. The
// keywords flag is not set here, so messages use the option form unless the caller changes it.
curve_request curve_request_of(const curve_option_texts& t) {
  curve_request r;
  if (!t.shift.empty() && t.fermi) usage("--shift and --fermi exclude each other");
  if (!t.shift.empty()) {
    r.shift = energy_of("--shift", t.shift);
    r.shift_text = t.shift;
  } else if (t.fermi) {
    r.shift = energy_of("--fermi", *t.fermi);
    r.shift_text = *t.fermi;
    r.fermi = true;
  }
  if (t.window) {
    analysis::energy_window w;
    std::string why;
    if (!analysis::parse_window(*t.window, w, why)) {
      usage("--window takes A:B, not \"" + escaped(*t.window) + "\": " + why);
    }
    r.window = w;
    r.window_text = *t.window;
  }
  if (t.gauss && t.lorentz) usage("--gauss and --lorentz exclude each other");
  if (t.gauss) {
    r.broaden = broadening::gauss;
    r.width = width_of("--gauss", *t.gauss);
    r.width_text = *t.gauss;
  } else if (t.lorentz) {
    r.broaden = broadening::lorentz;
    r.width = width_of("--lorentz", *t.lorentz);
    r.width_text = *t.lorentz;
  }
  // An unset optional compares unequal to both words and falls through with no normalisation,
  // while an empty text that was given reaches the usage error.
  if (t.normalize == "max") {
    r.normalize = normalization::max;
  } else if (t.normalize == "area") {
    r.normalize = normalization::area;
  } else if (t.normalize) {
    usage("--normalize takes max or area, not \"" + escaped(*t.normalize) + "\"");
  }
  r.per_atom = t.per_atom;
  r.integrate = t.integrate;
  return r;
}

// Call it once per scan with a fresh out: energies and sums are changed in place, and integrals
// and notices are appended.
void finish_curves(multi_sum& s, energy_grid& energy, const curve_request& r,
                   const std::string& file, curve_result& out) {
  const grid& g = s.st.g;
  const auto nt = static_cast<std::size_t>(std::clamp<std::int64_t>(g.nt, 0, nmax));
  const auto nspin = static_cast<std::size_t>(std::clamp(g.nspin, 0, max_spin));
  if (r.shift) {
    for (std::size_t i = 0; i < nt; ++i) energy[i] -= *r.shift;
  }
  out.kept = {0, nt};
  // The window is read on the shifted scale: with a shift of 5, -1:1 selects file energies from 4
  // to 6.
  if (r.window) {
    out.kept = analysis::window_range(energy.data(), nt, *r.window);
    if (out.kept.first == out.kept.last) {
      std::string what = said(r, "window", r.window_text) + " keeps no energy of " + file;
      if (nt == 0) {
        what += ", which has none";
      } else {
        what += ", whose energies" + std::string(r.shift ? " (shifted)" : "") + " run from " +
                shortest(energy[0]) + " to " + shortest(energy[nt - 1]) + " eV";
      }
      usage(what);
    }
  }
  // Runs over all nt points, not just the kept ones, so that weight from outside the window still
  // spreads into its edges.
  if (r.broaden != broadening::none) broaden(s, nt, nspin, r, file);
  const auto [first, last] = out.kept;
  if (r.per_atom) {
    for (std::size_t c = 0; c < s.sums.size(); ++c) {
      // Counts distinct atoms, not orbitals: matches on atoms 4, 4 and 7 divide by 2. A curve
      // without atoms is skipped, which avoids dividing by 0.
      const auto atoms = static_cast<double>(s.atoms[c].size());
      if (atoms == 0) continue;
      sum_table& t = *s.sums[c];
      for (std::size_t i = first; i < last; ++i) {
        for (std::size_t j = 0; j < nspin; ++j) t[i][j] /= atoms;
      }
    }
  }
  if (r.normalize != normalization::none) normalize(s, energy, nspin, r, out);
  if (r.integrate) {
    for (auto& table : s.sums) {
      // Packed by kept point, without the unused columns of the tables: keeping rows 10 to 12 with
      // nspin 2 gives 6 values, and component 1 of row 11 is at 1 * 2 + 1 = 3.
      std::vector<double> n((last - first) * nspin);
      for (std::size_t j = 0; j < nspin; ++j) {
        analysis::running_trapezoid(energy.data(), &(*table)[0][j], max_spin, first, last,
                                    n.data() + j, nspin);
      }
      out.integrals.push_back(std::move(n));
    }
  }
}

// Returns one entry per component, a single empty string for 1 included, so that normalize can
// index it by component.
std::vector<std::string> spin_suffixes(std::int32_t nspin) {
  switch (nspin) {
    case 1: return {""};
    case 2: return {"up", "down"};
    case 4: return {"total", "mx", "my", "mz"};
    default: {
      std::vector<std::string> out;
      for (std::int32_t j = 1; j <= nspin; ++j) out.push_back(std::to_string(j));
      return out;
    }
  }
}

}  // namespace pdos
