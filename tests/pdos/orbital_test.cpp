// The orbital handlers: which records the filter adds, their note lines and
// the sums, on small generated files.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using pdos_test::read_file;
using pdos_test::run_in;
using pdos_test::scratch_dir;
using pdos_test::write_file;

// One orbital record; the attribute fields are the text between the quotes.
struct rec {
  std::string atom, species, n, l, m, z, data;
};

std::string record(const rec& r) {
  return "<orbital\n index=\"1\"\n atom_index=\"" + r.atom + "\"\n species=\"" + r.species +
         "\"\n position=\"0.0 0.0 0.0\"\n n=\"" + r.n + "\"\n l=\"" + r.l + "\"\n m=\"" + r.m +
         "\"\n z=\"" + r.z + "\"\n>\n<data>\n" + r.data + "</data>\n</orbital>\n";
}

// A file on the grid -1.0, 2.5 with the given records.
std::string pdos_file(int nspin, const std::vector<rec>& records) {
  std::string s = "<pdos>\n<nspin>" + std::to_string(nspin) +
                  "</nspin>\n<norbitals>9</norbitals>\n<npoints>2</npoints>\n"
                  "<energy_values units=\"eV\">\n        -1.0\n         2.5\n</energy_values>\n";
  for (const rec& r : records) s += record(r);
  return s + "</pdos>\n";
}

std::string note(int a, int n, int l, int m, int z) {
  char b[80];
  std::snprintf(b, sizeof b, "#   Add data for atom_index =%4d,  n,l,m,z=%3d%3d%3d%3d\n", a, n, l,
                m, z);
  return b;
}
// The table of the grid -1.0, 2.5 with the given sums, row by row.
std::string table(const std::vector<std::vector<double>>& sums) {
  std::string s = pdos_test::table_header;
  const double e[] = {-1.0, 2.5};
  char b[40];
  for (std::size_t i = 0; i < sums.size(); ++i) {
    std::snprintf(b, sizeof b, "%13.7f", e[i]);
    s += b;
    for (double v : sums[i]) {
      std::snprintf(b, sizeof b, "%15.8f", v);
      s += b;
    }
    s += '\n';
  }
  return s;
}

const std::string atom0 = "#\n#   partial DOS for atom index     0\n#\n";
const std::string atom1 = "#\n#   partial DOS for atom index     1\n#\n";
const std::string atom3 = "#\n#   partial DOS for atom index     3\n#\n";
std::string species(const char* l) {
  return std::string("#\n#   partial DOS for atom species: ") + l + "\n#\n";
}

struct filter_case {
  const char* name;
  std::string answers;
  std::string pdos;
  std::string result;
};

void check(const filter_case& x) {
  scratch_dir d;
  write_file(d / "in.pdos", x.pdos);
  auto r = run_in(d.path, "in.pdos\nout.dat\n" + x.answers);
  EXPECT_EQ(r.status, 0) << x.name << ": " << r.diagnostics;
  EXPECT_EQ(read_file(d / "out.dat"), x.result) << x.name;
}

TEST(Orbitals, FilterAndSums) {
  const std::string d1 = " 0.5\n 0.25\n";
  const std::string d2 = " 1.0\n 2.0\n";
  const std::string d3 = " 0.125\n 4.0\n";
  const filter_case cases[] = {
      {"all atoms, every n", "0\n0\n",
       pdos_file(1, {{"1", "Fe", "3", "2", "0", "1", d1},
                     {"2", "O", "2", "1", "-1", "1", d2},
                     {"3", "Fe", "4", "0", "0", "2", d3}}),
       atom0 + note(1, 3, 2, 0, 1) + note(2, 2, 1, -1, 1) + note(3, 4, 0, 0, 2) +
           table({{1.625}, {6.25}})},
      {"one atom", "2\n0\n",
       pdos_file(1, {{"1", "Fe", "3", "2", "0", "1", d1},
                     {"2", "O", "2", "1", "-1", "1", d2},
                     {"2", "O", "2", "0", "0", "1", d3}}),
       "#\n#   partial DOS for atom index     2\n#\n" + note(2, 2, 1, -1, 1) + note(2, 2, 0, 0, 1) +
           table({{1.125}, {6.0}})},
      // Species match on the label without trailing blanks, case-sensitively.
      {"Fe against Fe2 and fe", "Fe\n0\n",
       pdos_file(1, {{"1", "Fe", "3", "2", "0", "1", d1},
                     {"2", "Fe2", "3", "2", "0", "1", d2},
                     {"3", "fe", "3", "2", "0", "1", d2},
                     {"4", " Fe ", "3", "2", "0", "1", d3},
                     {"5", "FE", "3", "2", "0", "1", d2}}),
       species("Fe") + note(1, 3, 2, 0, 1) + note(4, 3, 2, 0, 1) + table({{0.625}, {4.25}})},
      {"labels cut to 6 characters", "Carbon2\n0\n",
       pdos_file(
           1, {{"1", "Carbon9", "2", "1", "0", "1", d1}, {"2", "Carbo", "2", "1", "0", "1", d2}}),
       species("Carbon") + note(1, 2, 1, 0, 1) + table({{0.5}, {0.25}})},
      {"quotes holding blanks and a digit", "3\n0\n",
       pdos_file(1,
                 {{"  3", "Fe", "3", "2", "0", "1", d1}, {"  3  ", "Fe", "1", "0", "0", "1", d2}}),
       atom3 + note(3, 3, 2, 0, 1) + note(3, 1, 0, 0, 1) + table({{1.5}, {2.25}})},
      {"l 0 and l 1 pair: only the second", "1\n3\n1\n9\n",
       pdos_file(1, {{"1", "Fe", "3", "0", "0", "1", d1}, {"1", "Fe", "3", "1", "0", "1", d2}}),
       atom1 + note(1, 3, 1, 0, 1) + table({{1.0}, {2.0}})},
      {"n, l and m all chosen", "Fe\n3\n2\n-1\n",
       pdos_file(1, {{"1", "Fe", "3", "2", "0", "1", d1},
                     {"1", "Fe", "3", "2", "-1", "1", d2},
                     {"1", "Fe", "4", "2", "-1", "1", d3},
                     {"1", "Fe", "3", "1", "-1", "1", d3}}),
       species("Fe") + note(1, 3, 2, -1, 1) + table({{1.0}, {2.0}})},
      // With nspin 2 a third number on a line is dropped and a missing one
      // comes from the next line.
      {"nspin 2 across and within lines", "0\n0\n",
       pdos_file(2, {{"1", "Fe", "3", "2", "0", "1", " 0.5 0.25 99\n 1.0\n 2.0\n"},
                     {"1", "Fe", "3", "2", "0", "1", " 1.0D-1,1.5-1\n 4 -Inf 7\n"}}),
       atom0 + note(1, 3, 2, 0, 1) + note(1, 3, 2, 0, 1) + pdos_test::table_header +
           "   -1.0000000     0.60000000     0.40000000\n"
           "    2.5000000     5.00000000      -Infinity\n"},
      // Data lines are read whole: a value past column 80 counts.
      {"data lines are not cut to 80 columns", "0\n0\n",
       pdos_file(
           2, {{"1", "Fe", "3", "2", "0", "1",
                " 0.5" + std::string(90, ' ') + "0.25\n 1.0" + std::string(200, ' ') + "2.0\n"}}),
       atom0 + note(1, 3, 2, 0, 1) + pdos_test::table_header +
           "   -1.0000000     0.50000000     0.25000000\n"
           "    2.5000000     1.00000000     2.00000000\n"},
      // nspin 0 reads one line per energy point, whatever it holds.
      {"nspin 0", "0\n0\n", pdos_file(0, {{"1", "Fe", "3", "2", "0", "1", " x\n y\n"}}),
       atom0 + note(1, 3, 2, 0, 1) + pdos_test::table_header + "   -1.0000000\n    2.5000000\n"},
      {"n before atom_index adds on the atom match", "1\n3\n-1\n",
       "<pdos>\n<nspin>1</nspin>\n<energy_values>\n        -1.0\n         2.5\n</energy_values>\n"
       "<orbital\n index=\"1\"\n n=\"5\"\n l=\"2\"\n atom_index=\"1\"\n species=\"Fe\"\n"
       " m=\"0\"\n z=\"1\"\n>\n<data>\n" +
           d1 + "</data>\n</orbital>\n</pdos>\n",
       atom1 + note(1, 5, 2, 0, 1) + table({{0.5}, {0.25}})},
      // The flag left by a record without data goes to the next block, and
      // the attributes keep their last values.
      {"record without a data block", "1\n0\n",
       "<pdos>\n<nspin>1</nspin>\n<energy_values>\n        -1.0\n         2.5\n</energy_values>\n"
       "<orbital\n index=\"1\"\n atom_index=\"1\"\n species=\"Fe\"\n n=\"3\"\n l=\"2\"\n m=\"1\"\n"
       " z=\"1\"\n>\n</orbital>\n"
       "<orbital\n index=\"2\"\n atom_index=\"2\"\n species=\"O\"\n position=none\n l=\"1\"\n"
       " z=\"2\"\n>\n<data>\n" +
           d2 + "</data>\n</orbital>\n</pdos>\n",
       atom1 + note(2, 3, 1, 1, 2) + table({{1.0}, {2.0}})},
      // The line after z= is passed over unexamined, even when it looks
      // like a data block.
      {"line after z= is not examined", "0\n0\n",
       "<pdos>\n<nspin>1</nspin>\n<energy_values>\n        -1.0\n         2.5\n</energy_values>\n"
       "<orbital\n atom_index=\"1\"\n n=\"3\"\n l=\"2\"\n m=\"0\"\n z=\"1\"\n<data>\n<data>\n" +
           d1 + "</data>\n</orbital>\n</pdos>\n",
       atom0 + note(1, 3, 2, 0, 1) + table({{0.5}, {0.25}})},
  };
  for (const auto& x : cases) check(x);
}

TEST(Orbitals, DataLinesCountInLineNumbers) {
  // Three data lines for two energy points and the line after z= all
  // count: the bad line after the record is line 25.
  const std::string pdos =
      pdos_file(2, {{"1", "Fe", "3", "2", "0", "1", " 0.5\n 0.25\n 1.0 2.0\n"}});
  std::string cut = pdos.substr(0, pdos.rfind("</pdos>")) + " n=\"x\n";
  scratch_dir d;
  write_file(d / "in.pdos", cut);
  auto r = run_in(d.path, "in.pdos\nout.dat\n0\n0\n");
  EXPECT_EQ(r.status, 0) << r.diagnostics;
  std::string tail = r.console.substr(r.console.find("(0 for all n ):\n") + 16);
  EXPECT_EQ(tail,
            "  Error locating quotes in line           25\n"
            "  lquote, rquote =           4           4\n " +
                std::string(" n=\"x") + std::string(75, ' ') + "\n");
}

}  // namespace
