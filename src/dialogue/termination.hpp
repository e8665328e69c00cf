// The two ways a run ends. Both unwind to the entry as a run_stop, which
// flushes and closes the files there and returns the status.
#pragma once

#include <string>

namespace pdos {

struct run_stop {
  int status;              // 0: stop made by the tool itself, 2: fatal
  std::string diagnostic;  // written to standard error when fatal
};

[[noreturn]] void stop();
[[noreturn]] void fatal(std::string diagnostic);

}  // namespace pdos
