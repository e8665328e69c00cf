// The rows of pdos batch: the rows of pdos stats for each file, with the
// file first and its status and message last, in CSV or JSON lines.
#pragma once

#include "cli/batch_command.hpp"

namespace pdos::cli {

// Checks the selections, labels and window of the options (a usage error
// stops the run) and returns the rows that pdos batch writes for them.
// The rows of one file may be made on several threads at once.
batch_rows stats_batch_rows(const batch_options& opt, row_format format);

}  // namespace pdos::cli

namespace pdos::cli {

// The rows, shards, resume and merge, for the help of pdos batch.
extern const char* const batch_footer;

}  // namespace pdos::cli
