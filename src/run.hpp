// The run driver of pdos-sum: file dialogue, selection dialogue, scan,
// table. Every ending unwinds here, where standard output is flushed, the
// files are closed and the status is returned.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

#include "core/run_io.hpp"
#include "core/source.hpp"
#include "core/stop.hpp"

namespace pdos {

// Returns 0 for every stop the tool makes itself, 2 for a fatal error, a
// failed write to the console included. console_fd is the descriptor that
// console writes to, -1 if none: a result file that is console_fd's own
// regular file is written through it, after what the console holds.
int run(source& input, std::ostream& console, std::ostream& diagnostics, int console_fd = -1);
// The same with the PDOS file read as plan says (the program itself reads
// a large file ahead on as many workers as it has CPUs).
int run(source& input, std::ostream& console, std::ostream& diagnostics, int console_fd,
        const read_ahead_plan& plan);
// The same with the answers read from input_fd, through a source that the
// run opens itself: its buffer, like every allocation of the run, is made
// where a failure ends the run with its diagnostic.
int run(int input_fd, std::ostream& console, std::ostream& diagnostics, int console_fd);

// Runs body, the guarded part of a run: every ending of it (a stop, a
// fatal error, an allocation failure, any other exception) comes back as
// the run_stop it ended with; status 0 when body ran to its end.
run_stop guarded(const std::function<void()>& body);

// pdos-sum's words for a fatal ending: the program's name, then the read
// that failed (source and line) or the failure.
std::string sum_diagnostic(const run_stop& s);

// Flushes and closes the files of io; a failure there turns a clean ending
// into a fatal one.
void close_files(run_io& io, run_stop& ending);

}  // namespace pdos
