// pdos stats: the integrals and band moments of several selections of a
// PDOS file, summed in one pass, as a table for people or for programs.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "source/read_ahead.hpp"

namespace pdos::cli {

enum class stats_format { text, csv, json };

struct stats_options {
  std::string file;
  std::vector<std::string> selections;  // as typed, without =OUTPUT
  std::vector<std::string> labels;      // --label, one per selection or none
  std::optional<std::string> fermi;     // --fermi E as typed
  std::optional<std::string> window;    // --window A:B as typed
  stats_format format = stats_format::text;
  bool quiet = false;
  read_ahead_plan plan;  // how the file is read: --threads
};

// Runs the command and returns the exit status: 0 the table written, 1 a
// usage error, a selection that matched nothing or a window that keeps no
// point, 2 a file that cannot be read or a fault in the PDOS file.
int stats_command(const stats_options& opt, std::ostream& out, std::ostream& err);

// The definitions, rows and examples, for the help of pdos stats.
extern const char* const stats_footer;

}  // namespace pdos::cli
