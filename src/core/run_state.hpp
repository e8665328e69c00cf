// Everything one run holds from the file dialogue to the end.
#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>

#include "core/limits.hpp"
#include "core/source.hpp"
#include "core/text.hpp"
#include "output/sink.hpp"

namespace pdos {

struct selection {
  std::int32_t select_mode = 0;  // 1: by atom number, 2: by species label
  std::int32_t atom_number = 0;  // 0: every atom
  text<label_width> label{};
  std::int32_t n_sel = 0;   // 0: every n
  std::int32_t l_sel = -1;  // -1: every l
  std::int32_t m_sel = 9;   // 9: every m
};

using spin_row = std::array<double, max_spin>;

struct orbital_attributes {
  std::int32_t index = 0;
  std::int32_t atom_index = 0;
  text<label_width> species{};
  std::int32_t n = 0;
  std::int32_t l = 0;
  std::int32_t m = 0;
  std::int32_t z = 0;
  bool add_orbital = false;
};

struct grid {
  std::array<double, nmax> energy{};
  std::int64_t k = 0;    // energy values since the last "<energy_" line
  std::int64_t nt = 0;   // grid length, fixed at "</energy_values>"
  bool nt_seen = false;
  std::int32_t nspin = 0;
  bool nspin_seen = false;
  std::int32_t norbitals = 0;
  std::int32_t npoints = 0;
  bool npoints_seen = false;
};

struct run_state {
  source* input = nullptr;        // standard input
  std::ostream* console = nullptr;
  source pdos;                    // the PDOS file, once open
  int pdos_fd = -1;
  sink result;                    // the result file, once open
  selection sel;
  grid g;
  orbital_attributes orb;
  std::array<spin_row, nmax> pdos_sum{};
  text<line_width> line{};        // the current line of the scan
};

}  // namespace pdos
