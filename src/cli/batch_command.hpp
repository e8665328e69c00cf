// pdos batch: the rows of many PDOS files in one table, files at a time on
// several threads, in the order of the list; and the joining of the
// outputs of the shards of a list (--merge).
#pragma once

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "cli/batch_table.hpp"
#include "select/batch_rows.hpp"

namespace pdos::cli {

// The rows for the options, checked; a usage error stops the run.
using rows_maker = std::function<batch_rows(const batch_options&, row_format)>;

// env gives an environment variable, nothing when unset. Returns the exit
// status: 0 every file ok, 2 a file failed (the count on err) or a file
// of the batch itself (list, table, output) cannot be read or written, 1
// a usage error.
int batch_command(const batch_options& opt, const rows_maker& make_rows,
                  const std::function<std::optional<std::string>(const char*)>& env,
                  std::ostream& out, std::ostream& err);

// The rows, shards, resume and merge, for the help of pdos batch.
extern const char* const batch_footer;

}  // namespace pdos::cli
