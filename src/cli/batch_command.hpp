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
#include "core/stop.hpp"
#include "source/read_ahead.hpp"
#include "threads/in_order.hpp"

namespace pdos::cli {

struct batch_options {
  std::vector<std::string> files;  // FILE..., or with --merge the parts
  std::string from;                // --from LIST ("-": standard input), empty when not given
  std::vector<std::string> selections;
  std::vector<std::string> labels;
  std::optional<std::string> fermi;   // --fermi E as typed
  std::string fermi_from;             // --fermi-from TABLE
  std::optional<std::string> window;  // --window A:B as typed
  std::string out = "-";              // -o OUT
  std::string format = "csv";
  int jobs = 0;  // 0: the usable CPUs
  bool resume = false;
  std::string shard;  // --shard I/N as typed
  bool no_slurm = false;
  std::string merge;  // --merge OUT
  bool quiet = false;
};

// What one file of the batch is: its path, its Fermi level (from --fermi
// or the table; nothing for none) and how it is read.
struct batch_file {
  const std::string* path = nullptr;
  std::optional<double> fermi;
  read_ahead_plan plan;
};

// The rows of a file that was read (bytes, ok: no error row; tag: bit i
// set when selection i matched an orbital); may end by a run_stop, which
// becomes that file's error row.
using job_rows = std::function<item_result(const batch_file&)>;

// The rows a batch writes: the header (CSV; empty for JSON lines), the rows
// of the files of one job, and the one row of a file that failed. job()
// gives each job its own job_rows, which it calls for its files one after
// the other on one thread: what it sets up for one file is there for the
// next.
struct batch_rows {
  std::string header;
  std::function<job_rows()> job;
  std::function<std::string(const std::string& path, const std::string& message)> error_row;
};

// The rows for the options, checked; a usage error stops the run.
using rows_maker = std::function<batch_rows(const batch_options&, row_format)>;

// env gives an environment variable, nothing when unset. Returns the exit
// status: 0 every file ok, 2 a file failed (the count on err) or a file
// of the batch itself (list, table, output) cannot be read or written, 1
// a usage error.
int batch_command(const batch_options& opt, const rows_maker& make_rows,
                  const std::function<std::optional<std::string>(const char*)>& env,
                  std::ostream& out, std::ostream& err);

// The rows of one file: rows(f), or the file's error row (error_row)
// when it ends by a run_stop.
item_result file_result(const job_rows& rows, const batch_rows& b, const batch_file& f);

// The message of an error row: the diagnostic of pdos without the
// program's name, its lines joined by "; ".
std::string row_message(const run_stop& s);

}  // namespace pdos::cli
