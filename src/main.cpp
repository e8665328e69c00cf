// pdos-sum: sums the partial density of states of chosen orbitals.
#include "core/process.hpp"
#include "run.hpp"

int main() {
  pdos::standard_streams& std_streams = pdos::start_process("pdos-sum");
  return pdos::run({.input_fd = 0,
                    .console = &std_streams.out,
                    .console_fd = 1,
                    .diagnostics = &std_streams.err});
}
