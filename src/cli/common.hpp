// What the pdos commands share: the input file, the words for a fault of
// the PDOS file, and the rendering of every ending as a diagnostic.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

#include "core/fd.hpp"
#include "core/source.hpp"
#include "core/stop.hpp"
#include "pdos/scan.hpp"

namespace pdos::cli {

// The PDOS file of a command: a path, or "-" for standard input.
struct input_file {
  std::string shown;  // its name in diagnostics, escaped
  unique_fd owned;    // the descriptor, unless standard input
  int fd = -1;
  struct stat info {};
  bool have_info = false;
  source src;
};

// Opens FILE ("-": standard input) for reading; a failure is fatal. A
// large regular file named by its path is read ahead as the plan says.
// A check set on in.src before (see source::check) is kept, and called
// too while the open waits (a FIFO without a writer).
void open_input(input_file& in, const std::string& name, const read_ahead_plan& plan = {});

// Reads a regular file opened by its path again from its start, through
// the same descriptor; false for any other input.
bool rewind_input(input_file& in, const read_ahead_plan& plan = {});

// The file of in is no longer as it was when it was opened: its size or
// its time of change differ.
bool input_changed(const input_file& in);

// Bytes of text with every byte outside printable ASCII, and the backslash
// and the double quote, escaped, so that no file can drive the terminal.
std::string escaped(std::string_view bytes);

// A shell as pdos info names it: 3d, 4s; n=5,l=9 past the letters.
std::string shell_name(std::int32_t n, std::int32_t l);

// What the scan found wrong, as "expected ..., found ..." words.
std::string describe(const scan_ending& e);

// The scan's faults and notices for a pdos command: a fault ends the run
// as a fatal error at its line of the file.
struct fault_words {
  input_file* in = nullptr;
  std::ostream* err = nullptr;
};
void fault_hook(void* ctx, const scan_ending& e);
void notice_hook(void* ctx, scan_notice n);

// "pdos: FILE:LINE: what" for a read failure, "pdos: what" otherwise.
std::string diagnostic(const run_stop& s);

// A one-line progress indicator on standard error, for large files read
// while standard error is a terminal.
struct progress {
  bool on = false;
  const source* src = nullptr;
  double total = 0;
  std::chrono::steady_clock::time_point start, last;
};
void start_progress(progress& p, const input_file& in, bool quiet);
void show_progress(progress& p);
void end_progress(progress& p);

}  // namespace pdos::cli
