// The result files of pdos, written so that nothing is written unless the
// whole run succeeds: a new name or an existing regular file is written to
// a temporary file beside it and renamed into place at the end; standard
// output and any other existing target (a device, a FIFO) get the result
// from a spool file, copied out at the end. Temporary files go on every
// ending, also on SIGINT, SIGTERM and SIGHUP.
#pragma once

#include <sys/stat.h>

#include <iosfwd>
#include <string>
#include <vector>

#include "core/sink.hpp"

namespace pdos::cli {

enum class output_kind { standard_output, replace, device };

struct output_file {
  std::string name;  // as given; "-" is standard output
  output_kind kind = output_kind::replace;
  std::string target;  // the file renamed onto (symbolic links followed)
  std::string temp;    // the temporary file beside target
  mode_t mode = 0666;
  sink out;  // what the run writes into
};

// Sets up the signal handlers that remove the temporary files.
void install_cleanup();

// Finds out what name is; an output that is the input file (the same
// device and inode as input) is a usage error, as is a directory.
void plan_output(output_file& f, const struct stat* input, const std::string& input_name);

// Two outputs that name the same file.
bool same_output(const output_file& a, const output_file& b);

// Creates the temporary or spool file that f.out writes into.
void open_output(output_file& f);

// After a run that succeeded: every output is completed and closed, the
// spools copied out (standard output's through out), then the temporary
// files renamed into place.
void commit_outputs(std::vector<output_file>& files, std::ostream& out);

// Removes every temporary file; used on every ending that is not a commit.
void discard_outputs(std::vector<output_file>& files);

}  // namespace pdos::cli
