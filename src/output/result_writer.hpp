// The pieces of the result file: selection header, orbital notes, table.
// Each goes out through the sink; the writer never closes it. The header
// and every note are written out at once, so that a run killed later keeps
// them; the table rows stay buffered.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/sink.hpp"
#include "core/tables.hpp"

namespace pdos {

void write_atom_header(sink& out, std::int32_t atom_number);
void write_species_header(sink& out, std::string_view label);
void write_orbital_note(sink& out, std::int32_t atom_index, std::int32_t n, std::int32_t l,
                        std::int32_t m, std::int32_t z);
// The table header, then rows 1..nt with columns 1..nspin.
void write_table(sink& out, const energy_grid& energy, const sum_table& pdos_sum, std::int64_t nt,
                 std::int32_t nspin);

}  // namespace pdos
