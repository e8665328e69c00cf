// What the scan of a PDOS file holds: the header values and the grid, the
// attributes of the orbital being read, the current line.
#pragma once

#include <array>
#include <cstdint>

#include "core/limits.hpp"
#include "core/tables.hpp"
#include "core/text.hpp"
#include "read/data_lines.hpp"

namespace pdos {

// Each keeps its last value until the next line of its kind.
struct orbital_attributes {
  std::int32_t index = 0;
  std::int32_t atom_index = 0;
  text<label_width> species{};
  std::int32_t n = 0;
  std::int32_t l = 0;
  std::int32_t m = 0;
  std::int32_t z = 0;
};

struct grid {
  energy_grid energy{};
  std::int64_t k = 0;   // energy values since the last "<energy_" line
  std::int64_t nt = 0;  // grid length, fixed at "</energy_values>"
  bool nt_seen = false;
  std::int32_t nspin = 0;
  bool nspin_seen = false;
  std::int32_t norbitals = 0;
  bool norbitals_seen = false;
  std::int32_t npoints = 0;
  bool npoints_seen = false;
};

struct scan_state {
  grid g;
  orbital_attributes orb;
  text<line_width> line{};  // the current line
  line_shape shape;         // the data-line cache of the PDOS file
};

// Makes st what a new scan_state is, for the scan of another file, but
// for what costs to clear and is never read as it stands: the energy
// values (a grid's values are written before they are read, up to its
// length) and the data-line cache (only a cache; the next file's lines
// are likely of the same shapes).
inline void restart_scan(scan_state& st) {
  grid& g = st.g;
  g.k = 0;
  g.nt = 0;
  g.nt_seen = false;
  g.nspin = 0;
  g.nspin_seen = false;
  g.norbitals = 0;
  g.norbitals_seen = false;
  g.npoints = 0;
  g.npoints_seen = false;
  st.orb = orbital_attributes{};
  st.line = text<line_width>{};
}

}  // namespace pdos
