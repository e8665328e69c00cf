// What pdos sum and the module do to the summed curves after the scan, in
// this order, each step optional: energies shifted (--shift, --fermi);
// broadened on the whole grid (--gauss, --lorentz); the points of a window
// kept (--window); each curve divided by its number of atoms (--per-atom)
// and each spin component by its largest value or its integral over the
// kept points (--normalize); the running integral of each spin component
// added (--integrate).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analysis/window.hpp"
#include "core/tables.hpp"
#include "select/multi_sum.hpp"

namespace pdos {

enum class broadening { none, gauss, lorentz };
enum class normalization { none, max, area };

struct curve_request {
  std::optional<double> shift;  // subtracted from every energy
  bool fermi = false;           // the shift is the Fermi level
  std::optional<analysis::energy_window> window;
  broadening broaden = broadening::none;
  double width = 0;  // the gaussian's standard deviation or the lorentzian's FWHM, eV
  bool per_atom = false;
  normalization normalize = normalization::none;
  bool integrate = false;
  // The values as typed, for the comment lines of text results.
  std::string shift_text, window_text, width_text;
  bool keywords = false;  // messages name keyword arguments (window=), not options
};

// The option values of pdos sum as typed: shift empty when not given, the
// others unset when not given (an empty value given is refused).
struct curve_option_texts {
  std::string shift;
  std::optional<std::string> fermi, window, gauss, lorentz, normalize;
  bool per_atom = false;
  bool integrate = false;
};

// The request of the options; a value that is not one, or two options
// that exclude each other, stop the run as a usage error.
curve_request curve_request_of(const curve_option_texts& t);

// The curves of a sum after the request.
struct curve_result {
  analysis::index_range kept;  // the grid points kept by the window
  // Per curve when integrating: the running integral of spin component j
  // at the kept point first + k at [k * nspin + j].
  std::vector<std::vector<double>> integrals;
  // One line for each spin component that was not normalised because its
  // divisor is 0.
  std::vector<std::string> notices;
};

// Applies the request to the sums of s in place, with energy (the grid of
// the scan) shifted in place. A grid the request does not fit (broadening
// on a grid that is not uniform, a window that keeps no point) stops the
// run (usage status) naming the option and file.
void finish_curves(multi_sum& s, energy_grid& energy, const curve_request& r,
                   const std::string& file, curve_result& out);

// The names of the spin components for the columns of a table:
// up, down (2); total, mx, my, mz (4); none for 1; 1, 2, 3 for 3.
std::vector<std::string> spin_suffixes(std::int32_t nspin);

}  // namespace pdos
