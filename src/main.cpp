// pdos-sum: sums the partial density of states of chosen orbitals.
#include <csignal>
#include <iostream>

#include "core/source.hpp"
#include "run.hpp"

int main() {
  // A closed pipe on either end must end the run with a status, not a signal.
  std::signal(SIGPIPE, SIG_IGN);
  std::ios::sync_with_stdio(false);
  pdos::source input;
  pdos::open_fd_source(input, 0, "standard input", pdos::console_buffer_size);
  return pdos::run(input, std::cout, std::cerr);
}
