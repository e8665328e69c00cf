#include "support/generated_pdos.hpp"

#include <cstdio>
#include <cstdlib>
#include <random>

namespace pdos_test {

// A file of 12 atoms of four species, each with the orbitals of n 2 to 4,
// l 0 to 2 and every m, some of them twice (z 1 and 2). The numbers are
// written in several forms and kept as the file's text reads them.
generated make_pdos() {
  std::mt19937 rng(20240611u);  // fixed: the same file on every run
  generated g;
  g.nt = 150;
  g.nspin = 2;
  const char* species[] = {"Fe", "O", "Fe2", "fe"};
  char b[64];
  std::string& t = g.text;
  t = "<pdos>\n<nspin>2</nspin>\n<norbitals>0</norbitals>\n<npoints>150</npoints>\n"
      "<energy_values units=\"eV\">\n";
  for (int i = 0; i < g.nt; ++i) {
    std::snprintf(b, sizeof b, "        %.5f\n", -12.0 + 0.13 * i);
    g.energy.push_back(std::strtod(b, nullptr));
    t += b;
  }
  t += "</energy_values>\n";
  int index = 0;
  for (int atom = 1; atom <= 12; ++atom) {
    for (int n = 2; n <= 4; ++n) {
      for (int l = 0; l <= 2; ++l) {
        for (int m = -l; m <= l; ++m) {
          for (int z = 1; z <= 1 + static_cast<int>(rng() % 2); ++z) {
            orbital o{atom, n, l, m, z, species[atom % 4], {}};
            std::snprintf(b, sizeof b,
                          "<orbital\n index=\"%d\"\n atom_index=\"%d\"\n species=\"%s\"\n", ++index,
                          atom, o.species.c_str());
            t += b;
            std::snprintf(b, sizeof b, " position=\"%d.0 0.5 0.25\"\n n=\"%d\"\n l=\"%d\"\n", atom,
                          n, l);
            t += b;
            std::snprintf(b, sizeof b, " m=\"%d\"\n z=\"%d\"\n>\n<data>\n", m, z);
            t += b;
            for (int i = 0; i < g.nt; ++i) {
              for (int j = 0; j < g.nspin; ++j) {
                double v = static_cast<double>(rng() % 2000000) / 100000.0 - 2.0;
                switch (rng() % 4) {
                  case 0: std::snprintf(b, sizeof b, "%12.5f", v); break;
                  case 1: std::snprintf(b, sizeof b, " %.6E", v); break;
                  case 2: std::snprintf(b, sizeof b, " %.17g", v); break;
                  default: std::snprintf(b, sizeof b, "%14.8f", v); break;
                }
                o.values.push_back(std::strtod(b, nullptr));
                t += b;
              }
              t += '\n';
            }
            t += "</data>\n</orbital>\n";
            g.orbitals.push_back(std::move(o));
          }
        }
      }
    }
  }
  t += "</pdos>\n";
  std::snprintf(b, sizeof b, "<norbitals>%zu</norbitals>", g.orbitals.size());
  t.replace(t.find("<norbitals>0</norbitals>"), 24, b);
  return g;
}

}  // namespace pdos_test
