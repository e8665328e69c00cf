/*
 * Formats shell labels and diagnostics, picking the form by whether l has a letter and whether the
 * run_stop's line is non-negative.
 */
#include "select/words.hpp"

namespace pdos {

std::string shell_name(std::int32_t n, std::int32_t l) {
  static const char letters[] = "spdfghik";
  if (l >= 0 && l < 8) return std::to_string(n) + letters[l];
  return "n=" + std::to_string(n) + ",l=" + std::to_string(l);
}

std::string diagnostic(const run_stop& s) {
  if (s.line >= 0) return "pdos: " + s.source + ":" + std::to_string(s.line) + ": " + s.what;
  return "pdos: " + s.what;
}

}  // namespace pdos
