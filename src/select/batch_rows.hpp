// The rows of pdos batch for one file: the rows of pdos stats, with the
// file first and its status and message last, in CSV or JSON lines; and
// the one row of a file that failed. pdos batch and the Python module make
// them alike.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/stop.hpp"
#include "source/read_ahead.hpp"
#include "threads/in_order.hpp"

namespace pdos {

enum class row_format { csv, jsonl };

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

// The rows of one file: rows(f), or the file's error row (error_row)
// when it ends by a run_stop.
item_result file_result(const job_rows& rows, const batch_rows& b, const batch_file& f);

// The message of an error row: the diagnostic of pdos without the
// program's name, its lines joined by "; ".
std::string row_message(const run_stop& s);

// Checks the selections, labels and window of the options (a usage error
// stops the run) and returns the rows that pdos batch writes for them.
// The rows of one file may be made on several threads at once.
batch_rows stats_batch_rows(const batch_options& opt, row_format format);

}  // namespace pdos
