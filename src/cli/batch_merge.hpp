// pdos batch --merge OUT --from LIST PART...: the outputs of the shards of
// a list joined into one, in the order of the list, with the header once.
#pragma once

#include <iosfwd>

#include "cli/batch_command.hpp"
#include "cli/batch_table.hpp"

namespace pdos::cli {

// A file of the list that no part or two parts hold, a part that holds a
// file the list does not name, or a part cut inside a row stops the run
// (usage status) naming it; OUT is written only when the whole merge works.
void run_merge(const batch_options& opt, row_format format, std::ostream& out);

}  // namespace pdos::cli
