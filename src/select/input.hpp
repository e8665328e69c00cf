// The PDOS file of a command: its opening, the words for its faults and
// notices, and the progress of its reading.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

#include "core/fd.hpp"
#include "core/stop.hpp"
#include "pdos/scan.hpp"
#include "select/words.hpp"
#include "source/read_ahead.hpp"
#include "source/source.hpp"

namespace pdos {

// The PDOS file of a command: a path, or "-" for standard input.
struct input_file {
  std::string shown;   // its name in diagnostics, escaped
  bool named = false;  // opened by its path (else standard input)
  int fd = -1;         // the descriptor src reads (and owns, when named)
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

// What the scan found wrong, as "expected ..., found ..." words.
std::string describe(const scan_ending& e);

// The scan's faults and notices for a pdos command: a fault ends the run
// as a fatal error at its line of the file.
struct fault_words {
  input_file* in = nullptr;
  std::ostream* err = nullptr;
};
[[noreturn]] void stop_at_fault(const fault_words& w, const scan_ending& e);
void write_notice(const fault_words& w, scan_notice n);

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

}  // namespace pdos
