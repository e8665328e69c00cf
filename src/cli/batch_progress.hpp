// The progress of pdos batch on a terminal: files done of the total, their
// rate and the failures, on one line of standard error, at most four times
// a second.
#pragma once

#include <chrono>
#include <cstddef>

namespace pdos::cli {

struct batch_progress {
  bool on = false;
  std::size_t total = 0;
  std::chrono::steady_clock::time_point start, last;

  // On when not quiet and standard error is a terminal.
  void begin(std::size_t files, bool quiet);
  void show(std::size_t done, std::size_t failed);
  void end();  // clears the line
};

}  // namespace pdos::cli
