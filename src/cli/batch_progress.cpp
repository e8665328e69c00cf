/*
 * Redraws one status line on standard error between begin and end, and writes nothing at all when
 * begin finds the run quiet or standard error not a terminal.
 */
#include "cli/batch_progress.hpp"

#include <unistd.h>

#include <cstdio>

namespace pdos::cli {

void batch_progress::begin(std::size_t files, bool quiet) {
  on = !quiet && ::isatty(2) == 1;
  total = files;
  start = last = std::chrono::steady_clock::now();
}

void batch_progress::show(std::size_t done, std::size_t failed) {
  if (!on) return;
  auto now = std::chrono::steady_clock::now();
  // The call with done equal to total gets past the limit, so the last line drawn shows the final
  // count.
  if (now - last < std::chrono::milliseconds(250) && done != total) return;
  last = now;
  double seconds = std::chrono::duration<double>(now - start).count();
  char line[128];
  int n = std::snprintf(line, sizeof line, "\rpdos: %zu/%zu files  %.0f files/s  %zu failed ", done,
                        total, seconds > 0 ? static_cast<double>(done) / seconds : 0.0, failed);
  if (n > 0) (void)!::write(2, line, static_cast<std::size_t>(n));
}

void batch_progress::end() {
  if (!on) return;
  static const char clear[] = "\r\033[K";
  (void)!::write(2, clear, sizeof clear - 1);
  on = false;
}

}  // namespace pdos::cli
