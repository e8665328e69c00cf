// pdos sum: several selections summed in one pass over a PDOS file.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "select/curves.hpp"
#include "source/read_ahead.hpp"

namespace pdos::cli {

struct sum_options {
  std::string file;
  std::vector<std::string> selections;  // SELECTION[=OUTPUT] as typed
  std::vector<std::string> labels;      // --label TEXT, one per selection, or none
  std::optional<std::string> columns;   // --columns OUTPUT
  std::optional<std::string> shift;     // --shift ENERGY as typed
  // What is done to the curves (--fermi, --window, --gauss, --lorentz,
  // --normalize, --per-atom, --integrate); its shift is the one above.
  curve_option_texts curves;
  std::string format = "text";  // --format text|csv
  bool quiet = false;
  read_ahead_plan plan;  // how the file is read: --threads
};

// Runs the command and returns the exit status: 0 every result written,
// 1 a usage error or a selection that matched nothing, 2 a file that
// cannot be read or written or a fault in the PDOS file.
int sum_command(const sum_options& opt, std::ostream& out, std::ostream& err);

}  // namespace pdos::cli
