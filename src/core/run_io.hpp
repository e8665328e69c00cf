// What a run holds from the file dialogue to the end: the console, the
// answers, and the two files. Only the run driver closes the files.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>

#include "core/fd.hpp"
#include "core/sink.hpp"
#include "core/source.hpp"

namespace pdos {

// Opens s over fd, the PDOS file the file dialogue has just opened; name
// is what diagnostics call the file. How the file is read (ahead, on how
// many workers) is the opener's own choice.
using pdos_opener = std::function<void(source& s, int fd, std::string name)>;

struct run_io {
  source* input = nullptr;  // standard input
  std::ostream* console = nullptr;
  int console_fd = -1;    // the descriptor under console (standard output), -1 if none
  unique_fd pdos_fd;      // the PDOS file, once open
  source pdos;            // reads pdos_fd
  sink result;            // the result file, once open
  pdos_opener open_pdos;  // opens pdos over pdos_fd
};

}  // namespace pdos
