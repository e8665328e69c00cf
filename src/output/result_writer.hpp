// The pieces of the result file: selection header, orbital notes, table.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "core/limits.hpp"
#include "core/run_state.hpp"
#include "output/sink.hpp"

namespace pdos {

void write_atom_header(sink& out, std::int32_t atom_number);
void write_species_header(sink& out, std::string_view label);
void write_orbital_note(sink& out, std::int32_t atom_index, std::int32_t n, std::int32_t l,
                        std::int32_t m, std::int32_t z);
// Table header and rows 1..nt with columns 1..nspin, then the file is closed.
void write_table(sink& out, const std::array<double, nmax>& energy,
                 const std::array<spin_row, nmax>& pdos_sum, std::int64_t nt, std::int32_t nspin);

}  // namespace pdos
