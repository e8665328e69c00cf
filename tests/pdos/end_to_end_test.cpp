// The real binary on a generated PDOS file of a few hundred orbitals: every
// row of the table is checked against sums computed here, and the exit
// status and standard error of the binary on its main endings.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "support/generated_pdos.hpp"
#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;
using pdos_test::generated;
using pdos_test::make_pdos;
using pdos_test::orbital;
using pdos_test::read_file;
using pdos_test::run_binary;
using pdos_test::scratch_dir;
using pdos_test::write_file;

// One selection in two forms: the fields drive the sums computed here, and answers is what the
// binary reads. Nothing checks that the two agree, so a new entry must state the same selection in
// both.
struct choice {
  int atom;  // -1: by species
  std::string label;
  // The three "every one" values differ because 0 is a real l and both 0 and -1 are real values of
  // m.
  int n, l, m;  // 0, -1, 9: every one
  // The lines that follow the two file names. A question that does not come up gets no line: after
  // n = 0 neither l nor m is given, and after l = -1 no m.
  std::string answers;
};

// With atom at 0 or above the label is not looked at. Otherwise the species must be equal as a
// whole, so "Fe" does not take an "Fe2" orbital.
bool chosen(const choice& c, const orbital& o) {
  bool who = c.atom >= 0 ? (c.atom == 0 || o.atom == c.atom) : o.species == c.label;
  return who && (c.n == 0 || o.n == c.n) && (c.l == -1 || o.l == c.l) && (c.m == 9 || o.m == c.m);
}

// Builds the complete text of the result file, so that the caller can compare it byte for byte:
// the heading, one note per chosen orbital in file order, then the table.
std::string expected_result(const generated& g, const choice& c) {
  char b[96];
  std::string s;
  if (c.atom >= 0) {
    std::snprintf(b, sizeof b, "#\n#   partial DOS for atom index %5d\n#\n", c.atom);
    s = b;
  } else {
    s = "#\n#   partial DOS for atom species: " + c.label + "\n#\n";
  }
  // One flat array, row by row: energy i and spin j sit at i * nspin + j, so with two spins row 3,
  // second spin, is element 7. The values of an orbital must have the same layout, since they are
  // added index by index.
  std::vector<double> sum(static_cast<std::size_t>(g.nt * g.nspin), 0.0);
  for (const orbital& o : g.orbitals) {
    if (!chosen(c, o)) continue;
    std::snprintf(b, sizeof b, "#   Add data for atom_index =%4d,  n,l,m,z=%3d%3d%3d%3d\n", o.atom,
                  o.n, o.l, o.m, o.z);
    s += b;
    for (std::size_t k = 0; k < sum.size(); ++k) sum[k] += o.values[k];
  }
  s += pdos_test::table_header;
  for (int i = 0; i < g.nt; ++i) {
    std::snprintf(b, sizeof b, "%13.7f", g.energy[static_cast<std::size_t>(i)]);
    s += b;
    for (int j = 0; j < g.nspin; ++j) {
      std::snprintf(b, sizeof b, "%15.8f", sum[static_cast<std::size_t>(i * g.nspin + j)]);
      s += b;
    }
    s += '\n';
  }
  return s;
}

TEST(EndToEnd, GeneratedFileSumsMatchIndependentSums) {
  const generated g = make_pdos();
  ASSERT_GT(g.orbitals.size(), 300u);
  scratch_dir d;
  write_file(d / "big.pdos", g.text);
  const choice choices[] = {
      {5, "", 0, -1, 9, "5\n0\n"},
      {0, "", 0, -1, 9, "0\n0\n"},
      {-1, "Fe", 3, 2, 9, "Fe\n3\n2\n9\n"},
      {-1, "O", 2, 1, -1, "O\n2\n1\n-1\n"},
      {-1, "Fe2", 4, -1, 9, "'Fe2'\n4\n-1\n"},
      {7, "", 4, 2, 0, "7\n4\n2\n0\n"},
  };
  int file = 0;
  for (const choice& c : choices) {
    // A fresh name for each run: an existing output file brings up the overwrite question, which
    // would use up the first of the answers.
    std::string out = "sum" + std::to_string(++file) + ".dat";
    auto r = run_binary(d.path, "big.pdos\n" + out + "\n" + c.answers);
    EXPECT_EQ(r.status, 0) << c.answers << r.diagnostics;
    EXPECT_EQ(r.diagnostics, "") << c.answers;
    std::string want = expected_result(g, c);
    std::string got = read_file(d / out);
    // The sizes are compared as well because the check of the contents reports only true or false.
    EXPECT_EQ(got.size(), want.size()) << c.answers;
    EXPECT_TRUE(got == want) << c.answers;  // too long to print on a mismatch
  }
  // The same file with CR LF line ends gives the same table.
  std::string crlf;
  for (char ch : g.text) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  write_file(d / "crlf.pdos", crlf);
  auto r = run_binary(d.path, "crlf.pdos\ncrlf.dat\n0\n0\n");
  EXPECT_EQ(r.status, 0) << r.diagnostics;
  EXPECT_TRUE(read_file(d / "crlf.dat") == expected_result(g, choices[1]));
}

TEST(EndToEnd, BinaryExitStatusAndStandardError) {
  scratch_dir d;
  // Works on copies, since some cases below name the input as the output too.
  fs::copy_file(fs::path(PDOS_FIXTURES) / "one_orbital.pdos", d / "in.pdos");
  fs::copy_file(fs::path(PDOS_FIXTURES) / "bad" / "data_malformed.pdos", d / "bad.pdos");
  struct c {
    std::string input;
    int status;
    std::string console_tail;  // what the console ends with
  } cases[] = {
      {"in.pdos\nok.dat\n0\n0\n", 0, "  Extract data for n= ... (0 for all n ):\n"},
      {"nofile\n", 0, "  File does not exist!\n"},
      {"in.pdos\nin.pdos\nn\n", 0, "  Then rename is first. Bye...\n"},
      {"in.pdos\nnew.dat\n0\n", 2, "  Extract data for n= ... (0 for all n ):\n"},
      {"in.pdos\nin.pdos\nY\n", 2, " exists. Overwrite? (Y/N)\n"},
      {"bad.pdos\nbad.dat\n0\n0\n", 2, "  Extract data for n= ... (0 for all n ):\n"},
      // The header is written out as soon as the atoms are chosen.
      {"in.pdos\n/dev/full\ny\n0\n0\n", 2, "given species (enter its chemical LABEL):\n"},
      {"in.pdos\nx.dat\nFe\nnot-a-number\n", 2, "  Extract data for n= ... (0 for all n ):\n"},
  };
  for (const auto& x : cases) {
    auto r = run_binary(d.path, x.input);
    EXPECT_EQ(r.status, x.status) << x.input;
    // Guards the subtraction below: on a shorter console it would wrap around and substr would
    // throw.
    ASSERT_GE(r.console.size(), x.console_tail.size()) << x.input;
    EXPECT_EQ(r.console.substr(r.console.size() - x.console_tail.size()), x.console_tail)
        << x.input;
    if (x.status == 0) {
      EXPECT_EQ(r.diagnostics, "") << x.input;
    } else {
      EXPECT_NE(r.diagnostics, "") << x.input;
    }
  }
  // Neither declining the overwrite nor the run that ended just after "Y" may have changed the
  // input.
  EXPECT_EQ(read_file(d / "in.pdos"), read_file(fs::path(PDOS_FIXTURES) / "one_orbital.pdos"));
  // A fatal stop keeps what was written before it.
  EXPECT_EQ(read_file(d / "bad.dat"),
            "#\n#   partial DOS for atom index     0\n#\n"
            "#   Add data for atom_index =   1,  n,l,m,z=  3  2  0  1\n");
}

}  // namespace
