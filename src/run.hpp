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

// Returns 0 for every stop the tool makes itself, 2 for a fatal error.
int run(source& input, std::ostream& console, std::ostream& diagnostics);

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
