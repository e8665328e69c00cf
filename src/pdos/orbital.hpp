// The orbital records: quoted attribute values, the filter on the selection,
// and the data blocks added into pdos_sum.
#pragma once

#include <cstdint>

#include "core/run_state.hpp"

namespace pdos {

// The value between the first and the last double quote of the current line.
std::int32_t quoted_int(run_state& st);
text<label_width> quoted_label(run_state& st);

void orbital_index_line(run_state& st);
void atom_index_line(run_state& st);
void species_line(run_state& st);
void n_line(run_state& st);
void l_line(run_state& st);
void m_line(run_state& st);
void z_line(run_state& st);
void data_block(run_state& st);

}  // namespace pdos
