// The files of pdos batch besides the PDOS files: the list and the tables
// it reads whole, and its output, written straight into a descriptor (one
// write per file, so a killed run leaves only the rows of whole files) or, for an
// atomic rewrite, into a temporary file renamed into place at the end.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "cli/batch_command.hpp"
#include "cli/outputs.hpp"
#include "core/fd.hpp"

namespace pdos::cli {

// The whole of a file named on the command line ("-": standard input);
// what names it in the diagnostic of a failure ("the list").
std::string read_whole(const std::string& name, const std::string& what);

// The files of the batch: FILE..., or the lines of --from LIST. Both at
// once, a list that is not of that form, or a file named twice stop the
// run (usage status).
std::vector<std::string> batch_list(const batch_options& opt);

struct batch_output {
  unique_fd owned;
  int fd = -1;
  std::string shown;
  std::vector<output_file> atomic;  // one, or none

  batch_output() = default;
  batch_output(const batch_output&) = delete;
  batch_output& operator=(const batch_output&) = delete;
  ~batch_output();  // an atomic rewrite not committed leaves no file

  // A failed write stops the run.
  void write(const std::string& bytes);
};

// name ("-": standard output) created or truncated, written as it goes.
void open_direct(batch_output& o, const std::string& name);
// name rewritten whole at close_output.
void open_atomic(batch_output& o, const std::string& name);
void close_output(batch_output& o, std::ostream& out);

}  // namespace pdos::cli
