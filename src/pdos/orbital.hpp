// The orbital records: quoted attribute values and the data blocks, added
// into the sums that the front end chooses.
#pragma once

#include <cstdint>

#include "pdos/scan.hpp"

namespace pdos {

// The value between the first and the last double quote of the current line.
std::int32_t quoted_int(const scan_run& r);
text<label_width> quoted_label(const scan_run& r);

// An attribute line (index= to z=): its value is kept, then the client is told.
void attribute_line(const scan_run& r, line_kind kind);
// The block after "<data>": nt groups of nspin numbers, every one checked,
// added into each target the client chose, in file order.
void data_block(const scan_run& r);

}  // namespace pdos
