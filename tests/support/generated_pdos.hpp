// A generated PDOS file of 12 atoms of four species, with every value kept
// as the file's text reads it, so that tests can compute the sums.
#pragma once

#include <string>
#include <vector>

namespace pdos_test {

struct orbital {
  int atom, n, l, m, z;
  std::string species;
  std::vector<double> values;  // nt * nspin, as the file holds them
};

struct generated {
  int nt = 0, nspin = 0;
  std::vector<double> energy;
  std::vector<orbital> orbitals;
  std::string text;
};

// A file of 12 atoms of four species (Fe, O, Fe2, fe), each with the
// orbitals of n 2 to 4, l 0 to 2 and every m, some of them twice (z 1 and
// 2), in the usual order of attribute lines. The same file on every call.
generated make_pdos();

}  // namespace pdos_test
