// The run driver of pdos-sum: file dialogue, selection dialogue, scan,
// table. Every ending unwinds here, where standard output is flushed, the
// files are closed and the status is returned.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

#include "core/stop.hpp"
#include "source/read_ahead.hpp"
#include "source/run_io.hpp"
#include "source/source.hpp"

namespace pdos {

// The opener of pdos-sum's PDOS file: a large regular file is read ahead
// as plan says (the automatic plan: on as many workers as pay on this
// machine), any other file as it comes.
pdos_opener read_pdos_as(const read_ahead_plan& plan);

// What a run of pdos-sum talks to. console and diagnostics must be given.
struct run_options {
  // The answers. When null they are read from input_fd, through a source
  // that the run opens itself: its buffer, like every allocation of the
  // run, is made where a failure ends the run with its diagnostic.
  source* input = nullptr;
  int input_fd = -1;
  std::ostream* console = nullptr;
  // The descriptor that console writes to, -1 if none: a result file that
  // is console_fd's own regular file is written through it, after what the
  // console holds.
  int console_fd = -1;
  std::ostream* diagnostics = nullptr;
  pdos_opener open_pdos = {};  // empty: read_pdos_as(read_ahead_plan{}), the automatic plan
};

// Runs pdos-sum: the file dialogue, the selection dialogue, the scan and
// the table. Returns 0 for every stop the tool makes itself, 2 for a fatal
// error, a failed write to the console included.
int run(const run_options& o);

// pdos-sum's words for a fatal ending: the program's name, then the read
// that failed (source and line) or the failure.
std::string sum_diagnostic(const run_stop& s);

// Flushes and closes the files of io; a failure there turns a clean ending
// into a fatal one.
void close_files(run_io& io, run_stop& ending);

}  // namespace pdos
