// The run: file dialogue, selection dialogue, scan. Every ending unwinds
// here, where standard output is flushed, the files are closed and the
// status is returned.
#pragma once

#include <iosfwd>

#include "core/source.hpp"

namespace pdos {

// Returns 0 for every stop the tool makes itself, 2 for a fatal error.
int run(source& input, std::ostream& console, std::ostream& diagnostics);

}  // namespace pdos
