// The user's choice of orbitals, filled by the selection dialogue.
#pragma once

#include <cstdint>

#include "core/limits.hpp"
#include "core/text.hpp"

namespace pdos {

enum class select_by { atom, species };

inline constexpr std::int32_t every_atom = 0;  // atom_number for all atoms
inline constexpr std::int32_t every_n = 0;
inline constexpr std::int32_t every_l = -1;
inline constexpr std::int32_t every_m = 9;

struct selection {
  select_by by = select_by::atom;
  std::int32_t atom_number = every_atom;  // by atom
  text<label_width> label{};              // by species
  std::int32_t n_sel = every_n;
  std::int32_t l_sel = every_l;
  std::int32_t m_sel = every_m;
};

}  // namespace pdos
