// pdos-sum: sums the partial density of states of chosen orbitals.
#include <string>

#include "core/process.hpp"
#include "core/stop.hpp"
#include "read/data_line_kernel.hpp"
#include "run.hpp"

int main() {
  pdos::standard_streams& std_streams = pdos::start_process("pdos-sum");
  // A non-empty string from the kernel choice is its error text: it goes to the error stream and
  // ends the process with status_fatal before pdos::run is entered.
  if (std::string bad = pdos::data_lines::choose_kernel_from_environment(); !bad.empty()) {
    std_streams.err << "pdos-sum: " << bad << '\n' << std::flush;
    return pdos::status_fatal;
  }
  return pdos::run({.input_fd = 0,
                    .console = &std_streams.out,
                    .console_fd = 1,
                    .diagnostics = &std_streams.err});
}
