// Option values of the analysis of summed curves that several commands
// take: a finite energy (--shift, --fermi) and an energy window A:B.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace pdos::analysis {

// A finite energy in eV, in the number forms of the PDOS reader; false for
// an empty text, a malformed number, or one that is not finite (inf, nan,
// or out of the range of a double).
bool parse_energy(std::string_view text, double& value);

// The grid points kept by --window A:B: lo <= energy <= hi; a side left
// empty is open.
struct energy_window {
  std::optional<double> lo;
  std::optional<double> hi;
};

// Parses "A:B", "A:", ":B" or ":"; false with the reason otherwise (no
// colon, a side that is not a finite energy, or A > B).
bool parse_window(std::string_view text, energy_window& w, std::string& why);

// The grid points [first, last) of energy[0 .. nt) inside the window. The
// grid is ascending; an empty range (first == last) keeps no point.
struct index_range {
  std::size_t first = 0;
  std::size_t last = 0;
};
index_range window_range(const double* energy, std::size_t nt, const energy_window& w);

}  // namespace pdos::analysis
