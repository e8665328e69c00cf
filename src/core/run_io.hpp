// What a run holds from the file dialogue to the end: the console, the
// answers, and the two files. Only the run driver closes the files; the
// PDOS file's descriptor is its source's own, closed with it.
#pragma once

#include <iosfwd>

#include "core/read_ahead.hpp"
#include "core/sink.hpp"
#include "core/source.hpp"

namespace pdos {

struct run_io {
  source* input = nullptr;  // standard input
  std::ostream* console = nullptr;
  int console_fd = -1;   // the descriptor under console (standard output), -1 if none
  source pdos;           // the PDOS file, once open
  sink result;           // the result file, once open
  read_ahead_plan plan;  // how the PDOS file is read
};

}  // namespace pdos
