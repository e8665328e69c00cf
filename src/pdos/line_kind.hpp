// The kinds of line of a PDOS file, told apart by literal prefixes at fixed
// columns of the 80-column line. The first row that matches wins.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "core/limits.hpp"
#include "core/text.hpp"

namespace pdos {

enum class line_kind {
  pdos_start,     // "<pdos>"
  nspin,          // "<nspin>"
  norbitals,      // "<norbitals>"
  npoints,        // "<npoints>"
  energy_start,   // "<energy_": the grid starts again
  energy_value,   // eight blanks: one energy value
  energy_end,     // "</energy_values>"
  orbital_start,  // "<orbital"
  index,          // the attribute lines, from column 2
  atom_index,
  species,
  position,
  n,
  l,
  m,
  z,
  data,         // "<data>": a data block follows
  data_end,     // "</data>"
  orbital_end,  // "</orbital>"
  pdos_end,     // "</pdos>"
  unknown,      // no row matches
};

// What an energy value line begins with; no row before its own begins
// with a blank, so every line that begins so is one.
inline constexpr std::string_view energy_value_start = "        ";

struct line_row {
  line_kind kind;
  std::size_t col;  // 1-based first column compared
  std::string_view literal;
};

inline constexpr std::array<line_row, 20> classification{{
    {line_kind::pdos_start, 1, "<pdos>"},
    {line_kind::nspin, 1, "<nspin>"},
    {line_kind::norbitals, 1, "<norbitals>"},
    {line_kind::npoints, 1, "<npoints>"},
    {line_kind::energy_start, 1, "<energy_"},
    {line_kind::energy_value, 1, energy_value_start},
    {line_kind::energy_end, 1, "</energy_values>"},
    {line_kind::orbital_start, 1, "<orbital"},
    {line_kind::index, 2, "index="},
    {line_kind::atom_index, 2, "atom_index="},
    {line_kind::species, 2, "species="},
    {line_kind::position, 2, "position="},
    {line_kind::n, 2, "n="},
    {line_kind::l, 2, "l="},
    {line_kind::m, 2, "m="},
    {line_kind::z, 2, "z="},
    {line_kind::data, 1, "<data>"},
    {line_kind::data_end, 1, "</data>"},
    {line_kind::orbital_end, 1, "</orbital>"},
    {line_kind::pdos_end, 1, "</pdos>"},
}};

line_kind classify(const text<line_width>& line);

}  // namespace pdos
