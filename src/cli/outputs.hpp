// The result files of pdos, written so that nothing is written unless the
// whole run succeeds.
//
// - A new name, or an existing regular file, is written to a temporary
//   file beside it (core/temp_file.hpp) and renamed into place at the end.
//   A symbolic link is followed, a dangling one too: the file it names is
//   created. A replaced file keeps its permission bits, and its owner and
//   group as far as the user may give them; a file the user could not open
//   for writing is refused, as a shell redirection would be.
// - A name of one of the process's open descriptors (/dev/stdout,
//   /dev/stderr, /dev/fd/N, /proc/self/fd/N, or the file a descriptor is
//   open on) is written through that descriptor, never replaced.
// - Any other existing target (a device, a FIFO) gets the result from a
//   spool file, copied out at the end.
// Before the first rename, every target is checked to be replaceable (the
// same file system as its temporary file, not a mount point); only then
// are they all renamed.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <iosfwd>
#include <string>
#include <vector>

#include "core/sink.hpp"
#include "core/temp_file.hpp"

namespace pdos::cli {

enum class output_kind { standard_output, descriptor, replace, device };

struct output_file {
  std::string name;  // as given; "-" is standard output
  output_kind kind = output_kind::replace;
  int through = -1;      // descriptor: the open descriptor written through
  std::string target;    // replace: the file renamed onto (symbolic links followed)
  bool existed = false;  // replace: target exists, with the owner below
  uid_t uid = 0;
  gid_t gid = 0;
  mode_t mode = 0666;
  temp_file temp;  // replace: the temporary file beside target
  sink out;        // what the run writes into
};

// Sets up the signal handlers that remove the named temporary files.
void install_cleanup();

// Finds out what name is; an output that is the input file (the same
// device and inode as input, input_name as shown) is a usage error, as is
// a directory; a file that may not be written is a fatal error.
void plan_output(output_file& f, const struct stat* input, const std::string& input_name);

// Two outputs that name the same file.
bool same_output(const output_file& a, const output_file& b);

// Creates the temporary or spool file that f.out writes into.
void open_output(output_file& f);

// After a run that succeeded: every output is completed and closed, every
// target checked, the spools copied out (standard output's through out),
// then the temporary files renamed into place.
void commit_outputs(std::vector<output_file>& files, std::ostream& out);

// Removes every temporary file; used on every ending that is not a commit.
void discard_outputs(std::vector<output_file>& files);

}  // namespace pdos::cli
