/*
 * Turns option text into finite energies and windows, and a window into a half-open index range on
 * an ascending grid. parse_window passes each non-empty side to parse_energy, and window_range
 * treats an absent bound as open.
 */
#include "analysis/window.hpp"

#include <cmath>

#include "read/numbers.hpp"

namespace pdos::analysis {

bool parse_energy(std::string_view text, double& value) {
  if (text.empty()) return false;
  double v = 0;
  if (!parse_real(text.data(), text.data() + text.size(), v)) return false;
  if (!std::isfinite(v)) return false;
  value = v;
  return true;
}

bool parse_window(std::string_view text, energy_window& w, std::string& why) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) {
    why = "a window is A:B (either side may be empty)";
    return false;
  }
  energy_window out;
  const std::string_view lo = text.substr(0, colon);
  const std::string_view hi = text.substr(colon + 1);
  double v = 0;
  if (!lo.empty()) {
    if (!parse_energy(lo, v)) {
      why = "the lower side is not a finite energy";
      return false;
    }
    out.lo = v;
  }
  if (!hi.empty()) {
    if (!parse_energy(hi, v)) {
      why = "the upper side is not a finite energy";
      return false;
    }
    out.hi = v;
  }
  if (out.lo && out.hi && *out.lo > *out.hi) {
    why = "the lower side is above the upper side";
    return false;
  }
  // Assigned only after all checks, so a refused text leaves the caller's window as it was.
  w = out;
  return true;
}

// Both bounds are inclusive: on the grid -2, -1, 0, 1 the window -1:0 stops first at 1 and last at
// 3, keeping -1 and 0.
index_range window_range(const double* energy, std::size_t nt, const energy_window& w) {
  std::size_t first = 0;
  while (first < nt && w.lo && energy[first] < *w.lo) ++first;
  std::size_t last = first;
  while (last < nt && (!w.hi || energy[last] <= *w.hi)) ++last;
  return {first, last};
}

}  // namespace pdos::analysis
