// What a run holds from the file dialogue to the end: the console, the
// answers, and the two files. Only the run driver closes the files; the
// PDOS file's descriptor is its source's own, closed with it.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>

#include "core/fd.hpp"
#include "core/sink.hpp"
#include "source/source.hpp"

namespace pdos {

// Opens s over fd, the PDOS file the file dialogue has just opened, and
// leaves s its owner; name is what diagnostics call the file. How the file
// is read (ahead, on how many workers) is the opener's own choice.
using pdos_opener = std::function<void(source& s, unique_fd fd, std::string name)>;

struct run_io {
  source* input = nullptr;  // standard input
  std::ostream* console = nullptr;
  int console_fd = -1;    // the descriptor under console (standard output), -1 if none
  source pdos;            // the PDOS file, once open
  sink result;            // the result file, once open
  pdos_opener open_pdos;  // opens pdos over the PDOS file's descriptor
};

}  // namespace pdos
