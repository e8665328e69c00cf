// pdos info: what a PDOS file holds, for a person choosing a selection.
#pragma once

#include <iosfwd>
#include <string>

#include "source/read_ahead.hpp"

namespace pdos::cli {

// Reads the whole file once, checking it as pdos sum does, and writes the
// summary to out. Returns the exit status (0, or 2 for a fault).
int info_command(const std::string& file, bool quiet, const read_ahead_plan& plan,
                 std::ostream& out, std::ostream& err);

}  // namespace pdos::cli
