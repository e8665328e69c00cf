// pdos-sum: sums the partial density of states of chosen orbitals.
#include "core/process.hpp"
#include "run.hpp"

int main() {
  pdos::standard_streams& std_streams = pdos::start_process("pdos-sum");
  return pdos::run(0, std_streams.out, std_streams.err, 1);
}
